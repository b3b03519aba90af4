#pragma once

#include <QString>

namespace tarnwick {

class CPellhamDlg;

// The window program's life: start-up (settings, update check, the audio session), the main
// window until it closes, and the shutdown that undoes the start-up in reverse and saves the
// settings. SIGINT and SIGTERM close the window, so the sound is put back as on a normal exit.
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

private:
    int RunMainWindow(const QString& recordingProblem);
    void Shutdown();

    CPellhamDlg* mainWindow = nullptr;
};

// The user guide Help opens: next to the program (the build tree), in ../share/doc/tarnwick
// beside its bin folder (an installed tree, wherever it was moved), or at the path the build
// installs it to. Empty when none exists.
QString FindUserGuide(const QString& programDir, const QString& installedPath);

// Shows a device warning in a box on the GUI thread, caption "Tarnwick". Any thread; only
// the GUI thread waits for the box to be closed, other threads return at once.
void ShowWarningBox(const QString& text);

// Makes SIGINT and SIGTERM close the main window (through a pipe the GUI thread watches), so
// the sound is put back as on a normal exit. A signal that comes during start-up closes the
// window as soon as it opens. A second signal of the same kind ends the process the default
// way, in case the clean shutdown hangs.
void InstallQuitSignalHandlers();

} // namespace tarnwick
