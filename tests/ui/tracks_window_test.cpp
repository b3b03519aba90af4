// The Tracks list and the track line: what a session's tracks leave in them, and what the
// list does with a track (play it, show it in the file manager or open its folder).

#include "window_fixture.h"

#include "engine/capture_library.h"
#include "engine/track_files.h"
#include "settings/settings.h"
#include "tests/support/private_session_bus.h"
#include "ui/pellham_dlg.h"
#include "ui/cx_skin_button.h"
#include "ui/tracks_window.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusAbstractAdaptor>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::Mp3Files;
using test::QueuedCaptureDriver;
using test::Tone;
using test::WaitUntil;

Song MakeSong(const QString& artist, const QString& title)
{
    Song song;
    song.trackId = QStringLiteral("/track/1");
    song.title = title;
    song.artists = {artist};
    return song;
}

class TracksTest : public test::WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        settings.IsAutoSplitTime = 0;
        settings.IsAutoNoSave = 1;
        settings.NotSaveTime = 5;
        ShowWindow();
    }
    void Feed(int32_t streamId, const QByteArray& pcm)
    {
        driver.Queue(streamId, pcm);
        ASSERT_TRUE(WaitUntil([this] { return driver.Drained(); }));
    }
    QTreeWidget* List() const { return window->Tracks()->List(); }

};

// Three songs, one per stream, the last too short to keep: three rows as the tracks close,
// each saved one announced in the track line while the recording goes on.
TEST_F(TracksTest, AThreeSongSessionFillsTheListAndTheLineAnnouncesEachSavedSong)
{
    window->RecordButton()->click();
    ASSERT_TRUE(window->IsRecording());
    Feed(1, Tone(440, 6.0));
    QTest::qWait(1100); // each track's name carries its second
    Feed(2, Tone(660, 7.0));
    // The first track closed when the second stream began; the line says so while recording.
    ASSERT_TRUE(WaitUntil([this] { return List()->topLevelItemCount() == 1; }));
    const QStringList firstFiles = Mp3Files(folder.path());
    ASSERT_FALSE(firstFiles.isEmpty());
    const QString firstName = QFileInfo(firstFiles[0]).fileName();
    EXPECT_EQ(window->TrackLabel()->text(), QStringLiteral("Saved ") + firstName);
    EXPECT_TRUE(window->IsRecording());
    QTest::qWait(1100);
    Feed(3, Tone(880, 2.0));
    ASSERT_TRUE(WaitUntil([this] { return List()->topLevelItemCount() == 2; }));
    window->RecordButton()->click();
    ASSERT_EQ(List()->topLevelItemCount(), 3);

    const QStringList kept = Mp3Files(folder.path());
    ASSERT_EQ(kept.size(), 2);
    struct Row {
        QString name, length, fate;
    };
    const Row expected[] = {
        {QFileInfo(kept[0]).fileName(), QStringLiteral("0:06"), QStringLiteral("Kept")},
        {QFileInfo(kept[1]).fileName(), QStringLiteral("0:07"), QStringLiteral("Kept")},
        {QString(), QStringLiteral("0:02"), QStringLiteral("Deleted: shorter than 5 s")},
    };
    for (int row = 0; row < 3; ++row) {
        const QTreeWidgetItem* item = List()->topLevelItem(row);
        if (!expected[row].name.isEmpty())
            EXPECT_EQ(item->text(0), expected[row].name) << row;
        else
            EXPECT_TRUE(item->text(0).startsWith(QStringLiteral("Recorded_"))) << row;
        EXPECT_EQ(item->text(1), expected[row].length) << row;
        EXPECT_EQ(item->text(3), expected[row].fate) << row;
    }
    EXPECT_TRUE(window->TrackLabel()->text().endsWith(QStringLiteral(": shorter than 5 s")));
}

// What a row says of a track: the table of the cases.
TEST(TrackRowTest, SaysWholeOrPartAndKeptOrDeletedAndWhy)
{
    struct Case {
        bool song, whole, kept;
        int64_t bytes;
        QString failure;
        bool wholeSongsOnly;
        QString songText, fate;
    } cases[] = {
        {false, false, true, 1000, {}, false, {}, QStringLiteral("Kept")},
        {true, true, true, 1000, {}, true, QStringLiteral("Whole song"), QStringLiteral("Kept")},
        {true, false, true, 1000, {}, false, QStringLiteral("Part of a song"), QStringLiteral("Kept")},
        {true, false, false, 1000, {}, true, QStringLiteral("Part of a song"), QStringLiteral("Deleted: part of a song")},
        {false, false, false, 0, {}, false, {}, QStringLiteral("Deleted: no sound")},
        {false, false, false, 500, {}, false, {}, QStringLiteral("Deleted: shorter than 5 s")},
        {false, false, false, 500, QStringLiteral("disk full"), false, {}, QStringLiteral("Failed: disk full")},
    };
    for (const Case& c : cases) {
        ClosedTrack track;
        track.path = QStringLiteral("/music/a.mp3");
        track.kept = c.kept;
        track.fileBytes = c.bytes;
        track.failure = c.failure;
        track.wholeSong = c.whole;
        if (c.song)
            track.song = MakeSong(QStringLiteral("A"), QStringLiteral("T"));
        EXPECT_EQ(TrackSongText(track), c.songText) << c.fate.toStdString();
        EXPECT_EQ(TrackFateText(track, 5, c.wholeSongsOnly), c.fate);
    }
    EXPECT_EQ(TrackLengthText(205.4), QStringLiteral("3:25"));
    EXPECT_EQ(TrackLengthText(3723), QStringLiteral("1:02:03"));
}

// A long name loses its end, and what is said of it stays.
TEST(TrackLineTest, LongNamesLoseTheirEndAndTheVerdictStays)
{
    test::TestApp();
    const QFontMetrics metrics(QApplication::font());
    const QString name = QStringLiteral("Aleksi Aubry-Carlson - A Very Long Title of a Main Theme for Strings.mp3");
    const QString saved = FitTrackLine(QStringLiteral("Saved ") + name + QStringLiteral(" (whole)"), name, metrics, 290);
    EXPECT_LE(metrics.horizontalAdvance(saved), 290);
    EXPECT_TRUE(saved.startsWith(QStringLiteral("Saved Aleksi Aubry"))) << saved.toStdString();
    EXPECT_TRUE(saved.endsWith(QStringLiteral("\u2026 (whole)"))) << saved.toStdString();
    const QString deleted = FitTrackLine(QStringLiteral("Deleted ") + name + QStringLiteral(": shorter than 5 s"), name, metrics, 290);
    EXPECT_TRUE(deleted.endsWith(QStringLiteral("\u2026: shorter than 5 s"))) << deleted.toStdString();
    EXPECT_EQ(FitTrackLine(QStringLiteral("Saved a.mp3"), QStringLiteral("a.mp3"), metrics, 290), QStringLiteral("Saved a.mp3"));
}

// Stands in for a file manager on a private bus: records what it is asked to show.
class FakeFileManager : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FakeFileManager(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

TEST_F(TracksTest, DoubleClickPlaysAndShowInFolderAsksTheFileManagerOrOpensTheFolder)
{
    window->RecordButton()->click();
    Feed(1, Tone(440, 6.0));
    window->RecordButton()->click();
    ASSERT_EQ(List()->topLevelItemCount(), 1);
    const QString path = Mp3Files(folder.path()).value(0);
    test::OpenedUrls opened(QStringLiteral("file"));
    window->ToggleTracksWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->Tracks()));
    QTreeWidgetItem* item = List()->topLevelItem(0);
    List()->setCurrentItem(item);
    const QRect where = List()->visualItemRect(item);
    int doubleClicks = 0;
    QObject::connect(List(), &QTreeWidget::itemDoubleClicked, [&] { ++doubleClicks; });
    // As a double click arrives: press, release, then the double click itself.
    const QPointF at = where.center();
    const QPointF global = List()->viewport()->mapToGlobal(at);
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, where.center());
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(List()->viewport(), &twice);
    EXPECT_EQ(doubleClicks, 1);
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0].toLocalFile(), path);

    test::PrivateSessionBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "no dbus-daemon for a private bus";
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tracks-fm"));
    ASSERT_TRUE(connection.isConnected());
    ClosedTrack track;
    track.path = path;
    track.kept = true;
    track.seconds = 6;

    // No file manager on the bus: the folder opens.
    TracksWindow alone(nullptr, connection);
    alone.AddTrack(track, 5, false);
    alone.ShowInFolderButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return opened.urls.size() == 2; }, 15000));
    EXPECT_EQ(opened.urls[1].toLocalFile(), folder.path());

    // A file manager on the bus is asked to show the file itself.
    QObject manager;
    auto* adaptor = new FakeFileManager(&manager);
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    TracksWindow tracks(nullptr, connection);
    tracks.AddTrack(track, 5, false);
    tracks.ShowInFolderButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return !adaptor->shown.isEmpty(); }));
    EXPECT_EQ(adaptor->shown, QStringList{QUrl::fromLocalFile(path).toString()});
    EXPECT_EQ(opened.urls.size(), 2) << "the folder is not opened as well";
    QDBusConnection::disconnectFromBus(QStringLiteral("tracks-fm"));
}

// The list opens by its key and from the tray, and is remembered open or closed.
TEST_F(TracksTest, TheListOpensByKeyAndTrayAndIsRemembered)
{
    EXPECT_FALSE(window->Tracks()->isVisible());
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_T);
    EXPECT_TRUE(window->Tracks()->isVisible());
    EXPECT_FALSE(window->Tracks()->windowFlags() & Qt::FramelessWindowHint) << "normal decorations";
    EXPECT_EQ(settings.IsTracksWindowShown.load(), 1);
    window->Tracks()->close();
    EXPECT_EQ(settings.IsTracksWindowShown.load(), 0);
    QAction* trayTracks = nullptr;
    for (QAction* action : window->TrayMenu()->actions())
        if (action->objectName() == QLatin1String("trayTracksAction"))
            trayTracks = action;
    ASSERT_NE(trayTracks, nullptr);
    trayTracks->trigger();
    EXPECT_TRUE(window->Tracks()->isVisible());
    // The next start opens it again.
    window.reset();
    window = std::make_unique<CPellhamDlg>(settings, capture);
    window->show();
    ASSERT_TRUE(WaitUntil([this] { return window->Tracks()->isVisible(); }));
}

// The hints of the track line: a recording that hears nothing, no player that announces
// songs, and a typed folder that cannot be used.
TEST_F(TracksTest, TheTrackLineHintsAtSilenceMissingPlayersAndAnUnusableFolder)
{
    settings.IsPlayerTracks = 1;
    window->SetPlayerCheck([] { return false; });
    window->RecordButton()->click();
    for (int tick = 0; tick < CPellhamDlg::kWaitingForSoundSeconds; ++tick)
        window->OnElapsedTick();
    EXPECT_EQ(window->TrackLabel()->text(), QString::fromUtf8("Waiting for sound\u2026"));
    Feed(1, Tone(440, 0.5));
    ASSERT_TRUE(WaitUntil([this] { return window->TrackLabel()->text() != QString::fromUtf8("Waiting for sound\u2026"); }));
    // With songs on, the open track's first name may never exist on disk: it is not shown.
    EXPECT_FALSE(window->TrackLabel()->text().startsWith(QStringLiteral("Recorded_"))) << window->TrackLabel()->text().toStdString();
    window->OnElapsedTick();
    // Elided to fit; the whole hint is its tooltip.
    EXPECT_TRUE(window->TrackLabel()->text().startsWith(QStringLiteral("Songs are split by stream and silence")));
    EXPECT_EQ(window->TrackLabel()->toolTip(), QStringLiteral("Songs are split by stream and silence: no player announces its songs"));
    window->RecordButton()->click();

    // A typed folder that cannot be made: the line names it and the folder used.
    QFile blocker(folder.filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unusable = folder.filePath(QStringLiteral("a-file/sub"));
    window->FolderEdit()->setText(unusable);
    test::OpenedUrls opened(QStringLiteral("file"));
    window->findChild<CxSkinButton*>(QStringLiteral("openFolderButton"))->click();
    const QString used = window->FolderEdit()->text();
    EXPECT_NE(used, unusable);
    EXPECT_EQ(window->TrackLabel()->toolTip(), QStringLiteral("Cannot write to %1: recording to %2").arg(unusable, used));
}

} // namespace
} // namespace tarnwick

#include "tracks_window_test.moc"
