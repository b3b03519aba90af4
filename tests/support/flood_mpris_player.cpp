// A media player for tests that sends what a misbehaving (or malicious) player might: a new
// song every few tenths of a second, titles of megabytes, a cover that is a FIFO or a fake
// picture. It owns org.mpris.MediaPlayer2.<name> on the session bus and plays one steady
// tone through the sound server from a child process (itself, run with --audio-child) for
// the whole run, then quits.
//
//   tarnwick_flood_player --name N --seconds S --every E [--title TEXT] [--title-bytes B]
//       [--art-url URL] [--hz HZ]
//
// Song i (from 0) is announced at i * E seconds: track id /t/i, title "TEXT i" padded with
// "x" to B bytes when B is given, artist "Flood", and the cover URL as given. "playing" on
// the standard output tells when the sound begins.

#include "tests/support/fake_mpris_player_audio.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QVariantMap>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = tarnwick::test::FakePlayerStream::kRate;
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");

class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(QString Identity READ identity)
public:
    explicit RootAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    QString identity() const { return QStringLiteral("Tarnwick Flood Player"); }
};

class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(qlonglong Position READ position)
public:
    explicit PlayerAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    QVariantMap metadata() const { return metadata_; }
    QString playbackStatus() const { return status_; }
    qlonglong position() const { return songClock_.isValid() ? songClock_.nsecsElapsed() / 1000 : 0; }
    QVariantMap metadata_;
    QElapsedTimer songClock_;
    QString status_ = QStringLiteral("Stopped");
};

int RunAudioChild(double seconds, double hz)
{
    tarnwick::test::FakePlayerStream stream("Tarnwick Flood Player");
    if (!stream.Open())
        return 1;
    std::printf("playing\n");
    std::fflush(stdout);
    constexpr int kChunk = tarnwick::test::FakePlayerStream::kChunkFrames;
    const auto frames = static_cast<int64_t>(seconds * kRate);
    for (int64_t at = 0; at < frames; at += kChunk)
        if (!stream.WriteTone(hz, at, std::min<int64_t>(kChunk, frames - at)))
            return 1;
    stream.Close();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString name = QStringLiteral("flood"), title = QStringLiteral("Song"), artUrl;
    double seconds = 10, every = 1, hz = 440;
    qsizetype titleBytes = 0;
    bool audioChild = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == "--audio-child") {
            audioChild = true;
            continue;
        }
        ++i;
        if (a == "--name")
            name = value;
        else if (a == "--seconds")
            seconds = value.toDouble();
        else if (a == "--every")
            every = value.toDouble();
        else if (a == "--title")
            title = value;
        else if (a == "--title-bytes")
            titleBytes = value.toLongLong();
        else if (a == "--art-url")
            artUrl = value;
        else if (a == "--hz")
            hz = value.toDouble();
        else {
            std::fprintf(stderr, "flood player: unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    if (audioChild)
        return RunAudioChild(seconds, hz);

    QObject player;
    new RootAdaptor(&player);
    auto* adaptor = new PlayerAdaptor(&player);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(kPath, &player) || !bus.registerService("org.mpris.MediaPlayer2." + name)) {
        std::fprintf(stderr, "flood player: cannot register on the session bus\n");
        return 1;
    }
    int index = 0;
    auto announce = [&] {
        QString text = QStringLiteral("%1 %2").arg(title).arg(index);
        if (titleBytes > text.size())
            text += QString(titleBytes - text.size(), u'x');
        QVariantMap map;
        map["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/t/%1").arg(index)));
        map["xesam:title"] = text;
        map["xesam:artist"] = QStringList{QStringLiteral("Flood")};
        if (!artUrl.isEmpty())
            map["mpris:artUrl"] = artUrl;
        adaptor->metadata_ = map;
        adaptor->songClock_.start();
        auto send = [&](const QVariantMap& changed) {
            QDBusMessage signal = QDBusMessage::createSignal(kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
            signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
            bus.send(signal);
        };
        send({{"Metadata", map}});
        if (adaptor->status_ != u"Playing") {
            adaptor->status_ = QStringLiteral("Playing");
            send({{"PlaybackStatus", adaptor->status_}});
        }
        ++index;
    };
    QTimer songs;
    QObject::connect(&songs, &QTimer::timeout, &player, announce);
    QProcess audio;
    audio.setProgram(QCoreApplication::applicationFilePath());
    audio.setArguments({"--audio-child", "--seconds", QString::number(seconds), "--hz", QString::number(hz)});
    audio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tarnwick::test::EndWithThisProcess(audio);
    QObject::connect(&audio, &QProcess::readyReadStandardOutput, &player, [&] {
        if (audio.readAll().contains("playing") && !songs.isActive()) {
            std::printf("playing\n"); // for the test: the sound begins now
            std::fflush(stdout);
            announce();
            songs.start(static_cast<int>(every * 1000));
        }
    });
    QObject::connect(&audio, &QProcess::finished, &app, [&] {
        songs.stop();
        bus.unregisterService("org.mpris.MediaPlayer2." + name);
        QTimer::singleShot(100, &app, &QCoreApplication::quit);
    });
    audio.start();
    if (!audio.waitForStarted(5000))
        return 1;
    return app.exec();
}

#include "flood_mpris_player.moc"
