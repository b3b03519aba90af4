#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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

protected:
    bool StartProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);

    QProcess process_;
    QString output_;
};

// mpv with the mpv-mpris script: plays `sources` (files or addresses) one after the other,
// gapless, then quits. Its player is org.mpris.MediaPlayer2.mpv.
class MpvPlayer : public RealPlayer {
public:
    bool Start(const QProcessEnvironment& environment, const QStringList& sources, const QStringList& options = {});
    static bool Available();
};

} // namespace tarnwick::test
