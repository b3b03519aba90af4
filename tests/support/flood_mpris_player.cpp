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

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QVariantMap>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 44100;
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
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    // A short buffer: what is written is heard at once, as the songs are announced.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(50'000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Tarnwick Flood Player", PA_STREAM_PLAYBACK, nullptr, "music", &spec,
                                      nullptr, &attr, &error);
    if (!stream) {
        std::fprintf(stderr, "flood player: no sound: %s\n", pa_strerror(error));
        return 1;
    }
    std::printf("playing\n");
    std::fflush(stdout);
    constexpr int kChunk = kRate / 100;
    std::vector<int16_t> pcm(kChunk * 2);
    const auto frames = static_cast<int64_t>(seconds * kRate);
    for (int64_t at = 0; at < frames; at += kChunk) {
        for (int f = 0; f < kChunk; ++f) {
            const auto v = static_cast<int16_t>(std::lround(0.3 * 32767 * std::sin(2 * M_PI * hz * double(at + f) / kRate)));
            pcm[size_t(2 * f)] = v;
            pcm[size_t(2 * f + 1)] = v;
        }
        if (pa_simple_write(stream, pcm.data(), pcm.size() * 2, &error) < 0)
            return 1;
    }
    pa_simple_drain(stream, nullptr);
    pa_simple_free(stream);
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
