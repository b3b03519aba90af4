// Tags of FLAC and Opus tracks, loudness tags of every format, the folder's known songs and
// the tracks the finisher refuses, read back with TagLib.

#include "engine/flac_track_encoder.h"
#include "engine/mp3_encoder.h"
#include "engine/opus_track_encoder.h"
#include "settings/settings.h"
#include "songs/advertisement.h"
#include "songs/known_songs.h"
#include "songs/recording_tagger.h"
#include "songs/song_track_finisher.h"
#include "songs/track_tagger.h"
#include "tests/support/audio_decoders.h"
#include "tests/support/pcm_generators.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <gtest/gtest.h>

#include <cstring>

namespace tarnwick::test {
namespace {

QString FromTag(const TagLib::String& text) { return QString::fromUtf8(text.toCString(true)); }

void WriteBytes(const QString& path, const std::vector<uint8_t>& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// A track file as the recorder writes it, of `pcm` at 44.1 kHz, in the format its suffix names.
QString WriteTrack(const QString& path, const Pcm& pcm)
{
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> end;
    const size_t frames = pcm.size() / 2;
    if (path.endsWith(".flac")) {
        FlacTrackEncoder encoder(44'100, 44'100);
        encoder.Encode(pcm.data(), frames, &bytes);
        encoder.Finish(&end);
        bytes.insert(bytes.end(), end.begin(), end.end());
        std::memcpy(bytes.data(), encoder.headerPatch().data(), encoder.headerPatch().size());
    } else if (path.endsWith(".opus")) {
        OpusTrackEncoder encoder(96, 44'100);
        encoder.Encode(pcm.data(), frames, &bytes);
        encoder.Finish(&end);
        bytes.insert(bytes.end(), end.begin(), end.end());
    } else {
        Mp3Encoder encoder(32, 44'100, 44'100, true);
        bytes.resize(Mp3Encoder::MaxOutputBytes(frames) + Mp3Encoder::kFlushOutputBytes);
        size_t size = encoder.Encode(pcm.data(), frames, bytes.data(), bytes.size());
        size += encoder.Flush(bytes.data() + size, bytes.size() - size);
        encoder.InfoFrame(bytes.data(), size);
        bytes.resize(size);
    }
    WriteBytes(path, bytes);
    return path;
}

DecodedAudio Decode(const QString& path)
{
    return path.endsWith(".flac") ? DecodeFlacFile(path) : DecodeOpusFile(path);
}

Song ASong()
{
    Song song;
    song.trackId = "/org/example/Track/42";
    song.title = "Title";
    song.artists = {"First", "Second"};
    song.album = "Album";
    song.albumArtists = {"Band"};
    song.trackNumber = 7;
    song.date = "2019-05-03T00:00:00Z";
    song.lengthUs = 215'000'000;
    return song;
}

QStringList Field(TagLib::Ogg::XiphComment* tag, const char* key)
{
    QStringList values;
    const auto& map = tag->fieldListMap();
    const auto found = map.find(key);
    if (found != map.end())
        for (const TagLib::String& value : found->second)
            values << FromTag(value);
    return values;
}

// FLAC and Opus tracks get the song as Vorbis comments and the cover as a picture, and
// their sound is left as it was.
TEST(VorbisTagging, WritesTheSongAndCoverIntoFlacAndOpus)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    const QString cover = dir.filePath("cover.png");
    {
        QFile file(cover);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
    }
    Song song = ASong();
    song.artUrl = QUrl::fromLocalFile(cover).toString();
    song.station = "Radio Example";
    const std::optional<Cover> read = CoverImage::ReadFile(cover);
    ASSERT_TRUE(read);
    const Pcm pcm = MusicLikePcm(44'100, 44'100, 9);
    for (const char* name : {"t.flac", "t.opus"}) {
        SCOPED_TRACE(name);
        const QString path = WriteTrack(dir.filePath(name), pcm);
        const DecodedAudio before = Decode(path);
        ASSERT_TRUE(before.ok) << before.error.toStdString();
        QString error;
        ASSERT_TRUE(TrackTagger::Tag(path, song, 1.0, read, &error)) << error.toStdString();

        const QByteArray encoded = QFile::encodeName(path);
        std::unique_ptr<TagLib::File> file;
        TagLib::Ogg::XiphComment* tag = nullptr;
        TagLib::List<TagLib::FLAC::Picture*> pictures;
        if (path.endsWith(".flac")) {
            auto* flac = new TagLib::FLAC::File(encoded.constData());
            file.reset(flac);
            tag = flac->xiphComment();
            pictures = flac->pictureList();
        } else {
            auto* opus = new TagLib::Ogg::Opus::File(encoded.constData());
            file.reset(opus);
            tag = opus->tag();
            pictures = tag ? tag->pictureList() : pictures;
        }
        ASSERT_TRUE(file->isValid());
        ASSERT_TRUE(tag);
        EXPECT_EQ(Field(tag, "TITLE"), QStringList{"Title"});
        EXPECT_EQ(Field(tag, "ARTIST"), (QStringList{"First", "Second"}));
        EXPECT_EQ(Field(tag, "ALBUM"), QStringList{"Album"});
        EXPECT_EQ(Field(tag, "ALBUMARTIST"), QStringList{"Band"});
        EXPECT_EQ(Field(tag, "TRACKNUMBER"), QStringList{"7"});
        EXPECT_EQ(Field(tag, "DATE"), QStringList{"2019-05-03"});
        EXPECT_EQ(Field(tag, "MPRIS_TRACKID"), QStringList{"/org/example/Track/42"});
        EXPECT_EQ(Field(tag, "RADIOSTATION"), QStringList{"Radio Example"});
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures.front()->type(), TagLib::FLAC::Picture::FrontCover);
        EXPECT_EQ(FromTag(pictures.front()->mimeType()), "image/png");
        EXPECT_EQ(QByteArray(pictures.front()->data().data(), int(pictures.front()->data().size())), png);
        file.reset();
        if (path.endsWith(".opus")) { // Opus keeps the cover in a comment of its own
            QFile raw(path);
            ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
            EXPECT_TRUE(raw.readAll().contains("METADATA_BLOCK_PICTURE="));
        }

        const DecodedAudio after = Decode(path);
        ASSERT_TRUE(after.ok) << after.error.toStdString();
        EXPECT_TRUE(after.pcm == before.pcm) << "the tags must leave the sound alone";
    }
}

// The loudness tags each format's players read, and the song's length for later checks.
TEST(RecordingTagging, WritesLoudnessTagsInEachFormsOwnWay)
{
    EXPECT_EQ(RecordingTagger::GainText(-6.484), "-6.48 dB");
    EXPECT_EQ(RecordingTagger::GainText(2.0), "2.00 dB");
    EXPECT_EQ(RecordingTagger::GainText(-0.001), "0.00 dB");
    EXPECT_EQ(RecordingTagger::PeakText(0.9885531), "0.988553");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Loudness loudness;
    loudness.integratedLufs = -11.52;
    loudness.truePeak = 0.9885531;
    const Pcm pcm = MusicLikePcm(44'100 / 2, 44'100, 4);
    for (const char* name : {"t.mp3", "t.flac", "t.opus"}) {
        SCOPED_TRACE(name);
        const QString path = WriteTrack(dir.filePath(name), pcm);
        ASSERT_TRUE(TrackTagger::Tag(path, ASong(), 0.5, std::nullopt));
        QString error;
        ASSERT_TRUE(RecordingTagger::Tag(path, loudness, 215'000'000, &error)) << error.toStdString();
        // Tagged again (a second pass must not pile up values).
        ASSERT_TRUE(RecordingTagger::Tag(path, loudness, 215'000'000, &error)) << error.toStdString();
        const QByteArray encoded = QFile::encodeName(path);
        if (path.endsWith(".mp3")) {
            TagLib::MPEG::File file(encoded.constData());
            TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
            ASSERT_TRUE(tag);
            auto text = [tag](const char* description) {
                auto* frame = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, description);
                return frame && frame->fieldList().size() > 1 ? FromTag(frame->fieldList()[1]) : QString();
            };
            EXPECT_EQ(text("REPLAYGAIN_TRACK_GAIN"), "-6.48 dB");
            EXPECT_EQ(text("REPLAYGAIN_TRACK_PEAK"), "0.988553");
            EXPECT_EQ(text("MPRIS_LENGTH"), "215000000");
            EXPECT_EQ(tag->frameList("TXXX").size(), 4u); // with MPRIS_TRACKID
            EXPECT_EQ(tag->frameList("TIT2").size(), 1u) << "the song's tag must stay";
        } else if (path.endsWith(".flac")) {
            TagLib::FLAC::File file(encoded.constData());
            TagLib::Ogg::XiphComment* tag = file.xiphComment();
            ASSERT_TRUE(tag);
            EXPECT_EQ(Field(tag, "REPLAYGAIN_TRACK_GAIN"), QStringList{"-6.48 dB"});
            EXPECT_EQ(Field(tag, "REPLAYGAIN_TRACK_PEAK"), QStringList{"0.988553"});
            EXPECT_EQ(Field(tag, "MPRIS_LENGTH"), QStringList{"215000000"});
            EXPECT_EQ(Field(tag, "TITLE"), QStringList{"Title"});
        } else {
            TagLib::Ogg::Opus::File file(encoded.constData());
            TagLib::Ogg::XiphComment* tag = file.tag();
            ASSERT_TRUE(tag);
            // (-23 - -11.52) × 256 = -2938.88
            EXPECT_EQ(Field(tag, "R128_TRACK_GAIN"), QStringList{"-2939"});
            EXPECT_TRUE(Field(tag, "REPLAYGAIN_TRACK_GAIN").isEmpty());
            EXPECT_EQ(Field(tag, "MPRIS_LENGTH"), QStringList{"215000000"});
            EXPECT_EQ(Field(tag, "TITLE"), QStringList{"Title"});
            EXPECT_TRUE(DecodeOpusFile(path).ok);
        }
    }
}

// A folder for the known songs, with "A - B.mp3" tagged as A's B of 180 s.
class KnownSongsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        WriteSongFile("A - B.mp3", "A", "B", 180.0, 0);
    }
    static Song SongOf(const QString& artist, const QString& title, double seconds)
    {
        Song song;
        song.trackId = "/org/example/Track/" + title;
        song.title = title;
        song.artists = {artist};
        song.lengthUs = std::llround(seconds * 1e6);
        return song;
    }
    // Silence encodes fast; the tags are what the index reads.
    QString WriteSongFile(const QString& name, const QString& artist, const QString& title, double seconds,
                          double songSeconds)
    {
        const QString path = WriteTrack(dir.filePath(name), SilencePcm(FramesFor(seconds, 44'100)));
        EXPECT_TRUE(TrackTagger::Tag(path, SongOf(artist, title, songSeconds), seconds, std::nullopt));
        if (songSeconds > 0) {
            EXPECT_TRUE(RecordingTagger::Tag(path, std::nullopt, std::llround(songSeconds * 1e6)));
        }
        return path;
    }
    QTemporaryDir dir;
};

// A whole song within 2 s of the one in the folder is there already (artist and title without
// case); one of another length is another recording of it and kept.
TEST_F(KnownSongsFolder, FindsASongOfTheSameNameAndLength)
{
    KnownSongs known;
    known.Load(dir.path());
    struct Case {
        const char* artist;
        const char* title;
        double seconds;
        KnownSongs::Verdict::Kind kind;
    };
    using Kind = KnownSongs::Verdict::Kind;
    const Case cases[] = {{"A", "B", 179.0, Kind::AlreadyThere}, {"a", "b", 181.9, Kind::AlreadyThere},
                          {"A", "B", 240.0, Kind::Keep},         {"A", "B", 177.5, Kind::Keep},
                          {"A", "C", 180.0, Kind::Keep},         {"Z", "B", 180.0, Kind::Keep}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.artist << " - " << c.title << " " << c.seconds);
        const KnownSongs::Verdict verdict = known.Check(dir.path(), SongOf(c.artist, c.title, c.seconds),
                                                        std::llround(c.seconds * 1e6));
        EXPECT_EQ(verdict.kind, c.kind);
        if (c.kind == Kind::AlreadyThere) {
            EXPECT_EQ(QFileInfo(verdict.existingPath).fileName(), "A - B.mp3");
        }
    }
    // A track kept meanwhile is known at once.
    Song added = SongOf("C", "D", 200.0);
    known.Add(dir.filePath("C - D.flac"), added, 200'000'000);
    EXPECT_EQ(known.Check(dir.path(), added, 200'500'000).kind, Kind::AlreadyThere);
    known.Remove(dir.filePath("C - D.flac"));
    EXPECT_EQ(known.Check(dir.path(), added, 200'500'000).kind, Kind::Keep);
}

// The finisher deletes a whole song the folder holds already, says so, and lets a part in the
// folder make way for the whole song: the part goes to the trash, never deleted outright.
TEST_F(KnownSongsFolder, FinisherRefusesKnownSongsAndTrashesAPart)
{
    QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    const QString part = WriteSongFile("A - E.flac", "A", "E", 60.0, 200.0);

    Settings settings;
    settings.TrackNameTemplate = "{artist} - {title}";
    settings.IsSkipKnownSongs = 1;
    settings.IsDropAds = 1;
    KnownSongs known;
    known.Load(dir.path());
    SongTrackFinisher finisher(settings, &known);

    const QString fresh = WriteTrack(dir.filePath("Recorded_1.mp3"), SilencePcm(441));
    EXPECT_EQ(finisher.RefuseTrack(fresh, SongOf("A", "B", 179.0), 179.0, true),
              QString::fromUtf8("Deleted A \u2013 B: already in the folder"));
    EXPECT_EQ(finisher.RefuseTrack(fresh, SongOf("A", "B", 240.0), 240.0, true), QString());
    EXPECT_EQ(finisher.RefuseTrack(fresh, SongOf("A", "B", 179.0), 100.0, false), QString())
        << "only a whole song is checked";
    settings.IsSkipKnownSongs = 0;
    EXPECT_EQ(finisher.RefuseTrack(fresh, SongOf("A", "B", 179.0), 179.0, true), QString());
    settings.IsSkipKnownSongs = 1;

    // The whole of the part's song: the part goes to the trash, the whole takes its name.
    EXPECT_EQ(finisher.RefuseTrack(fresh, SongOf("A", "E", 200.0), 199.5, true), QString());
    EXPECT_FALSE(QFileInfo::exists(part));
    const QString trashed = dataHome.filePath("Trash/files/A - E.flac");
    EXPECT_TRUE(QFileInfo::exists(trashed)) << "the part is not in the trash";
    EXPECT_TRUE(QFileInfo::exists(dataHome.filePath("Trash/info/A - E.flac.trashinfo")));
    const QString renamed = finisher.FinishTrack(fresh, SongOf("A", "E", 200.0), QDateTime::currentDateTime(), 199.5);
    EXPECT_EQ(QFileInfo(renamed).fileName(), "A - E.mp3");
    // Now the whole one is known: the same song again is refused.
    EXPECT_EQ(finisher.RefuseTrack(fresh, SongOf("A", "E", 200.0), 200.0, true),
              QString::fromUtf8("Deleted A \u2013 E: already in the folder"));
    qputenv("XDG_DATA_HOME", oldDataHome);
}

// What streaming clients send for an advertisement is never kept (unless the user keeps ads).
TEST(Advertisements, AreToldByTheirTrackId)
{
    struct Case {
        const char* trackId;
        bool ad;
    };
    const Case cases[] = {{"spotify:ad:000000012c7b3ede0000002040a3ef6b", true},
                          {"/com/spotify/ad/000000012c7b3ede", true},
                          {"/org/mpris/MediaPlayer2/ad/1", true},
                          {"spotify:track:4uLU6hMCjMI75M1A2tKUQC", false},
                          {"/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC", false},
                          {"/org/example/Track/adagio", false},
                          {"/org/example/load/1", false},
                          {"", false}};
    Settings settings;
    settings.IsDropAds = 1;
    SongTrackFinisher finisher(settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trackId);
        Song song;
        song.trackId = c.trackId;
        song.title = "Advertisement";
        EXPECT_EQ(IsAdvertisement(song), c.ad);
        EXPECT_EQ(finisher.RefuseTrack("/x/Recorded_1.mp3", song, 30.0, true).isEmpty(), !c.ad);
    }
    Song ad;
    ad.trackId = "spotify:ad:1";
    ad.title = "Advertisement";
    EXPECT_EQ(finisher.RefuseTrack("/x/Recorded_1.mp3", ad, 30.0, false), "Deleted Advertisement: an advertisement");
    settings.IsDropAds = 0;
    EXPECT_EQ(finisher.RefuseTrack("/x/Recorded_1.mp3", ad, 30.0, true), QString());
}

} // namespace
} // namespace tarnwick::test
