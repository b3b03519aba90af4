#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test {

// A song the tests make for the players: one steady tone, tagged, so that a file recorded
// from it tells by its tone which song it holds.
struct ToneSong {
    QString title;
    QString artist;
    QString album;
    double seconds = 3;
    double hz = 440;
};

// Writes `song` as a tagged FLAC file (sox, metaflac) into `folder`; empty on failure.
QString MakeFlacSong(const QString& folder, const ToneSong& song, int index);
// The same as MP3 (sox, lame) with an ID3 tag, for a radio stream; empty on failure.
QString MakeMp3Song(const QString& folder, const ToneSong& song, int index);

// A program from Debian's packages that the tests drive: started with the environment of
// the private session bus and sound server, stopped by its process id when it goes.
class RealPlayer {
public:
    RealPlayer() = default;
    virtual ~RealPlayer();
    RealPlayer(const RealPlayer&) = delete;
    RealPlayer& operator=(const RealPlayer&) = delete;

    // Whether `program` is installed; the tests skip a player that is not.
    static bool Installed(const QString& program);

    bool WaitForExit(int timeoutMs);
    void Stop();
    qint64 processId() const { return process_.processId(); }
    // What it printed, for a failure's message.
    QString Output();

    // Under root: makes the test user if missing and opens `paths` to it (search rights on
    // the folders above each, read rights on each file). false when that failed.
    static bool PrepareTestUser(const QStringList& paths);
    // The command that runs `program` as the test user with `environment`'s variables `keys`
    // (HOME and XDG_RUNTIME_DIR of its own); as it is when not root.
    static QStringList AsTestUser(const QString& program, const QStringList& arguments,
                                  const QProcessEnvironment& environment, const QStringList& keys,
                                  const QString& runtimeDir);

protected:
    bool StartProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    // Waits until no playback stream of `binary` plays any more (each one ended or paused):
    // what the player wrote has been heard. false when one still plays after `timeoutMs`.
    static bool WaitUntilPlayedOut(const std::string& binary, int timeoutMs);

    QProcess process_;
    QString output_;
};

// Players that refuse to run as root (VLC) and servers that will not (Icecast) run as this
// user when the tests run as root; it is made when missing, as on a fresh CI machine.
inline constexpr const char* kTestUser = "tarnwicktest";

// mpv with the mpv-mpris script: plays `sources` (files or addresses) one after the other,
// gapless, then quits. Its player is org.mpris.MediaPlayer2.mpv.
class MpvPlayer : public RealPlayer {
public:
    bool Start(const QProcessEnvironment& environment, const QStringList& sources, const QStringList& options = {});
    static bool Available();
};

// VLC with its D-Bus control (cvlc --control dbus): plays `sources` one after the other,
// then quits. It refuses to run as root, so under root it runs as the test user; the session
// bus must then be open to other users (PrivateSessionBus(true)). Its players are
// org.mpris.MediaPlayer2.vlc and org.mpris.MediaPlayer2.vlc.instance<pid>.
class VlcPlayer : public RealPlayer {
public:
    bool Start(const QProcessEnvironment& environment, const QStringList& sources, const QString& workFolder);
    static bool Available();
};

// Audacious without a window (audacious -H) in a fresh profile, with its MPRIS 2 plugin
// switched on by audtool: plays `files` in a playlist of its own, then is told to quit.
class AudaciousPlayer : public RealPlayer {
public:
    bool Start(const QProcessEnvironment& environment, const QStringList& files, const QString& workFolder);
    // Waits until it has played the last file to its end, then quits it.
    bool WaitUntilPlayed(int timeoutMs);
    static bool Available();

private:
    QString Audtool(const QStringList& arguments);
    QProcessEnvironment environment_;
};

// Strawberry under the offscreen platform in a fresh profile (no playlist, settings or
// collection of an earlier run), gapless, straight to the sound server: plays `files` in a
// playlist of its own. Its player is org.mpris.MediaPlayer2.strawberry.
class StrawberryPlayer : public RealPlayer {
public:
    bool Start(const QProcessEnvironment& environment, const QStringList& files, const QString& workFolder);
    // Waits until it has played the last file to its end, then quits it.
    bool WaitUntilPlayed(int timeoutMs);
    static bool Available();

private:
    // dbus-send to the player's object: its reply, or nothing when it failed.
    std::optional<QString> Send(const QStringList& arguments);
    // The player's PlaybackStatus, or empty while it is not on the bus.
    QString Status();
    bool Call(const QString& method);
    QProcessEnvironment environment_;
};

// Chromium (not headless) under its own Xvfb, on a page served from 127.0.0.1 whose <audio>
// plays `files` one after the other and sets navigator.mediaSession.metadata at each song
// (Chromium shows only songs of more than five seconds to the desktop). Its player is
// org.mpris.MediaPlayer2.chromium.instance<pid>; the sound comes from its audio process.
class ChromiumPlayer : public RealPlayer {
public:
    ~ChromiumPlayer() override;
    // With `secondTabAfterMs`, a second window opens that long after the first and plays a
    // tone of its own for eight seconds, announcing nothing (WaitUntilPlayed opens it).
    bool Start(const QProcessEnvironment& environment, const QStringList& files, const std::vector<ToneSong>& songs,
               const QString& workFolder, int secondTabAfterMs = 0);
    // Waits until the page has played the last song to its end, then closes the browser.
    bool WaitUntilPlayed(int timeoutMs);
    static bool Available();

private:
    QProcess display_;
    QProcess server_;
    QProcess secondWindow_;
    QString serverOutput_;
    int secondTabAfterMs_ = 0;
    QProcessEnvironment browser_;
    QStringList secondArguments_;
};

// A local internet radio station: Icecast on 127.0.0.1 and ezstream sending it `mp3Files`
// one after the other, once, each announced with its tags as the stream title
// ("Artist - Title") and the station's name.
class RadioStation {
public:
    static constexpr const char* kStationName = "Tarnwick Test Radio";
    ~RadioStation();
    static bool Available();
    // Starts the server and the stream; true once the stream is on the air.
    bool Start(const QString& workFolder, const QStringList& mp3Files);
    QString url() const { return url_; }
    // Stops sending (the stream ends), then the server.
    void Stop();
    QString Output();

private:
    QProcess server_;
    QProcess source_;
    QString url_;
};

} // namespace tarnwick::test
