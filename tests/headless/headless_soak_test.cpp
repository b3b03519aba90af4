// A ten-hour recording at full speed over a scripted capture library: every track whole,
// the total length right, and the memory flat.

#include "tests/headless/recorder_fixture.h"

namespace tarnwick::test {
namespace {

int64_t ResidentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Ten hours from one capture library at full speed: a new stream every hour, a silence
// every three minutes. The MP3s are 16 kbit/s at 22,050 Hz, fed 22,050 Hz blocks, so that
// the encoder (the cost of this test) runs without resampling and the run takes a couple of
// minutes.
TEST_F(HeadlessRecorderTest, SoakOfTenHoursGivesEveryTrackWholeAndFlatMemory)
{
    constexpr int kRate = 22050;
    constexpr int kHours = 10;
    constexpr int kTracksPerHour = 20;
    constexpr int kFramesPerBlock = kRate / 10;             // 100 ms blocks
    constexpr int kSoundBlocks = 1795;                      // 179.5 s of music
    constexpr int kSilenceBlocks = 5;                       // 0.5 s, longer than the split
    // What each track holds: the music and the silence up to the split threshold
    // (88 bytes per ms at 22,050 Hz stereo x 300 ms = 26,400 bytes = 6,600 frames).
    const double trackSeconds = kSoundBlocks / 10.0 + 6600.0 / kRate;

    settings.BitRateStr = "16kbps";
    settings.SampleRateStr = "22050Hz";

    // A few seconds of music, cut once and shared by every block that repeats it.
    const std::vector<int16_t> music = MusicLikePcm(int64_t{kFramesPerBlock} * 50, kRate, 11);
    std::vector<QByteArray> musicBlocks;
    for (int i = 0; i < 50; ++i)
        musicBlocks.push_back(PcmBytes(std::vector<int16_t>(music.begin() + 2 * i * kFramesPerBlock,
                                                          music.begin() + 2 * (i + 1) * kFramesPerBlock)));
    const QByteArray silence = PcmBytes(SilencePcm(kFramesPerBlock));

    const int64_t blocksPerTrack = kSoundBlocks + kSilenceBlocks;
    const int64_t totalBlocks = blocksPerTrack * kTracksPerHour * kHours;
    int64_t added = 0;
    auto addMore = [&](int64_t count) {
        for (; count > 0 && added < totalBlocks; --count, ++added) {
            const int64_t inTrack = added % blocksPerTrack;
            ScriptedBlock block;
            block.sampleRate = kRate;
            block.streamId = static_cast<int32_t>(added / (blocksPerTrack * kTracksPerHour)) + 1;
            block.pcm = inTrack < kSoundBlocks ? musicBlocks[inTrack % musicBlocks.size()] : silence;
            driver_.Add(std::move(block));
        }
    };
    driver_.Install();

    Output out;
    StatusLine status(out.file(), false);
    HeadlessRecorder recorder(settings, RecordOptions{}, status);
    recorder.SetPollIntervalMs(0);

    int64_t rssAfterFirstHour = -1;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // Keep the script short, so that it does not weigh on the memory being measured.
        if (driver_.remaining() < 200)
            addMore(400);
        const auto kept = std::count_if(recorder.closedTracks().begin(), recorder.closedTracks().end(),
                                        [](const ClosedTrack& t) { return t.kept; });
        if (rssAfterFirstHour < 0 && kept >= kTracksPerHour)
            rssAfterFirstHour = ResidentKiB();
        if (added == totalBlocks && driver_.remaining() == 0) {
            feeder.stop();
            recorder.RequestStop();
        }
    });
    addMore(400);
    feeder.start(1);
    ASSERT_EQ(recorder.Record(driver_.library()), HeadlessRecorder::kExitDone);
    const int64_t rssAtEnd = ResidentKiB();

    std::vector<ClosedTrack> kept;
    for (const ClosedTrack& track : recorder.closedTracks()) {
        if (track.kept)
            kept.push_back(track);
    }
    ASSERT_EQ(kept.size(), size_t{kHours * kTracksPerHour}) << out.text().toStdString();
    EXPECT_EQ(Mp3Files().size(), kept.size());

    double totalSeconds = 0;
    for (const ClosedTrack& track : kept) {
        const auto decoded = DecodeMp3File(track.path);
        ASSERT_TRUE(decoded.ok) << track.path.toStdString() << ": " << decoded.error.toStdString();
        EXPECT_EQ(decoded.sampleRate, kRate);
        EXPECT_NEAR(decoded.seconds(), trackSeconds, 0.15) << track.path.toStdString();
        totalSeconds += decoded.seconds();
    }
    EXPECT_NEAR(totalSeconds, trackSeconds * kHours * kTracksPerHour, 1.0);

    ASSERT_GT(rssAfterFirstHour, 0);
    EXPECT_LT(rssAtEnd - rssAfterFirstHour, 4 * 1024)
        << "resident memory grew from " << rssAfterFirstHour << " KiB after hour 1 to " << rssAtEnd << " KiB";
    std::printf("soak: %zu tracks, %.1f s decoded, RSS %lld KiB after hour 1, %lld KiB after hour %d\n",
                kept.size(), totalSeconds, static_cast<long long>(rssAfterFirstHour),
                static_cast<long long>(rssAtEnd), kHours);
}

} // namespace
} // namespace tarnwick::test
