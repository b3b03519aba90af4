#include "engine/capture_job.h"
#include "engine/mp3_encoder.h"
#include "engine/recording_controller.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/scripted_capture_driver.h"

#include <QDateTime>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace tarnwick::test {
namespace {

constexpr int kRate = 44100;
constexpr int64_t kEncoderDelay = 1105;  // see mp3_encoder_test.cpp
constexpr int64_t kFrameSamples = 1152;  // MPEG-1 layer III
constexpr int32_t kThresholdBytes = 52'800; // 176 bytes/ms × 300 ms

// Signal-to-noise ratio of `decoded` against `reference` over reference frames
// [first, first + count), comparing reference frame i with decoded frame i + offset.
double SnrDb(const std::vector<int16_t>& decoded, const std::vector<int16_t>& reference, int64_t offset,
             int64_t first, int64_t count)
{
    double signal = 0, noise = 0;
    const int64_t end = std::min<int64_t>({first + count, static_cast<int64_t>(reference.size() / 2),
                                           static_cast<int64_t>(decoded.size() / 2) - offset});
    for (int64_t i = first * 2; i < end * 2; ++i) {
        const double r = reference[i];
        const double d = decoded[i + offset * 2];
        signal += r * r;
        noise += (r - d) * (r - d);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// The offset in [from, to) at which `decoded` matches the stretch of `reference` best.
int64_t BestOffset(const std::vector<int16_t>& decoded, const std::vector<int16_t>& reference, int64_t first,
                   int64_t count, int64_t from, int64_t to, double* bestSnr)
{
    int64_t best = from;
    *bestSnr = -1e9;
    for (int64_t offset = from; offset < to; ++offset) {
        const double snr = SnrDb(decoded, reference, offset, first, count);
        if (snr > *bestSnr) {
            *bestSnr = snr;
            best = offset;
        }
    }
    return best;
}

std::vector<int16_t> Join(const std::vector<DecodedMp3>& parts)
{
    std::vector<int16_t> all;
    for (const DecodedMp3& part : parts)
        all.insert(all.end(), part.pcm.begin(), part.pcm.end());
    return all;
}

class CaptureJobTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        driver.Install();
    }

    // Records the whole script as fast as the worker can poll, then stops.
    void RecordScript(int pollIntervalMs = 0)
    {
        RecordingController controller(&listener, pollIntervalMs);
        ASSERT_TRUE(controller.StartRecording());
        ASSERT_TRUE(driver.WaitUntilDrained());
        controller.StopRecording();
        EXPECT_FALSE(controller.recording());
    }

    std::vector<ClosedTrack> Kept() const
    {
        std::vector<ClosedTrack> kept;
        for (const ClosedTrack& track : listener.closed)
            if (track.kept)
                kept.push_back(track);
        return kept;
    }

    // Adds raw bytes cut into blocks of `blockBytes`.
    void AddBytes(int32_t streamId, const QByteArray& bytes, qsizetype blockBytes = 14'112)
    {
        for (qsizetype at = 0; at < bytes.size(); at += blockBytes) {
            ScriptedBlock block;
            block.streamId = streamId;
            block.pcm = bytes.mid(at, blockBytes);
            driver.Add(block);
        }
    }

    ScriptedCaptureDriver driver;
    CollectingListener listener;
};

// The whole path: two streams, a one-second silence inside the first, a sample-rate change
// inside the second. Three tracks, each with the sound it should hold, nothing lost at a split.
TEST_F(CaptureJobTest, StreamsSilenceAndRateChangeGiveTheExpectedTracks)
{
    const auto music1 = MusicLikePcm(FramesFor(6, kRate), kRate, 1);
    const auto music2 = MusicLikePcm(FramesFor(6, kRate), kRate, 2);
    const auto music3 = MusicLikePcm(FramesFor(3, kRate), kRate, 3);
    const auto music4 = MusicLikePcm(FramesFor(3, 48000), 48000, 4);
    driver.AddPcm(1, kRate, Concat({music1, SilencePcm(kRate), music2}));
    driver.AddPcm(2, kRate, music3);
    driver.AddPcm(2, 48000, music4);
    RecordScript();

    ASSERT_TRUE(listener.errors.empty()) << listener.errors.front().toStdString();
    ASSERT_EQ(listener.closed.size(), 3u);
    const std::vector<ClosedTrack> tracks = Kept();
    ASSERT_EQ(tracks.size(), 3u);
    // Sound before the silence plus 300 ms of it; the sound after it; the second stream.
    EXPECT_NEAR(tracks[0].seconds, (6 * kRate + kThresholdBytes / 4) / double(kRate), 1e-5);
    EXPECT_NEAR(tracks[1].seconds, 6.0, 1e-5);
    EXPECT_NEAR(tracks[2].seconds, 6.0, 1e-5);
    EXPECT_EQ(Mp3Files(outputFolder).size(), 3u);

    std::vector<DecodedMp3> decoded;
    for (const ClosedTrack& track : tracks) {
        SCOPED_TRACE(track.path.toStdString());
        EXPECT_EQ(QFileInfo(track.path).size(), track.fileBytes);
        decoded.push_back(DecodeMp3File(track.path));
        const DecodedMp3& d = decoded.back();
        ASSERT_TRUE(d.ok) << d.error.toStdString();
        EXPECT_TRUE(d.framesCoverFile);
        EXPECT_EQ(d.sampleRate, kRate) << "the output rate stays the chosen one";
        for (const Mp3FrameHeader& frame : d.frames) {
            ASSERT_EQ(frame.bitRateKbps, 128);
            ASSERT_EQ(frame.sampleRate, kRate);
            ASSERT_EQ(frame.channelMode, 1);
            ASSERT_TRUE(frame.privateBit && frame.copyright && frame.original);
            ASSERT_FALSE(frame.crc);
            ASSERT_FALSE(frame.xingOrInfo);
        }
    }
    // The encoder runs on across a split (only a rate change and the stop flush it), so a
    // track ends with what LAME had put out by then: its sound plus the encoder delay, less
    // what LAME still holds (under 1904 samples, finished within the next frame).
    const int64_t in1 = 6 * kRate + kThresholdBytes / 4;
    EXPECT_LE(decoded[0].sampleFrames(), in1 + kEncoderDelay);
    EXPECT_GE(decoded[0].sampleFrames(), in1 + kEncoderDelay - 1904 - kFrameSamples);
    // All of it: the 44.1 kHz sound flushed at the rate change, then the resampled 48 kHz
    // sound with the new encoder's own delay, flushed at the stop; each padded to a frame.
    const int64_t in44 = in1 + 6 * kRate + 3 * kRate;
    const int64_t total = decoded[0].sampleFrames() + decoded[1].sampleFrames() + decoded[2].sampleFrames();
    EXPECT_GE(total, in44 + kEncoderDelay + 3 * kRate + kEncoderDelay);
    EXPECT_LT(total, in44 + kEncoderDelay + 3 * kRate + kEncoderDelay + 2 * kFrameSamples);
    // Nothing lost or doubled at the two splits: the 44.1 kHz sound, as recorded, lines up
    // with the decoded tracks played one after the other, at the encoder delay, on either
    // side of each split.
    const auto recorded = Concat({music1, SilencePcm(kThresholdBytes / 4), music2, music3});
    const auto played = Join(decoded);
    const int64_t stretches[][2] = {{0, 6 * kRate}, {in1, 6 * kRate}, {in1 + 6 * kRate, 3 * kRate}};
    for (const auto& stretch : stretches) {
        double snr = 0;
        EXPECT_EQ(BestOffset(played, recorded, stretch[0], stretch[1], kEncoderDelay - 20, kEncoderDelay + 20, &snr),
                  kEncoderDelay)
            << "the stretch from frame " << stretch[0];
        EXPECT_GT(snr, 15.0);
    }
}

} // namespace
} // namespace tarnwick::test
