#include "app/pellham_app.h"

#include "app/audio_session.h"
#include "app/instance_lock.h"
#include "app/quit_signal_watcher.h"
#include "app/window_raise_server.h"
#include "engine/recording_controller.h"
#include "routing/show_warning.h"
#include "songs/player_songs.h"
#include "ui/pellham_dlg.h"
#include "ui/skin.h"
#include "ui/translations.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <exception>
#include <memory>

#include "update/update_check.h"

#ifndef TARNWICK_INSTALLED_GUIDE
#define TARNWICK_INSTALLED_GUIDE ""
#endif

Q_LOGGING_CATEGORY(lcApp, "tarnwick.app")

namespace tarnwick {

namespace {

const QString kAppName = QStringLiteral("Tarnwick");
constexpr const char* kProgramName = "tarnwick"; // as the instance lock names its holder
constexpr const char* kRaiseSocketName = "/window";
constexpr int kRaiseTimeoutMs = 5000;
constexpr const char* kGuideName = "user-guide.html";

// Turns a quit signal into a clean close of the window: any box or dialog it has open is
// closed first, then the window itself, whose closing stops a running recording.
void CloseEverything(QWidget* mainWindow)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog != mainWindow && dialog->isVisible())
            dialog->reject();
    }
    if (auto* main = qobject_cast<QDialog*>(mainWindow))
        main->reject();
}


} // namespace

QString FindUserGuide(const QString& programDir, const QString& installedPath)
{
    const QDir dir(programDir);
    const QString candidates[] = {
        dir.filePath(QString::fromLatin1(kGuideName)),
        dir.filePath(QStringLiteral("../share/doc/tarnwick/") + QString::fromLatin1(kGuideName)),
        installedPath,
    };
    for (const QString& candidate : candidates) {
        if (!candidate.isEmpty() && QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return {};
}

// Device warnings may come from the wave threads. They are shown on the GUI thread; a
// thread other than the GUI thread does not wait for the box, because the GUI thread may
// itself be waiting for that thread to end (the pass-through stops at exit), and waiting
// for each other would hang the program.
void ShowWarningBox(const QString& text)
{
    qCWarning(lcApp).noquote() << text;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    auto show = [text] {
        QMessageBox box(QMessageBox::Warning, kAppName, text, QMessageBox::Ok, QApplication::activeWindow());
        box.setObjectName(QStringLiteral("deviceWarningBox"));
        box.exec();
    };
    if (QThread::currentThread() == app->thread())
        show();
    else
        QMetaObject::invokeMethod(app, show, Qt::QueuedConnection);
}

CPellhamApp::CPellhamApp() = default;

CPellhamApp::~CPellhamApp() = default;

int CPellhamApp::Run()
{
    // Before anything that must be undone: a signal from here on closes the window cleanly.
    QuitSignalWatcher quitWatcher(QuitSignalWatcher::Repeat::EndProcess);
    // A file-size limit must make a write fail (the recording then ends as on a full disk),
    // not kill the program with the user's sound still routed.
    std::signal(SIGXFSZ, SIG_IGN);

    // One recorder at a time: a second start leaves the sound alone.
    InstanceLock instanceLock;
    WindowRaiseServer raiseServer;
    switch (instanceLock.Acquire(kProgramName)) {
    case InstanceLock::Result::Acquired:
        if (!raiseServer.Listen(InstanceLock::Directory() + QLatin1String(kRaiseSocketName)))
            qCWarning(lcApp) << "a second start will not be able to bring this window to the front";
        break;
    case InstanceLock::Result::Busy:
        return RunBesideAnotherRecorder(instanceLock);
    case InstanceLock::Result::Unavailable:
        qCWarning(lcApp).noquote() << "Cannot make sure that no other recorder runs:" << instanceLock.problem();
        break;
    }

    // The desktop's language, before the first text is shown.
    InstallTranslations(*qApp);
    settings.LoadSettings();
    // Every window and message box, the early ones included, carries the program's icon.
    QApplication::setWindowIcon(AppIcon());
    for (const QString& warning : settings.RangeWarnings())
        qCWarning(lcApp).noquote() << warning;

    QString recordingProblem;
    AudioSession session(SoundPlatform::CreatePulse(), ShowWarningBox);
    session.capture().SetKeptSeconds([this] { return RecordingController::KeptSeconds(settings); });
    AudioSession::Options sessionOptions;
    sessionOptions.soleInstance = instanceLock.held();
    sessionOptions.captureRate = [this] { return uint32_t(RecordingController::WrittenSampleRate(settings)); };
    sessionOptions.recordApps = settings.RecordApps.get();
    const AudioSession::StartResult started = session.Start(sessionOptions);
    if (started == AudioSession::StartResult::NoVirtualInput) {
        // The session has already put the playback device back; nothing else was started
        // that needs undoing, and the settings were not changed.
        const QString text = session.ProblemText(started);
        qCCritical(lcApp).noquote() << text;
        QMessageBox::critical(nullptr, kAppName, text);
        return 1;
    }
    recordingProblem = session.ProblemText(started);
    if (!recordingProblem.isEmpty())
        qCWarning(lcApp).noquote() << recordingProblem;

    FollowServer(session);
    QObject::connect(&raiseServer, &WindowRaiseServer::raiseRequested, [this] {
        qCInfo(lcApp) << "another start asked for the window: bringing it to the front";
        if (mainWindow) {
            mainWindow->showNormal();
            mainWindow->raise();
            mainWindow->activateWindow();
        }
    });

    int status = 0;
    try {
        status = RunMainWindow(session, recordingProblem, quitWatcher);
    } catch (const std::exception& error) {
        qCCritical(lcApp) << "The main window failed:" << error.what();
        status = 1;
    }

    // Shutdown, the start-up in reverse: the sound first, the settings last.
    session.Stop();
    if (session.restoreResult()) {
        if (const QString text = AudioSession::RestoreText(*session.restoreResult()); !text.isEmpty())
            qCWarning(lcApp).noquote() << text;
    }
    // After a quit signal nobody may be there to close a box; the process must end.
    Shutdown(/*mayAsk=*/!quitWatcher.Pending());
    return status;
}

int CPellhamApp::RunBesideAnotherRecorder(const InstanceLock& instanceLock)
{
    if (instanceLock.holderProgram() == QLatin1String(kProgramName)
        && WindowRaiseServer::AskToRaise(InstanceLock::Directory() + QLatin1String(kRaiseSocketName), kRaiseTimeoutMs)) {
        qCInfo(lcApp) << "Tarnwick is already running; its window was brought to the front";
        return 0;
    }
    const QString text = tr("Tarnwick is already recording: %1 (process %2) is running. Only one recorder "
                                        "at a time may route the sound; end that one first.")
                             .arg(instanceLock.holderProgram().isEmpty() ? tr("another recorder")
                                                                          : instanceLock.holderProgram())
                             .arg(instanceLock.holderPid());
    qCWarning(lcApp).noquote() << text;
    QMessageBox::information(nullptr, kAppName, text);
    return kExitAlreadyRunning;
}

int CPellhamApp::RunMainWindow(AudioSession& session, const QString& recordingProblem,
                               QuitSignalWatcher& quitWatcher)
{
    CaptureLibrary& capture = session.capture();
    // The program's one network manager: the version check and the covers players name by
    // an http address.
    QNetworkAccessManager network;
    // One file per song: the players on the session bus, for the window's recordings. It
    // outlives the window, whose recording uses it.
    PlayerSongs songs(settings, capture, &network);
    auto window = std::make_unique<CPellhamDlg>(settings, capture);
    window->SetSongs(&songs.feed(), &songs.finisher());
    // The songs the folder holds, read from their tags on a worker while the window opens.
    if (settings.IsSkipKnownSongs.load() != 0 && !settings.SavedFold.isEmpty())
        songs.LoadKnownSongs(settings.SavedFold.get());
    QObject::connect(&songs.tracker(), &SongTracker::currentSongChanged, window.get(),
                     [target = window.get()](const QString& text) { target->ShowSong(text); });
    window->SetPlayerCheck([&songs] {
        const auto players = songs.watcher().players();
        return std::any_of(players.begin(), players.end(), [](const PlayerWatcher::Player& p) { return p.hasSong; });
    });
    window->SetRecordingProblem(recordingProblem);
    CPellhamDlg::RecordSource source;
    source.applications = [&session] { return session.platform().PlayingApplications(); };
    source.playing = [&session] { return session.RecordedAppPlaying(); };
    source.apply = [&session, target = window.get()](const QStringList& apps) {
        const AudioSession::StartResult result = session.SetRecordApps(apps);
        const QString problem = session.ProblemText(result);
        target->SetRecordingProblem(problem);
        return problem;
    };
    window->SetRecordSource(std::move(source));
    window->SetHelpFile(FindUserGuide(QCoreApplication::applicationDirPath(),
                                      QString::fromUtf8(TARNWICK_INSTALLED_GUIDE)));
    mainWindow = window.get();
    // The check belongs to the window: a reply that comes after it has closed is dropped.
    StartUpdateCheck(window.get(), settings.IsCheckUpdate != 0, kUpdateCheckDelay, nullptr, &network);

    QObject::connect(&quitWatcher, &QuitSignalWatcher::quitRequested, window.get(),
                     [target = QPointer<CPellhamDlg>(window.get())](int signalNumber) {
                         qCInfo(lcApp).noquote() << QuitSignalWatcher::SignalName(signalNumber)
                                                 << "received: closing the window";
                         if (target)
                             CloseEverything(target);
                     });
    // A signal that came during start-up closes the window as soon as it opens.
    if (quitWatcher.Pending())
        QMetaObject::invokeMethod(window.get(), [target = window.get()] { CloseEverything(target); },
                                  Qt::QueuedConnection);

    // The window is modeless in the application's own loop, so the tray, the window menu and
    // every dialog take input on any desktop; closing the window ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(window.get(), &QDialog::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    window->show();
    QApplication::exec();
    // Destroying the window ends a running recording, so the capture worker is gone before
    // read mode is left.
    mainWindow = nullptr;
    window.reset();
    return 0;
}

void CPellhamApp::FollowServer(AudioSession& session)
{
    // The X connection breaking ends the process through exit(): the track is closed first.
    session.SetAbruptExitHook([this] {
        if (mainWindow && mainWindow->IsRecording())
            mainWindow->StopRecording();
    });
    QObject::connect(&session, &AudioSession::serverLost, &session, [this, &session] {
        const bool wasRecording = mainWindow && mainWindow->IsRecording();
        if (wasRecording)
            mainWindow->StopRecording();
        const QString problem = session.ProblemText(AudioSession::StartResult::NoCapture);
        if (mainWindow)
            mainWindow->SetRecordingProblem(problem);
        ShowSoundServerNews(wasRecording
                ? tr("The sound server went away, so the recording was stopped. The tracks recorded until then are kept.")
                : tr("The sound server went away. Tarnwick will route the sound again when it comes back."));
    });
    QObject::connect(&session, &AudioSession::userDeviceChosen, &session, [this](const QString& device) {
        const QString text = tr("You chose %1: Tarnwick now plays through it and gives it back at exit.").arg(device);
        qCInfo(lcApp).noquote() << text;
        if (mainWindow)
            mainWindow->ShowNote(tr("Now playing through %1").arg(device));
    });
    QObject::connect(&session, &AudioSession::serverBack, &session, [this](bool routed, const QString& problem) {
        if (mainWindow)
            mainWindow->SetRecordingProblem(problem);
        ShowSoundServerNews(routed
                ? tr("The sound server is back. Tarnwick routes the sound through its virtual device again; you can record again.")
                : tr("The sound server is back, but Tarnwick could not route the sound again. %1").arg(problem));
    });
}

void CPellhamApp::ShowSoundServerNews(const QString& text)
{
    qCWarning(lcApp).noquote() << text;
    // Not modal: the session keeps watching the server while the box is open, and a later
    // news replaces an earlier one.
    if (serverNewsBox)
        serverNewsBox->close();
    auto* box = new QMessageBox(QMessageBox::Warning, kAppName, text, QMessageBox::Ok, mainWindow);
    box->setObjectName(QStringLiteral("soundServerBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    serverNewsBox = box;
    box->show();
}

void CPellhamApp::Shutdown(bool mayAsk)
{
    if (!settings.SaveSettings()) {
        const QString file = Settings::FilePath();
        const QString text = tr("Tarnwick could not save its settings to %1.").arg(file);
        qCWarning(lcApp).noquote() << text;
        if (mayAsk)
            QMessageBox::warning(nullptr, kAppName, text);
    }
}

} // namespace tarnwick
