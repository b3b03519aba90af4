#include "tests/support/real_players.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>

namespace tarnwick::test {

namespace {

constexpr const char* kMprisScript = "/usr/lib/mpv-mpris/mpris.so";

bool Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

QStringList SoxTone(const ToneSong& song)
{
    // No fade: where two songs meet the tone changes at once, and no quiet moment draws a
    // cut to itself.
    return {"-n", "-r", "44100", "-c", "2", "-b", "16", QString(), "synth", QString::number(song.seconds), "sine",
            QString::number(song.hz), "vol", "0.3"};
}

} // namespace

QString MakeFlacSong(const QString& folder, const ToneSong& song, int index)
{
    const QString path = QDir(folder).filePath(QStringLiteral("song%1.flac").arg(index));
    QStringList sox = SoxTone(song);
    sox[7] = path;
    if (!Run("sox", sox))
        return {};
    QStringList tags{"--remove-all-tags", "--set-tag=TITLE=" + song.title, "--set-tag=ARTIST=" + song.artist};
    if (!song.album.isEmpty())
        tags << "--set-tag=ALBUM=" + song.album;
    tags << "--set-tag=TRACKNUMBER=" + QString::number(index + 1) << path;
    return Run("metaflac", tags) ? path : QString();
}

QString MakeMp3Song(const QString& folder, const ToneSong& song, int index)
{
    const QString wav = QDir(folder).filePath(QStringLiteral("song%1.wav").arg(index));
    const QString path = QDir(folder).filePath(QStringLiteral("song%1.mp3").arg(index));
    QStringList sox = SoxTone(song);
    sox[7] = wav;
    if (!Run("sox", sox))
        return {};
    const bool ok = Run("lame", {"--quiet", "-b", "128", "--tt", song.title, "--ta", song.artist, "--tl", song.album,
                                 "--id3v2-only", wav, path});
    QFile::remove(wav);
    return ok ? path : QString();
}

RealPlayer::~RealPlayer()
{
    Stop();
}

bool RealPlayer::Installed(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool RealPlayer::StartProgram(const QString& program, const QStringList& arguments,
                              const QProcessEnvironment& environment)
{
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, arguments);
    return process_.waitForStarted(10'000);
}

QString RealPlayer::Output()
{
    output_ += QString::fromUtf8(process_.readAll());
    return output_;
}

bool RealPlayer::WaitForExit(int timeoutMs)
{
    if (process_.state() == QProcess::NotRunning)
        return true;
    const bool ended = process_.waitForFinished(timeoutMs);
    Output();
    return ended;
}

void RealPlayer::Stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
    Output();
}

bool MpvPlayer::Available()
{
    return Installed("mpv") && QFileInfo::exists(kMprisScript);
}

bool MpvPlayer::Start(const QProcessEnvironment& environment, const QStringList& sources, const QStringList& options)
{
    // No user or system configuration: only the MPRIS script, loaded by name.
    QStringList arguments{"--no-config", "--script=" + QString(kMprisScript), "--no-video", "--ao=pulse",
                          "--gapless-audio=yes", "--no-terminal", "--idle=no"};
    arguments << options << "--" << sources;
    return StartProgram("mpv", arguments, environment);
}

} // namespace tarnwick::test
