// Track-saved notifications over a real D-Bus: a private dbus-daemon, a stand-in for the
// desktop's notification service on it, and the window recording a track.

#include "window_test_support.h"

#include "engine/capture_library.h"
#include "engine/track_files.h"
#include "settings/settings.h"
#include "ui/cx_skin_button.h"
#include "ui/pellham_dlg.h"
#include "ui/track_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::QueuedCaptureDriver;
using test::Tone;
using test::WaitUntil;

// Stands in for org.freedesktop.Notifications and keeps what it was asked to show.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app, summary, body;
    };
    QList<Shown> shown;

public slots:
    // Qt D-Bus picks the slot by its argument types, so these must stay as the caller sends them,
    // the unused ones included.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int)
    {
        shown.append({app, summary, body});
        // Counted after the append, so the first id is 1.
        return uint(shown.size());
    }
};

// A session bus of our own for the whole test program; it becomes the process's session bus.
class PrivateBus {
public:
    // Any failure here leaves `address` empty, which SetUp takes as the sign to skip the test.
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        // Without forking, the daemon stays our child process, so terminate() in the destructor
        // reaches it. The printed address is how the test learns where to connect.
        process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!process.waitForReadyRead(5000))
            return;
        address = QString::fromUtf8(process.readLine()).trimmed();
        // Has to be set before the first use of QDBusConnection::sessionBus(), because Qt opens
        // that connection once and keeps it. SetUp calls Bus() before a test body can ask for it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    ~PrivateBus()
    {
        process.terminate();
        process.waitForFinished(2000);
    }
    QProcess process;
    QString address;
};

class NotifierTest : public ::testing::Test {
protected:
    static PrivateBus& Bus()
    {
        // Started by the first test that asks, shared by the later ones and ended at program exit.
        static PrivateBus bus;
        return bus;
    }
    void SetUp() override
    {
        test::TestApp();
        // TearDown still runs after a skip, with `service` unconnected; that is why it checks the
        // connection first.
        if (Bus().address.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not available";
        // A connection separate from sessionBus(), so the notification really crosses the bus. It
        // is never disconnected, so TearDown gives back the service name and the path for the next
        // test's own fake.
        service = QDBusConnection::connectToBus(Bus().address, QStringLiteral("notification-service"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void TearDown() override
    {
        if (service.isConnected()) {
            service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        }
    }

    FakeNotifications fake;
    QDBusConnection service{QString()};
};

TEST_F(NotifierTest, ASavedTrackIsAnnouncedWithItsNameAndLength)
{
    TrackNotifier notifier(QDBusConnection::sessionBus());
    ASSERT_TRUE(notifier.NotifyTrackSaved(QStringLiteral("/music/Recorded_20261213_200000.mp3"), 205.4));
    // The fake's slot runs from this thread's event loop, so nothing arrives until events are
    // processed.
    ASSERT_TRUE(WaitUntil([this] { return !fake.shown.isEmpty(); }, 5000));
    EXPECT_EQ(fake.shown[0].app, QStringLiteral("Tarnwick"));
    EXPECT_EQ(fake.shown[0].summary, QStringLiteral("Track saved"));
    // The folder is dropped and 205.4 seconds become 3:25; below, 3725 seconds bring in the hours,
    // 1:02:05.
    EXPECT_EQ(fake.shown[0].body, QStringLiteral("Recorded_20261213_200000.mp3 (3:25)"));
    EXPECT_EQ(TrackNotifier::TrackSavedBody(QStringLiteral("a.mp3"), 3725.0), QStringLiteral("a.mp3 (1:02:05)"));
}

TEST_F(NotifierTest, TheWindowAnnouncesKeptTracksOnlyWhenSwitchedOn)
{
    QTemporaryDir folder;
    Settings settings;
    settings.BitRateStr = QStringLiteral("128kbps");
    settings.SampleRateStr = QStringLiteral("44100Hz");
    settings.IsAutoNoSave = 0; // keep the short tracks fed here
    settings.SavedFold = folder.path();
    QueuedCaptureDriver driver;
    CaptureLibrary capture(&driver);
    ASSERT_TRUE(capture.BeginDriverReadMode());
    {
        CPellhamDlg window(settings, capture);
        window.SetPollIntervalMs(5);
        for (int on : {0, 1}) {
            // Changed while the window exists, so the window has to follow the current value, not
            // one read when it was built.
            settings.IsNotifyTrackSaved = on;
            window.RecordButton()->click();
            driver.Queue(1, Tone(440, 1.5));
            // Stopping before every block is handed out would cut the track short.
            ASSERT_TRUE(WaitUntil([&] { return driver.Drained(); }));
            window.RecordButton()->click();
            // With the switch off there is no event to wait for, only a time in which nothing may
            // arrive.
            QTest::qWait(300);
            // `on` is also the expected total: 0 after the first round, 1 after the second.
            EXPECT_EQ(fake.shown.size(), on) << "switch " << on;
        }
        ASSERT_EQ(fake.shown.size(), 1);
        EXPECT_TRUE(fake.shown[0].body.startsWith(QStringLiteral("Recorded_")));
        // 1.5 seconds lies between two whole seconds, so either neighbour is accepted.
        EXPECT_TRUE(fake.shown[0].body.endsWith(QStringLiteral(".mp3 (0:02)")) ||
                    fake.shown[0].body.endsWith(QStringLiteral(".mp3 (0:01)"))) << fake.shown[0].body.toStdString();
    }
    // Comes after the inner block so that the window, which uses the capture, is gone first.
    capture.EndDriverReadMode();
}

} // namespace
} // namespace tarnwick

#include "track_notifier_test.moc"
