// The covers of the players' songs: read as a song begins, fetched from the web only as the
// rules say, kept once.

#include "settings/settings.h"
#include "songs/cover_store.h"
#include "tests/support/qt_printers.h"
#include "tests/update/local_http_server.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

namespace tarnwick::test {
namespace {

QByteArray Png(int side, QRgb colour)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

Song SongWithCover(const QString& title, const QString& artUrl)
{
    Song song;
    song.trackId = "/t/" + title;
    song.title = title;
    song.artUrl = artUrl;
    return song;
}

class CoverStoreTest : public ::testing::Test {
protected:
    void SetUp() override { settings.IsFetchCovers = 1; }

    // What CoverFor gives on another thread (as the tagging thread asks), while this one runs
    // the network's events.
    std::optional<Cover> CoverOf(const Song& song, int waitMs = 8000)
    {
        auto pending = std::async(std::launch::async, [&] {
            return store.CoverFor(song, CoverStore::Clock::now() + std::chrono::milliseconds(waitMs));
        });
        while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return pending.get();
    }

    void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    int argc = 1;
    char name[16] = "songs_unit_test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    Settings settings;
    QNetworkAccessManager network;
    CoverStore store{settings, &network};
    QTemporaryDir dir;
};

// A player that replaces its picture at the next song (Chromium does): each song keeps the
// picture it had when it began, read whole, and one picture is held once however many songs
// show it.
TEST_F(CoverStoreTest, ALocalCoverIsReadAsTheSongBeginsAndKeptOnce)
{
    const QByteArray red = Png(64, qRgb(255, 0, 0));
    const QByteArray blue = Png(64, qRgb(0, 0, 255));
    const QString path = dir.filePath("art.png");
    WriteFile(path, red);
    const Song first = SongWithCover("first", QUrl::fromLocalFile(path).toString());
    store.SongAnnounced(first);
    const std::optional<Cover> firstCover = CoverOf(first);
    WriteFile(path, blue);
    const Song second = SongWithCover("second", path); // a plain path counts too
    store.SongAnnounced(second);

    ASSERT_TRUE(firstCover);
    EXPECT_EQ(firstCover->bytes, red);
    EXPECT_EQ(firstCover->mimeType, "image/png");
    const std::optional<Cover> secondCover = CoverOf(second);
    ASSERT_TRUE(secondCover);
    EXPECT_EQ(secondCover->bytes, blue);
    // The first song's is still its own.
    EXPECT_EQ(CoverOf(first)->bytes, red);

    const Song third = SongWithCover("third", path);
    store.SongAnnounced(third);
    EXPECT_EQ(CoverOf(third)->bytes.constData(), secondCover->bytes.constData()) << "the same picture twice in memory";

    // What is no whole picture, or no file, is no cover, and a FIFO is never waited on.
    const QString fake = dir.filePath("fake.jpg");
    WriteFile(fake, QByteArray("\xff\xd8\xff") + "root:$6$secret:19000\n");
    const QString fifo = dir.filePath("art.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& url : {fake, fifo, dir.filePath("missing.png"), QStringLiteral("data:image/png;base64,AAAA")}) {
        SCOPED_TRACE(url.toStdString());
        const Song song = SongWithCover("none " + url, url);
        store.SongAnnounced(song);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(CoverOf(song));
        EXPECT_LT(clock.elapsed(), 2000);
    }
    // A song that never named a cover has none, at once.
    EXPECT_FALSE(CoverOf(SongWithCover("unknown", "/nowhere.png"), 60'000));
}

TEST_F(CoverStoreTest, AWebCoverIsFetchedOncePerSongAndOnlyWhenSwitchedOn)
{
    const QByteArray png = Png(32, qRgb(0, 200, 0));
    LocalHttpServer server;
    server.SetReply(200, png, true);
    const Song song = SongWithCover("web", QString::fromLatin1(server.baseUrl() + "/cover.png"));
    store.SongAnnounced(song);
    store.SongAnnounced(song); // told again: a length that came later
    const std::optional<Cover> cover = CoverOf(song);
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->bytes, png);
    EXPECT_EQ(server.Requests().size(), 1);

    settings.IsFetchCovers = 0;
    const Song off = SongWithCover("off", QString::fromLatin1(server.baseUrl() + "/other.png"));
    store.SongAnnounced(off);
    EXPECT_FALSE(CoverOf(off));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(server.Requests().size(), 1) << "a request with the option off";
}

// What is too big, no picture, an error page, or comes down from https to http is no cover.
TEST_F(CoverStoreTest, AWebCoverMustBeAWholePictureOfBoundedSizeFromAnHonestServer)
{
    const QByteArray png = Png(32, qRgb(0, 0, 0));
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        bool sendLength;
    };
    const Case cases[] = {
        {"more than 10 MB, announced", 200, png + QByteArray(CoverImage::kMaxBytes, 'x'), true},
        {"more than 10 MB, unannounced", 200, png + QByteArray(CoverImage::kMaxBytes, 'x'), false},
        {"a fake JPEG", 200, QByteArray("\xff\xd8\xff") + "<html>not a picture</html>", true},
        {"an error page with a picture", 404, png, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        server.SetReply(c.status, c.body, c.sendLength);
        const Song song = SongWithCover(c.name, QString::fromLatin1(server.baseUrl() + "/cover"));
        store.SongAnnounced(song);
        EXPECT_FALSE(CoverOf(song));
    }

    const std::optional<TlsIdentity> identity = MakeSelfSignedIdentity();
    ASSERT_TRUE(identity) << "the openssl program could not make a certificate";
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(QSslCertificate(identity->certificatePem, QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(trusting);
    LocalHttpServer secure(*identity);
    LocalHttpServer plain;
    secure.SetReply(200, png, true);
    plain.SetReply(200, png, true);
    secure.SetRedirect("/down", plain.baseUrl() + "/cover.png");
    secure.SetRedirect("/along", "/cover.png");
    const Song along = SongWithCover("along", QString::fromLatin1(secure.baseUrl() + "/along"));
    store.SongAnnounced(along);
    EXPECT_TRUE(CoverOf(along)) << "a redirect within https";
    const Song down = SongWithCover("down", QString::fromLatin1(secure.baseUrl() + "/down"));
    store.SongAnnounced(down);
    EXPECT_FALSE(CoverOf(down));
    EXPECT_TRUE(plain.Requests().isEmpty()) << "the way down to http was taken";
    QSslConfiguration::setDefaultConfiguration(saved);
}

// A server that never answers costs the song its cover after 5 s, not more.
TEST_F(CoverStoreTest, ASilentServerIsGivenUpAfterFiveSeconds)
{
    LocalHttpServer server;
    server.HoldReplies(true);
    const Song song = SongWithCover("silent", QString::fromLatin1(server.baseUrl() + "/cover.png"));
    QElapsedTimer clock;
    clock.start();
    store.SongAnnounced(song);
    EXPECT_FALSE(CoverOf(song, 20'000));
    EXPECT_LT(clock.elapsed(), CoverStore::kFetchTimeoutMs + 1500);
    EXPECT_GE(clock.elapsed(), CoverStore::kFetchTimeoutMs - 500);
    server.ReleaseReplies();
}

} // namespace
} // namespace tarnwick::test
