#include "tests/support/real_players.h"

#include "tests/support/sound_server.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QUrl>

#include <QFile>
#include <QThread>

#include <optional>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::test {

namespace {

constexpr const char* kMprisScript = "/usr/lib/mpv-mpris/mpris.so";
// A player's last buffer of sound, on a loaded machine.
constexpr int kPlayOutMs = 10'000;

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

// A TCP port on 127.0.0.1 that nothing listens on now.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

bool IsRoot()
{
    return ::geteuid() == 0;
}

// Adds `bits` to the mode of `path`.
void AddMode(const QString& path, mode_t bits)
{
    struct stat info{};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &info) == 0)
        ::chmod(name.constData(), (info.st_mode & 07777) | bits);
}

// A folder of the test user's own, for its runtime files.
QString OwnFolder(const QString& path)
{
    QDir().mkpath(path);
    if (IsRoot()) {
        Run("chown", {kTestUser, path});
        ::chmod(QFile::encodeName(path).constData(), 0700);
    }
    return path;
}

} // namespace

bool RealPlayer::PrepareTestUser(const QStringList& paths)
{
    if (!IsRoot())
        return true;
    if (!Run("id", {"-u", kTestUser})
        && !Run("useradd", {"--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
                            kTestUser}))
        return false;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        // A socket is connected to with write rights.
        AddMode(path, info.isDir() ? S_IXOTH | S_IROTH : info.isFile() ? S_IROTH : S_IROTH | S_IWOTH);
        for (QDir dir = info.isDir() ? QDir(path) : info.dir(); !dir.isRoot(); dir.cdUp())
            AddMode(dir.absolutePath(), S_IXOTH);
    }
    return true;
}

QStringList RealPlayer::AsTestUser(const QString& program, const QStringList& arguments,
                                   const QProcessEnvironment& environment, const QStringList& keys,
                                   const QString& runtimeDir)
{
    if (!IsRoot())
        return QStringList{program} + arguments;
    QStringList command{"runuser", "-u", kTestUser, "--", "env", "-i", "PATH=/usr/bin:/bin",
                        "HOME=" + runtimeDir, "XDG_RUNTIME_DIR=" + runtimeDir};
    for (const QString& key : keys)
        if (environment.contains(key))
            command << key + "=" + environment.value(key);
    return command << program << arguments;
}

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

bool RealPlayer::WaitUntilPlayedOut(const std::string& binary, int timeoutMs)
{
    const std::string marker = "application.process.binary = \"" + binary + "\"";
    return WaitUntil([&] {
        for (const SinkInputText& input : SinkInputs())
            if (input.text.find(marker) != std::string::npos && input.text.find("Corked: no") != std::string::npos)
                return false;
        return true;
    }, timeoutMs, 50);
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

bool VlcPlayer::Available()
{
    return Installed("cvlc") && (!IsRoot() || Installed("runuser"));
}

bool VlcPlayer::Start(const QProcessEnvironment& environment, const QStringList& sources, const QString& workFolder)
{
    // The sound server's socket and the songs must be reachable for the test user.
    QStringList paths;
    for (const QString& source : sources)
        if (!source.contains(QLatin1String("://")))
            paths << source;
    const QString socket = environment.value("PULSE_SERVER").section(':', 1);
    paths << socket;
    const QString runtime = QDir(workFolder).filePath("vlc-home");
    QDir().mkpath(runtime);
    if (!PrepareTestUser(paths << runtime))
        return false;
    OwnFolder(runtime);
    const QStringList arguments{"--intf", "dummy", "--control", "dbus", "--no-video", "--aout", "pulse",
                                "--play-and-exit", "--no-loop", "--no-random"};
    const QStringList command = AsTestUser("cvlc", arguments + sources, environment,
                                           {"DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER"}, runtime);
    return StartProgram(command.first(), command.mid(1), environment);
}

bool AudaciousPlayer::Available()
{
    return Installed("audacious") && Installed("audtool");
}

QString AudaciousPlayer::Audtool(const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(environment_);
    tool.start("audtool", arguments);
    if (!tool.waitForFinished(10'000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

bool AudaciousPlayer::Start(const QProcessEnvironment& environment, const QStringList& files, const QString& workFolder)
{
    // A fresh profile: no playlist or settings of an earlier run.
    environment_ = environment;
    const QString home = QDir(workFolder).filePath("audacious-home");
    QDir().mkpath(home);
    environment_.insert("HOME", home);
    environment_.insert("XDG_CONFIG_HOME", home + "/config");
    environment_.insert("XDG_DATA_HOME", home + "/data");
    environment_.insert("XDG_CACHE_HOME", home + "/cache");
    if (!StartProgram("audacious", {"-H"}, environment_))
        return false;
    // audtool answers once Audacious is on the bus.
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = !Audtool({"version"}).isEmpty();
        if (!ready)
            QThread::msleep(100);
    }
    if (!ready)
        return false;
    Audtool({"plugin-enable", "mpris2", "on"});
    Audtool({"playlist-clear"});
    for (const QString& file : files)
        Audtool({"playlist-addurl", QUrl::fromLocalFile(file).toString()});
    Audtool({"playlist-jump", "1"});
    Audtool({"playback-play"});
    return true;
}

bool AudaciousPlayer::WaitUntilPlayed(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    bool played = false;
    bool playing = false;
    while (clock.elapsed() < timeoutMs && !played) {
        QThread::msleep(100);
        // At the end of the playlist Audacious stops.
        const QString status = Audtool({"playback-status"});
        played = playing && status == u"stopped";
        playing = playing || status == u"playing";
    }
    // It reports stopped once the last file is read; its sound is still playing out.
    WaitUntilPlayedOut("audacious", kPlayOutMs);
    Audtool({"shutdown"});
    WaitForExit(5000);
    return played;
}

bool StrawberryPlayer::Available()
{
    return Installed("strawberry") && Installed("dbus-send");
}

namespace {
constexpr const char* kStrawberryBus = "org.mpris.MediaPlayer2.strawberry";
} // namespace

std::optional<QString> StrawberryPlayer::Send(const QStringList& arguments)
{
    QProcess send;
    send.setProcessEnvironment(environment_);
    send.start("dbus-send", QStringList{"--session", "--print-reply", QStringLiteral("--dest=%1").arg(kStrawberryBus),
                                        "/org/mpris/MediaPlayer2"} + arguments);
    if (!send.waitForFinished(10'000) || send.exitStatus() != QProcess::NormalExit || send.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(send.readAllStandardOutput());
}

bool StrawberryPlayer::Call(const QString& method)
{
    return Send({method}).has_value();
}

QString StrawberryPlayer::Status()
{
    const std::optional<QString> reply = Send({"org.freedesktop.DBus.Properties.Get",
                                               "string:org.mpris.MediaPlayer2.Player", "string:PlaybackStatus"});
    for (const char* status : {"Playing", "Paused", "Stopped"})
        if (reply && reply->contains(QStringLiteral("\"%1\"").arg(status)))
            return status;
    return {};
}

bool StrawberryPlayer::Start(const QProcessEnvironment& environment, const QStringList& files, const QString& workFolder)
{
    // A fresh profile whose settings ask for what a gapless playlist wants: no fades, no
    // crossfade, the sound server's own sink.
    environment_ = environment;
    const QString home = QDir(workFolder).filePath("strawberry-home");
    QDir().mkpath(home + "/config/strawberry");
    environment_.insert("HOME", home);
    environment_.insert("XDG_CONFIG_HOME", home + "/config");
    environment_.insert("XDG_DATA_HOME", home + "/data");
    environment_.insert("XDG_CACHE_HOME", home + "/cache");
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
    // Its single-instance socket lies in the temporary folder: a Strawberry of another test
    // run would take the playlist and this one quit.
    QDir().mkpath(home + "/tmp");
    environment_.insert("TMPDIR", home + "/tmp");
    QFile settings(home + "/config/strawberry/strawberry.conf");
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write("[Backend]\nengine=gstreamer\noutput=pulsesink\ngapless=true\nFadeoutEnabled=false\n"
                   "FadeoutPauseEnabled=false\nCrossfadeEnabled=false\nAutoCrossfadeEnabled=false\n"
                   "[MainWindow]\nsearch_for_cover_auto=false\n");
    settings.close();
    if (!StartProgram("strawberry", QStringList{"--load"} + files, environment_))
        return false;
    // It is on the bus once its window is up; the playlist is read a moment later, and Play
    // before that does nothing: asked again until it plays.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30'000 && process_.state() == QProcess::Running) {
        const QString status = Status();
        if (status == u"Playing")
            return true;
        if (!status.isEmpty())
            Call("org.mpris.MediaPlayer2.Player.Play");
        QThread::msleep(200);
    }
    return false;
}

bool StrawberryPlayer::WaitUntilPlayed(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    bool played = false;
    while (clock.elapsed() < timeoutMs && !played) {
        QThread::msleep(100);
        // At the end of the playlist it stops.
        played = Status() == u"Stopped";
    }
    Call("org.mpris.MediaPlayer2.Quit");
    WaitForExit(10'000);
    return played;
}

bool ChromiumPlayer::Available()
{
    return Installed("chromium") && Installed("Xvfb") && Installed("python3");
}

ChromiumPlayer::~ChromiumPlayer()
{
    Stop();
    for (QProcess* process : {&server_, &display_}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
}

bool ChromiumPlayer::Start(const QProcessEnvironment& environment, const QStringList& files,
                           const std::vector<ToneSong>& songs, const QString& workFolder, int secondTabAfterMs)
{
    const QString web = QDir(workFolder).filePath("web");
    QDir().mkpath(web);
    QString list;
    for (int i = 0; i < files.size() && i < int(songs.size()); ++i) {
        const QString name = QFileInfo(files[i]).fileName();
        QFile::copy(files[i], QDir(web).filePath(name));
        list += QStringLiteral("{src: \"%1\", title: \"%2\", artist: \"%3\", album: \"%4\"},")
                    .arg(name, songs[size_t(i)].title, songs[size_t(i)].artist, songs[size_t(i)].album);
    }
    QFile page(QDir(web).filePath("index.html"));
    if (!page.open(QIODevice::WriteOnly))
        return false;
    // At the end the page asks for /done, which the server's log shows.
    page.write(QStringLiteral(
        "<!doctype html><html><head><title>Web Player</title></head><body><audio id=\"a\"></audio><script>\n"
        "const songs = [%1];\nlet i = 0;\nconst a = document.getElementById(\"a\");\n"
        "function play() {\n  const s = songs[i];\n  a.src = s.src;\n"
        "  navigator.mediaSession.metadata = new MediaMetadata({title: s.title, artist: s.artist, album: s.album});\n"
        "  a.play();\n}\n"
        "a.addEventListener(\"ended\", () => { if (++i < songs.length) play(); else fetch(\"done\"); });\n"
        "play();\n</script></body></html>\n").arg(list).toUtf8());
    page.close();
    if (secondTabAfterMs > 0) {
        if (MakeFlacSong(web, {"Other", "", "", 8, 700}, 99).isEmpty())
            return false;
        QFile other(QDir(web).filePath("other.html"));
        if (!other.open(QIODevice::WriteOnly))
            return false;
        other.write("<!doctype html><html><head><title>Other Page</title></head><body><audio id=\"b\" "
                    "src=\"song99.flac\"></audio><script>document.getElementById(\"b\").play();</script></body></html>\n");
    }

    const int port = FreePort();
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.start("python3", {"-m", "http.server", QString::number(port), "--bind", "127.0.0.1", "--directory", web});
    if (!server_.waitForStarted(5000))
        return false;
    // Xvfb picks a free display and tells its number.
    display_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    if (!display_.waitForStarted(5000))
        return false;
    QString number;
    while (!number.contains(u'\n') && display_.waitForReadyRead(10'000))
        number += QString::fromUtf8(display_.readAllStandardOutput());
    number = number.trimmed();
    if (number.isEmpty())
        return false;
    // The server answers once it listens.
    for (int i = 0; i < 100; ++i) {
        QProcess probe;
        probe.start("python3", {"-c", QStringLiteral("import urllib.request; urllib.request.urlopen('http://127.0.0.1:%1/')")
                                          .arg(port)});
        if (probe.waitForFinished(5000) && probe.exitCode() == 0)
            break;
        QThread::msleep(100);
    }
    QProcessEnvironment browser = environment;
    browser.insert("DISPLAY", ":" + number);
    browser.insert("HOME", QDir(workFolder).filePath("chromium-home"));
    QStringList arguments{"--autoplay-policy=no-user-gesture-required", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync", "--no-first-run", "--no-default-browser-check",
                          "--password-store=basic", "--user-data-dir=" + QDir(workFolder).filePath("chromium-profile")};
    if (IsRoot())
        arguments << "--no-sandbox"; // Chromium's sandbox cannot run as root
    // A second start with the same profile only opens a window in the running browser.
    secondTabAfterMs_ = secondTabAfterMs;
    browser_ = browser;
    secondArguments_ = arguments;
    secondArguments_ << "--new-window" << QStringLiteral("http://127.0.0.1:%1/other.html").arg(port);
    arguments << QStringLiteral("http://127.0.0.1:%1/index.html").arg(port);
    return StartProgram("chromium", arguments, browser);
}

bool ChromiumPlayer::WaitUntilPlayed(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    if (secondTabAfterMs_ > 0) {
        QThread::msleep(secondTabAfterMs_);
        secondWindow_.setProcessEnvironment(browser_);
        secondWindow_.setProcessChannelMode(QProcess::MergedChannels);
        secondWindow_.start("chromium", secondArguments_);
        secondWindow_.waitForFinished(10'000);
    }
    while (clock.elapsed() < timeoutMs && !serverOutput_.contains(QLatin1String("GET /done"))) {
        server_.waitForReadyRead(200);
        serverOutput_ += QString::fromUtf8(server_.readAll());
    }
    const bool played = serverOutput_.contains(QLatin1String("GET /done"));
    // The last song's sound is still playing out.
    // (Its stream plays on with silence, so the end of its sound cannot be seen on the server.)
    QThread::msleep(1000);
    Stop();
    return played;
}

bool RadioStation::Available()
{
    return RealPlayer::Installed("icecast2") && RealPlayer::Installed("ezstream")
           && (!IsRoot() || RealPlayer::Installed("runuser"));
}

RadioStation::~RadioStation()
{
    Stop();
}

bool RadioStation::Start(const QString& workFolder, const QStringList& mp3Files)
{
    const int port = FreePort();
    if (port == 0)
        return false;
    const QString folder = QDir(workFolder).filePath("radio");
    QDir().mkpath(folder);
    const QString logs = QDir(folder).filePath("log");
    QDir().mkpath(logs);
    if (!RealPlayer::PrepareTestUser({folder}))
        return false;
    ::chmod(QFile::encodeName(logs).constData(), 0777);
    // No burst of old sound to a new listener: it hears the stream as it is sent.
    QFile server(QDir(folder).filePath("icecast.xml"));
    if (!server.open(QIODevice::WriteOnly))
        return false;
    server.write(QStringLiteral(
        "<icecast><limits><clients>10</clients><sources>2</sources><burst-size>0</burst-size></limits>"
        "<authentication><source-password>tarnwick-source</source-password><admin-user>admin</admin-user>"
        "<admin-password>tarnwick-admin</admin-password></authentication><hostname>127.0.0.1</hostname>"
        "<listen-socket><port>%1</port><bind-address>127.0.0.1</bind-address></listen-socket>"
        "<fileserve>0</fileserve><paths><logdir>%2</logdir></paths>"
        "<logging><errorlog>-</errorlog><accesslog>access.log</accesslog><loglevel>2</loglevel></logging>"
        "<security><chroot>0</chroot></security></icecast>\n").arg(port).arg(logs).toUtf8());
    server.close();
    AddMode(server.fileName(), S_IROTH);
    QFile playlist(QDir(folder).filePath("playlist.txt"));
    if (!playlist.open(QIODevice::WriteOnly))
        return false;
    for (const QString& file : mp3Files)
        playlist.write(QFile::encodeName(file) + "\n");
    playlist.close();
    QFile source(QDir(folder).filePath("ezstream.xml"));
    if (!source.open(QIODevice::WriteOnly))
        return false;
    source.write(QStringLiteral(
        "<ezstream><servers><server><hostname>127.0.0.1</hostname><port>%1</port><password>tarnwick-source</password>"
        "<tls>None</tls></server></servers><streams><stream><mountpoint>/radio.mp3</mountpoint><format>MP3</format>"
        "<stream_name>%2</stream_name></stream></streams><intakes><intake><filename>%3</filename>"
        "<stream_once>Yes</stream_once></intake></intakes></ezstream>\n")
                     .arg(port).arg(kStationName, playlist.fileName()).toUtf8());
    source.close();
    ::chmod(QFile::encodeName(source.fileName()).constData(), 0600); // ezstream insists: it holds a password

    const QStringList command = RealPlayer::AsTestUser("icecast2", {"-c", server.fileName()},
                                                       QProcessEnvironment::systemEnvironment(), {}, logs);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.start(command.first(), command.mid(1));
    if (!server_.waitForStarted(5000))
        return false;
    url_ = QStringLiteral("http://127.0.0.1:%1/radio.mp3").arg(port);
    // The source may connect once the server listens; it says so when on the air.
    source_.setProcessChannelMode(QProcess::MergedChannels);
    for (int attempt = 0; attempt < 50; ++attempt) {
        source_.start("ezstream", {"-v", "-c", source.fileName()});
        if (!source_.waitForStarted(5000))
            return false;
        QString said;
        while (source_.waitForReadyRead(2000)) {
            said += QString::fromUtf8(source_.readAll());
            if (said.contains(QLatin1String("streaming:")))
                return true;
        }
        source_.waitForFinished(1000);
        if (source_.state() != QProcess::NotRunning) {
            source_.kill();
            source_.waitForFinished(1000);
        }
        QThread::msleep(100);
    }
    return false;
}

QString RadioStation::Output()
{
    return QString::fromUtf8(server_.readAll() + source_.readAll());
}

void RadioStation::Stop()
{
    for (QProcess* process : {&source_, &server_}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
}

} // namespace tarnwick::test
