// tarnwick-record: records what the computer plays into MP3 tracks, without a window.

#include "app/headless_recorder.h"
#include "app/record_options.h"
#include "settings/settings.h"
#include "app/status_line.h"
#include "platform/sound_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <csignal>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using tarnwick::HeadlessRecorder;

int TerminalColumns(int fd)
{
    winsize size{};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// A folder named on the command line must take files before the sound is touched: the
// engine would otherwise fall back to the default folder without a word, and the user would
// look for the tracks in the wrong place.
QString CheckFolder(const QString& folder)
{
    const QString path = QDir(folder).absolutePath();
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return QStringLiteral("The output folder %1 is not a folder.").arg(path);
    if (!info.exists() && !QDir().mkpath(path))
        return QStringLiteral("The output folder %1 could not be created.").arg(path);
    QTemporaryFile probe(path + QStringLiteral("/.tarnwick-probe-XXXXXX"));
    if (!probe.open())
        return QStringLiteral("The output folder %1 is not writable: %2.").arg(path, probe.errorString());
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-record"));
    // The layers' own warnings repeat, in their terms, what the recorder tells the user in
    // one sentence; QT_LOGGING_RULES="tarnwick.*=true" brings them back for a diagnosis.
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.*.warning=false"));
    const QString program = QFileInfo(QCoreApplication::arguments().value(0, QStringLiteral("tarnwick-record"))).fileName();

    const auto parsed = tarnwick::RecordOptions::Parse(QCoreApplication::arguments().mid(1));
    switch (parsed.outcome) {
    case tarnwick::RecordOptions::Outcome::Help:
        std::fputs(qPrintable(tarnwick::RecordOptions::HelpText(program)), stdout);
        return HeadlessRecorder::kExitDone;
    case tarnwick::RecordOptions::Outcome::Version:
        std::fputs(qPrintable(tarnwick::RecordOptions::VersionText()), stdout);
        return HeadlessRecorder::kExitDone;
    case tarnwick::RecordOptions::Outcome::Error:
        std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(program), qPrintable(parsed.errorText),
                     qPrintable(tarnwick::RecordOptions::HelpHint(program)));
        return HeadlessRecorder::kExitBadOptions;
    case tarnwick::RecordOptions::Outcome::ListApps: {
        tarnwick::Settings saved;
        saved.LoadSettings();
        auto platform = tarnwick::SoundPlatform::CreatePulse();
        if (!platform->Connected()) {
            std::fprintf(stderr, "%s: no sound server (PulseAudio or PipeWire) answers.\n", qPrintable(program));
            return HeadlessRecorder::kExitNoSound;
        }
        const auto apps = tarnwick::MergeApplications(platform->PlayingApplications(), saved.RecordApps.get());
        std::fputs(qPrintable(tarnwick::RecordOptions::AppsListText(apps)), stdout);
        return HeadlessRecorder::kExitDone;
    }
    case tarnwick::RecordOptions::Outcome::Run:
        break;
    }
    if (parsed.options.folder) {
        if (const QString problem = CheckFolder(*parsed.options.folder); !problem.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(problem));
            return HeadlessRecorder::kExitBadOptions;
        }
    }

    // The saved settings are the defaults; the command line overrides them for this run and
    // nothing is saved at the end.
    tarnwick::Settings settings;
    settings.LoadSettings();
    parsed.options.ApplyToSettings(settings);

    // Output into a pipe whose reader has gone (`tarnwick-record | head`) must not end the
    // process before it gives the sound back; the lost output is no loss.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor may a file-size limit: the write then fails and the recording ends as on a full
    // disk, with the sound given back.
    std::signal(SIGXFSZ, SIG_IGN);

    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    tarnwick::StatusLine status(stdout, terminal, terminal ? TerminalColumns(STDOUT_FILENO) : 0,
                                /*plainEverySeconds=*/60, stderr);
    HeadlessRecorder recorder(settings, parsed.options, status);
    return recorder.Run(tarnwick::SoundPlatform::CreatePulse());
}
