// What keeping the held sound on disk costs the capture worker: a minute of 80 ms blocks
// written to the journal as they come, 6 s of them held back, each released as the next
// comes, a new track every 10 s (the journal then renews its file), and the journal
// discarded at the end. Prints the processor time of one minute, median and best of the runs.
//
//   tarnwick_journal_bench [runs] [folder]

#include "engine/held_sound_journal.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using namespace tarnwick;

constexpr int kRate = 44100;
constexpr int64_t kBlockFrames = kRate * 80 / 1000;

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    QTemporaryDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/journal-bench-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/journal-bench-XXXXXX"));
    if (!dir.isValid())
        return 1;
    std::vector<int16_t> pcm(static_cast<size_t>(kBlockFrames) * 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(static_cast<int>((i * 7919) % 20000) - 10000);
    Song song;
    song.trackId = QStringLiteral("/bench/1");
    song.title = QStringLiteral("Song 1");
    song.lengthUs = 10'000'000;
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const double start = ThreadCpuSeconds();
        HeldSoundJournal journal;
        if (!journal.Open(dir.path(), 128))
            return 1;
        journal.SetSongs(song, {});
        int64_t frame = 0;
        int64_t track = -1;
        for (int block = 0; block < 60 * 1000 / 80; ++block) {
            journal.Append({reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2, 2, 16, kRate, 1, frame});
            frame += kBlockFrames;
            const int64_t released = frame - 6 * kRate;
            if (released <= 0)
                continue;
            if (released / (10 * kRate) != track) {
                track = released / (10 * kRate);
                journal.SetTrack(QDir(dir.path()).filePath(QStringLiteral("Recorded_%1.mp3").arg(track)),
                                 QDateTime::currentDateTime());
                journal.TrackBegins(released - kBlockFrames);
            }
            journal.ReleasedUpTo(released);
        }
        journal.Discard();
        seconds.push_back(ThreadCpuSeconds() - start);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("journal, one minute of held sound in %s: median %.2f ms, best %.2f ms processor time (%d runs)\n",
                qPrintable(dir.path()), seconds[seconds.size() / 2] * 1e3, seconds.front() * 1e3, runs);
    return 0;
}
