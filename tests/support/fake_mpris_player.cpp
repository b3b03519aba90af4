// A media player for tests: owns org.mpris.MediaPlayer2.<name> on the session bus, plays
// tones through the sound server from a child process (itself, run with --audio-child), and
// announces each song as the child writes the song's first frame, as a player does.
//
//   tarnwick_fake_player --name N [--no-sound] [--trackid-first] [--pause AT:SECONDS]
//       [--seek AT] [--announce-late SECONDS] [--announce-early SECONDS] [--length-updates HZ]
//       [--stop-between] [--second-stream AT:SECONDS] [--position MICROSECONDS]
//       --song "trackid|title|artist+artist|album|lengthSeconds|toneHz|playSeconds[|pcmFile]" ...
//
// Times are seconds of playback; --seek jumps the position ten seconds ahead without a
// change of sound; --announce-late announces every song after the first that much after its
// sound began, as some players do; --announce-early announces each song that much before its
// first frame is written, as others do. --length-updates sends the metadata again HZ times a
// second with nothing but a growing length, as a player of a live stream does.
// --stop-between plays each song in a stream of its own and, between two songs, reports
// Stopped with the next song's metadata and Playing 100 ms later, as VLC does.
// --second-stream plays a 700 Hz tone for SECONDS in a second stream from AT on and
// announces it as a page's title with no artist, as a browser does when a second tab plays.
// --position makes the player report that Position, whatever it plays. A song with a pcmFile
// (raw 16-bit stereo at 44.1 kHz) plays that instead of its tone, all of it. After the last
// song the player quits (its name goes away).
// --play-on: the player says "heard N" at each whole second the server has played of its
// stream; when the server goes away it says "lost S W" (S: seconds of its sound the server had
// played, at least; W: seconds written to that server), opens its stream again on the server
// that comes back and plays on from where it was writing, saying "back at T" (T: seconds of
// CLOCK_MONOTONIC as it plays on, which a loaded reader may see much later): what the old
// server held unplayed is lost with it.

#include "tests/support/fake_mpris_player_audio.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr int kRate = tarnwick::test::FakePlayerStream::kRate;
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");

struct FakeSong {
    QString trackId, title, album;
    QStringList artists;
    double lengthSeconds = 0;
    double hz = 440;
    double playSeconds = 0;
    QString pcmFile;
};

class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(bool CanQuit READ canQuit)
public:
    explicit RootAdaptor(QObject* parent, QString identity) : QDBusAbstractAdaptor(parent), identity_(std::move(identity)) {}
    QString identity() const { return identity_; }
    bool canQuit() const { return false; }

private:
    QString identity_;
};

// Holds what D-Bus clients read, while FakePlayer writes the public fields directly. Writing a
// field sends no signal, so each change also needs FakePlayer::Announce. Position is worked out at
// every read through positionUs_, and is 0 as long as no function is set.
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
    qlonglong position() const { return positionUs_ ? positionUs_() : 0; }

    QVariantMap metadata_;
    QString status_ = QStringLiteral("Stopped");
    std::function<qlonglong()> positionUs_;

signals:
    void Seeked(qlonglong position);
};

// The audio process: plays the songs' tones (or recorded sound) through the sound server, and
// tells the player (on its standard output) as it writes each song's first frame, or pauses
// and resumes.
int RunAudioChild(std::vector<FakeSong> songs, double pauseAt, double pauseFor, bool streamPerSong,
                  double announceEarly, bool playOn)
{
    std::vector<QByteArray> recorded(songs.size());
    for (size_t i = 0; i < songs.size(); ++i) {
        if (songs[i].pcmFile.isEmpty())
            continue;
        QFile file(songs[i].pcmFile);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "fake player: cannot read %s\n", qPrintable(songs[i].pcmFile));
            return 1;
        }
        recorded[i] = file.readAll();
        songs[i].playSeconds = double(recorded[i].size() / 4) / kRate;
    }
    tarnwick::test::FakePlayerStream stream("Tarnwick Fake Player");
    if (!stream.Open())
        return 1;
    constexpr int kChunk = tarnwick::test::FakePlayerStream::kChunkFrames;
    double played = 0;
    // With --play-on: seconds written to the stream on the server of now, and how much of
    // them it has played at least.
    double writtenOnServer = 0, heardOnServer = 0;
    bool pauseDone = pauseFor <= 0;
    for (size_t index = 0; index < songs.size(); ++index) {
        if (streamPerSong && index > 0) {
            // The stream of the song before ends once played; the next one opens afresh.
            stream.Close();
            std::printf("stopped\n");
            std::fflush(stdout);
            if (!stream.Open())
                return 1;
        }
        if (index == 0 || announceEarly <= 0) {
            std::printf("song %zu\n", index);
            std::fflush(stdout);
            if (index == 0 && announceEarly > 0)
                usleep(static_cast<useconds_t>(announceEarly * 1e6));
        }
        const int64_t frames = recorded[index].isEmpty() ? static_cast<int64_t>(songs[index].playSeconds * kRate)
                                                         : recorded[index].size() / 4;
        bool nextAnnounced = false;
        for (int64_t at = 0; at < frames; at += kChunk) {
            if (announceEarly > 0 && !nextAnnounced && index + 1 < songs.size()
                && double(frames - at) / kRate <= announceEarly) {
                nextAnnounced = true;
                std::printf("song %zu\n", index + 1);
                std::fflush(stdout);
            }
            if (!pauseDone && played >= pauseAt) {
                pauseDone = true;
                // A player pauses where its sound stops: what it wrote plays out first.
                stream.Drain();
                std::printf("pause\n");
                std::fflush(stdout);
                usleep(static_cast<useconds_t>(pauseFor * 1e6));
                std::printf("play\n");
                std::fflush(stdout);
            }
            const int64_t take = std::min<int64_t>(kChunk, frames - at);
            const bool written = recorded[index].isEmpty()
                                     ? stream.WriteTone(songs[index].hz, at, take)
                                     : stream.Write(recorded[index].constData() + at * 4, size_t(take) * 4);
            if (!written) {
                if (!playOn)
                    return 1;
                stream.Drop();
                std::printf("lost %.3f %.3f\n", heardOnServer, writtenOnServer);
                std::fflush(stdout);
                // The server comes back on the same socket; the same chunk is written again.
                bool back = false;
                for (int attempt = 0; attempt < 300 && !back; ++attempt) {
                    usleep(100'000);
                    back = stream.Open();
                }
                if (!back)
                    return 1;
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("back at %.3f\n", double(now.tv_sec) + double(now.tv_nsec) / 1e9);
                std::fflush(stdout);
                writtenOnServer = 0;
                heardOnServer = 0;
                at -= kChunk;
                continue;
            }
            played += double(take) / kRate;
            writtenOnServer += double(take) / kRate;
            if (playOn) {
                const double latency = stream.LatencySeconds();
                const int whole = int(heardOnServer);
                if (latency >= 0)
                    heardOnServer = std::max(heardOnServer, writtenOnServer - latency);
                if (int(heardOnServer) > whole) {
                    std::printf("heard %d\n", int(heardOnServer));
                    std::fflush(stdout);
                }
            }
        }
    }
    stream.Close();
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

class FakePlayer : public QObject {
public:
    struct Options {
        bool trackIdFirst = false;
        double seekAt = 0;
        double announceLate = 0;
        double lengthHz = 0;
        bool stopBetween = false;
        double secondStreamAt = 0;
        double secondStreamFor = 0;
        std::optional<qlonglong> positionUs;
    };

    FakePlayer(std::vector<FakeSong> songs, QStringList audioArguments, const Options& options)
        : songs_(std::move(songs)), audioArguments_(std::move(audioArguments)), trackIdFirst_(options.trackIdFirst),
          seekAt_(options.seekAt), announceLate_(options.announceLate), options_(options)
    {
        root_ = new RootAdaptor(this, QStringLiteral("Tarnwick Fake Player"));
        player_ = new PlayerAdaptor(this);
        player_->positionUs_ = [this] {
            if (options_.positionUs)
                return *options_.positionUs;
            return qlonglong(songClock_.isValid() ? songClock_.nsecsElapsed() / 1000 : 0) + seekUs_;
        };
        if (options_.lengthHz > 0) {
            lengthTimer_.setInterval(int(1000 / options_.lengthHz));
            connect(&lengthTimer_, &QTimer::timeout, this, [this] {
                // Nothing but the length changes.
                player_->metadata_["mpris:length"] = qlonglong(songClock_.nsecsElapsed() / 1000 + 1'000'000);
                Announce({{"Metadata", player_->metadata_}});
            });
        }
    }

    bool Start(const QString& name, bool sound)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.registerObject(kPath, this) || !bus.registerService("org.mpris.MediaPlayer2." + name)) {
            std::fprintf(stderr, "fake player: cannot register on the session bus\n");
            return false;
        }
        if (sound) {
            audio_.setProgram(QCoreApplication::applicationFilePath());
            audio_.setArguments(audioArguments_);
            audio_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            tarnwick::test::EndWithThisProcess(audio_);
            connect(&audio_, &QProcess::readyReadStandardOutput, this, [this] {
                while (audio_.canReadLine())
                    OnAudio(QString::fromUtf8(audio_.readLine()).trimmed());
            });
            audio_.start();
            if (options_.secondStreamFor > 0) {
                QTimer::singleShot(int(options_.secondStreamAt * 1000), this, [this] {
                    second_.setProgram(QCoreApplication::applicationFilePath());
                    second_.setArguments({"--audio-child", "--song",
                                          "/page|Web Player|||0|700|" + QString::number(options_.secondStreamFor)});
                    second_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                    tarnwick::test::EndWithThisProcess(second_);
                    second_.start();
                    // The browser's player now shows the new tab: its page, no artist.
                    QVariantMap map;
                    map["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath("/org/tarnwick/page"));
                    map["xesam:title"] = QStringLiteral("Web Player");
                    player_->metadata_ = map;
                    Announce({{"Metadata", map}});
                });
            }
            return audio_.waitForStarted(5000);
        }
        // Without sound the songs follow one another by the clock.
        double at = 0;
        for (size_t i = 0; i < songs_.size(); ++i) {
            QTimer::singleShot(int(at * 1000), this, [this, i] { OnAudio(QStringLiteral("song %1").arg(i)); });
            at += songs_[i].playSeconds;
        }
        QTimer::singleShot(int(at * 1000), this, [this] { OnAudio(QStringLiteral("done")); });
        return true;
    }

private:
    void OnAudio(const QString& line)
    {
        if (line.startsWith(u"song ")) {
            BeginSong(line.mid(5).toInt());
        } else if (line == u"stopped") {
            stoppedBetween_ = true;
        } else if (line == u"pause") {
            SetStatus("Paused");
        } else if (line == u"play") {
            SetStatus("Playing");
        } else if (line.startsWith(u"lost ") || line.startsWith(u"heard ") || line.startsWith(u"back ")) {
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
        } else if (line == u"done") {
            second_.waitForFinished(30'000);
            // The name goes, as when a player quits.
            QDBusConnection::sessionBus().unregisterService(QDBusConnection::sessionBus().baseService());
            QTimer::singleShot(100, qApp, &QCoreApplication::quit);
        }
    }

    // Qt does not send PropertiesChanged for an adaptor's properties, so the signal is built by
    // hand: the interface, the changed values, and an empty list of invalidated names.
    void Announce(const QVariantMap& changed)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
        QDBusConnection::sessionBus().send(signal);
    }

    // Stored before it is announced, so a client that reads the property on the signal gets the
    // new status.
    void SetStatus(const QString& status)
    {
        player_->status_ = status;
        Announce({{"PlaybackStatus", status}});
    }

    // The title is passed apart from the song so that AnnounceSong can pair a new track id with
    // the old title. An empty album or a length of 0 leaves its key out altogether.
    static QVariantMap MetadataOf(const FakeSong& song, const QString& title)
    {
        QVariantMap map;
        map["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(song.trackId));
        map["xesam:title"] = title;
        map["xesam:artist"] = song.artists;
        if (!song.album.isEmpty())
            map["xesam:album"] = song.album;
        if (song.lengthSeconds > 0)
            map["mpris:length"] = qlonglong(song.lengthSeconds * 1e6);
        return map;
    }

    // Expects a valid index, which BeginSong has checked. In the track-id-first case the first
    // signal already carries the new artists, album and length, and just the title lags by 120 ms.
    // The first song has no older title to show, so it is announced in one go.
    void AnnounceSong(int index)
    {
        const FakeSong& song = songs_[size_t(index)];
        const QString oldTitle = player_->metadata_.value("xesam:title").toString();
        if (trackIdFirst_ && index > 0) {
            // The new track id first, the title a moment later.
            player_->metadata_ = MetadataOf(song, oldTitle);
            Announce({{"Metadata", player_->metadata_}});
            QTimer::singleShot(120, this, [this, index] {
                player_->metadata_ = MetadataOf(songs_[size_t(index)], songs_[size_t(index)].title);
                Announce({{"Metadata", player_->metadata_}});
            });
        } else {
            player_->metadata_ = MetadataOf(song, song.title);
            Announce({{"Metadata", player_->metadata_}});
        }
    }

    void BeginSong(int index)
    {
        if (index < 0 || index >= static_cast<int>(songs_.size()))
            return;
        // Tests may time what follows from here.
        std::printf("song %d\n", index);
        std::fflush(stdout);
        songClock_.start();
        seekUs_ = 0;
        if (index == 0 && options_.lengthHz > 0)
            lengthTimer_.start();
        if (index > 0 && stoppedBetween_) {
            // VLC: Stopped with the next song's metadata, Playing a moment later.
            stoppedBetween_ = false;
            player_->metadata_ = MetadataOf(songs_[size_t(index)], songs_[size_t(index)].title);
            player_->status_ = QStringLiteral("Stopped");
            Announce({{"Metadata", player_->metadata_}, {"PlaybackStatus", player_->status_}});
            QTimer::singleShot(100, this, [this] { SetStatus("Playing"); });
            return;
        }
        if (index > 0 && announceLate_ > 0)
            QTimer::singleShot(int(announceLate_ * 1000), this, [this, index] { AnnounceSong(index); });
        else
            AnnounceSong(index);
        if (index == 0)
            SetStatus("Playing");
        if (seekAt_ > 0 && index == 0) {
            QTimer::singleShot(int(seekAt_ * 1000), this, [this] {
                seekUs_ += 10'000'000; // ten seconds ahead in the same song
                emit player_->Seeked(player_->position());
            });
        }
    }

    std::vector<FakeSong> songs_;
    QStringList audioArguments_;
    bool trackIdFirst_;
    double seekAt_;
    double announceLate_;
    Options options_;
    QTimer lengthTimer_;
    QProcess second_;
    bool stoppedBetween_ = false;
    RootAdaptor* root_;
    PlayerAdaptor* player_;
    QProcess audio_;
    QElapsedTimer songClock_;
    qint64 seekUs_ = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString name = QStringLiteral("tarnwickfake");
    std::vector<FakeSong> songs;
    bool sound = true, audioChild = false;
    double pauseAt = 0, pauseFor = 0, announceEarly = 0;
    FakePlayer::Options options;
    QStringList audioArguments{"--audio-child"};
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == "--audio-child") {
            audioChild = true;
        } else if (a == "--name") {
            name = value;
            ++i;
        } else if (a == "--no-sound") {
            sound = false;
        } else if (a == "--trackid-first") {
            options.trackIdFirst = true;
        } else if (a == "--play-on") {
            audioArguments << a;
        } else if (a == "--stop-between") {
            options.stopBetween = true;
            audioArguments << a;
        } else if (a == "--length-updates") {
            options.lengthHz = value.toDouble();
            ++i;
        } else if (a == "--second-stream") {
            options.secondStreamAt = value.section(':', 0, 0).toDouble();
            options.secondStreamFor = value.section(':', 1, 1).toDouble();
            ++i;
        } else if (a == "--position") {
            options.positionUs = value.toLongLong();
            ++i;
        } else if (a == "--pause") {
            pauseAt = value.section(':', 0, 0).toDouble();
            pauseFor = value.section(':', 1, 1).toDouble();
            audioArguments << a << value;
            ++i;
        } else if (a == "--seek") {
            options.seekAt = value.toDouble();
            ++i;
        } else if (a == "--announce-late") {
            options.announceLate = value.toDouble();
            ++i;
        } else if (a == "--announce-early") {
            announceEarly = value.toDouble();
            audioArguments << a << value;
            ++i;
        } else if (a == "--song") {
            const QStringList f = value.split('|');
            if (f.size() != 7 && f.size() != 8) {
                std::fprintf(stderr, "fake player: bad --song\n");
                return 2;
            }
            songs.push_back({f[0], f[1], f[3], f[2].split('+', Qt::SkipEmptyParts), f[4].toDouble(), f[5].toDouble(),
                             f[6].toDouble(), f.size() == 8 ? f[7] : QString()});
            audioArguments << a << value;
            ++i;
        } else {
            std::fprintf(stderr, "fake player: unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    if (songs.empty())
        return 2;
    if (audioChild)
        return RunAudioChild(songs, pauseAt, pauseFor, audioArguments.contains("--stop-between"), announceEarly,
                             audioArguments.contains("--play-on"));
    FakePlayer player(songs, audioArguments, options);
    if (!player.Start(name, sound))
        return 1;
    return app.exec();
}

#include "fake_mpris_player.moc"
