#pragma once

#include "settings/settings.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>

namespace tarnwick {

class AudioSession;
class CaptureLibrary;
class CPellhamDlg;
class InstanceLock;
class QuitSignalWatcher;

// The window program's life: start-up (settings, update check, the audio session), the main
// window until it closes, and the shutdown that undoes the start-up in reverse and saves the
// settings. It owns the settings store. SIGINT, SIGTERM and SIGHUP close the window, so the
// sound is put back as on a normal exit; a signal that comes during start-up closes the
// window as soon as it opens.
class CPellhamApp {
public:
    CPellhamApp();
    ~CPellhamApp();
    CPellhamApp(const CPellhamApp&) = delete;
    CPellhamApp& operator=(const CPellhamApp&) = delete;

    // Runs the whole program inside an existing QApplication; returns the exit status.
    int Run();

    // The window while it is open (null otherwise).
    CPellhamDlg* MainWindow() const { return mainWindow; }

    // The exit status when another recorder holds the sound routing.
    static constexpr int kExitAlreadyRunning = 4;

private:
    int RunMainWindow(AudioSession& session, const QString& recordingProblem, QuitSignalWatcher& quitWatcher);
    // Stops a recording when the sound server goes, says so, and says when it is back.
    void FollowServer(AudioSession& session);
    void ShowSoundServerNews(const QString& text);
    // A second start: brings the running window to the front, or says which recorder runs.
    int RunBesideAnotherRecorder(const InstanceLock& instanceLock);
    // Saves the settings; a failure is shown in a box only when `mayAsk`.
    void Shutdown(bool mayAsk);

    Settings settings;
    CPellhamDlg* mainWindow = nullptr;
    QPointer<QMessageBox> serverNewsBox;
};

// The user guide Help opens: next to the program (the build tree), in ../share/doc/tarnwick
// beside its bin folder (an installed tree, wherever it was moved), or at the path the build
// installs it to. Empty when none exists.
QString FindUserGuide(const QString& programDir, const QString& installedPath);

// Shows a device warning in a box on the GUI thread, caption "Tarnwick". Any thread; only
// the GUI thread waits for the box to be closed, other threads return at once.
void ShowWarningBox(const QString& text);

} // namespace tarnwick
