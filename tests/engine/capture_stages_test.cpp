// The capture job's stages one at a time, each fed hand-built blocks.
#include "engine/capture_poller.h"
#include "engine/encoder_error.h"
#include "engine/held_sound.h"
#include "engine/kept_sound_trimmer.h"
#include "engine/pcm_block.h"
#include "engine/silence_splitter.h"
#include "engine/song_cut_planner.h"
#include "engine/sound_edges.h"
#include "engine/track_writer.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/scripted_capture_driver.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>

namespace tarnwick::test {
namespace {

constexpr int kRate = 44100;

PcmBlock BlockOf(const QByteArray& bytes, int32_t channels = 2, int32_t bits = 16, int32_t streamId = 1,
                 int64_t startFrame = 0)
{
    PcmBlock block;
    block.data = reinterpret_cast<const uint8_t*>(bytes.constData());
    block.bytes = static_cast<size_t>(bytes.size());
    block.channels = channels;
    block.bitsPerSample = bits;
    block.sampleRate = kRate;
    block.streamId = streamId;
    block.startFrame = startFrame;
    return block;
}

// Every form the library may deliver reads as the same 16-bit stereo; a form the encoder
// cannot take is read as 16-bit stereo.
TEST(PcmFormat, EveryFormReadsAsSixteenBitStereo)
{
    struct Row {
        int32_t channels, bits;
        QByteArray bytes;
        std::vector<int16_t> stereo;
        int frameBytes;
    };
    const std::vector<Row> rows = {
        {2, 16, QByteArray("\x01\x02\xff\xff", 4), {0x0201, -1}, 4},
        {1, 16, QByteArray("\x00\x80", 2), {-32768, -32768}, 2},
        {2, 8, QByteArray("\x80\xff", 2), {0, 127 * 256}, 2},
        {1, 8, QByteArray("\x00", 1), {-32768, -32768}, 1},
        {6, 24, QByteArray("\x10\x00\x20\x00", 4), {0x10, 0x20}, 4},
    };
    for (const Row& row : rows) {
        const PcmBlock block = BlockOf(row.bytes, row.channels, row.bits);
        const PcmFormat format = PcmFormat::Of(block);
        EXPECT_EQ(format.frameBytes, row.frameBytes) << row.channels << "x" << row.bits;
        std::vector<int16_t> out(2);
        format.ToStereo16(block.data, 1, out.data());
        EXPECT_EQ(out, row.stereo) << row.channels << "x" << row.bits;
    }
}

// The poller hands on what the library delivered, and nothing for an empty or failed poll.
TEST(CapturePoller, HandsOnEachDeliveryAndNothingForAnEmptyOne)
{
    ScriptedCaptureDriver driver;
    driver.Install();
    ScriptedBlock block;
    block.pcm = PcmBytes(TonePcm(100, kRate, 440));
    block.streamId = 7;
    driver.Add(block);
    ScriptedBlock empty;
    empty.pcm = QByteArray();
    driver.Add(empty);
    CapturePoller poller(driver.library(), 0);
    const std::optional<PcmBlock> first = poller.Poll();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, 400u);
    EXPECT_EQ(first->streamId, 7);
    EXPECT_FALSE(poller.Poll());
    EXPECT_FALSE(poller.Poll()); // past the script's end
}

// A song feed with one stream's song and its changes.
class StubFeed : public SongFeed {
public:
    uint64_t CurrentSongId(int32_t) override { return current; }
    std::vector<SongChange> ChangesAfter(int32_t, uint64_t afterId) override
    {
        std::vector<SongChange> out;
        for (const SongChange& change : changes)
            if (change.songId > afterId)
                out.push_back(change);
        return out;
    }
    std::optional<Song> SongById(uint64_t id) override
    {
        const auto it = songs.find(id);
        return it == songs.end() ? std::nullopt : std::optional<Song>(it->second);
    }
    bool AnySongPlaying() override { return current != 0; }
    std::optional<int64_t> SongStartUs(int32_t) override { return start; }

    uint64_t current = 0;
    std::vector<SongChange> changes;
    std::map<uint64_t, Song> songs;
    std::optional<int64_t> start;
};

// The sound before the press is dropped; a song that began within the kept sound is
// recorded from its first frame, and the track begins with it.
TEST(KeptSoundTrimmer, DropsTheSoundBeforeThePressOrBeforeTheSongsStart)
{
    const QByteArray second = PcmBytes(TonePcm(kRate, kRate, 440)); // 1 s
    struct Row {
        uint64_t song;
        std::optional<int64_t> songStartUs;
        size_t keptBytes;
        uint64_t startSong;
    };
    // The block plays from 10 s to 11 s; the press is at 10.5 s, the kept sound from 9 s.
    const std::vector<Row> rows = {
        {0, std::nullopt, static_cast<size_t>(second.size()) / 2, 0},
        {5, 10'250'000, static_cast<size_t>(second.size()) * 3 / 4, 5},
        {5, 8'000'000, static_cast<size_t>(second.size()) / 2, 0}, // began before the kept sound: not whole
    };
    for (const Row& row : rows) {
        StubFeed feed;
        feed.current = row.song;
        feed.start = row.songStartUs;
        KeptSoundTrimmer trimmer(&feed);
        trimmer.Begin(10'500'000, 9'000'000);
        PcmBlock block = BlockOf(second);
        const KeptSoundTrimmer::Result result = trimmer.Trim(&block, 10'000'000);
        EXPECT_TRUE(result.keep);
        EXPECT_EQ(block.bytes, row.keptBytes);
        EXPECT_EQ(block.data + block.bytes, reinterpret_cast<const uint8_t*>(second.constData()) + second.size());
        EXPECT_EQ(result.startSongId, row.startSong);
        EXPECT_FALSE(trimmer.active());
    }
    StubFeed feed;
    KeptSoundTrimmer trimmer(&feed);
    trimmer.Begin(10'500'000, 9'000'000);
    PcmBlock early = BlockOf(second);
    EXPECT_FALSE(trimmer.Trim(&early, 8'000'000).keep); // all before the press
    EXPECT_TRUE(trimmer.active());
    const KeptSoundTrimmer::Result untimed = trimmer.Trim(&early, std::nullopt);
    EXPECT_TRUE(untimed.unknownTime);
    EXPECT_FALSE(trimmer.active());
}

// What the splitter hands its target.
class SplitLog : public SilenceSplitter::Target {
public:
    void WriteSound(const PcmBlock& sound) override
    {
        if (const int64_t frames = PcmFormat::Of(sound).FramesIn(sound.bytes); frames > 0)
            events.push_back({'w', sound.startFrame, frames});
    }
    void EndTrackAtSilence(int64_t silenceFrames, int32_t) override { events.push_back({'s', silenceFrames, 0}); }
    struct Event {
        char kind;
        int64_t a, b;
        bool operator==(const Event&) const = default;
        friend void PrintTo(const Event& e, std::ostream* os) { *os << e.kind << '(' << e.a << ',' << e.b << ')'; }
    };
    std::vector<Event> events;
};

// A silence longer than the split time ends the track once and is dropped up to the next
// sound, across blocks; a shorter one is sound; a stream's first sound passes whole.
TEST(SilenceSplitter, ALongSilenceSplitsOnceAndIsDropped)
{
    Settings settings;
    settings.IsAutoSplitTime = 1;
    settings.AutoSplitTime = 300;
    SplitLog log;
    SilenceSplitter splitter(settings, log);
    const int64_t threshold = 176 * 300 / 4; // frames: the threshold is counted in bytes per ms
    const QByteArray pcm = PcmBytes(Concat({TonePcm(1000, kRate, 440), SilencePcm(100), TonePcm(1000, kRate, 440),
                                            SilencePcm(threshold * 2), TonePcm(1000, kRate, 440)}));
    // In two blocks, the first ending half-way into the long silence.
    const qsizetype half = (2100 + threshold / 2) * 4;
    const QByteArray a = pcm.left(half), b = pcm.mid(half);
    splitter.Take(BlockOf(a), false);
    splitter.Take(BlockOf(b, 2, 16, 1, half / 4), false);
    // The silence up to the threshold stays with the ending track, the rest is dropped.
    const std::vector<SplitLog::Event> expected = {{'w', 0, 2100 + threshold / 2},
                                                   {'w', 2100 + threshold / 2, threshold / 2},
                                                   {'s', threshold, 0},
                                                   {'w', 2100 + threshold * 2 + 1, 999}}; // a tone starts at zero
    EXPECT_EQ(log.events, expected);

    log.events.clear();
    splitter.Reset();
    splitter.Take(BlockOf(PcmBytes(SilencePcm(threshold * 3))), true);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], (SplitLog::Event{'w', 0, threshold * 3}));
}

// The planner's output: which sound left, with which cuts.
class PlannerLog : public SongCutPlanner::Output {
public:
    void ReleaseSound(const PcmBlock& sound, const std::vector<SongCut>& cuts) override
    {
        released.push_back({sound.startFrame, PcmFormat::Of(sound).FramesIn(sound.bytes)});
        for (const SongCut& cut : cuts)
            this->cuts.push_back(cut);
    }
    void SongHeard(uint64_t songId, bool) override { heard.push_back(songId); }
    std::vector<std::pair<int64_t, int64_t>> released;
    std::vector<SongCut> cuts;
    std::vector<uint64_t> heard;
};

// While a song plays, sound is held back kHoldBackMs and leaves in order without a gap; a
// change announced at a clear silence is cut where the next song's sound begins. Without
// songs nothing is held.
TEST(SongCutPlanner, HoldsBackWhileASongPlaysAndCutsWhereTheNextSongBegins)
{
    StubFeed feed;
    feed.current = 1;
    PlannerLog log;
    SongCutPlanner planner(&feed, log);
    const int64_t songFrames = 5 * kRate;
    const int64_t gap = kRate / 10;
    const std::vector<int16_t> pcm = Concat({MusicLikePcm(songFrames, kRate, 1), SilencePcm(gap),
                                             MusicLikePcm(songFrames * 2, kRate, 2)});
    const QByteArray bytes = PcmBytes(pcm);
    const int64_t startUs = 1'000'000'000;
    // Announced 0.4 s early.
    feed.changes.push_back({2, startUs + (songFrames + gap) * 1'000'000 / kRate - 400'000});
    const qsizetype blockBytes = ScriptedCaptureDriver::kBlockFrames44k * 4;
    int64_t frame = 0;
    for (qsizetype at = 0; at < bytes.size(); at += blockBytes) {
        const QByteArray piece = bytes.mid(at, blockBytes);
        const int64_t atUs = startUs + frame * 1'000'000 / kRate;
        planner.Hold(BlockOf(piece), [atUs] { return std::optional<int64_t>(atUs); });
        frame += piece.size() / 4;
        if (!log.released.empty()) {
            const auto& last = log.released.back();
            EXPECT_GE(frame - (last.first + last.second), SongCutPlanner::kHoldBackMs * kRate / 1000 - 4000);
        }
    }
    planner.ReleaseAll();
    int64_t next = 0;
    for (const auto& [start, frames] : log.released) {
        EXPECT_EQ(start, next);
        next = start + frames;
    }
    EXPECT_EQ(next, static_cast<int64_t>(pcm.size() / 2));
    ASSERT_EQ(log.cuts.size(), 1u);
    EXPECT_EQ(log.cuts[0].songId, 2u);
    int64_t sound = songFrames + gap;
    while (pcm[static_cast<size_t>(sound) * 2] == 0 && pcm[static_cast<size_t>(sound) * 2 + 1] == 0)
        ++sound;
    EXPECT_NEAR(log.cuts[0].frame, sound, 1);
    EXPECT_EQ(log.heard.front(), 1u);

    PlannerLog plain;
    SongCutPlanner without(nullptr, plain);
    without.PassOn(BlockOf(bytes.left(blockBytes)));
    without.PassOn(BlockOf(bytes.mid(blockBytes, blockBytes)));
    ASSERT_EQ(plain.released.size(), 2u);
    EXPECT_EQ(plain.released[1].first, ScriptedCaptureDriver::kBlockFrames44k);
}

// Edges exact to the sample: sound after digital zero or near-silence, sound cut off into
// digital zero or near-silence; none inside music or a slow fade; only within the radius;
// and an onset before a nearer end of sound when asked.
TEST(SoundEdges, FindsTheSampleWhereSoundBeginsOrEnds)
{
    const int64_t edge = kRate / 2;
    const auto music = [](int64_t frames, uint32_t seed) { return MusicLikePcm(frames, kRate, seed); };
    std::vector<int16_t> fade = music(kRate, 4);
    for (size_t i = 0; i < fade.size(); ++i)
        fade[i] = static_cast<int16_t>(fade[i] * (static_cast<double>(i / 2) / (fade.size() / 2)));
    struct Row {
        const char* name;
        std::vector<int16_t> pcm;
        std::optional<int64_t> expected;
    };
    const std::vector<Row> rows = {
        {"zero then sound", Concat({SilencePcm(edge), music(edge, 1)}), edge},
        {"quiet then sound", Concat({NoisePcm(edge, 2, 0.0005), music(edge, 1)}), edge},
        {"sound then zero", Concat({music(edge, 1), SilencePcm(edge)}), edge},
        {"sound then quiet", Concat({music(edge, 1), NoisePcm(edge, 2, 0.0005)}), edge},
        {"music goes on", Concat({music(edge, 1), music(edge, 2)}), std::nullopt},
        {"a slow fade-in", fade, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto frames = static_cast<int64_t>(row.pcm.size() / 2);
        EXPECT_EQ(SoundEdges::Nearest(row.pcm.data(), frames, kRate, edge + 300, 1000), row.expected);
        EXPECT_EQ(SoundEdges::Nearest(row.pcm.data(), frames, kRate, edge + 3000, 1000), std::nullopt) << "beyond the radius";
    }
    // A 20 ms gap: its start is the nearer edge, its end the onset.
    const int64_t gap = kRate / 50;
    const std::vector<int16_t> gapped = Concat({music(edge, 1), SilencePcm(gap), music(edge, 2)});
    const auto frames = static_cast<int64_t>(gapped.size() / 2);
    EXPECT_EQ(SoundEdges::Nearest(gapped.data(), frames, kRate, edge + 100, 2000), edge);
    EXPECT_EQ(SoundEdges::Nearest(gapped.data(), frames, kRate, edge + 100, 2000, true), edge + gap);
}

// Copies across the blocks held, in any form.
TEST(HeldSound, CopiesAStretchAcrossBlocksAsStereo)
{
    HeldSound held;
    const QByteArray a = PcmBytes({1, 2, 3, 4});
    const QByteArray mono("\x05\x00\x06\x00", 4);
    held.Append(BlockOf(a, 2, 16, 1, 0));
    held.Append(BlockOf(mono, 1, 16, 1, 2));
    std::vector<int16_t> out(6);
    held.CopyStereo16(1, 4, out.data());
    EXPECT_EQ(out, (std::vector<int16_t>{3, 4, 5, 5, 6, 6}));
    HeldSound::Block front = held.TakeFront();
    EXPECT_EQ(front.frames, 2);
    held.Recycle(std::move(front));
    EXPECT_EQ(held.front().startFrame, 2);
}

// An encoder that writes its input as it came and a header of its own: the writer's part of
// the work shows byte for byte.
class PlainEncoder : public TrackEncoder {
public:
    explicit PlainEncoder(bool header) : header_(header) {}
    void Encode(const int16_t* pcm, size_t frames, std::vector<uint8_t>* out) override
    {
        used_ = true;
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm);
        out->assign(bytes, bytes + frames * 4);
        if (header_ && !wroteStart_) {
            out->insert(out->begin(), 4, 0);
            wroteStart_ = true;
        }
    }
    void Finish(std::vector<uint8_t>* out) override
    {
        finished_ = true;
        out->clear();
    }
    bool finished() const override { return finished_; }
    void HeaderPatch(std::vector<uint8_t>* out) const override
    {
        *out = header_ ? std::vector<uint8_t>{'H', 'D', 'R', '!'} : std::vector<uint8_t>{};
    }
    bool patchesHeader() const override { return header_; }
    bool spansFiles() const override { return !header_; }
    bool used() const override { return used_; }
    int64_t BufferedFrames() const override { return 0; }
    int32_t outputSampleRate() const override { return kRate; }
    const char* fileExtension() const override { return "raw"; }

private:
    bool header_;
    bool used_ = false;
    bool finished_ = false;
    bool wroteStart_ = false;
};

class TrackWriterTest : public EngineTest {
protected:
    TrackEncoderFactory Factory()
    {
        return [this](int32_t, bool header) {
            ++made;
            return std::unique_ptr<TrackEncoder>(std::make_unique<PlainEncoder>(header));
        };
    }
    // The open track's folder goes, and neither it nor the default folder can be made again:
    // the track cannot be saved at its close. Undone by KeepTrackFolder.
    void LoseTrackFolder()
    {
        ASSERT_TRUE(QDir(outputFolder).removeRecursively());
        QFile blocker(outputFolder); // a file where the folder was
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        OverrideDefaultOutputFolderForTest(UnusableFolder());
    }
    void KeepTrackFolder()
    {
        QFile::remove(outputFolder);
        QDir().mkpath(outputFolder);
        OverrideDefaultOutputFolderForTest(QString());
    }

    CollectingListener listener;
    StubFeed feed;
    int made = 0;
};

// A song's track gets its header patched over its start, cuts end tracks, and the keep rules
// decide at the close.
TEST_F(TrackWriterTest, ASongsTrackGetsItsHeaderAndEachCutEndsATrack)
{
    settings.IsPlayerTracks = 1;
    settings.IsAutoNoSave = 0;
    Song song;
    song.trackId = "/t/1";
    song.title = "One";
    song.lengthUs = 3'000'000;
    feed.songs[3] = song;
    TrackWriter writer(settings, listener, Factory(), &feed, nullptr);
    const QByteArray pcm = PcmBytes(TonePcm(kRate / 2, kRate, 440));
    EXPECT_TRUE(writer.BeginBlock(BlockOf(pcm)));
    writer.WriteSound(BlockOf(pcm)); // no song yet
    writer.CutForSong(3, kRate / 2);
    writer.WriteSound(BlockOf(pcm));
    writer.Finish(false);
    ASSERT_EQ(listener.closed.size(), 2u);
    EXPECT_FALSE(listener.closed[0].song);
    ASSERT_TRUE(listener.closed[1].song);
    EXPECT_EQ(listener.closed[1].song->title, "One");
    EXPECT_FALSE(listener.closed[1].wholeSong); // half a second of a three-second song
    QFile first(listener.closed[0].path), second(listener.closed[1].path);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), pcm);
    const QByteArray withHeader = second.readAll();
    EXPECT_EQ(withHeader.left(4), "HDR!");
    EXPECT_EQ(withHeader.mid(4), pcm);
}

// A song's track whose file failed holds less than the song: it is never called whole.
TEST_F(TrackWriterTest, AFailedSongTrackIsNeverWhole)
{
    settings.IsPlayerTracks = 1;
    settings.IsAutoNoSave = 0;
    Song song;
    song.trackId = "/t/1";
    song.title = "One";
    song.lengthUs = 1'000'000;
    feed.songs[3] = song;
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        listener.closed.clear();
        TrackWriter writer(settings, listener, Factory(), &feed, nullptr);
        const QByteArray pcm = PcmBytes(TonePcm(kRate, kRate, 440));
        writer.BeginBlock(BlockOf(pcm));
        writer.CutForSong(3, 0);
        writer.WriteSound(BlockOf(pcm));
        if (fail)
            LoseTrackFolder();
        writer.Finish(false);
        ASSERT_EQ(listener.closed.size(), 1u);
        EXPECT_EQ(listener.closed[0].wholeSong, !fail);
        EXPECT_EQ(listener.closed[0].failure.isEmpty(), !fail);
        KeepTrackFolder();
    }
}

// A file that cannot be written ends the recording with the writer's error, and the track is
// reported failed, never kept.
TEST_F(TrackWriterTest, AFailedWriteThrowsAndTheTrackIsNotKept)
{
    TrackWriter writer(settings, listener, Factory(), nullptr, nullptr);
    const QByteArray pcm = PcmBytes(TonePcm(kRate, kRate, 440));
    writer.BeginBlock(BlockOf(pcm));
    writer.WriteSound(BlockOf(pcm));
    ASSERT_EQ(listener.closed.size(), 0u);
    // Filling the disk under the open file is not possible here; taking its folder for good
    // is: the track is gone at its close.
    ASSERT_EQ(QDir(outputFolder).entryList(QDir::Files).size(), 1);
    LoseTrackFolder();
    writer.Finish(false);
    ASSERT_EQ(listener.closed.size(), 1u);
    EXPECT_FALSE(listener.closed[0].kept);
    EXPECT_FALSE(listener.closed[0].failure.isEmpty());
    KeepTrackFolder();

    settings.SavedFold = UnusableFolder();
    OverrideDefaultOutputFolderForTest(UnusableFolder());
    TrackWriter broken(settings, listener, Factory(), nullptr, nullptr);
    broken.BeginBlock(BlockOf(pcm));
    EXPECT_THROW(broken.WriteSound(BlockOf(pcm)), TrackWriteError);
}

} // namespace
} // namespace tarnwick::test
