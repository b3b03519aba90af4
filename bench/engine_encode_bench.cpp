// Pushes 60 s of music-like 44.1 kHz stereo PCM through the capture worker's whole path
// (silence filter, encode, track file) as fast as it runs, and times the lame command-line
// tool encoding the same PCM with the same settings, alternating the two. Prints both, the
// ratio lame/engine of the best runs (higher is better) and the peak memory of each.
// A third series follows a player's songs (a change every 10 s, announced 0.4 s late): the
// sound is then held back and each cut searched for; its speed is set against the plain run.
// Then, in the same run, the engine writes FLAC (level 5) and Opus (128 kbit/s) and the flac
// and opusenc tools encode the same PCM alike: processor time per second of audio, and the
// ratio engine/tool (lower is better). Last, the cost of measuring each track's loudness.
//
//   tarnwick_engine_bench [seconds of audio] [runs]

#include "settings/settings.h"
#include "engine/boundary_finder.h"
#include "engine/capture_library.h"
#include "engine/recorder_listener.h"
#include "engine/recording_controller.h"
#include "engine/song_feed.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int kBlockFrames = kRate * 80 / 1000; // what one 80 ms poll delivers

// Chords, a melody with note envelopes, a bass line and a little noise.
QByteArray MusicLikePcm(int seconds)
{
    const int64_t frames = static_cast<int64_t>(seconds) * kRate;
    QByteArray bytes(static_cast<qsizetype>(frames * 4), Qt::Uninitialized);
    auto* out = reinterpret_cast<int16_t*>(bytes.data());
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double chords[4][3] = {{261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}};
    const double twoPi = 6.283185307179586;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const int64_t note = i / (kRate / 4);
        const double inNote = static_cast<double>(i % (kRate / 4)) / (kRate / 4);
        const auto& chord = chords[(note / 8) % 4];
        const double melody = chord[note % 3] * 2;
        double left = 0, right = 0;
        for (int k = 0; k < 3; ++k) {
            const double pad = 0.08 * std::sin(twoPi * chord[k] * t);
            left += pad * (1.0 - 0.2 * k);
            right += pad * (0.6 + 0.2 * k);
        }
        const double lead = std::exp(-3 * inNote) * std::min(1.0, inNote * 50) * 0.25 * std::sin(twoPi * melody * t);
        const double bass = 0.15 * std::sin(twoPi * chord[0] / 2 * t);
        left += lead * 0.8 + bass + noise(random);
        right += lead * 0.6 + bass + noise(random);
        out[2 * i] = static_cast<int16_t>(std::clamp(left, -1.0, 1.0) * 32767);
        out[2 * i + 1] = static_cast<int16_t>(std::clamp(right, -1.0, 1.0) * 32767);
    }
    return bytes;
}

// Hands the PCM out in 80 ms blocks, one per poll, as the capture library would.
class FeedingDriver : public CaptureDriver {
public:
    explicit FeedingDriver(const QByteArray& pcm) : pcm_(pcm) {}
    DriverHandleType BeginDriverReadMode() override { return 1; }
    void EndDriverReadMode(DriverHandleType) override {}
    bool GetDriverAudioData(DriverHandleType, DriverAudioBlock* block) override
    {
        std::lock_guard lock(mutex_);
        if (at_ >= pcm_.size()) {
            drained_.notify_all();
            return false;
        }
        const qsizetype take = std::min<qsizetype>(kBlockFrames * 4, pcm_.size() - at_);
        block->channels = 2;
        block->bitsPerSample = 16;
        block->sampleRate = kRate;
        block->streamId = 1;
        block->byteCount = static_cast<int32_t>(take);
        block->data = reinterpret_cast<const uint8_t*>(pcm_.constData() + at_);
        lastAtUs_ = at_ / 4 * 1'000'000 / kRate;
        at_ += take;
        return true;
    }
    std::optional<int64_t> LastBlockSoundAtUs(DriverHandleType) override
    {
        std::lock_guard lock(mutex_);
        return lastAtUs_;
    }
    void WaitUntilDrained()
    {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [this] { return at_ >= pcm_.size(); });
    }

private:
    const QByteArray& pcm_;
    std::mutex mutex_;
    std::condition_variable drained_;
    qsizetype at_ = 0;
    int64_t lastAtUs_ = 0;
};

// One player in stream 1 whose song changes every 10 s of the sound, announced 0.4 s late
// (the clock is the sound's own: its first frame is at 0).
class EverySongFeed : public SongFeed {
public:
    explicit EverySongFeed(int seconds) : songs_(std::max(1, seconds / 10)) {}
    uint64_t CurrentSongId(int32_t) override { return 1; }
    std::vector<SongChange> ChangesAfter(int32_t, uint64_t afterId) override
    {
        std::vector<SongChange> out;
        for (uint64_t id = std::max<uint64_t>(afterId + 1, 2); id <= songs_; ++id)
            out.push_back({id, static_cast<int64_t>(id - 1) * 10'000'000 + 400'000});
        return out;
    }
    std::optional<Song> SongById(uint64_t id) override
    {
        Song song;
        song.trackId = QStringLiteral("/bench/%1").arg(id);
        song.title = QStringLiteral("Song %1").arg(id);
        song.lengthUs = 10'000'000;
        return song;
    }

private:
    uint64_t songs_;
};

class QuietListener : public RecorderListener {
public:
    void OnAudioBlock(const AudioBlockNotice&) override {}
    void OnFolderChanged(const QString&) override {}
    void OnRecordingError(const QString& message) override
    {
        std::fprintf(stderr, "recording error: %s\n", qPrintable(message));
        failed = true;
    }
    void OnTrackClosed(const ClosedTrack& track) override { bytes = track.fileBytes; }
    std::atomic<bool> failed{false};
    int64_t bytes = 0;
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall-clock seconds of one recording; `cpuSeconds` gets the processor time it took, which
// other work on the machine disturbs less.
double RunEngine(Settings& settings, const QByteArray& pcm, const QString& folder, int64_t* mp3Bytes,
                 double* cpuSeconds, SongFeed* songs = nullptr)
{
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        QFile::remove(QDir(folder).filePath(name));
    settings.SavedFold = folder;
    FeedingDriver driver(pcm);
    CaptureLibrary capture(&driver);
    capture.BeginDriverReadMode();
    QuietListener listener;
    const double cpuStart = CpuSeconds();
    const auto start = Clock::now();
    {
        RecordingController controller(settings, capture, &listener, 0);
        controller.SetSongs(songs, nullptr);
        if (!controller.StartRecording())
            return -1;
        driver.WaitUntilDrained();
        controller.StopRecording(); // the last block is finished, flushed and the file closed
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *cpuSeconds = CpuSeconds() - cpuStart;
    *mp3Bytes = listener.bytes;
    return listener.failed ? -1 : seconds;
}

long StatusKiB(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// lame runs under /usr/bin/time, which measures its peak memory (a child's own maximum
// resident size is not reported to us correctly after a spawn from this big process).
double RunLame(const QString& input, const QString& output, const QString& timeFile, long* peakKiB)
{
    // The same stream as the engine writes: raw 16-bit little-endian stereo at 44.1 kHz in,
    // 128 kbit/s CBR joint stereo at 44.1 kHz out, copyright set, no reservoir, no LAME tag,
    // and no ReplayGain analysis (the engine does none).
    const QByteArray in = QFile::encodeName(input), out = QFile::encodeName(output);
    const QByteArray timeOut = QFile::encodeName(timeFile);
    const char* argv[] = {"time", "-f", "%M", "-o", timeOut.constData(), "/usr/bin/lame", "-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian",
                          "-m", "j", "-b", "128", "--cbr", "--resample", "44.1", "-c", "--nores", "-t",
                          "--noreplaygain", "--quiet", in.constData(), out.constData(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // lame warns that libsndfile might seek in raw input; it reads a plain file here.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, "/usr/bin/time", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    QFile measured(timeFile);
    if (measured.open(QIODevice::ReadOnly))
        *peakKiB = std::max(*peakKiB, measured.readAll().trimmed().toLong());
    return seconds;
}

double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a tool to its end and returns the processor time it took (user and system); -1 when it
// failed.
double RunToolCpu(const std::vector<QByteArray>& arguments)
{
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const double before = ChildCpuSeconds();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return ChildCpuSeconds() - before;
}

// The engine writing one format against that format's own tool, alternating; the median
// processor time of each.
struct FormatFigures {
    double engineCpu = -1;
    double toolCpu = -1;
    int64_t engineBytes = 0;
    qint64 toolBytes = 0;
};

FormatFigures CompareFormat(Settings& settings, const char* formatStr, const QByteArray& pcm, const QString& folder,
                            const std::vector<QByteArray>& tool, const QString& toolOutput, int runs)
{
    settings.FormatStr = QString::fromLatin1(formatStr);
    std::vector<double> engineCpu, toolCpu;
    FormatFigures figures;
    double cpu = 0;
    for (int run = 0; run < runs; ++run) {
        auto engineRun = [&] {
            if (RunEngine(settings, pcm, folder, &figures.engineBytes, &cpu) >= 0)
                engineCpu.push_back(cpu);
        };
        auto toolRun = [&] {
            QFile::remove(toolOutput);
            if (const double seconds = RunToolCpu(tool); seconds >= 0)
                toolCpu.push_back(seconds);
        };
        if (run % 2 == 0) {
            engineRun();
            toolRun();
        } else {
            toolRun();
            engineRun();
        }
    }
    settings.FormatStr = QString::fromLatin1(kMp3FormatStr);
    if (engineCpu.size() != static_cast<size_t>(runs) || toolCpu.size() != static_cast<size_t>(runs))
        return figures;
    std::sort(engineCpu.begin(), engineCpu.end());
    std::sort(toolCpu.begin(), toolCpu.end());
    figures.engineCpu = engineCpu[engineCpu.size() / 2];
    figures.toolCpu = toolCpu[toolCpu.size() / 2];
    figures.toolBytes = QFile(toolOutput).size();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    Settings settings;
    settings.BitRateStr = "128kbps";
    settings.SampleRateStr = "44100Hz";
    settings.IsAutoSplitTime = 1;
    settings.AutoSplitTime = 300;
    settings.IsAutoNoSave = 1;
    settings.NotSaveTime = 5;
    settings.IsPlayerTracks = 1;
    EverySongFeed songs(seconds);

    const QByteArray pcm = MusicLikePcm(seconds);
    const QString raw = dir.filePath("input.raw");
    {
        QFile file(raw);
        if (!file.open(QIODevice::WriteOnly) || file.write(pcm) != pcm.size())
            return 1;
    }
    const QString tracks = dir.filePath("tracks");
    QDir().mkpath(tracks);

    const long peakBeforeKiB = StatusKiB("VmHWM:");
    std::vector<double> engine, lame, held, engineCpu, heldCpu;
    double cpu = 0;
    int64_t engineBytes = 0, heldBytes = 0;
    long lamePeakKiB = 0;
    // One plain run first, so the peak it reaches is known before any sound is held back.
    if (RunEngine(settings, pcm, tracks, &engineBytes, &cpu) < 0)
        return 1;
    const long peakPlainKiB = StatusKiB("VmHWM:");
    for (int run = 0; run < runs; ++run) {
        // Alternating which goes first, so neither always runs on a warmer machine.
        auto plainRun = [&] {
            engine.push_back(RunEngine(settings, pcm, tracks, &engineBytes, &cpu));
            engineCpu.push_back(cpu);
        };
        auto songRun = [&] {
            held.push_back(RunEngine(settings, pcm, tracks, &heldBytes, &cpu, &songs));
            heldCpu.push_back(cpu);
        };
        if (run % 2 == 0) {
            plainRun();
            songRun();
        } else {
            songRun();
            plainRun();
        }
        lame.push_back(RunLame(raw, dir.filePath("lame.mp3"), dir.filePath("time.txt"), &lamePeakKiB));
        if (engine.back() < 0 || held.back() < 0 || lame.back() < 0) {
            std::fprintf(stderr, "a run failed (engine %.3f, songs %.3f, lame %.3f)\n", engine.back(), held.back(),
                         lame.back());
            return 1;
        }
    }
    const long peakAfterKiB = StatusKiB("VmHWM:");
    std::sort(engine.begin(), engine.end());
    std::sort(held.begin(), held.end());
    std::sort(engineCpu.begin(), engineCpu.end());
    std::sort(heldCpu.begin(), heldCpu.end());
    std::sort(lame.begin(), lame.end());
    const double engineMedian = engine[engine.size() / 2], lameMedian = lame[lame.size() / 2];
    const double heldMedian = held[held.size() / 2];

    std::printf("audio: %d s of 44.1 kHz 16-bit stereo (%lld bytes), 128 kbit/s CBR, %d runs each\n", seconds,
                static_cast<long long>(pcm.size()), runs);
    std::printf("engine (filter, encode, write): best %.3f s, median %.3f s, %.0fx real time, %lld MP3 bytes\n",
                engine.front(), engineMedian, seconds / engineMedian, static_cast<long long>(engineBytes));
    std::printf("engine following songs (held back): best %.3f s, median %.3f s, %.0fx real time, last track %lld MP3 bytes\n",
                held.front(), heldMedian, seconds / heldMedian, static_cast<long long>(heldBytes));
    std::printf("lame command line:              best %.3f s, median %.3f s, %.0fx real time, %lld MP3 bytes\n",
                lame.front(), lameMedian, seconds / lameMedian,
                static_cast<long long>(QFile(dir.filePath("lame.mp3")).size()));
    std::printf("peak memory: bench process %ld KiB (%ld KiB before recording, with the %lld KiB of PCM it feeds); "
                "the recordings added %ld KiB; lame %ld KiB\n",
                peakAfterKiB, peakBeforeKiB, static_cast<long long>(pcm.size() / 1024), peakAfterKiB - peakBeforeKiB,
                lamePeakKiB);
    // The best run is the one least disturbed by other work on the machine; the medians show
    // how much that disturbance was.
    std::printf("peak memory after a plain run %ld KiB; the song runs (sound held back) added %ld KiB\n", peakPlainKiB,
                peakAfterKiB - peakPlainKiB);
    std::printf("processor time, median: plain %.3f s, following songs %.3f s\n", engineCpu[engineCpu.size() / 2],
                heldCpu[heldCpu.size() / 2]);
    std::printf("songs held back against plain, speed: median ratio %.2f, best ratio %.2f, processor time ratio %.2f\n",
                engineMedian / heldMedian, engine.front() / held.front(),
                engineCpu[engineCpu.size() / 2] / heldCpu[heldCpu.size() / 2]);
    // The search alone, over the widest window: 6 s of music without a clear change, so both
    // the quiet and the spectrum are searched.
    {
        BoundaryFinder finder;
        const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
        const int64_t window = std::min<int64_t>(6 * kRate, pcm.size() / 4);
        std::vector<double> searches;
        for (int run = 0; run < 20; ++run) {
            const auto start = Clock::now();
            finder.Find(samples, window, kRate, window / 2, window / 2);
            searches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(searches.begin(), searches.end());
        std::printf("one search of a %.1f s window: median %.2f ms\n", static_cast<double>(window) / kRate,
                    searches[searches.size() / 2]);
    }

    // The other formats against their own tools, on the same PCM (the engine as it records,
    // the loudness measurement off: the tools measure none).
    {
        const QByteArray rawName = QFile::encodeName(raw);
        const QString flacOut = dir.filePath("tool.flac");
        const QString opusOut = dir.filePath("tool.opus");
        const std::vector<QByteArray> flac = {"/usr/bin/flac", "-5", "-f", "-s", "--force-raw-format", "--endian=little",
                                              "--sign=signed", "--channels=2", "--bps=16", "--sample-rate=44100",
                                              "-o", QFile::encodeName(flacOut), rawName};
        const std::vector<QByteArray> opusenc = {"/usr/bin/opusenc", "--quiet", "--raw", "--raw-bits", "16",
                                                 "--raw-rate", "44100", "--raw-chan", "2", "--hard-cbr", "--bitrate",
                                                 "128", rawName, QFile::encodeName(opusOut)};
        const struct {
            const char* name;
            const char* formatStr;
            const std::vector<QByteArray>* tool;
            QString output;
        } formats[] = {{"flac", kFlacFormatStr, &flac, flacOut}, {"opusenc", kOpusFormatStr, &opusenc, opusOut}};
        for (const auto& format : formats) {
            const FormatFigures figures = CompareFormat(settings, format.formatStr, pcm, tracks, *format.tool, format.output, runs);
            if (figures.engineCpu < 0 || figures.toolCpu < 0) {
                std::printf("%s: a run failed (is %s installed?)\n", format.name, format.tool->front().constData());
                continue;
            }
            std::printf("%s format: engine %.4f s CPU per audio second (%lld bytes), %s %.4f s (%lld bytes), "
                        "ratio engine/%s %.2f (goal at most 1.10)\n",
                        format.formatStr, figures.engineCpu / seconds, static_cast<long long>(figures.engineBytes),
                        format.name, figures.toolCpu / seconds, static_cast<long long>(figures.toolBytes), format.name,
                        figures.engineCpu / figures.toolCpu);
        }
        // Measuring each track's loudness as it is written (on by default), on MP3.
        std::vector<double> plainCpu, measuredCpu;
        int64_t bytes = 0;
        for (int run = 0; run < runs; ++run) {
            settings.IsLoudnessTags = 0;
            if (RunEngine(settings, pcm, tracks, &bytes, &cpu) >= 0)
                plainCpu.push_back(cpu);
            settings.IsLoudnessTags = 1;
            if (RunEngine(settings, pcm, tracks, &bytes, &cpu) >= 0)
                measuredCpu.push_back(cpu);
        }
        settings.IsLoudnessTags = 0;
        if (!plainCpu.empty() && !measuredCpu.empty()) {
            std::sort(plainCpu.begin(), plainCpu.end());
            std::sort(measuredCpu.begin(), measuredCpu.end());
            const double plain = plainCpu[plainCpu.size() / 2], measured = measuredCpu[measuredCpu.size() / 2];
            std::printf("loudness measured as MP3 is written: %.4f s CPU per audio second against %.4f s without "
                        "(+%.4f s)\n", measured / seconds, plain / seconds, (measured - plain) / seconds);
        }
    }
    std::printf("median ratio following songs: %.2f\n", lameMedian / heldMedian);
    std::printf("median ratio: %.2f\n", lameMedian / engineMedian);
    std::printf("ratio: %.2f\n", lame.front() / engine.front());
    return 0;
}
