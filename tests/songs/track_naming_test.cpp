// Names and tags of tracks with a song, read back with TagLib.

#include "settings/settings.h"
#include "songs/cover_store.h"
#include "songs/song_track_finisher.h"
#include "songs/track_namer.h"
#include "songs/track_tagger.h"
#include "engine/mp3_encoder.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_generators.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace tarnwick::test {
namespace {

// {time} is built from this moment and {date} from the song's own date, so 14:25:01 on 5 March
// 2026 shows up in a name as 20260305_142501.
const QDateTime kOpened(QDate(2026, 3, 5), QTime(14, 25, 1));

// The true asks TagLib for UTF-8. Without it the text comes back as Latin-1, which cannot hold
// titles such as the Greek or Japanese ones.
QString FromTag(const TagLib::String& text) { return QString::fromUtf8(text.toCString(true)); }

// Collects the values of each text frame with this id, in tag order. One frame may hold several
// values, as TPE1 does with First and Second. An absent frame gives an empty list, which the cases
// compare with QStringList{}.
QStringList Frame(TagLib::ID3v2::Tag* tag, const char* id)
{
    QStringList values;
    const auto& frames = tag->frameListMap()[id];
    for (TagLib::ID3v2::Frame* frame : frames)
        if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame))
            for (const TagLib::String& value : text->fieldList())
                values << FromTag(value);
    return values;
}

// The field list of a user text frame starts with its description, so the value is the second
// field. A frame that is absent or has no value gives a null string, which compares equal to an
// empty one.
QString UserText(TagLib::ID3v2::Tag* tag, const char* description)
{
    auto* frame = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, description);
    return frame && frame->fieldList().size() > 1 ? FromTag(frame->fieldList()[1]) : QString();
}

// A short MP3 track as the capture job writes a song's: its Info frame over the first frame.
QString WriteTrack(const QString& path, double seconds = 1.0)
{
    Mp3Encoder encoder(128, 44100, 44100, true);
    const auto pcm = MusicLikePcm(FramesFor(seconds, 44100), 44100, 5);
    // pcm holds two samples per frame, so size() / 2 is the frame count given to MaxOutputBytes
    // and Encode.
    std::vector<uint8_t> out(Mp3Encoder::MaxOutputBytes(pcm.size() / 2));
    size_t bytes = encoder.Encode(pcm.data(), pcm.size() / 2, out.data(), out.size());
    // Flush writes behind what Encode produced, so its pointer and its remaining room both move by
    // `bytes`. InfoFrame comes after it because it is given the length of the finished stream.
    bytes += encoder.Flush(out.data() + bytes, out.size() - bytes);
    // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a function
    // that returns a QString.
    EXPECT_GT(encoder.InfoFrame(out.data(), bytes), 0u);
    // The file is closed, and so flushed, when this object goes out of scope, before the caller
    // can open the path.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<qint64>(bytes));
    return path;
}

// The base song, without a cover, that the cases change field by field. Track 7 becomes 07 in a
// file name but plain 7 in TRCK, and the date is cut to its day in both. The length is 215 s,
// unlike the one given to the tagger, so a mix-up would show in TLEN.
Song Full()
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

// A song with its title alone.
Song TitleOnly(const QString& trackId, const QString& title)
{
    Song song;
    song.trackId = trackId;
    song.title = title;
    return song;
}

TEST(TrackNamerTest, TemplatesAndSanitising)
{
    const QString longTitle = QString(150, u'a') + QString::fromUtf8("ü") + QString(200, u'b');
    struct Case {
        const char* name;
        QString nameTemplate;
        Song song;
        QString expected;
    };
    Song noArtist = Full();
    noArtist.artists.clear();
    Song slashes = Full();
    slashes.title = QString::fromUtf8("AC/DC\tlive\n\x01 now");
    slashes.artists = {"..hidden"};
    Song longOne = Full();
    longOne.title = longTitle;
    longOne.artists.clear();
    Song greek = Full();
    greek.title = QString::fromUtf8("Καλημέρα – 夜");
    Song spoofed = Full();
    spoofed.title = QString::fromUtf8("Song \u202e3pm.exe\u202c \u2066x\u2069\u202a\u202b\u202d\u2067\u2068");
    spoofed.artists.clear();
    Song dashes = Full();
    dashes.title = "-rf --help";
    dashes.artists.clear();
    const Case cases[] = {
        {"default", "{artist} - {title}", Full(), "First, Second - Title"},
        {"every field", "{track} {album} {date} {time} {title}", Full(), "07 Album 2019-05-03 20260305_142501 Title"},
        {"an empty field leaves no separator", "{artist} - {title}", noArtist, "Title"},
        {"slash, control characters, leading dots", "{artist} - {title}", slashes, "hidden - AC-DC live now"},
        {"unknown fields stay text", "{title} {nope}", Full(), "Title {nope}"},
        {"non-ASCII", "{title}", greek, QString::fromUtf8("Καλημέρα – 夜")},
        {"nothing usable", "{album}", TitleOnly("/t", "T"), ""},
        {"bidirectional overrides are removed", "{title}", spoofed, "Song 3pm.exe x"},
        {"never a leading dash", "{title}", dashes, "rf --help"},
        {"nor after the template's text", "-{title}", dashes, "rf --help"},
    };
    // Sanitize alone: what is left after a dot or a dash still is no option or hidden name.
    EXPECT_EQ(TrackNamer::Sanitize(QString::fromUtf8("\u202e-.-x")), "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrackNamer::BaseName(c.nameTemplate, c.song, kOpened), c.expected);
    }
    // 200 bytes at most, cut before a character that does not fit whole (ü is two bytes).
    const QString cut = TrackNamer::BaseName("{title}", longOne, kOpened);
    EXPECT_LE(cut.toUtf8().size(), TrackNamer::kMaxBaseBytes);
    EXPECT_EQ(cut, QString(150, u'a') + QString::fromUtf8("ü") + QString(48, u'b'));
    Song oddCut = longOne;
    oddCut.title = QString(199, u'a') + QString::fromUtf8("ü");
    EXPECT_EQ(TrackNamer::BaseName("{title}", oddCut, kOpened), QString(199, u'a'));
}

// A song's file is renamed after it; a taken name gets (2), (3); nothing is overwritten.
TEST(SongTrackFinisherTest, RenamesWithoutEverOverwriting)
{
    QTemporaryDir dir;
    Settings settings;
    settings.TrackNameTemplate = "{artist} - {title}";
    SongTrackFinisher finisher(settings);
    // Takes the plain name before any track is finished, so the very first song already has to
    // move on to (2).
    QFile taken(dir.filePath("First, Second - Title.mp3"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("the user's file");
    taken.close();

    // The order counts: this call has to leave (2) on disk for the next one to reach (3).
    // WriteTrack runs first, as an argument, so the recorded file exists by the time FinishTrack
    // gets its path.
    const QString second = finisher.FinishTrack(WriteTrack(dir.filePath("Recorded_1.mp3")), Full(), kOpened, 1.0);
    const QString third = finisher.FinishTrack(WriteTrack(dir.filePath("Recorded_2.mp3")), Full(), kOpened, 1.0);
    EXPECT_EQ(QFileInfo(second).fileName(), "First, Second - Title (2).mp3");
    EXPECT_EQ(QFileInfo(third).fileName(), "First, Second - Title (3).mp3");
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "the user's file");
    // The track is moved and not copied, so the recorded name has to be gone.
    EXPECT_FALSE(QFile::exists(dir.filePath("Recorded_1.mp3")));
    EXPECT_TRUE(DecodeMp3File(third).ok);

    // A template that leaves nothing keeps the recorded name.
    settings.TrackNameTemplate = "{album}";
    // The finisher was built before the template changed, so this passes only if it reads the
    // caller's Settings at the time of the call. With the earlier template the file would be named
    // T.mp3.
    const QString kept = finisher.FinishTrack(WriteTrack(dir.filePath("Recorded_3.mp3")), TitleOnly("/t", "T"), kOpened, 1.0);
    EXPECT_EQ(QFileInfo(kept).fileName(), "Recorded_3.mp3");
}

// The metadata cases, each written and read back with TagLib; the sound is left whole.
TEST(TrackTaggerTest, WritesEveryGivenFrameAsID3v24)
{
    QTemporaryDir dir;
    // A tiny PNG as the player's cover.
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    QFile cover(dir.filePath("cover.png"));
    ASSERT_TRUE(cover.open(QIODevice::WriteOnly));
    cover.write(png);
    cover.close();

    Song withCover = Full();
    withCover.artUrl = QUrl::fromLocalFile(cover.fileName()).toString();
    Song remoteCover = Full();
    remoteCover.artUrl = "https://example.invalid/cover.png";
    const std::optional<Cover> read = CoverImage::ReadFile(cover.fileName());
    ASSERT_TRUE(read);
    Song control = Full();
    control.title = QString::fromUtf8("a/b\x07 c");
    Song noAlbum = Full();
    noAlbum.album.clear();
    noAlbum.albumArtists.clear();
    noAlbum.trackNumber = 0;
    noAlbum.date.clear();
    Song noTrackId = Full();
    noTrackId.trackId = Song::kNoTrack;
    Song nonAscii = Full();
    nonAscii.title = QString::fromUtf8("Ünïcödé – 音楽");
    nonAscii.artists = {QString::fromUtf8("Björk"), QString::fromUtf8("Сергей")};
    Song longTitle = Full();
    longTitle.title = QString(300, u'x');
    Song radio = Full();
    radio.station = "Test Radio";

    struct Case {
        const char* name;
        Song song;
        bool cover;
    };
    const Case cases[] = {
        {"several artists, every field", Full(), false},
        {"local cover", withCover, true},
        {"a remote cover not had", remoteCover, false},
        {"control characters and a slash in the title", control, false},
        {"missing album, track and date", noAlbum, false},
        {"no track id", noTrackId, false},
        {"non-ASCII", nonAscii, false},
        {"300-byte title", longTitle, false},
        {"radio station", radio, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteTrack(dir.filePath(QStringLiteral("t%1.mp3").arg(++n)), 1.0);
        const DecodedMp3 before = DecodeMp3File(path);
        ASSERT_TRUE(TrackTagger::Tag(path, c.song, 1.5, c.cover ? read : std::nullopt));

        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        ASSERT_TRUE(file.isValid());
        ASSERT_TRUE(file.hasID3v2Tag());
        EXPECT_FALSE(file.hasID3v1Tag());
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
        EXPECT_EQ(tag->header()->majorVersion(), 4u);
        EXPECT_EQ(Frame(tag, "TIT2"), QStringList{c.song.title});
        EXPECT_EQ(Frame(tag, "TPE1"), c.song.artists);
        EXPECT_EQ(Frame(tag, "TALB"), c.song.album.isEmpty() ? QStringList{} : QStringList{c.song.album});
        EXPECT_EQ(Frame(tag, "TPE2"), c.song.albumArtists);
        EXPECT_EQ(Frame(tag, "TRCK"), c.song.trackNumber ? QStringList{"7"} : QStringList{});
        EXPECT_EQ(Frame(tag, "TDRC"), c.song.date.isEmpty() ? QStringList{} : QStringList{"2019-05-03"});
        EXPECT_EQ(Frame(tag, "TLEN"), QStringList{"1500"});
        EXPECT_EQ(Frame(tag, "TRSN"), c.song.station.isEmpty() ? QStringList{} : QStringList{c.song.station});
        EXPECT_EQ(UserText(tag, "MPRIS_TRACKID"), c.song.trackId == Song::kNoTrack ? QString() : c.song.trackId);
        const auto& pictures = tag->frameListMap()["APIC"];
        ASSERT_EQ(pictures.size(), c.cover ? 1u : 0u);
        if (c.cover) {
            auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
            EXPECT_EQ(FromTag(picture->mimeType()), "image/png");
            EXPECT_EQ(QByteArray(picture->picture().data(), int(picture->picture().size())), png);
        }
        const DecodedMp3 after = DecodeMp3File(path);
        ASSERT_TRUE(after.ok);
        EXPECT_EQ(after.pcm, before.pcm) << "the tag must leave the sound alone";
        // The Info frame still follows the tag: the exact length is still known.
        EXPECT_EQ(DecodeMp3File(path, true).sampleFrames(), FramesFor(1.0, 44100));
    }
}

// What a track that holds a song can carry, however much the player sends: each text frame
// at most a kilobyte, cut on a character boundary.
TEST(TrackTaggerTest, TagsStaySmallWhateverThePlayerSends)
{
    QTemporaryDir dir;
    Song flood = Full();
    flood.title = QString(4 * 1024 * 1024, u'\u00e9'); // two bytes each in UTF-8
    flood.album = QString(3 * 1024 * 1024, u'a');
    flood.artists.clear();
    for (int i = 0; i < 20000; ++i)
        flood.artists << QStringLiteral("Artist %1").arg(i);
    flood.trackId = "/t/" + QString(100000, u'x');
    const QString path = WriteTrack(dir.filePath("flood.mp3"));
    const qint64 sound = QFileInfo(path).size();
    ASSERT_TRUE(TrackTagger::Tag(path, flood, 1.0, std::nullopt));

    EXPECT_LT(QFileInfo(path).size() - sound, 16 * 1024) << "the tag grew with what the player sent";
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    ASSERT_TRUE(file.hasID3v2Tag());
    const QStringList title = Frame(file.ID3v2Tag(), "TIT2");
    ASSERT_EQ(title.size(), 1);
    EXPECT_EQ(title[0], QString(512, u'\u00e9'));
    EXPECT_LE(Frame(file.ID3v2Tag(), "TPE1").join(QChar(0)).toUtf8().size(), TrackTagger::kMaxTextBytes);
    EXPECT_EQ(Frame(file.ID3v2Tag(), "TPE1").front(), "Artist 0");
    EXPECT_LE(UserText(file.ID3v2Tag(), "MPRIS_TRACKID").toUtf8().size(), TrackTagger::kMaxTrackIdBytes);
}

// Collects the tracks handed on, with the thread each came from.
class CollectingListener : public RecorderListener {
public:
    void OnAudioBlock(const AudioBlockNotice&) override {}
    void OnFolderChanged(const QString&) override {}
    void OnRecordingError(const QString&) override {}
    void OnTrackClosed(const ClosedTrack& track) override
    {
        std::lock_guard lock(mutex);
        tracks.push_back(track);
        threads.push_back(std::this_thread::get_id());
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return tracks.size();
    }
    bool WaitFor(size_t count, int ms = 10'000)
    {
        QElapsedTimer clock;
        clock.start();
        while (Count() < count && clock.elapsed() < ms)
            QThread::msleep(5);
        return Count() >= count;
    }
    std::mutex mutex;
    std::vector<ClosedTrack> tracks;
    std::vector<std::thread::id> threads;
};

ClosedTrack Closed(const QString& path, std::optional<Song> song, bool kept = true)
{
    ClosedTrack track;
    track.path = path;
    track.seconds = 1.0;
    track.fileBytes = 1000;
    track.kept = kept;
    track.song = std::move(song);
    return track;
}

// The capture worker hands a track over and goes on at once; the track is tagged, with the
// cover its song had when it began, renamed on a thread of the finisher's, and handed on in
// the order closed.
TEST(SongTrackFinisherTest, FinishesOffTheCallersThreadAndHandsOnInOrder)
{
    int argc = 1;
    char name[] = "songs_unit_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Settings settings;
    settings.TrackNameTemplate = "{artist} - {title}";
    CoverStore covers(settings, nullptr);
    SongTrackFinisher finisher(settings, nullptr, &covers);
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    const QString art = dir.filePath("art.png");
    {
        QFile file(art);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
    }
    Song song = Full();
    song.artUrl = art;
    covers.SongAnnounced(song);
    ASSERT_TRUE(covers.CoverFor(song, CoverStore::Clock::now() + std::chrono::seconds(5)));
    QFile::remove(art); // the player's next song: the picture is gone

    CollectingListener listener;
    finisher.TrackClosed(Closed(WriteTrack(dir.filePath("Recorded_1.mp3")), song), song, kOpened, std::nullopt, listener);
    finisher.TrackClosed(Closed(dir.filePath("Recorded_2.mp3"), std::nullopt, false), std::nullopt, kOpened, std::nullopt,
                         listener);
    finisher.WaitFinished();
    ASSERT_EQ(listener.Count(), 2u);
    EXPECT_EQ(QFileInfo(listener.tracks[0].path).fileName(), "First, Second - Title.mp3");
    EXPECT_NE(listener.threads[0], std::this_thread::get_id()) << "tagged on the caller's thread";
    EXPECT_EQ(QFileInfo(listener.tracks[1].path).fileName(), "Recorded_2.mp3") << "out of order";
    TagLib::MPEG::File file(QFile::encodeName(listener.tracks[0].path).constData());
    ASSERT_TRUE(file.hasID3v2Tag());
    EXPECT_EQ(file.ID3v2Tag()->frameListMap()["APIC"].size(), 1u) << "the cover read as the song began";
}

// A tag that cannot be written because the file hangs (here: a FIFO, whose reading never
// ends) holds up neither the caller nor the stop: the track goes on as it is, under the name
// it was recorded with, and later tracks still go on.
TEST(SongTrackFinisherTest, AHangingTagHoldsUpNeitherTheCallerNorTheStop)
{
    QTemporaryDir dir;
    Settings settings;
    settings.TrackNameTemplate = "{artist} - {title}";
    SongTrackFinisher finisher(settings);
    const QString fifo = dir.filePath("Recorded_1.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    CollectingListener listener;
    QElapsedTimer clock;
    clock.start();
    finisher.TrackClosed(Closed(fifo, Full()), Full(), kOpened, std::nullopt, listener);
    finisher.TrackClosed(Closed(WriteTrack(dir.filePath("Recorded_2.mp3")), Full()), Full(), kOpened, std::nullopt, listener);
    finisher.TrackClosed(Closed(dir.filePath("Recorded_3.mp3"), std::nullopt, false), std::nullopt, kOpened, std::nullopt,
                         listener);
    EXPECT_LT(clock.elapsed(), 200) << "the caller waited for the tags";
    finisher.WaitFinished();
    EXPECT_LT(clock.elapsed(), SongTrackFinisher::kStopWait.count() + 500);
    ASSERT_EQ(listener.Count(), 3u);
    EXPECT_EQ(listener.tracks[0].path, fifo);
    EXPECT_EQ(QFileInfo(listener.tracks[1].path).fileName(), "Recorded_2.mp3");
    EXPECT_EQ(QFileInfo(listener.tracks[2].path).fileName(), "Recorded_3.mp3");
    // Nothing more comes from the tracks given up.
    QThread::msleep(100);
    EXPECT_EQ(listener.Count(), 3u);
}

} // namespace
} // namespace tarnwick::test
