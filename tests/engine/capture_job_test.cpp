#include "engine/capture_job.h"
#include "engine/held_sound_journal.h"
#include "engine/mp3_encoder.h"
#include "engine/recording_controller.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/scripted_capture_driver.h"
#include "tests/support/wait.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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
        RecordingController controller(settings, driver.library(), &listener, pollIntervalMs);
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

// Runs one recording of a script on a driver of its own; returns the closed tracks.
struct Recording {
    std::vector<ClosedTrack> closed;
    std::vector<QString> errors;
    std::vector<CollectingListener::Notice> notices;
};

Recording Record(Settings& settings, const std::function<void(ScriptedCaptureDriver&)>& script, int pollIntervalMs = 0)
{
    ScriptedCaptureDriver driver;
    driver.Install();
    script(driver);
    CollectingListener listener;
    {
        RecordingController controller(settings, driver.library(), &listener, pollIntervalMs);
        EXPECT_TRUE(controller.StartRecording());
        EXPECT_TRUE(driver.WaitUntilDrained());
        controller.StopRecording();
    }
    return {listener.closed, listener.errors, listener.notices};
}

// The seconds of sound of each closed track, to the microsecond.
std::vector<int64_t> Micros(const std::vector<ClosedTrack>& tracks)
{
    std::vector<int64_t> micros;
    for (const ClosedTrack& track : tracks)
        micros.push_back(std::llround(track.seconds * 1e6));
    return micros;
}

int64_t Sec(int64_t frames, int rate = kRate) { return frames * 1'000'000 / rate; }

// Adds raw bytes cut into blocks of `blockBytes`, with `gapAt` polls that deliver nothing
// (a false result, then a block of no bytes) inserted after that many blocks.
void AddBytes(ScriptedCaptureDriver& driver, int32_t streamId, int32_t rate, const QByteArray& bytes,
              qsizetype blockBytes, int gapAt = -1)
{
    int index = 0;
    for (qsizetype at = 0; at < bytes.size(); at += blockBytes, ++index) {
        if (index == gapAt) {
            driver.AddNothing();
            ScriptedBlock empty;
            empty.streamId = streamId;
            empty.sampleRate = rate;
            driver.Add(empty);
        }
        ScriptedBlock block;
        block.streamId = streamId;
        block.sampleRate = rate;
        block.pcm = bytes.mid(at, blockBytes);
        driver.Add(block);
    }
}

// Read mode runs for the program's life, so the library holds up to seconds of what played
// before Record was pressed: a recording begins with the sound that plays when it starts.
TEST_F(CaptureJobTest, ARecordingBeginsWithTheSoundAfterItsStart)
{
    settings.IsAutoNoSave = 0;
    const auto before = TonePcm(3 * kRate, kRate, 1000.0);
    const auto after = MusicLikePcm(2 * kRate, kRate, 9);
    const QByteArray pending = PcmBytes(before);
    for (qsizetype at = 0; at < pending.size(); at += 14'112) {
        ScriptedBlock block;
        block.pcm = pending.mid(at, 14'112);
        block.pending = true;
        driver.Add(block);
    }
    driver.AddPcm(1, kRate, after);
    RecordScript();

    ASSERT_EQ(listener.closed.size(), 1u);
    EXPECT_EQ(Micros(listener.closed), (std::vector<int64_t>{2'000'000}));
    const DecodedMp3 decoded = DecodeMp3File(listener.closed[0].path);
    ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
    EXPECT_GT(SnrDb(decoded.pcm, after, kEncoderDelay, 0, 2 * kRate), 10.0) << "the file begins with the later sound";
}

// The library keeps what arrived between two polls (a server that goes away leaves it there):
// a stop writes it into the track, whatever the worker polled before.
TEST_F(CaptureJobTest, AStopWritesWhatTheLibraryStillHolds)
{
    settings.IsAutoNoSave = 0;
    const auto tone = TonePcm(2 * kRate, kRate, 440.0);
    driver.AddPcm(1, kRate, tone);
    RecordingController controller(settings, driver.library(), &listener, 250);
    ASSERT_TRUE(controller.StartRecording());
    ASSERT_TRUE(WaitUntil([&] { return driver.pollCount() >= 1; }));
    controller.StopRecording();

    EXPECT_EQ(driver.remaining(), 0u);
    ASSERT_EQ(listener.closed.size(), 1u);
    EXPECT_EQ(Micros(listener.closed), (std::vector<int64_t>{2'000'000}));
}

// A killed recording's held sound is finished at the next start of any recording, also one
// that follows no songs.
TEST_F(CaptureJobTest, AnyRecordingsStartFinishesWhatAKilledOneHeld)
{
    settings.IsAutoNoSave = 0;
    const auto held = MusicLikePcm(kRate, kRate, 4);
    {
        HeldSoundJournal killed;
        ASSERT_TRUE(killed.Open(outputFolder, 128));
        PcmBlock block;
        block.data = reinterpret_cast<const uint8_t*>(held.data());
        block.bytes = held.size() * 2;
        block.sampleRate = kRate;
        block.streamId = 3;
        killed.Append(block);
        killed.Close(); // as a kill leaves it
    }
    driver.AddPcm(1, kRate, TonePcm(kRate, kRate, 440.0));
    RecordScript();

    EXPECT_TRUE(QDir(outputFolder).entryList({".tarnwick-held-*"}, QDir::Files | QDir::Hidden).isEmpty());
    const QStringList tracks = QDir(outputFolder).entryList({"*.mp3"}, QDir::Files);
    ASSERT_EQ(tracks.size(), 2) << tracks.join(", ").toStdString();
    ASSERT_EQ(listener.closed.size(), 1u);
    for (const QString& name : tracks) {
        const DecodedMp3 decoded = DecodeMp3File(QDir(outputFolder).filePath(name), true);
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        EXPECT_NEAR(decoded.seconds(), 1.0, 0.06) << name.toStdString(); // no Info frame: the delay stays
    }
}

class SilenceSplitTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        settings.IsAutoNoSave = 0; // keep every track, so each split shows
    }
};

// The threshold is byte rate × AutoSplitTime (52,800 bytes for 300 ms at 44.1 kHz): a run of
// that many zero bytes is sound, the next zero byte ends the track, and the rest of the run
// is dropped. The run is counted across polls, including polls that deliver nothing.
TEST_F(SilenceSplitTest, ARunLongerThanTheThresholdSplitsOnce)
{
    struct Case {
        const char* name;
        int32_t rate;
        int32_t autoSplitMs;
        int64_t zeroBytes;       // the run, in whole frames of zeros ...
        bool oneMoreZeroByte;    // ... plus the first byte of the next frame
        qsizetype blockBytes;
        int gapAt;
        bool splitOn;
        std::vector<int64_t> expected; // microseconds of sound in each closed track
    };
    const int r = kRate;
    const std::vector<Case> cases = {
        {"52800 zero bytes are sound", r, 300, 52'800, false, 14'112, -1, true, {Sec(r + 13'200 + r)}},
        {"the 52801st splits", r, 300, 52'800, true, 14'112, -1, true, {Sec(r + 13'200), Sec(r)}},
        {"small blocks", r, 300, 52'800, true, 1'000, -1, true, {Sec(r + 13'200), Sec(r)}},
        {"empty polls inside the run", r, 300, 52'800, true, 14'112, 14, true, {Sec(r + 13'200), Sec(r)}},
        {"empty polls, run at the threshold", r, 300, 52'800, false, 14'112, 14, true, {Sec(r + 13'200 + r)}},
        {"ten seconds of silence split once", r, 300, 1'764'000, false, 14'112, -1, true, {Sec(r + 13'200), Sec(r)}},
        {"split off keeps everything", r, 300, 1'764'000, true, 14'112, -1, false, {Sec(r + 441'000 + r)}},
        {"22050 Hz counts 88 bytes a ms", 22'050, 300, 26'400, true, 7'056, -1, true,
         {Sec(22'050 + 6'600, 22'050), Sec(22'050, 22'050)}},
        {"a 10 ms limit at 48 kHz", 48'000, 10, 1'920, true, 15'360, -1, true,
         {Sec(48'000 + 480, 48'000), Sec(48'000, 48'000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.AutoSplitTime = c.autoSplitMs;
        settings.IsAutoSplitTime = c.splitOn ? 1 : 0;
        auto after = MusicLikePcm(c.rate, c.rate, 2);
        if (c.oneMoreZeroByte)
            after[0] = static_cast<int16_t>(after[0] & ~0xFF); // the low byte of the first sample
        const QByteArray bytes = PcmBytes(MusicLikePcm(c.rate, c.rate, 1)) + QByteArray(c.zeroBytes, '\0')
                                 + PcmBytes(after);
        const Recording recording = Record(settings, [&](ScriptedCaptureDriver& driver) {
            AddBytes(driver, 7, c.rate, bytes, c.blockBytes, c.gapAt);
        });
        EXPECT_TRUE(recording.errors.empty());
        EXPECT_EQ(Micros(recording.closed), c.expected);
        for (const ClosedTrack& track : recording.closed)
            EXPECT_TRUE(track.kept && QFileInfo::exists(track.path)) << track.path.toStdString();
    }
}

// A run that is still below the threshold when the threshold is lowered under it (the user
// shortens the silence in the options, or the rate drops) has become a long silence: it ends
// the track like any other, and the sound after it opens the next one.
TEST_F(SilenceSplitTest, ASilencePassingALoweredThresholdSplits)
{
    const int r = kRate;
    const int half = 22'050;
    struct Case {
        const char* name;
        int32_t laterRate;        // of the rest of the silence and the sound after it
        int32_t laterSplitMs;     // AutoSplitTime from the second part of the silence on
        std::vector<int64_t> expected;
    };
    const std::vector<Case> cases = {
        // 200 ms of zeros (35,200 bytes) at 44.1 kHz, then more at 22,050 Hz, where 300 ms is
        // 26,400 bytes: the run already passed it.
        {"the rate drops", half, 300, {Sec(r + 8'820), Sec(half, half)}},
        // 200 ms of zeros, then the limit becomes 100 ms (17,600 bytes).
        {"the option is lowered", r, 100, {Sec(r + 8'820), Sec(r)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.AutoSplitTime = 300;
        ScriptedCaptureDriver driver;
        driver.Install();
        AddBytes(driver, 7, r, PcmBytes(MusicLikePcm(r, r, 1)) + QByteArray(35'280, '\0'), 14'112);
        driver.AddNothing(); // taken once the worker is done with the last block
        CollectingListener listener;
        {
            RecordingController controller(settings, driver.library(), &listener, 0);
            ASSERT_TRUE(controller.StartRecording());
            ASSERT_TRUE(driver.WaitUntilDrained());
            // Polls past the script deliver nothing and leave the run as it is.
            settings.AutoSplitTime = c.laterSplitMs;
            AddBytes(driver, 7, c.laterRate, QByteArray(4'000, '\0') + PcmBytes(MusicLikePcm(c.laterRate, c.laterRate, 2)),
                     7'056);
            ASSERT_TRUE(driver.WaitUntilDrained());
            controller.StopRecording();
        }
        EXPECT_TRUE(listener.errors.empty());
        EXPECT_EQ(Micros(listener.closed), c.expected);
    }
}

// A silence limit shorter than the encoder's look-ahead: when the split comes, the encoder
// still holds the end of the sound. It belongs to the ending track, also when the recording
// stops in that silence.
TEST_F(SilenceSplitTest, ASplitShorterThanTheEncodersLookAheadKeepsTheEndOfTheSound)
{
    settings.AutoSplitTime = 10; // 440 frames, against about 1,900 held back
    const auto music = MusicLikePcm(kRate, kRate, 4);
    const Recording recording = Record(settings, [&](ScriptedCaptureDriver& driver) {
        driver.AddPcm(1, kRate, Concat({music, SilencePcm(kRate)}));
    });
    ASSERT_EQ(recording.closed.size(), 1u);
    const DecodedMp3 decoded = DecodeMp3File(recording.closed[0].path);
    ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
    // The last 50 ms of the music are there, where they belong.
    const int64_t tail = 2'205;
    ASSERT_GE(static_cast<int64_t>(decoded.pcm.size() / 2), kEncoderDelay + kRate)
        << "the decoded track ends " << (kEncoderDelay + kRate - static_cast<int64_t>(decoded.pcm.size() / 2))
        << " frames before the music does";
    EXPECT_GT(SnrDb(decoded.pcm, music, kEncoderDelay, kRate - tail, tail), 10.0);
}

// Dithered silence (samples of -1, 0 and +1) is no run of zero bytes: only a silence level
// that it stays below lets it split the track. What follows the split is dropped as a
// silence of zero bytes is, and the level is compared per frame, in both channels.
TEST_F(SilenceSplitTest, ASilenceLevelSplitsAtDitheredSilence)
{
    std::vector<int16_t> dither(2 * kRate);
    uint32_t seed = 7;
    for (int16_t& sample : dither) {
        seed = seed * 1'103'515'245u + 12'345u;
        sample = static_cast<int16_t>(static_cast<int>((seed >> 16) % 3) - 1);
    }
    // A quiet tone (about -50 dB) in the left channel only, silent in the right.
    std::vector<int16_t> quietLeft = TonePcm(kRate, kRate, 440.0, 0.003);
    for (size_t at = 1; at < quietLeft.size(); at += 2)
        quietLeft[at] = 0;
    struct Case {
        const char* name;
        int32_t levelDb;
        const std::vector<int16_t>& between;
        std::vector<int64_t> expected;
    };
    const int r = kRate;
    const std::vector<Case> cases = {
        {"off: dither is sound", 0, dither, {Sec(3 * r)}},
        {"-90 dB: a sample of 1 reaches it", -90, dither, {Sec(3 * r)}},
        // The tone after it begins with a sample of 0, which the silence takes along.
        {"-60 dB: dither is silence", -60, dither, {Sec(r + 13'200), Sec(r - 1)}},
        {"out of range: off", -20, dither, {Sec(3 * r)}},
        {"-60 dB: one loud channel is sound", -60, quietLeft, {Sec(3 * r)}},
        {"-40 dB: the quiet tone is silence", -40, quietLeft, {Sec(r + 13'200), Sec(r - 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.SilenceLevelDb = c.levelDb;
        const auto before = TonePcm(r, r, 440.0);
        const auto after = TonePcm(r, r, 660.0);
        const Recording recording = Record(settings, [&](ScriptedCaptureDriver& driver) {
            driver.AddPcm(1, r, Concat({before, c.between, after}));
        });
        EXPECT_TRUE(recording.errors.empty());
        EXPECT_EQ(Micros(recording.closed), c.expected);
    }
}

TEST_F(SilenceSplitTest, ANewStreamIsRecordedWholeEvenWhenSilent)
{
    const Recording recording = Record(settings, [](ScriptedCaptureDriver& driver) {
        driver.AddPcm(1, kRate, MusicLikePcm(kRate, kRate));
        driver.AddPcm(2, kRate, SilencePcm(kRate), kRate); // one block of a second of zeros
        driver.AddPcm(3, kRate, MusicLikePcm(kRate, kRate));
    });
    EXPECT_EQ(Micros(recording.closed), (std::vector<int64_t>{1'000'000, 1'000'000, 1'000'000}));
}

class ShortTrackTest : public EngineTest {};

// With IsAutoNoSave a track goes when its sound lasts less than NotSaveTime (5 s), whether
// it closes at a stream change, a silence split or the stop; without it every track stays,
// except an empty file.
TEST_F(ShortTrackTest, ShortTracksAreDeletedByTheirLengthOfSound)
{
    auto script = [](ScriptedCaptureDriver& driver) {
        driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(4.9, kRate), kRate, 1));
        driver.AddPcm(2, kRate, MusicLikePcm(FramesFor(5.0, kRate), kRate, 2));
        // 4.7 s and the 0.2993 s of silence that count as sound: just under 5 s.
        driver.AddPcm(3, kRate, Concat({MusicLikePcm(FramesFor(4.7, kRate), kRate, 3), SilencePcm(kRate),
                                        MusicLikePcm(FramesFor(4.9, kRate), kRate, 4)}));
        driver.AddPcm(4, kRate, MusicLikePcm(FramesFor(5.0, kRate), kRate, 5));
    };
    struct Case {
        int32_t autoNoSave;
        std::vector<bool> kept;
    };
    for (const Case& c : {Case{1, {false, true, false, false, true}}, Case{0, {true, true, true, true, true}}}) {
        SCOPED_TRACE(c.autoNoSave);
        settings.IsAutoNoSave = c.autoNoSave;
        const Recording recording = Record(settings, script);
        ASSERT_EQ(recording.closed.size(), c.kept.size());
        EXPECT_EQ(Micros(recording.closed), (std::vector<int64_t>{4'900'000, 5'000'000,
                                                                  Sec(FramesFor(4.7, kRate) + 13'200), 4'900'000,
                                                                  5'000'000}));
        QStringList keptPaths;
        for (size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_EQ(recording.closed[i].kept, c.kept[i]) << i;
            EXPECT_GT(recording.closed[i].fileBytes, 0);
            if (recording.closed[i].kept)
                keptPaths << recording.closed[i].path;
        }
        // A deleted track's name may be taken again by the next track in the same second.
        keptPaths.sort();
        EXPECT_EQ(Mp3Files(outputFolder), keptPaths);
        for (const QString& path : Mp3Files(outputFolder))
            QFile::remove(path);
    }
    // The last track closes at the stop: a short one goes there too.
    settings.IsAutoNoSave = 1;
    const Recording atStop = Record(settings, [](ScriptedCaptureDriver& driver) {
        driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(4.9, kRate), kRate, 1));
    });
    ASSERT_EQ(atStop.closed.size(), 1u);
    EXPECT_FALSE(atStop.closed[0].kept);
    EXPECT_FALSE(QFileInfo::exists(atStop.closed[0].path));
}

// Stored values out of the dialog's range: a silence length of 0 would split at every zero
// byte (a tone has plenty), a huge minimum length would delete every track. The defaults
// are used instead, so a seven-second tone is one kept track.
TEST_F(ShortTrackTest, OutOfRangeSettingsAreRecordedWithTheDefaults)
{
    struct Case {
        int32_t autoSplitTime;
        int32_t notSaveTime;
    };
    const Case cases[] = {{0, 5}, {-300, 5}, {300, 2'147'483'647}, {300, 0}, {0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.autoSplitTime << " ms, " << c.notSaveTime << " s");
        settings.AutoSplitTime = c.autoSplitTime;
        settings.NotSaveTime = c.notSaveTime;
        const QString folder = root.filePath(QStringLiteral("out-%1-%2").arg(c.autoSplitTime).arg(c.notSaveTime));
        ASSERT_TRUE(QDir().mkpath(folder));
        settings.SavedFold = folder;
        const Recording recording = Record(settings, [](ScriptedCaptureDriver& driver) {
            driver.AddPcm(1, kRate, TonePcm(FramesFor(7, kRate), kRate, 440.0));
        });
        ASSERT_EQ(recording.closed.size(), 1u);
        EXPECT_TRUE(recording.closed[0].kept);
        EXPECT_EQ(Mp3Files(folder).size(), 1);
    }
}

// A track whose file, or whose folder, is deleted while it is written loses nothing: it is
// written on into its open file, and saved at its close under its name in its folder (made
// again when it went), or in the default folder when the folder cannot be made again; the
// next track goes there too.
TEST_F(ShortTrackTest, ATrackWhoseFileOrFolderWasDeletedIsSavedAgainWhole)
{
    QTemporaryDir fallback;
    OverrideDefaultOutputFolderForTest(fallback.filePath("default/"));
    enum class Loss { File, Folder, FolderBlocked };
    const struct {
        const char* name;
        Loss loss;
    } cases[] = {
        {"the file deleted, its folder kept", Loss::File},
        {"the folder deleted and made again", Loss::Folder},
        {"the folder deleted and cannot be made again", Loss::FolderBlocked},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedCaptureDriver driver;
        driver.Install();
        settings.SavedFold = outputFolder;
        ASSERT_TRUE(QDir().mkpath(outputFolder));
        driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(6, kRate), kRate, 1));
        CollectingListener listener;
        QString firstName;
        {
            RecordingController controller(settings, driver.library(), &listener, 0);
            ASSERT_TRUE(controller.StartRecording());
            ASSERT_TRUE(driver.WaitUntilDrained());
            const QStringList open = Mp3Files(outputFolder);
            ASSERT_EQ(open.size(), 1);
            firstName = QFileInfo(open[0]).fileName();
            if (test.loss == Loss::File) {
                ASSERT_TRUE(QFile::remove(open[0]));
            } else {
                ASSERT_TRUE(QDir(outputFolder).removeRecursively());
            }
            if (test.loss == Loss::FolderBlocked) {
                QFile blocker(outputFolder); // a file where the folder was
                ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            }
            driver.AddPcm(2, kRate, MusicLikePcm(FramesFor(6, kRate), kRate, 2));
            ASSERT_TRUE(driver.WaitUntilDrained());
            controller.StopRecording();
        }
        ASSERT_EQ(listener.closed.size(), 2u);
        const ClosedTrack& first = listener.closed[0];
        EXPECT_TRUE(first.kept);
        EXPECT_TRUE(first.failure.isEmpty()) << first.failure.toStdString();
        EXPECT_EQ(QFileInfo(first.path).absolutePath(),
                  QFileInfo(test.loss == Loss::FolderBlocked ? fallback.filePath("default/x") : outputFolder + "/x")
                      .absolutePath());
        EXPECT_EQ(QFileInfo(first.path).fileName(), firstName) << "named as it was";
        const DecodedMp3 decoded = DecodeMp3File(first.path);
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        EXPECT_NEAR(decoded.seconds(), 6.0, 0.1) << "the sound written before and after the loss";
        EXPECT_TRUE(listener.closed[1].kept);
        EXPECT_TRUE(QFileInfo::exists(listener.closed[1].path));
        QFile::remove(outputFolder);
        QDir(outputFolder).removeRecursively();
        QDir(fallback.filePath("default")).removeRecursively();
    }
    OverrideDefaultOutputFolderForTest(QString());
}

TEST_F(ShortTrackTest, AnEmptyTrackFileIsAlwaysDeleted)
{
    settings.IsAutoNoSave = 0;
    // 10 ms is less than LAME needs for its first frame: the track's file stays empty.
    const Recording recording = Record(settings, [](ScriptedCaptureDriver& driver) {
        driver.AddPcm(1, kRate, MusicLikePcm(441, kRate));
        driver.AddPcm(2, kRate, MusicLikePcm(kRate, kRate));
    });
    ASSERT_EQ(recording.closed.size(), 2u);
    EXPECT_EQ(recording.closed[0].fileBytes, 0);
    EXPECT_FALSE(recording.closed[0].kept);
    EXPECT_TRUE(recording.closed[1].kept);
    // Only the second track's file is left (it may have taken the free name of the first).
    const QStringList files = Mp3Files(outputFolder);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0], recording.closed[1].path);
    EXPECT_EQ(QFileInfo(files[0]).size(), recording.closed[1].fileBytes);
}

// A track that holds no sample above the silence level is deleted even when every track is
// to be kept: digital zero, and with a silence level set, dither below it. A track with a
// single sample of sound stays.
TEST_F(ShortTrackTest, ATrackWithoutSoundIsDeletedWhateverTheShortTrackRule)
{
    settings.IsAutoNoSave = 0;
    struct Case {
        int32_t levelDb;
        std::vector<int16_t> pcm;
        bool kept;
    };
    std::vector<int16_t> oneClick = SilencePcm(kRate);
    oneClick[kRate] = 1000;
    const Case cases[] = {{0, SilencePcm(kRate), false},
                          {-60, NoisePcm(kRate, 3, 0.0005), false}, // -66 dBFS
                          {-60, NoisePcm(kRate, 3, 0.01), true},
                          {0, oneClick, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.levelDb << " dB, kept " << c.kept);
        settings.SilenceLevelDb = c.levelDb;
        const Recording recording = Record(settings, [&c](ScriptedCaptureDriver& driver) {
            driver.AddPcm(1, kRate, MusicLikePcm(kRate, kRate, 1));
            driver.AddPcm(2, kRate, c.pcm, kRate); // a new stream is recorded whole
            driver.AddPcm(3, kRate, MusicLikePcm(kRate, kRate, 2));
        });
        ASSERT_EQ(recording.closed.size(), 3u);
        EXPECT_TRUE(recording.closed[0].kept);
        EXPECT_EQ(recording.closed[1].kept, c.kept);
        EXPECT_TRUE(recording.closed[2].kept);
        // A deleted track's name may be taken again by the next track in the same second.
        EXPECT_EQ(Mp3Files(outputFolder).size(), c.kept ? 3 : 2);
        for (const QString& path : Mp3Files(outputFolder))
            QFile::remove(path);
    }
}

TEST_F(CaptureJobTest, TheUsersFilesInTheFolderAreNeverTouched)
{
    settings.IsAutoNoSave = 0;
    // The user keeps a "tmp" file and, by chance, files named like the tracks of the next
    // seconds: the probe and the new tracks must leave all of them as they are.
    auto write = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write(outputFolder + "/tmp", "keep me");
    const QDateTime now = QDateTime::currentDateTime();
    QStringList users;
    for (int s = 0; s < 10; ++s) {
        users << outputFolder + "/" + TrackFileName(now.addSecs(s));
        write(users.back(), "the user's own");
    }
    driver.AddPcm(1, kRate, MusicLikePcm(kRate, kRate, 1));
    driver.AddPcm(2, kRate, MusicLikePcm(kRate, kRate, 2));
    RecordScript();

    ASSERT_EQ(listener.closed.size(), 2u);
    for (const QString& path : users) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "the user's own") << path.toStdString();
    }
    QFile tmp(outputFolder + "/tmp");
    ASSERT_TRUE(tmp.open(QIODevice::ReadOnly));
    EXPECT_EQ(tmp.readAll(), "keep me");
    EXPECT_NE(listener.closed[0].path, listener.closed[1].path);
    for (const ClosedTrack& track : listener.closed) {
        EXPECT_TRUE(QFileInfo(track.path).fileName().contains(QRegularExpression("^Recorded_\\d{8}_\\d{6}_\\d+\\.mp3$")))
            << track.path.toStdString();
        EXPECT_TRUE(DecodeMp3File(track.path).ok);
    }
    EXPECT_EQ(QDir(outputFolder).entryList(QDir::Files | QDir::Hidden).size(), 1 + 10 + 2);
}

// A folder that cannot take the track: the default folder is used instead (and shown); when
// that fails too, the recording ends with a message saying which file could not be made.
TEST_F(CaptureJobTest, AnUnusableFolderFallsBackOnceThenStopsWithAMessage)
{
    settings.SavedFold = UnusableFolder();
    driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(6, kRate), kRate));
    RecordScript();
    ASSERT_TRUE(listener.errors.empty());
    ASSERT_EQ(listener.folderChanges, std::vector<QString>{defaultFolder});
    EXPECT_EQ(settings.SavedFold.get(), defaultFolder);
    ASSERT_EQ(listener.closed.size(), 1u);
    EXPECT_TRUE(listener.closed[0].path.startsWith(defaultFolder));
    EXPECT_TRUE(listener.closed[0].kept);
    EXPECT_TRUE(DecodeMp3File(listener.closed[0].path).ok);
}

TEST_F(CaptureJobTest, WhenTheDefaultFolderFailsTooTheRecordingStops)
{
    const QString unusable = UnusableFolder();
    settings.SavedFold = unusable;
    OverrideDefaultOutputFolderForTest(unusable + "/default/");
    driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(2, kRate), kRate));
    RecordingController controller(settings, driver.library(), &listener, 0);
    ASSERT_TRUE(controller.StartRecording());
    ASSERT_TRUE(listener.WaitForError());
    EXPECT_TRUE(controller.recording()) << "the owner ends the recording when it hears of the error";
    controller.StopRecording();
    ASSERT_EQ(listener.errors.size(), 1u);
    const QString message = listener.errors[0];
    EXPECT_TRUE(message.startsWith("Cannot create the track file \"" + unusable)) << message.toStdString();
    EXPECT_TRUE(message.contains("Not a directory")) << message.toStdString();
    EXPECT_TRUE(message.endsWith("The recording was stopped.")) << message.toStdString();
    EXPECT_TRUE(listener.closed.empty());
    EXPECT_GT(driver.remaining(), 0u) << "the worker went on polling after the failure";
}

TEST_F(CaptureJobTest, AMissingEncoderEndsTheRecordingWithItsText)
{
    OverrideEncoderLibraryNameForTest("libmp3lame-missing.so.0");
    driver.AddPcm(1, kRate, MusicLikePcm(kRate, kRate), kRate);
    RecordingController controller(settings, driver.library(), &listener, 0);
    ASSERT_TRUE(controller.StartRecording());
    const bool reported = listener.WaitForError();
    controller.StopRecording();
    OverrideEncoderLibraryNameForTest(QString());
    ASSERT_TRUE(reported);
    EXPECT_EQ(listener.errors, std::vector<QString>{"Error loading libmp3lame-missing.so.0"});
    EXPECT_TRUE(listener.closed.empty());
    EXPECT_TRUE(Mp3Files(outputFolder).isEmpty());
    // The next recording binds the library.
    CollectingListener next;
    RecordingController again(settings, driver.library(), &next, 0);
    driver.AddPcm(2, kRate, MusicLikePcm(FramesFor(6, kRate), kRate));
    ASSERT_TRUE(again.StartRecording());
    ASSERT_TRUE(driver.WaitUntilDrained());
    again.StopRecording();
    EXPECT_TRUE(next.errors.empty());
    EXPECT_EQ(next.closed.size(), 1u);
}

// A write that fails in the middle of a track (here: the file size limit, as a full disk
// would) ends the recording with a message; what was written stays playable.
TEST_F(CaptureJobTest, AWriteFailureEndsTheRecordingAndKeepsTheEarlierSound)
{
    driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(20, kRate), kRate));
    constexpr rlim_t kLimitBytes = 100'000; // about six seconds at 128 kbit/s
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = kLimitBytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RecordingController controller(settings, driver.library(), &listener, 0);
    const bool started = controller.StartRecording();
    const bool reported = started && listener.WaitForError();
    controller.StopRecording();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(reported);
    const QString message = listener.errors.at(0);
    EXPECT_TRUE(message.startsWith("Cannot write the track file \"" + outputFolder)) << message.toStdString();
    EXPECT_TRUE(message.endsWith("The recording was stopped.")) << message.toStdString();
    ASSERT_EQ(listener.closed.size(), 1u);
    const ClosedTrack& track = listener.closed[0];
    // The track is not whole, so it is not reported as kept; what it holds stays on disk.
    EXPECT_FALSE(track.kept);
    EXPECT_TRUE(track.failure.startsWith("Cannot write the track file")) << track.failure.toStdString();
    EXPECT_TRUE(QFileInfo::exists(track.path));
    EXPECT_LE(track.fileBytes, static_cast<int64_t>(kLimitBytes));
    EXPECT_GT(track.fileBytes, 80'000);
    const DecodedMp3 decoded = DecodeMp3File(track.path);
    ASSERT_TRUE(decoded.ok);
    EXPECT_GT(decoded.seconds(), 5.0);
}

TEST_F(CaptureJobTest, PausingStopsTheLibraryCallsAndResumingGoesOnInTheSameTrack)
{
    driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(3, kRate), kRate, 1));
    RecordingController controller(settings, driver.library(), &listener, 1);
    ASSERT_TRUE(controller.StartRecording());
    ASSERT_TRUE(driver.WaitUntilDrained());
    controller.SetPaused(true);
    // A cycle that was under way may still poll once; wait until the polls have settled:
    // none for three of the worker's 80 ms polls, a loaded machine delays one that much.
    int64_t pollsWhenPaused = driver.pollCount();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const int64_t now = driver.pollCount();
        if (now == pollsWhenPaused)
            break;
        pollsWhenPaused = now;
    }
    driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(3, kRate), kRate, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(driver.pollCount(), pollsWhenPaused);
    EXPECT_EQ(driver.remaining(), 38u);
    controller.SetPaused(false);
    ASSERT_TRUE(driver.WaitUntilDrained());
    controller.StopRecording();
    ASSERT_EQ(listener.closed.size(), 1u);
    EXPECT_EQ(std::llround(listener.closed[0].seconds * 1e6), 6'000'000);
}

TEST_F(CaptureJobTest, APauseTickedBeforeTheStartDoesNotPauseTheNewJob)
{
    RecordingController controller(settings, driver.library(), &listener, 1);
    ASSERT_TRUE(controller.StartRecording());
    controller.SetPaused(true);
    controller.StopRecording();
    controller.SetPaused(true); // idle: nothing to pause
    driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(6, kRate), kRate));
    ASSERT_TRUE(controller.StartRecording());
    EXPECT_TRUE(driver.WaitUntilDrained(5'000));
    controller.StopRecording();
    EXPECT_EQ(listener.closed.size(), 1u);
}

TEST_F(CaptureJobTest, StartStopAndRestartFollowTheRecordToggle)
{
    RecordingController controller(settings, driver.library(), &listener, 1);
    controller.StopRecording(); // idle: nothing happens
    EXPECT_FALSE(controller.recording());

    driver.library().EndDriverReadMode(); // read mode was not entered
    EXPECT_FALSE(controller.StartRecording());
    EXPECT_FALSE(controller.recording());
    driver.Install();

    EXPECT_TRUE(controller.RestartRecording()); // idle: starts
    EXPECT_TRUE(controller.recording());
    driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(6, kRate), kRate, 1));
    ASSERT_TRUE(driver.WaitUntilDrained());
    EXPECT_TRUE(controller.RestartRecording()); // the track ends, a new job begins
    driver.AddPcm(1, kRate, MusicLikePcm(FramesFor(6, kRate), kRate, 2));
    ASSERT_TRUE(driver.WaitUntilDrained());
    EXPECT_TRUE(controller.StartRecording()); // the toggle: stops
    EXPECT_FALSE(controller.recording());
    ASSERT_EQ(listener.closed.size(), 2u);
    EXPECT_NE(listener.closed[0].path, listener.closed[1].path);
    EXPECT_TRUE(listener.closed[0].kept && listener.closed[1].kept);
}

// What the capture library hands over in odd shapes: polls without data, an odd byte count,
// a block larger than any buffer, and the copy for the window capped at 1 MiB.
TEST_F(CaptureJobTest, BlocksOfEveryShapeAreHandledWithoutLossOrOverflow)
{
    settings.IsAutoNoSave = 0;
    const auto a = MusicLikePcm(kRate, kRate, 1);
    const auto b = MusicLikePcm(kRate / 2, kRate, 2);
    const auto c = MusicLikePcm(kRate, kRate, 3);
    driver.AddPcm(1, kRate, a, kRate);
    driver.AddNothing();
    ScriptedBlock empty;
    empty.streamId = 1;
    driver.Add(empty);
    ScriptedBlock odd;
    odd.streamId = 1;
    odd.pcm = PcmBytes(b) + QByteArray(1, '\x55'); // a stray byte at the end
    driver.Add(odd);
    driver.AddPcm(1, kRate, c, kRate);
    const int64_t bigFrames = 12 * 1'048'576 / 4; // more than 11,534,336 bytes in one poll
    driver.AddPcm(2, kRate, TonePcm(bigFrames, kRate, 523.25), bigFrames);
    RecordScript();

    ASSERT_TRUE(listener.errors.empty());
    ASSERT_EQ(listener.notices.size(), 4u) << "polls without data give no notice";
    const int32_t counts[] = {kRate * 4, kRate * 2 + 1, kRate * 4, static_cast<int32_t>(bigFrames * 4)};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(listener.notices[i].byteCount, counts[i]);
        EXPECT_EQ(listener.notices[i].copied, std::min<qsizetype>(counts[i], 1'048'576));
    }
    ASSERT_EQ(listener.closed.size(), 2u);
    EXPECT_EQ(std::llround(listener.closed[0].seconds * 1e6), 2'500'000) << "the stray byte is not passed";
    EXPECT_EQ(std::llround(listener.closed[1].seconds * 1e6), bigFrames * 1'000'000 / kRate);

    const DecodedMp3 first = DecodeMp3File(listener.closed[0].path);
    ASSERT_TRUE(first.ok);
    double snr = 0;
    const auto recorded = Concat({a, b, c});
    EXPECT_EQ(BestOffset(first.pcm, recorded, kRate * 3 / 2, kRate, kEncoderDelay - 20, kEncoderDelay + 20, &snr),
              kEncoderDelay)
        << "the sound after the odd block is in line";
    EXPECT_GT(snr, 15.0);
    const DecodedMp3 big = DecodeMp3File(listener.closed[1].path);
    ASSERT_TRUE(big.ok);
    // It also starts with what the encoder held from the first stream (under 1904 samples).
    EXPECT_GE(big.sampleFrames(), bigFrames + kEncoderDelay);
    EXPECT_LT(big.sampleFrames(), bigFrames + kEncoderDelay + 1904 + kFrameSamples);
}

// The encoder always takes 16-bit stereo; blocks in other forms are converted, not misread.
TEST_F(CaptureJobTest, MonoAndEightBitBlocksAreConvertedForTheEncoder)
{
    settings.IsAutoNoSave = 0;
    settings.IsAutoSplitTime = 0;
    const auto tone = TonePcm(kRate, kRate, 440.0, 0.5);
    struct Form {
        int32_t channels;
        int32_t bits;
    };
    const Form forms[] = {{2, 16}, {1, 16}, {2, 8}, {1, 8}};
    int32_t stream = 1;
    for (const Form& form : forms) {
        QByteArray bytes;
        for (size_t i = 0; i < tone.size(); i += (form.channels == 2 ? 1 : 2)) {
            if (form.bits == 16) {
                bytes.append(static_cast<char>(tone[i] & 0xFF));
                bytes.append(static_cast<char>((tone[i] >> 8) & 0xFF));
            } else {
                bytes.append(static_cast<char>((tone[i] >> 8) + 128));
            }
        }
        ScriptedBlock block;
        block.streamId = stream++;
        block.channels = form.channels;
        block.bitsPerSample = form.bits;
        block.pcm = bytes;
        driver.Add(block);
    }
    RecordScript();
    ASSERT_EQ(listener.closed.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::llround(listener.closed[i].seconds * 1e6), 1'000'000);
        const DecodedMp3 decoded = DecodeMp3File(listener.closed[i].path);
        ASSERT_TRUE(decoded.ok);
        // A misread form would be noise or a tone at another pitch: compare with the tone
        // (a track after the first also starts with the tail of the one before).
        double snr = 0;
        BestOffset(decoded.pcm, tone, 0, kRate / 8, 0, 4'000, &snr);
        EXPECT_GT(snr, 15.0);
    }
}

} // namespace
} // namespace tarnwick::test
