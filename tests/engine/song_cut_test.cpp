// Song changes announced by a player end a track at the sample where the change is heard.

#include "engine/capture_job.h"
#include "engine/monotonic_clock.h"
#include "engine/recording_controller.h"
#include "engine/song_feed.h"
#include "engine/track_finisher.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/audio_decoders.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/scripted_capture_driver.h"
#include "tests/support/song_material.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <random>

namespace tarnwick::test {
namespace {

constexpr int kRate = 44100;
constexpr int64_t kEncoderDelay = 1105; // LAME's delay plus the decoder's, in frames
constexpr int64_t kStartUs = 1'000'000'000;

// The scripted library, telling when each block's first frame reached the device: the
// blocks follow one another without a gap from kStartUs on.
class TimedDriver : public ScriptedCaptureDriver {
public:
    bool GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block) override
    {
        if (!ScriptedCaptureDriver::GetDriverAudioData(handle, block))
            return false;
        std::lock_guard lock(mutex_);
        lastAtUs_ = startUs_ + framesBefore_ * 1'000'000 / std::max(block->sampleRate, 1);
        if (loseAt_ && framesBefore_ >= *loseAt_) {
            lost_ += 1024; // just before this block
            loseAt_.reset();
        }
        framesBefore_ += block->byteCount / 4;
        return true;
    }
    uint64_t LostFrames(DriverHandleType) override
    {
        std::lock_guard lock(mutex_);
        return lost_;
    }
    // Sound is lost just before the first block polled from `frame` on.
    void LoseBefore(int64_t frame)
    {
        std::lock_guard lock(mutex_);
        loseAt_ = frame;
    }
    std::optional<int64_t> LastBlockSoundAtUs(DriverHandleType) override
    {
        std::lock_guard lock(mutex_);
        return lastAtUs_;
    }
    // When the last block polled reached the device.
    std::optional<int64_t> LastSoundAtUs()
    {
        std::lock_guard lock(mutex_);
        return lastAtUs_;
    }
    // When the first block polled reached the device.
    void SetStartUs(int64_t atUs)
    {
        std::lock_guard lock(mutex_);
        startUs_ = atUs;
    }

private:
    std::mutex mutex_;
    int64_t startUs_ = kStartUs;
    int64_t framesBefore_ = 0;
    std::optional<int64_t> lastAtUs_;
    std::optional<int64_t> loseAt_;
    uint64_t lost_ = 0;
};

// Players as the engine sees them: per stream, the song playing and the changes to come.
class FakeSongFeed : public SongFeed {
public:
    uint64_t AddSong(const Song& song)
    {
        std::lock_guard lock(mutex_);
        songs_[++nextId_] = song;
        return nextId_;
    }
    void SetCurrent(int32_t streamId, uint64_t id)
    {
        std::lock_guard lock(mutex_);
        current_[streamId] = id;
    }
    void AddChange(int32_t streamId, uint64_t id, int64_t soundAtUs)
    {
        std::lock_guard lock(mutex_);
        changes_.push_back({streamId, {id, soundAtUs}});
    }
    // The song is known to play in the stream only once `clock` (the time of the sound
    // polled) reaches `knownFromUs`, as when which stream a change came with is decided late;
    // and each change only once the clock reaches the time it was announced for.
    void SetCurrentFrom(int32_t streamId, uint64_t id, int64_t knownFromUs, std::function<std::optional<int64_t>()> clock)
    {
        std::lock_guard lock(mutex_);
        current_[streamId] = id;
        knownFromUs_[streamId] = knownFromUs;
        clock_ = std::move(clock);
    }
    uint64_t CurrentSongId(int32_t streamId) override
    {
        std::lock_guard lock(mutex_);
        const auto it = current_.find(streamId);
        if (it == current_.end())
            return 0;
        if (const auto from = knownFromUs_.find(streamId); from != knownFromUs_.end()) {
            const std::optional<int64_t> now = clock_ ? clock_() : std::nullopt;
            if (!now || *now < from->second)
                return 0;
        }
        return it->second;
    }
    std::vector<SongChange> ChangesAfter(int32_t streamId, uint64_t afterId) override
    {
        std::lock_guard lock(mutex_);
        std::vector<SongChange> out;
        const std::optional<int64_t> now = clock_ ? clock_() : std::nullopt;
        for (const auto& [stream, change] : changes_)
            if (stream == streamId && change.songId > afterId && (!clock_ || (now && *now >= change.soundAtUs)))
                out.push_back(change);
        return out;
    }
    // A change whose player's word (where it is, which stream it came with) is still awaited
    // when the recording stops: it comes only then.
    void AddChangeAwaitedAtStop(int32_t streamId, uint64_t id, int64_t soundAtUs)
    {
        std::lock_guard lock(mutex_);
        awaited_.push_back({streamId, {id, soundAtUs}});
    }
    std::vector<SongChange> ChangesAtStop(int32_t streamId, uint64_t afterId) override
    {
        std::vector<SongChange> out = ChangesAfter(streamId, afterId);
        std::lock_guard lock(mutex_);
        for (const auto& [stream, change] : awaited_)
            if (stream == streamId && change.songId > afterId)
                out.push_back(change);
        return out;
    }
    // A player has a song once one was added, whether or not a stream is known to be its.
    bool AnySongPlaying() override
    {
        std::lock_guard lock(mutex_);
        return !songs_.empty();
    }
    std::optional<Song> SongById(uint64_t id) override
    {
        std::lock_guard lock(mutex_);
        const auto it = songs_.find(id);
        return it == songs_.end() ? std::nullopt : std::optional<Song>(it->second);
    }
    void SetSongStart(int32_t streamId, int64_t atUs)
    {
        std::lock_guard lock(mutex_);
        starts_[streamId] = atUs;
    }
    void RefreshSongStarts() override
    {
        std::lock_guard lock(mutex_);
        ++refreshes;
    }
    std::optional<int64_t> SongStartUs(int32_t streamId) override
    {
        std::lock_guard lock(mutex_);
        const auto it = starts_.find(streamId);
        return it == starts_.end() ? std::nullopt : std::optional<int64_t>(it->second);
    }
    int refreshes = 0;

private:
    std::mutex mutex_;
    std::map<int32_t, int64_t> starts_;
    uint64_t nextId_ = 0;
    std::map<uint64_t, Song> songs_;
    std::map<int32_t, uint64_t> current_;
    std::map<int32_t, int64_t> knownFromUs_;
    std::function<std::optional<int64_t>()> clock_;
    std::vector<std::pair<int32_t, SongChange>> changes_;
    std::vector<std::pair<int32_t, SongChange>> awaited_;
};

// Records what it was asked to finish and leaves the file alone; refuses the songs named in
// `refused`.
class RecordingFinisher : public TrackFinisher {
public:
    QString FinishTrack(const QString& path, const Song& song, const QDateTime&, double) override
    {
        std::lock_guard lock(mutex_);
        finished.push_back({path, song.title});
        return path;
    }
    QString RefuseTrack(const QString&, const Song& song, double, bool) override
    {
        std::lock_guard lock(mutex_);
        return refused.contains(song.title) ? QStringLiteral("Deleted %1: already in the folder").arg(song.title) : QString();
    }
    void TagMeasured(const QString& path, const std::optional<Loudness>& loudness, int64_t songLengthUs) override
    {
        std::lock_guard lock(mutex_);
        measured.push_back({path, loudness, songLengthUs});
    }
    struct Measured {
        QString path;
        std::optional<Loudness> loudness;
        int64_t songLengthUs = 0;
    };
    std::vector<std::pair<QString, QString>> finished;
    std::vector<Measured> measured;
    QStringList refused;

private:
    std::mutex mutex_;
};

Song MakeSong(const QString& title, double seconds)
{
    Song song;
    song.trackId = "/org/example/track/" + title;
    song.title = title;
    song.artists = {"Artist"};
    song.lengthUs = static_cast<int64_t>(seconds * 1e6);
    return song;
}

// Signal-to-noise ratio of decoded frames [at, at + count) against reference frames
// [from, from + count).
double SnrDb(const std::vector<int16_t>& decoded, int64_t at, const std::vector<int16_t>& reference, int64_t from,
             int64_t count)
{
    double signal = 0, noise = 0;
    for (int64_t i = 0; i < count * 2; ++i) {
        const double r = reference[static_cast<size_t>(from * 2 + i)];
        const double d = decoded[static_cast<size_t>(at * 2 + i)];
        signal += r * r;
        noise += (r - d) * (r - d);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// Level of frames [fromFrame, toFrame) relative to the level of `reference`: the codec leaves
// a faint ringing after a cut, a song is at 0 dB.
double RelativeLevelDb(const std::vector<int16_t>& pcm, int64_t fromFrame, int64_t toFrame,
                       const std::vector<int16_t>& reference)
{
    toFrame = std::min<int64_t>(toFrame, static_cast<int64_t>(pcm.size() / 2));
    if (toFrame <= fromFrame)
        return -200;
    const double level = RmsLevel(pcm.data() + fromFrame * 2, static_cast<size_t>(toFrame - fromFrame) * 2);
    return 20 * std::log10(std::max(level, 1e-10) / RmsLevel(reference));
}

class SongCutTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        settings.IsAutoSplitTime = 0;
        settings.IsAutoNoSave = 0; // the songs here are shorter than the minimum track
        settings.IsPlayerTracks = 1;
        settings.IsWholeSongsOnly = 0;
        driver.Install();
    }

    // Records all that `timed` holds, with the songs of `songs`, into `heard`.
    void RecordFrom(TimedDriver& timed, FakeSongFeed& songs, CollectingListener& heard)
    {
        RecordingController controller(settings, timed.library(), &heard, 0);
        controller.SetSongs(&songs, &finisher);
        ASSERT_TRUE(controller.StartRecording());
        ASSERT_TRUE(timed.WaitUntilDrained());
        controller.StopRecording();
    }

    void Record()
    {
        ASSERT_NO_FATAL_FAILURE(RecordFrom(driver, feed, listener));
        ASSERT_TRUE(listener.errors.empty()) << listener.errors.front().toStdString();
    }

    TimedDriver driver;
    FakeSongFeed feed;
    RecordingFinisher finisher;
    CollectingListener listener;
};

// With the silence split off and on (the music has no silence in it).
class SongCutWithSilenceSplitTest : public SongCutTest, public ::testing::WithParamInterface<int32_t> {};
INSTANTIATE_TEST_SUITE_P(SilenceSplit, SongCutWithSilenceSplitTest, ::testing::Values(0, 1));

// Two songs back to back in one stream, the change inside a block: the first file decodes to
// every sample of the first song and nothing of the second, the second file to every sample
// of the second song and nothing of the first.
TEST_P(SongCutWithSilenceSplitTest, ASongChangeCutsAtItsSampleWithNothingLostOrDoubled)
{
    settings.IsAutoSplitTime = GetParam();
    const int64_t framesA = 132'301; // 3 s and a frame: the change falls inside a block
    const auto songA = MusicLikePcm(framesA, kRate, 11);
    const auto songB = MusicLikePcm(FramesFor(3, kRate), kRate, 12);
    driver.AddPcm(7, kRate, Concat({songA, songB}));
    const uint64_t a = feed.AddSong(MakeSong("A", 3.0));
    const uint64_t b = feed.AddSong(MakeSong("B", 3.0));
    feed.SetCurrent(7, a);
    feed.AddChange(7, b, kStartUs + framesA * 1'000'000 / kRate + 10); // rounds to frame framesA
    Record();

    ASSERT_EQ(listener.closed.size(), 2u);
    const ClosedTrack& first = listener.closed[0];
    const ClosedTrack& second = listener.closed[1];
    ASSERT_TRUE(first.kept && second.kept);
    ASSERT_TRUE(first.song && second.song);
    EXPECT_EQ(first.song->title, "A");
    EXPECT_EQ(second.song->title, "B");
    EXPECT_TRUE(first.wholeSong);
    EXPECT_TRUE(second.wholeSong);
    EXPECT_NEAR(first.seconds, framesA / double(kRate), 1e-5);
    EXPECT_NEAR(second.seconds, 3.0, 1e-5);
    ASSERT_EQ(finisher.finished.size(), 2u);
    EXPECT_EQ(finisher.finished[0].second, "A");

    const DecodedMp3 one = DecodeMp3File(first.path);
    const DecodedMp3 two = DecodeMp3File(second.path);
    ASSERT_TRUE(one.ok && two.ok);
    // Each file: the encoder's delay, the song, then padding to a whole frame (silence).
    ASSERT_GE(one.sampleFrames(), kEncoderDelay + framesA);
    EXPECT_GT(SnrDb(one.pcm, kEncoderDelay, songA, 0, framesA), 20.0) << "the first song, to its last sample";
    EXPECT_GT(SnrDb(one.pcm, kEncoderDelay + framesA - 256, songA, framesA - 256, 256), 12.0) << "the last samples of the first song";
    EXPECT_GT(SnrDb(two.pcm, kEncoderDelay, songB, 0, 256), 12.0) << "the first samples of the second song";
    EXPECT_LT(RelativeLevelDb(one.pcm, kEncoderDelay + framesA, one.sampleFrames(), songB), -20.0)
        << "the second song in the first file";
    ASSERT_GE(two.sampleFrames(), kEncoderDelay + static_cast<int64_t>(songB.size() / 2));
    EXPECT_GT(SnrDb(two.pcm, kEncoderDelay, songB, 0, static_cast<int64_t>(songB.size() / 2)), 20.0)
        << "the second song, from its first sample";
    EXPECT_LT(RelativeLevelDb(two.pcm, 0, kEncoderDelay, songA), -20.0) << "the first song in the second file";

    // Each song file begins with an Info frame: a gapless decoder gives exactly the song's
    // samples, from its first to its last.
    for (const auto& [path, song] : {std::pair{first.path, &songA}, std::pair{second.path, &songB}}) {
        SCOPED_TRACE(path.toStdString());
        const DecodedMp3 exact = DecodeMp3File(path, true);
        ASSERT_TRUE(exact.ok) << exact.error.toStdString();
        ASSERT_FALSE(exact.frames.empty());
        EXPECT_TRUE(exact.frames.front().xingOrInfo);
        const auto songFrames = static_cast<int64_t>(song->size() / 2);
        EXPECT_EQ(exact.sampleFrames(), songFrames);
        EXPECT_GT(SnrDb(exact.pcm, 0, *song, 0, songFrames), 20.0);
        EXPECT_GT(SnrDb(exact.pcm, songFrames - 256, *song, songFrames - 256, 256), 12.0) << "the last samples";
    }
}

// The decoded sound of a track file of any format, with its rate.
DecodedAudio DecodeTrack(const QString& path)
{
    if (path.endsWith(".flac"))
        return DecodeFlacFile(path);
    if (path.endsWith(".opus"))
        return DecodeOpusFile(path);
    const DecodedMp3 mp3 = DecodeMp3File(path, true);
    DecodedAudio audio;
    audio.ok = mp3.ok;
    audio.error = mp3.error;
    audio.pcm = mp3.pcm;
    audio.sampleRate = mp3.sampleRate;
    audio.channels = mp3.channels;
    return audio;
}

struct FormatCase {
    const char* formatStr;
    const char* suffix;
    int captureRate; // Opus is recorded at its own rate, as the program captures for it
    double minSnrDb; // the lossy formats against the captured sound; FLAC is compared exactly
};

class FormatCutTest : public SongCutTest, public ::testing::WithParamInterface<FormatCase> {};
INSTANTIATE_TEST_SUITE_P(Formats, FormatCutTest,
                         ::testing::Values(FormatCase{kMp3FormatStr, "mp3", 44'100, 20.0},
                                           FormatCase{kFlacFormatStr, "flac", 44'100, 0.0},
                                           FormatCase{kOpusFormatStr, "opus", 48'000, 15.0}),
                         [](const auto& info) { return std::string(info.param.suffix); });

// Two songs back to back, the second announced 1.2 s late: in every format the cut lands
// where they meet, each file decodes to exactly the samples captured into it, and the two
// files together give back every captured sample once (FLAC bit for bit). Each kept track
// is measured for its loudness.
TEST_P(FormatCutTest, TwoSongsBackToBackDecodeToExactlyTheirCapturedSamples)
{
    const FormatCase& format = GetParam();
    settings.FormatStr = QString::fromLatin1(format.formatStr);
    settings.SampleRateStr = QStringLiteral("%1Hz").arg(format.captureRate);
    settings.IsLoudnessTags = 1;
    const int rate = format.captureRate;
    const int64_t framesA = FramesFor(4.0, rate) + 37;
    const auto songA = TonePcm(framesA, rate, 440.0, 0.5);
    const auto songB = TonePcm(FramesFor(4.0, rate), rate, 660.0, 0.1);
    const auto captured = Concat({songA, songB});
    driver.AddPcm(7, rate, captured);
    feed.SetCurrent(7, feed.AddSong(MakeSong("A", 4.0)));
    feed.AddChange(7, feed.AddSong(MakeSong("B", 4.0)), kStartUs + framesA * 1'000'000 / rate + 1'200'000);
    Record();

    ASSERT_EQ(listener.closed.size(), 2u);
    int64_t at = 0;
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const ClosedTrack& track = listener.closed[k];
        ASSERT_TRUE(track.kept);
        ASSERT_TRUE(track.song);
        EXPECT_EQ(track.song->title, k == 0 ? "A" : "B");
        EXPECT_TRUE(track.wholeSong);
        EXPECT_EQ(QFileInfo(track.path).suffix(), format.suffix);
        const auto frames = static_cast<int64_t>(std::llround(track.seconds * rate));
        if (k == 0) {
            EXPECT_NEAR(frames, framesA, rate / 100) << "the cut, 10 ms at most from where the songs meet";
        }
        const DecodedAudio decoded = DecodeTrack(track.path);
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        EXPECT_EQ(decoded.sampleRate, rate);
        ASSERT_EQ(decoded.sampleFrames(), frames) << "the file decodes to exactly its captured samples";
        ASSERT_LE(at + frames, static_cast<int64_t>(captured.size() / 2));
        if (format.minSnrDb == 0) {
            EXPECT_TRUE(std::equal(decoded.pcm.begin(), decoded.pcm.end(), captured.begin() + at * 2))
                << "the lossless file differs from the captured sound";
        } else {
            EXPECT_GT(SnrDb(decoded.pcm, 0, captured, at, frames), format.minSnrDb);
        }
        at += frames;
    }
    EXPECT_EQ(at, static_cast<int64_t>(captured.size() / 2)) << "the files hold every captured sample once";

    // Both tracks measured as they were written: the louder tone first (K-weighting takes
    // 0.7 dB off 440 Hz and 0.5 dB off 660 Hz).
    ASSERT_EQ(finisher.measured.size(), 2u);
    ASSERT_TRUE(finisher.measured[0].loudness && finisher.measured[1].loudness);
    EXPECT_NEAR(finisher.measured[0].loudness->integratedLufs, -6.7, 0.2);
    EXPECT_NEAR(finisher.measured[1].loudness->integratedLufs, -20.5, 0.2);
    EXPECT_EQ(finisher.measured[0].songLengthUs, 4'000'000);
}

// Without songs too, each FLAC and Opus track is a whole stream that decodes to exactly the
// sound counted into it: at a short silence split (the encoder's held sound goes into the
// track it belongs to, and nothing more) and where the capture's rate changes (a file holds
// one stream, so the new rate begins a new track).
TEST_P(FormatCutTest, SilenceSplitsAndRateChangesKeepEveryTrackExact)
{
    const FormatCase& format = GetParam();
    settings.FormatStr = QString::fromLatin1(format.formatStr);
    settings.SampleRateStr = QStringLiteral("%1Hz").arg(format.captureRate);
    settings.IsAutoSplitTime = 1;
    settings.AutoSplitTime = 5; // shorter than any encoder's look-ahead
    const int rate = format.captureRate;
    const int otherRate = rate == 48'000 ? 44'100 : 48'000;
    driver.AddPcm(7, rate, Concat({TonePcm(FramesFor(1.0, rate), rate, 440.0), SilencePcm(FramesFor(0.5, rate)),
                                   TonePcm(FramesFor(1.0, rate), rate, 660.0)}));
    driver.AddPcm(7, otherRate, TonePcm(FramesFor(1.0, otherRate), otherRate, 550.0));
    Record();

    // An MP3 stream runs on across the rate change; the others begin a third track there.
    const size_t expected = format.minSnrDb == 0 || QString(format.suffix) == "opus" ? 3 : 2;
    ASSERT_EQ(listener.closed.size(), expected);
    for (const ClosedTrack& track : listener.closed) {
        SCOPED_TRACE(track.path.toStdString());
        ASSERT_TRUE(track.kept);
        if (QString(format.suffix) == "mp3")
            continue; // bare MP3 frames carry no length; the song tests check MP3's
        const DecodedAudio decoded = DecodeTrack(track.path);
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        const int fileRate = decoded.sampleRate;
        EXPECT_NEAR(decoded.sampleFrames(), track.seconds * fileRate, 1.0) << "more or less sound than was counted";
    }
}

// A song the finisher refuses (already in the folder, an advertisement) is deleted with the
// finisher's sentence and never named or tagged; the others are kept. Without the loudness
// option nothing is measured.
TEST_F(SongCutTest, ASongTheFinisherRefusesIsDeletedWithItsReason)
{
    settings.FormatStr = QString::fromLatin1(kFlacFormatStr);
    finisher.refused = {"B"};
    const int64_t framesA = FramesFor(2.0, kRate);
    driver.AddPcm(7, kRate, Concat({TonePcm(framesA, kRate, 440.0), TonePcm(framesA, kRate, 660.0)}));
    feed.SetCurrent(7, feed.AddSong(MakeSong("A", 2.0)));
    feed.AddChange(7, feed.AddSong(MakeSong("B", 2.0)), kStartUs + framesA * 1'000'000 / kRate);
    Record();

    ASSERT_EQ(listener.closed.size(), 2u);
    EXPECT_TRUE(listener.closed[0].kept);
    EXPECT_TRUE(listener.closed[0].refusal.isEmpty());
    EXPECT_FALSE(listener.closed[1].kept);
    EXPECT_EQ(listener.closed[1].refusal, "Deleted B: already in the folder");
    EXPECT_FALSE(QFileInfo::exists(listener.closed[1].path));
    ASSERT_EQ(finisher.finished.size(), 1u);
    EXPECT_EQ(finisher.finished[0].second, "A");
    ASSERT_EQ(finisher.measured.size(), 1u);
    EXPECT_FALSE(finisher.measured[0].loudness) << "measured with the option off";
}

// While a song is known the song cuts decide the files: a long silence inside it is dropped
// but makes no file of its own, and the song's track is one stream with an Info frame. Sound
// without a song is still split at the silence, and its tracks stay raw frames.
TEST_F(SongCutTest, ASilenceInsideASongMakesNoFileAndOnlySongTracksGetAnInfoFrame)
{
    settings.IsAutoSplitTime = 1;
    const auto part1 = MusicLikePcm(kRate, kRate, 21);
    const auto part2 = MusicLikePcm(kRate, kRate, 22);
    const auto other1 = MusicLikePcm(kRate, kRate, 23);
    const auto other2 = MusicLikePcm(kRate, kRate, 24);
    driver.AddPcm(7, kRate, Concat({part1, SilencePcm(kRate), part2}));
    driver.AddPcm(8, kRate, Concat({other1, SilencePcm(kRate), other2}));
    feed.SetCurrent(7, feed.AddSong(MakeSong("A", 60.0)));
    Record();

    ASSERT_EQ(listener.closed.size(), 3u);
    const int64_t silenceKept = 13'200; // 300 ms of a silence stay, the rest is dropped
    const struct {
        bool song;
        int64_t frames;
    } expected[] = {{true, 2 * kRate + silenceKept}, {false, kRate + silenceKept}, {false, kRate}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ClosedTrack& track = listener.closed[i];
        EXPECT_EQ(track.song.has_value(), expected[i].song);
        EXPECT_NEAR(track.seconds, expected[i].frames / double(kRate), 1e-5);
        const DecodedMp3 exact = DecodeMp3File(track.path, true);
        ASSERT_TRUE(exact.ok) << exact.error.toStdString();
        ASSERT_FALSE(exact.frames.empty());
        EXPECT_TRUE(exact.framesCoverFile);
        EXPECT_EQ(exact.frames.front().xingOrInfo, expected[i].song);
        for (size_t f = 1; f < exact.frames.size(); ++f)
            ASSERT_FALSE(exact.frames[f].xingOrInfo) << "frame " << f;
        if (expected[i].song) {
            EXPECT_EQ(exact.sampleFrames(), expected[i].frames);
            const DecodedMp3 decoded = DecodeMp3File(track.path, true);
            EXPECT_GT(SnrDb(decoded.pcm, kRate + silenceKept, part2, 0, kRate / 2), 15.0)
                << "the song goes on after the silence in the same file";
        }
    }
}

// Players announce a change early or late, with a little jitter; songs meet without a gap
// (two different tones), after a 20 ms gap or after a 2 s gap. Each cut lands within 10 ms of
// where the next song's sound begins (a gap stays with the song before it), no file holds more
// than 10 ms of another song, and the song files decoded gaplessly one after the other give
// back every captured sample once.
TEST_F(SongCutTest, CutsLandWhereTheSongsMeetWhenAnnouncedEarlyOrLate)
{
    constexpr int kSongs = 4;
    const int64_t songFrames = FramesFor(7.0, kRate);
    const int64_t tolerance = kRate / 100; // 10 ms
    const double offsets[] = {-1.5, -0.2, 0.0, 0.4, 0.8, 2.0};
    const double gaps[] = {0.0, 0.02, 2.0};
    for (const double gap : gaps) {
        for (const double offset : offsets) {
            SCOPED_TRACE(testing::Message() << "gap " << gap << " s, announced " << offset << " s");
            std::mt19937 random(static_cast<uint32_t>(offset * 10 + 100 + gap * 1000));
            std::uniform_int_distribution<int64_t> jitterUs(-30'000, 30'000);
            const int64_t gapFrames = FramesFor(gap, kRate);
            // Song k: its tone from starts[k] to starts[k] + songFrames, then the gap.
            std::vector<int16_t> captured;
            std::vector<int64_t> starts;
            for (int k = 0; k < kSongs; ++k) {
                starts.push_back(static_cast<int64_t>(captured.size() / 2));
                const auto tone = TonePcm(songFrames, kRate, k % 2 == 0 ? 440.0 : 660.0);
                captured.insert(captured.end(), tone.begin(), tone.end());
                if (k + 1 < kSongs) {
                    const auto silence = SilencePcm(gapFrames);
                    captured.insert(captured.end(), silence.begin(), silence.end());
                }
            }
            const auto total = static_cast<int64_t>(captured.size() / 2);

            TimedDriver timed;
            timed.Install();
            timed.AddPcm(7, kRate, captured);
            FakeSongFeed songs;
            songs.SetCurrent(7, songs.AddSong(MakeSong("Song 1", 7.0 + gap)));
            for (int k = 1; k < kSongs; ++k) {
                const int64_t announcedUs = kStartUs + starts[static_cast<size_t>(k)] * 1'000'000 / kRate
                                            + static_cast<int64_t>(offset * 1e6) + jitterUs(random);
                songs.AddChange(7, songs.AddSong(MakeSong(QString("Song %1").arg(k + 1), 7.0 + gap)), announcedUs);
            }
            CollectingListener heard;
            ASSERT_NO_FATAL_FAILURE(RecordFrom(timed, songs, heard));
            ASSERT_TRUE(heard.errors.empty()) << heard.errors.front().toStdString();
            ASSERT_EQ(heard.closed.size(), static_cast<size_t>(kSongs));

            int64_t at = 0;
            for (int k = 0; k < kSongs; ++k) {
                SCOPED_TRACE(k);
                const ClosedTrack& track = heard.closed[static_cast<size_t>(k)];
                ASSERT_TRUE(track.song);
                EXPECT_EQ(track.song->title, QString("Song %1").arg(k + 1));
                const DecodedMp3 exact = DecodeMp3File(track.path, true);
                ASSERT_TRUE(exact.ok) << exact.error.toStdString();
                ASSERT_TRUE(exact.frames.front().xingOrInfo);
                const int64_t frames = exact.sampleFrames();
                ASSERT_LE(at + frames, total) << "more sound in the files than was captured";
                // The file holds the captured sound from `at` on: nothing lost, doubled or moved.
                EXPECT_GT(SnrDb(exact.pcm, 0, captured, at, frames), 20.0);
                if (k > 0) {
                    EXPECT_NEAR(at, starts[static_cast<size_t>(k)], tolerance) << "the cut before song " << k + 1;
                }
                // Frames of the other songs' sound in this file.
                int64_t others = 0;
                for (int j = 0; j < kSongs; ++j) {
                    if (j == k)
                        continue;
                    const int64_t from = std::max(at, starts[static_cast<size_t>(j)]);
                    const int64_t to = std::min(at + frames, starts[static_cast<size_t>(j)] + songFrames);
                    others += std::max<int64_t>(0, to - from);
                }
                EXPECT_LE(others, tolerance) << "another song's sound in the file of song " << k + 1;
                at += frames;
            }
            EXPECT_EQ(at, total) << "the files hold every captured sample";
        }
    }
}

// Songs made like real ones (a loud start, a fade-in, a click before near-silence, a digital
// zero lead-in, a crossfade, a fade-out into a loud start), played gaplessly into a recorder
// started before the player, which announces each song early or late by up to 0.8 s with a
// jitter of 20 ms. Each song's file begins within 20 ms of the song's first sample (the median
// within 5 ms) for every kind of start, the first song's file holds it from its first
// sample, and the files together hold every captured sample once. The same when the player
// gives no song lengths to chain, when it gives them in whole seconds (rounded down, as
// Audacious does), and when the first song is known in the stream as it begins, or only a
// second after its sound began (which stream a change came with is decided that late), and
// when one change is announced 0.4 s later or earlier than the others (a loaded machine).
enum class Lengths { Exact, Unknown, WholeSeconds };
struct MaterialCase {
    const char* name;
    Lengths lengths;
    // < 0: the first song is a change placed like the others; else it is known as the
    // stream's song from this far into its sound on.
    double firstKnownAfterSeconds;
    // One change announced this much later than the player's usual (a loaded machine delays
    // a player's message): the song of that index, or none.
    int lateSong = -1;
    double lateBySeconds = 0;
};
class SongMaterialTest : public SongCutTest, public ::testing::WithParamInterface<MaterialCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, SongMaterialTest,
                         ::testing::Values(MaterialCase{"Known", Lengths::Exact, -1},
                                           MaterialCase{"Unknown", Lengths::Unknown, -1},
                                           MaterialCase{"WholeSeconds", Lengths::WholeSeconds, -1},
                                           MaterialCase{"FirstSongKnownAtItsStream", Lengths::Exact, 0},
                                           MaterialCase{"FirstSongKnownLate", Lengths::Exact, 1.0},
                                           MaterialCase{"OneAnnouncementLate", Lengths::Exact, -1, 2, 0.4},
                                           MaterialCase{"OneAnnouncementEarly", Lengths::Exact, -1, 3, -0.4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SongMaterialTest, EverySongIsWholeFromItsFirstSampleToItsLastWhereverItWasAnnounced)
{
    const MaterialCase& c = GetParam();
    settings.IsAutoSplitTime = 1; // the silence rule on, as it is at first
    // Songs of a length no player rounds to.
    const std::vector<MaterialSong> songs = SongMaterial(kRate, 5.5);
    const std::vector<int16_t> captured = JoinSongs(songs);
    const std::vector<int64_t> starts = SongStarts(songs);
    const auto total = static_cast<int64_t>(captured.size() / 2);
    const double offsets[] = {-0.5, -0.25, 0.0, 0.3, 0.8};
    std::vector<std::vector<double>> errorsMs(songs.size());
    for (const double offset : offsets) {
        SCOPED_TRACE(testing::Message() << "announced " << offset << " s");
        std::mt19937 random(static_cast<uint32_t>(offset * 100 + 1000));
        std::uniform_int_distribution<int64_t> jitterUs(-20'000, 20'000);
        TimedDriver timed;
        timed.Install();
        // A song that began since Record was pressed: its sound comes a moment after.
        const bool firstKnown = c.firstKnownAfterSeconds >= 0;
        const int64_t startUs = firstKnown ? MonotonicNowUs() + 100'000 : kStartUs;
        timed.SetStartUs(startUs);
        timed.AddPcm(7, kRate, captured);
        FakeSongFeed player;
        for (size_t k = 0; k < songs.size(); ++k) {
            const int64_t lengthUs = songs[k].frames() * 1'000'000 / kRate;
            Song song = MakeSong(songs[k].title, 0);
            song.lengthUs = c.lengths == Lengths::Exact          ? lengthUs
                            : c.lengths == Lengths::WholeSeconds ? lengthUs / 1'000'000 * 1'000'000
                                                                 : 0;
            const int64_t atUs = startUs + starts[k] * 1'000'000 / kRate + static_cast<int64_t>(offset * 1e6)
                                 + jitterUs(random)
                                 + (static_cast<int>(k) == c.lateSong ? static_cast<int64_t>(c.lateBySeconds * 1e6) : 0);
            const uint64_t id = player.AddSong(song);
            if (k == 0 && firstKnown) {
                player.SetSongStart(7, atUs);
                player.SetCurrentFrom(7, id, startUs + static_cast<int64_t>(c.firstKnownAfterSeconds * 1e6),
                                      [&timed] { return timed.LastSoundAtUs(); });
            } else {
                player.AddChange(7, id, atUs);
            }
        }
        CollectingListener heard;
        ASSERT_NO_FATAL_FAILURE(RecordFrom(timed, player, heard));
        ASSERT_TRUE(heard.errors.empty()) << heard.errors.front().toStdString();
        ASSERT_EQ(heard.closed.size(), songs.size()) << "one file per song, no other";
        int64_t at = 0;
        for (size_t k = 0; k < songs.size(); ++k) {
            SCOPED_TRACE(songs[k].title.toStdString());
            const ClosedTrack& track = heard.closed[k];
            ASSERT_TRUE(track.song);
            EXPECT_EQ(track.song->title, songs[k].title);
            EXPECT_TRUE(track.kept);
            const DecodedMp3 exact = DecodeMp3File(track.path, true);
            ASSERT_TRUE(exact.ok) << exact.error.toStdString();
            const int64_t frames = exact.sampleFrames();
            ASSERT_LE(at + frames, total) << "more sound in the files than was captured";
            EXPECT_GT(SnrDb(exact.pcm, 0, captured, at, frames), 20.0) << "the file holds the captured sound from its cut on";
            errorsMs[k].push_back(static_cast<double>(at - starts[k]) * 1000.0 / kRate);
            at += frames;
        }
        EXPECT_EQ(at, total) << "the files hold every captured sample once";
        EXPECT_EQ(heard.closed.front().wholeSong, true) << "the first song from its first sample";
    }
    std::printf("cut error by song start (ms), over announcements %.2f..%.2f s, %s:\n", offsets[0], offsets[4], c.name);
    for (size_t k = 0; k < songs.size(); ++k) {
        std::vector<double> sizes;
        for (const double e : errorsMs[k])
            sizes.push_back(std::abs(e));
        std::sort(sizes.begin(), sizes.end());
        const double median = sizes[sizes.size() / 2];
        const double worst = sizes.back();
        std::printf("  %-28s median %6.2f  worst %6.2f\n", songs[k].start.toUtf8().constData(), median, worst);
        EXPECT_LE(median, 5.0) << songs[k].start.toStdString();
        EXPECT_LE(worst, 20.0) << songs[k].start.toStdString();
    }
}

// A stream begins with a song of 5.5 s whose player gives a length that tells nothing of its
// end: in whole seconds (5 s, as Audacious gives it), or one that changed as it played (a
// live stream's grows); the next song is announced 0.1 s late. The cut goes where the songs
// meet, not that length after the start.
TEST_F(SongCutTest, ALengthThatIsNoSongsEndIsNoStartToChainFrom)
{
    const struct {
        const char* what;
        double lengthSeconds;
        bool varies;
    } cases[] = {{"whole seconds", 5.0, false}, {"varying", 4.7, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t songFrames = FramesFor(5.5, kRate);
        const int64_t startUs = MonotonicNowUs() + 100'000;
        TimedDriver timed;
        timed.Install();
        timed.SetStartUs(startUs);
        timed.AddPcm(7, kRate, Concat({TonePcm(songFrames, kRate, 440.0), TonePcm(FramesFor(4.0, kRate), kRate, 660.0)}));
        FakeSongFeed songs;
        Song a = MakeSong("A", c.lengthSeconds);
        a.lengthVaries = c.varies;
        const uint64_t id = songs.AddSong(a);
        songs.SetSongStart(7, startUs);
        songs.SetCurrentFrom(7, id, startUs, [&timed] { return timed.LastSoundAtUs(); });
        songs.AddChange(7, songs.AddSong(MakeSong("B", 4.0)), startUs + songFrames * 1'000'000 / kRate + 100'000);
        CollectingListener heard;
        ASSERT_NO_FATAL_FAILURE(RecordFrom(timed, songs, heard));
        ASSERT_TRUE(heard.errors.empty()) << heard.errors.front().toStdString();
        ASSERT_EQ(heard.closed.size(), 2u);
        EXPECT_NEAR(heard.closed[0].seconds, 5.5, 0.010) << "the cut where the songs meet";
        EXPECT_NEAR(heard.closed[1].seconds, 4.0, 0.010);
    }
}

// Record is pressed 1.5 s into a song: its length does not tell where the next one begins,
// as it would for a song that began with its stream after the press; the sound does.
TEST_F(SongCutTest, ASongPlayingBeforeRecordIsNoStartToChainFrom)
{
    const int64_t heard = FramesFor(3.5, kRate);
    driver.AddPcm(7, kRate, Concat({TonePcm(heard, kRate, 440.0), TonePcm(FramesFor(4.0, kRate), kRate, 660.0)}));
    const int64_t soundAtUs = MonotonicNowUs() + 100'000;
    driver.SetStartUs(soundAtUs);
    const uint64_t a = feed.AddSong(MakeSong("A", 5.0));
    feed.SetCurrent(7, a);
    feed.SetSongStart(7, soundAtUs - 1'500'000);
    feed.AddChange(7, feed.AddSong(MakeSong("B", 4.0)), soundAtUs + heard * 1'000'000 / kRate);
    Record();

    ASSERT_EQ(listener.closed.size(), 2u);
    const DecodedMp3 first = DecodeMp3File(listener.closed[0].path, true);
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_NEAR(first.sampleFrames(), heard, kRate / 100) << "the cut where B begins, not A's length after the press";
}

// A player that is always late, by more than the search reaches at first: once its first
// changes have been found, the search is moved by its usual lateness and finds the later ones,
// also in the next recording (a New track between them).
TEST_F(SongCutTest, APlayersUsualLatenessMovesTheSearch)
{
    const int64_t songFrames = FramesFor(8.0, kRate);
    const double lateness[] = {2.4, 2.6, 3.6, 3.8}; // the last two beyond the first search's reach
    std::vector<int16_t> captured;
    for (int k = 0; k < 5; ++k) {
        const auto tone = TonePcm(songFrames, kRate, k % 2 == 0 ? 440.0 : 660.0);
        captured.insert(captured.end(), tone.begin(), tone.end());
    }
    for (const bool newRecording : {false, true}) {
        SCOPED_TRACE(newRecording ? "a new recording 20 s in" : "one recording");
        TimedDriver timed;
        timed.Install();
        FakeSongFeed songs;
        CollectingListener heard;
        std::vector<uint64_t> ids;
        for (int k = 0; k < 5; ++k)
            ids.push_back(songs.AddSong(MakeSong(QString("Song %1").arg(k + 1), 8.0)));
        songs.SetCurrent(7, ids[0]);
        for (int k = 1; k < 5; ++k)
            songs.AddChange(7, ids[static_cast<size_t>(k)],
                            kStartUs + k * 8'000'000 + static_cast<int64_t>(lateness[k - 1] * 1e6));
        const auto split = static_cast<ptrdiff_t>(newRecording ? FramesFor(20.0, kRate) * 2 : captured.size());
        RecordingController controller(settings, timed.library(), &heard, 0);
        controller.SetSongs(&songs, &finisher);
        timed.AddPcm(7, kRate, std::vector<int16_t>(captured.begin(), captured.begin() + split));
        ASSERT_TRUE(controller.StartRecording());
        ASSERT_TRUE(timed.WaitUntilDrained());
        if (newRecording) {
            controller.StopRecording();
            songs.SetCurrent(7, ids[2]);
            timed.AddPcm(7, kRate, std::vector<int16_t>(captured.begin() + split, captured.end()));
            ASSERT_TRUE(controller.StartRecording());
            ASSERT_TRUE(timed.WaitUntilDrained());
        }
        controller.StopRecording();
        ASSERT_TRUE(heard.errors.empty()) << heard.errors.front().toStdString();

        // Where each file begins in the captured sound.
        std::vector<int64_t> starts;
        int64_t at = 0;
        for (const ClosedTrack& track : heard.closed) {
            const DecodedMp3 exact = DecodeMp3File(track.path, true);
            ASSERT_TRUE(exact.ok) << exact.error.toStdString();
            starts.push_back(at);
            at += exact.sampleFrames();
        }
        EXPECT_EQ(at, static_cast<int64_t>(captured.size() / 2));
        ASSERT_EQ(starts.size(), newRecording ? 6u : 5u);
        for (int k = 1; k < 5; ++k) {
            const size_t file = static_cast<size_t>(newRecording && k > 2 ? k + 1 : k);
            EXPECT_NEAR(starts[file], k * songFrames, kRate / 100) << "the cut before song " << k + 1;
        }
    }
}

// Quiet stretches that are no song change: a 30 ms drop-out within a song (the same sound
// goes on after it), and the silence after the last song when the player stops and the
// recording goes on; nor is the end of the sound a change of spectrum. The cut stays where
// the tones change.
TEST_F(SongCutTest, QuietStretchesThatAreNoSongChangeAreNoCut)
{
    const int64_t songFrames = FramesFor(4.0, kRate);
    const auto a = TonePcm(songFrames, kRate, 440.0);
    const std::vector<int16_t> captured =
        Concat({a, TonePcm(FramesFor(3.0, kRate), kRate, 660.0), SilencePcm(FramesFor(0.03, kRate)),
                TonePcm(FramesFor(1.0, kRate), kRate, 660.0), SilencePcm(FramesFor(2.5, kRate))});
    driver.AddPcm(7, kRate, captured);
    feed.SetCurrent(7, feed.AddSong(MakeSong("A", 4.0)));
    // Announced 1.5 s late: the window holds the drop-out and reaches into the silence after B.
    feed.AddChange(7, feed.AddSong(MakeSong("B", 4.0)), kStartUs + 5'500'000);
    Record();

    ASSERT_EQ(listener.closed.size(), 2u);
    const DecodedMp3 first = DecodeMp3File(listener.closed[0].path, true);
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_NEAR(first.sampleFrames(), songFrames, kRate / 100) << "the cut where B begins";
    const DecodedMp3 second = DecodeMp3File(listener.closed[1].path, true);
    ASSERT_TRUE(second.ok) << second.error.toStdString();
    EXPECT_EQ(first.sampleFrames() + second.sampleFrames(), static_cast<int64_t>(captured.size() / 2));
}

// Song A plays in stream 7 and another player's song in stream 8; then B is announced.
void FeedSongs(FakeSongFeed& songs, int32_t changeStream, int64_t changeAtUs)
{
    songs.SetCurrent(7, songs.AddSong(MakeSong("A", 1.5)));
    songs.SetCurrent(8, songs.AddSong(MakeSong("Other", 1.5)));
    songs.AddChange(changeStream, songs.AddSong(MakeSong("B", 1.5)), changeAtUs);
}

// Changes that must not split: another player's (not playing into the recorded stream), and
// every change while the option is off.
TEST_F(SongCutTest, OnlyTheOwningPlayersChangesSplitAndOnlyWithTheOptionOn)
{
    struct Case {
        const char* name;
        int32_t changeStream;
        int32_t isPlayerTracks;
        int64_t changeAtUs;
        size_t tracks;
    };
    const Case cases[] = {
        {"another stream's player", 8, 1, kStartUs + 1'500'000, 1},
        {"option off", 7, 0, kStartUs + 1'500'000, 1},
        {"owning player", 7, 1, kStartUs + 1'500'000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedDriver timed;
        timed.Install();
        FakeSongFeed songs;
        CollectingListener heard;
        settings.IsPlayerTracks = c.isPlayerTracks;
        const auto music = MusicLikePcm(FramesFor(3, kRate), kRate, 3);
        timed.AddPcm(7, kRate, music);
        FeedSongs(songs, c.changeStream, c.changeAtUs);
        ASSERT_NO_FATAL_FAILURE(RecordFrom(timed, songs, heard));
        ASSERT_EQ(heard.closed.size(), c.tracks);
        double seconds = 0;
        for (const ClosedTrack& track : heard.closed)
            seconds += track.seconds;
        EXPECT_NEAR(seconds, 3.0, 1e-5) << "every captured sample is in a track once";
        if (c.isPlayerTracks == 0) {
            EXPECT_FALSE(heard.closed[0].song) << "no song without the option";
        }
    }
}

// Whole or part, and the option that deletes parts: a part is never named or tagged.
TEST_F(SongCutTest, PartsAreDeletedWhenOnlyWholeSongsAreWanted)
{
    settings.IsAutoNoSave = 0;
    settings.IsWholeSongsOnly = 1;
    const auto songA = MusicLikePcm(FramesFor(2, kRate), kRate, 21); // 2 s of a 10 s song: a part
    const auto songB = MusicLikePcm(FramesFor(3, kRate), kRate, 22); // 3 s of a 4 s song: whole (2 s allowed)
    const auto songC = MusicLikePcm(FramesFor(1, kRate), kRate, 23); // 1 s of a song of unknown length, stopped: a part
    driver.AddPcm(7, kRate, Concat({songA, songB, songC}));
    const uint64_t a = feed.AddSong(MakeSong("A", 10.0));
    const uint64_t b = feed.AddSong(MakeSong("B", 4.0));
    const uint64_t c = feed.AddSong(MakeSong("C", 0));
    feed.SetCurrent(7, a);
    feed.AddChange(7, b, kStartUs + 2'000'000);
    feed.AddChange(7, c, kStartUs + 5'000'000);
    Record();

    ASSERT_EQ(listener.closed.size(), 3u);
    EXPECT_FALSE(listener.closed[0].wholeSong);
    EXPECT_FALSE(listener.closed[0].kept);
    EXPECT_TRUE(listener.closed[1].wholeSong);
    EXPECT_TRUE(listener.closed[1].kept);
    EXPECT_FALSE(listener.closed[2].wholeSong);
    EXPECT_FALSE(listener.closed[2].kept);
    ASSERT_EQ(finisher.finished.size(), 1u);
    EXPECT_EQ(finisher.finished[0].second, "B");
    EXPECT_EQ(Mp3Files(outputFolder).size(), 1u);
}


// A song that ends in a long silence: the silence rule drops most of it, but the song's file
// still covers the song from its first sample to its last and says so; the silence makes no
// file of its own. A song cut short by the stop is a part.
TEST_F(SongCutTest, SilenceDroppedAtASongsEndLeavesItWhole)
{
    settings.IsAutoSplitTime = 1;
    const auto songA = Concat({MusicLikePcm(FramesFor(4, kRate), kRate, 41), SilencePcm(FramesFor(3, kRate))});
    const auto songB = MusicLikePcm(FramesFor(4, kRate), kRate, 42);
    driver.AddPcm(7, kRate, Concat({songA, songB}));
    const uint64_t a = feed.AddSong(MakeSong("A", 7.0));
    const uint64_t b = feed.AddSong(MakeSong("B", 9.0));
    feed.SetCurrent(7, a);
    feed.AddChange(7, b, kStartUs + 7'000'000);
    Record();

    ASSERT_EQ(listener.closed.size(), 2u);
    EXPECT_EQ(listener.closed[0].song->title, "A");
    EXPECT_NEAR(listener.closed[0].seconds, 4.3, 0.001) << "300 ms of the silence stay";
    EXPECT_TRUE(listener.closed[0].wholeSong);
    EXPECT_EQ(listener.closed[1].song->title, "B");
    EXPECT_FALSE(listener.closed[1].wholeSong) << "4 s of a 9 s song";
}

// Sound that the capture lost makes the song it fell in a part, and only that song; what the
// library passed over before the recording's first block is no loss.
TEST_F(SongCutTest, SoundLostInASongMakesItAPart)
{
    const struct {
        double lostAtSeconds; // where the capture loses sound; < 0: nowhere
        bool aWhole, bWhole;
    } cases[] = {{-1, true, true}, {0, true, true}, {2.0, false, true}, {6.0, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lost at " << c.lostAtSeconds << " s");
        TimedDriver timed;
        timed.Install();
        timed.AddPcm(7, kRate, Concat({MusicLikePcm(FramesFor(4, kRate), kRate, 41), MusicLikePcm(FramesFor(4, kRate), kRate, 42)}),
                     kRate / 100);
        if (c.lostAtSeconds >= 0)
            timed.LoseBefore(FramesFor(c.lostAtSeconds, kRate));
        FakeSongFeed songs;
        const uint64_t a = songs.AddSong(MakeSong("A", 4.0));
        songs.SetCurrent(7, a);
        songs.AddChange(7, songs.AddSong(MakeSong("B", 4.0)), kStartUs + 4'000'000);
        CollectingListener heard;
        ASSERT_NO_FATAL_FAILURE(RecordFrom(timed, songs, heard));
        ASSERT_EQ(heard.closed.size(), 2u);
        EXPECT_EQ(heard.closed[0].wholeSong, c.aWhole);
        EXPECT_EQ(heard.closed[1].wholeSong, c.bWhole);
    }
}

// Sound is held back until the stop: when the track it needs cannot be created then, the
// stop says the end was lost instead of ending as if all was written.
TEST_F(SongCutTest, AStopThatCannotWriteTheHeldSoundSaysTheEndWasLost)
{
    // Longer than what is held back, so the first song's track is open before the stop.
    const int64_t framesA = FramesFor(8, kRate);
    driver.AddPcm(7, kRate, Concat({MusicLikePcm(framesA, kRate, 31), MusicLikePcm(FramesFor(2, kRate), kRate, 32)}));
    const uint64_t a = feed.AddSong(MakeSong("A", 8.0));
    const uint64_t b = feed.AddSong(MakeSong("B", 2.0));
    feed.SetCurrent(7, a);
    feed.AddChange(7, b, kStartUs + framesA * 1'000'000 / kRate);

    RecordingController controller(settings, driver.library(), &listener, 0);
    controller.SetSongs(&feed, &finisher);
    ASSERT_TRUE(controller.StartRecording());
    ASSERT_TRUE(driver.WaitUntilDrained());
    // The folders go away before the second song's track is opened.
    const QString unusable = UnusableFolder();
    settings.SavedFold = unusable;
    OverrideDefaultOutputFolderForTest(unusable + "/default/");
    const QString lost = controller.StopRecording();

    EXPECT_TRUE(lost.startsWith("The end of the recording was lost: Cannot create the track file")) << lost.toStdString();
    ASSERT_FALSE(listener.closed.empty());
    EXPECT_EQ(listener.closed[0].song->title, "A");
    EXPECT_TRUE(listener.closed[0].kept);
    EXPECT_TRUE(controller.StopRecording().isEmpty()) << "a second stop has nothing to report";
}

// A player that announces its first song late puts the song's start where its clock and the
// stream's latency say, a little off the stream's first sound. A start within the stream's
// lead-in is the stream's start: one file for the song, no sliver of it in a file of its own.
// A song that begins well into the stream is still cut there.
TEST_F(SongCutTest, AFirstSongThatBeginsWithItsStreamGetsOneFileWhereverItsStartIsPlaced)
{
    const struct {
        double startSeconds; // where the change places the song's start in the stream
        double leadSeconds;  // of other sound in the stream before the song
    } cases[] = {{-0.040, 0}, {0.004, 0}, {0.040, 0}, {0.150, 0}, {1.500, 1.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "song placed at " << c.startSeconds << " s");
        const auto lead = TonePcm(FramesFor(c.leadSeconds, kRate), kRate, 300);
        const auto song = TonePcm(FramesFor(4.0, kRate), kRate, 500);
        TimedDriver timed;
        timed.Install();
        timed.AddPcm(7, kRate, Concat({lead, song}));
        FakeSongFeed songs;
        songs.AddChange(7, songs.AddSong(MakeSong("A", 4.0)), kStartUs + static_cast<int64_t>(c.startSeconds * 1e6));
        CollectingListener heard;
        ASSERT_NO_FATAL_FAILURE(RecordFrom(timed, songs, heard));
        ASSERT_TRUE(heard.errors.empty()) << heard.errors.front().toStdString();

        ASSERT_EQ(heard.closed.size(), c.leadSeconds > 0 ? 2u : 1u);
        const ClosedTrack& songTrack = heard.closed.back();
        ASSERT_TRUE(songTrack.song);
        EXPECT_EQ(songTrack.song->title, "A");
        EXPECT_NEAR(songTrack.seconds, 4.0, 0.010) << "the song's file holds the whole song and only it";
        if (c.leadSeconds > 0) {
            EXPECT_NEAR(heard.closed.front().seconds, c.leadSeconds, 0.010);
        }
    }
}

} // namespace
} // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// Record is pressed during a song, with 30 s of sound from before the press still in the
// capture library (and 5 s after it). The song began `songAgoSeconds` before the press.
struct PreRecordCase {
    int32_t keptSeconds;
    int songAgoSeconds;
    bool whole; // the track begins at the song's first sample, else at the press
};

class PreRecordTest : public SongCutTest, public ::testing::WithParamInterface<PreRecordCase> {
protected:
    // Blocks of 80 ms; those marked pending played before the press.
    void AddBlocks(int32_t streamId, const std::vector<int16_t>& pcm, bool pending)
    {
        const int64_t frames = static_cast<int64_t>(pcm.size() / 2);
        for (int64_t at = 0; at < frames; at += ScriptedCaptureDriver::kBlockFrames44k) {
            const int64_t take = std::min<int64_t>(ScriptedCaptureDriver::kBlockFrames44k, frames - at);
            ScriptedBlock block;
            block.streamId = streamId;
            block.sampleRate = kRate;
            block.pcm = QByteArray(reinterpret_cast<const char*>(pcm.data() + 2 * at), static_cast<qsizetype>(take * 4));
            block.pending = pending;
            driver.Add(std::move(block));
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Cases, PreRecordTest,
                         ::testing::Values(PreRecordCase{30, 20, true}, PreRecordCase{0, 20, false},
                                           PreRecordCase{30, 40, false}, PreRecordCase{10, 20, false}));

TEST_P(PreRecordTest, ARecordingStartedDuringASongBeginsAtItsStartOnlyWhenThatWasKept)
{
    const PreRecordCase& c = GetParam();
    settings.PreRecordSeconds = c.keptSeconds;
    constexpr int kBeforeSeconds = 30;
    constexpr int kAfterSeconds = 5;
    const int64_t songFrames = FramesFor(c.songAgoSeconds + kAfterSeconds, kRate);
    const auto song = MusicLikePcm(songFrames, kRate, 21);
    const int64_t pressFrame = FramesFor(c.songAgoSeconds, kRate); // in the song
    const int64_t keptFrom = std::max<int64_t>(pressFrame - FramesFor(kBeforeSeconds, kRate), 0);
    // Another song in the same stream fills the kept sound before this one began.
    if (c.songAgoSeconds < kBeforeSeconds)
        AddBlocks(7, MusicLikePcm(FramesFor(kBeforeSeconds - c.songAgoSeconds, kRate), kRate, 22), true);
    AddBlocks(7, std::vector<int16_t>(song.begin() + 2 * keptFrom, song.begin() + 2 * pressFrame), true);
    AddBlocks(7, std::vector<int16_t>(song.begin() + 2 * pressFrame, song.end()), false);
    const uint64_t id = feed.AddSong(MakeSong("S", (c.songAgoSeconds + kAfterSeconds)));
    feed.SetCurrent(7, id);
    const int64_t nowUs = MonotonicNowUs();
    driver.SetStartUs(nowUs - kBeforeSeconds * 1'000'000LL);
    feed.SetSongStart(7, nowUs - c.songAgoSeconds * 1'000'000LL);
    Record();

    ASSERT_EQ(listener.closed.size(), 1u);
    const ClosedTrack& track = listener.closed[0];
    ASSERT_TRUE(track.kept && track.song);
    EXPECT_EQ(track.song->title, "S");
    EXPECT_EQ(track.wholeSong, c.whole);
    EXPECT_EQ(feed.refreshes, c.keptSeconds > 0 ? 1 : 0);
    const DecodedMp3 exact = DecodeMp3File(track.path, true);
    ASSERT_TRUE(exact.ok) << exact.error.toStdString();
    if (c.whole) {
        // Every sample of the song, from its first, and nothing of the one before.
        EXPECT_NEAR(track.seconds, c.songAgoSeconds + kAfterSeconds, 1e-5);
        ASSERT_EQ(exact.sampleFrames(), songFrames);
        EXPECT_GT(SnrDb(exact.pcm, 0, song, 0, 256), 12.0) << "the first samples of the song";
        EXPECT_GT(SnrDb(exact.pcm, 0, song, 0, songFrames), 20.0);
    } else {
        // From the press (a moment after the test took the time) to the end.
        EXPECT_LE(track.seconds, kAfterSeconds + 1e-5);
        EXPECT_GT(track.seconds, kAfterSeconds - 0.5);
        const int64_t frames = exact.sampleFrames();
        ASSERT_GT(frames, 256);
        ASSERT_LE(frames, songFrames - pressFrame);
        EXPECT_GT(SnrDb(exact.pcm, 0, song, songFrames - frames, 256), 12.0) << "the first samples after the press";
        EXPECT_GT(SnrDb(exact.pcm, 0, song, songFrames - frames, frames), 20.0);
    }
}


// Which player a stream is may become known only seconds after its sound began; a change
// announced after that is still cut where the songs meet, not where it was announced.
TEST_F(SongCutTest, AChangeIsCutWhereTheSongsMeetWhenThePlayerBecameKnownLate)
{
    const int64_t changeFrame = FramesFor(4, kRate);
    const auto songA = TonePcm(changeFrame, kRate, 500);
    const auto songB = TonePcm(FramesFor(4, kRate), kRate, 1300);
    const int64_t knownAt = FramesFor(5, kRate);
    RecordingController controller(settings, driver.library(), &listener, 0);
    controller.SetSongs(&feed, &finisher);
    ASSERT_TRUE(controller.StartRecording());
    // Five seconds of sound, A then B, from a stream not yet known to be the player's, while
    // the player has announced A.
    const uint64_t a = feed.AddSong(MakeSong("A", 4.0));
    driver.AddPcm(7, kRate, Concat({songA, std::vector<int16_t>(songB.begin(), songB.begin() + (knownAt - changeFrame) * 2)}));
    ASSERT_TRUE(driver.WaitUntilDrained());
    // Then the player is matched, and announces B 1.5 s late.
    feed.SetCurrent(7, a);
    feed.AddChange(7, feed.AddSong(MakeSong("B", 4.0)), kStartUs + 5'500'000);
    driver.AddPcm(7, kRate, std::vector<int16_t>(songB.begin() + (knownAt - changeFrame) * 2, songB.end()));
    ASSERT_TRUE(driver.WaitUntilDrained());
    controller.StopRecording();

    ASSERT_TRUE(listener.errors.empty());
    ASSERT_EQ(listener.closed.size(), 2u);
    EXPECT_NEAR(listener.closed[0].seconds, 4.0, 0.010) << "the cut before B";
    EXPECT_NEAR(listener.closed[1].seconds, 4.0, 0.010);
    ASSERT_TRUE(listener.closed[1].song);
    EXPECT_EQ(listener.closed[1].song->title, "B");
}


// Which stream a player's first song is in may be decided only a second after the stream
// began, and a player's songs may sound alike where they meet (a steady tone here). The
// stream's first sound, the strongest edge around, is the first song's start and never the
// next song's cut: that goes where the change was announced.
TEST_F(SongCutTest, TheFirstSongsStartIsNeverTheNextSongsCut)
{
    const int64_t startUs = MonotonicNowUs() + 100'000; // a song that began since Record
    TimedDriver timed;
    timed.Install();
    timed.SetStartUs(startUs);
    timed.AddPcm(7, kRate, Concat({std::vector<int16_t>(FramesFor(0.015, kRate) * 2, 0), TonePcm(FramesFor(4.0, kRate), kRate, 440)}));
    FakeSongFeed songs;
    const uint64_t a = songs.AddSong(MakeSong("A", 0));
    songs.SetSongStart(7, startUs);
    songs.SetCurrentFrom(7, a, startUs + 1'000'000, [&timed] { return timed.LastSoundAtUs(); });
    songs.AddChange(7, songs.AddSong(MakeSong("B", 0)), startUs + 2'000'000);
    CollectingListener heard;
    ASSERT_NO_FATAL_FAILURE(RecordFrom(timed, songs, heard));
    ASSERT_TRUE(heard.errors.empty()) << heard.errors.front().toStdString();

    ASSERT_EQ(heard.closed.size(), 2u);
    ASSERT_TRUE(heard.closed[0].song && heard.closed[1].song);
    EXPECT_EQ(heard.closed[0].song->title, "A");
    EXPECT_EQ(heard.closed[1].song->title, "B");
    EXPECT_NEAR(heard.closed[0].seconds, 2.0, 0.020) << "A from the stream's first sound to B's announcement";
    EXPECT_NEAR(heard.closed[1].seconds, 2.015, 0.020);
}


// Stop pressed a moment after a song began, while the player's word on that change is still
// awaited: the new song still gets its own file, from where it began.
TEST_F(SongCutTest, ASongThatBeganJustBeforeTheStopGetsItsOwnFile)
{
    TimedDriver timed;
    timed.Install();
    timed.AddPcm(7, kRate, Concat({TonePcm(FramesFor(3.0, kRate), kRate, 440), TonePcm(FramesFor(0.8, kRate), kRate, 660)}));
    FakeSongFeed songs;
    songs.SetCurrent(7, songs.AddSong(MakeSong("A", 3.0)));
    songs.AddChangeAwaitedAtStop(7, songs.AddSong(MakeSong("B", 4.0)), kStartUs + 3'000'000);
    CollectingListener heard;
    ASSERT_NO_FATAL_FAILURE(RecordFrom(timed, songs, heard));
    ASSERT_TRUE(heard.errors.empty()) << heard.errors.front().toStdString();

    ASSERT_EQ(heard.closed.size(), 2u);
    ASSERT_TRUE(heard.closed[0].song && heard.closed[1].song);
    EXPECT_EQ(heard.closed[0].song->title, "A");
    EXPECT_NEAR(heard.closed[0].seconds, 3.0, 0.010);
    EXPECT_EQ(heard.closed[1].song->title, "B");
    EXPECT_NEAR(heard.closed[1].seconds, 0.8, 0.010);
}

} // namespace
} // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// One steady tone whose player announces a song every 2 s and then stops, its stream ending
// with a moment of silence or none: nothing in the sound tells where the songs meet, and the
// end of the sound is no song's start. Each song's file holds what the timing gives it.
TEST_F(SongCutTest, TheEndOfAStreamsSoundIsNoSongsStart)
{
    for (const double tailSeconds : {0.0, 0.005, 0.02, 0.05, 0.2}) {
        SCOPED_TRACE(testing::Message() << tailSeconds << " s of silence after the sound");
        TimedDriver timed;
        timed.Install();
        timed.AddPcm(7, kRate, Concat({TonePcm(FramesFor(5.0, kRate), kRate, 440), SilencePcm(FramesFor(tailSeconds, kRate))}));
        FakeSongFeed songs;
        for (int k = 0; k < 3; ++k)
            songs.AddChange(7, songs.AddSong(MakeSong(QString("Song %1").arg(k), 0)), kStartUs + k * 2'000'000);
        CollectingListener heard;
        ASSERT_NO_FATAL_FAILURE(RecordFrom(timed, songs, heard));
        ASSERT_TRUE(heard.errors.empty()) << heard.errors.front().toStdString();
        ASSERT_EQ(heard.closed.size(), 3u);
        const double expected[] = {2.0, 2.0, 1.0 + tailSeconds};
        for (size_t k = 0; k < 3; ++k) {
            ASSERT_TRUE(heard.closed[k].song);
            EXPECT_EQ(heard.closed[k].song->title, QString("Song %1").arg(k));
            EXPECT_NEAR(heard.closed[k].seconds, expected[k], 0.03) << heard.closed[k].song->title.toStdString();
        }
    }
}

} // namespace
} // namespace tarnwick::test
