#pragma once

#include "engine/recorded_apps.h"
#include "engine/recorder_listener.h"
#include "engine/recorder_relay.h"
#include "engine/recording_controller.h"
#include "ui/schedule.h"
#include "ui/schedule_host.h"
#include "ui/spectrum_analyser.h"
#include "ui/window_drag.h"
#include "ui/written_format.h"

#include <QDialog>
#include <QIcon>

#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tarnwick {

class CaptureLibrary;
class CPeakMeterCtrl;
class CxSkinButton;
class Settings;
class TrackNotifier;

// The status and time texts of the main window, kept apart so they can be checked without a
// window. n is the number of one-second ticks since the recording started.
QString ElapsedText(int32_t n);     // "%02d:%02d:%02d"; hours are not wrapped (100:00:00)
QString BlinkStatusText(int32_t n); // "Recording.." on odd ticks, empty on even ones
// The window title, which the taskbar shows: "Tarnwick" while idle, "● 00:12:34 — Tarnwick"
// while recording and "❚❚ 00:12:34 — Tarnwick" while paused.
QString StateTitle(bool recording, bool paused, int32_t n);
// What the window says about a closed track that was deleted (empty for a kept one):
// "Deleted <name>: shorter than 5 s" or, for an empty file, "Deleted <name>: no sound".
QString DeletedTrackText(const QString& path, bool kept, int64_t fileBytes, int32_t notSaveTimeSeconds);

// The command of the window menu's About item. Commands are compared with their low four
// bits cleared, as the system's own window-menu commands carry flags there.
inline constexpr uint32_t kAboutCommand = 16;
// The text of the About item in the window menu.
inline constexpr const char* kAboutMenuText = "&About Tarnwick...";

// The main window (dialog 102): a caption-less skinned window with the recorder's buttons,
// six status labels, the spectrum and the output folder. It owns the recording (through a
// RecordingController), timer 1 (elapsed time), timer 2 (the schedule check) with the
// schedule's times, its drag state, and the tray icon where the desktop has a tray. It reads
// and changes the settings it is given and records from the capture library it is given;
// both must outlive it.
class CPellhamDlg : public QDialog, public ScheduleHost, private RecorderListener {
    Q_OBJECT
public:
    CPellhamDlg(Settings& settings, CaptureLibrary& capture, QWidget* parent = nullptr);
    ~CPellhamDlg() override; // stops a running recording first

    // The recording commands. StartRecording is the Record toggle: it stops a running
    // recording, otherwise starts one and shows "Recording failed." when it cannot.
    void StartRecording() override;
    void StopRecording() override;
    void RestartRecording();
    void SetPaused(bool paused);
    bool IsRecording() const override { return recording != 0; }
    // A recording runs and is paused.
    bool IsPaused() const { return recording != 0 && paused; }

    // Timer 2, armed and disarmed by the schedule dialog.
    void ArmScheduleTimer() override;
    void DisarmScheduleTimer() override;
    int ScheduleTimerId() const override { return scheduleTimerId; }
    // One tick of timer 2.
    void OnScheduleTick();
    // The schedule's times and clock; the schedule dialog is handed the same object.
    Schedule& GetSchedule() { return schedule; }
    WindowDrag& Drag() { return drag; }

    // Stops timer 1 and shows "Ready!" and "00:00:00".
    void ResetDisplay();
    // The bit rate and sample rate labels: what the running recording writes, or while idle
    // the settings.
    void ShowRateLabels();
    // One tick of timer 1.
    void OnElapsedTick();
    // A block of the running recording, on the window's thread: feeds the spectrum.
    void OnAudioBlock(const AudioBlockNotice& notice) override;
    // The window menu's commands (kAboutCommand shows the about box).
    void OnSysCommand(uint32_t id);

    // A sentence that explains why recording cannot work (no sound server, no virtual
    // device); added to "Recording failed." when a start fails. Empty: nothing to add.
    void SetRecordingProblem(const QString& text) { recordingProblem = text; }
    // The local user guide that Help opens.
    void SetHelpFile(const QString& path) { helpFile = path; }
    // How often the capture worker polls, for the next recording (tests run faster).
    void SetPollIntervalMs(int ms) { controller.SetPollIntervalMs(ms); }
    // One file per song: where the player's songs come from and who names and tags their
    // tracks, for the recordings to come. Both must outlive the window.
    void SetSongs(SongFeed* feed, TrackFinisher* finisher) { controller.SetSongs(feed, finisher); }
    // The song the player plays into the recording ("Artist – Title"; empty for none). It
    // stands in the track line while a recording runs.
    void ShowSong(const QString& text);
    // A passing message about the sound, such as the device the user chose: it stands in the
    // track line for kNoteMs, or until the track line has news of its own.
    void ShowNote(const QString& text);
    static constexpr int kNoteMs = 10000;

    // "Only these applications": where the options dialog gets the applications playing
    // now, how a changed choice is put into effect (a problem sentence, empty when none), and
    // whether a chosen one plays, for the line that names what is recorded.
    struct RecordSource {
        std::function<std::vector<PlayingApplication>()> applications;
        std::function<QString(const QStringList&)> apply;
        std::function<bool()> playing;
    };
    void SetRecordSource(RecordSource source);
    static constexpr int kSourceCheckMs = 500;

    // The controls, for tests and for the start-up code.
    CxSkinButton* RecordButton() const { return recordButton; }
    CxSkinButton* PauseButton() const { return pauseButton; }
    CxSkinButton* NewTrackButton() const { return newTrackButton; }
    CxSkinButton* CloseButton() const { return closeButton; }
    CxSkinButton* CloseBoxButton() const { return closeBoxButton; }
    CxSkinButton* MinusButton() const { return minusButton; }
    CxSkinButton* SpeakerButton() const { return speakerButton; }
    QLineEdit* FolderEdit() const { return folderEdit; }
    QLabel* StatusLabel() const { return statusLabel; }
    QLabel* TimeLabel() const { return timeLabel; }
    QLabel* BitRateLabel() const { return bitRateLabel; }
    QLabel* SampleRateLabel() const { return sampleRateLabel; }
    QLabel* ScheduleLabel() const { return scheduleLabel; }
    QLabel* TrackLabel() const { return trackLabel; }
    // The tray icon's menu (built whether or not the desktop has a tray) and the icon itself
    // (null without a tray).
    QMenu* TrayMenu() const { return trayMenu; }
    QSystemTrayIcon* TrayIcon() const { return trayIcon; }
    // The tray icon's tooltip: the program and its state.
    QString TrayToolTip() const;
    CPeakMeterCtrl* Meter() const { return meter; }
    int32_t ElapsedSeconds() const { return elapsedSeconds; }
    int ElapsedTimerId() const { return elapsedTimerId; }
    const SpectrumAnalyser& Spectrum() const { return spectrum; }
    // The window menu (right click or Alt+Space).
    QMenu* WindowMenu();

    void done(int result) override;

protected:
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildControls();
    void OnInitDialog();
    // The capture worker's news, brought to the window's thread by the relay.
    void OnFolderChanged(const QString& folder) override;
    void OnRecordingError(const QString& message) override;
    void OnTrackOpened(const QString& path) override;
    void OnTrackClosed(const ClosedTrack& track) override;
    void ShowRecordingFailed();
    void BuildTray();
    void BuildKeyboard();
    // The Record and Pause boxes, the status, the title and the tray after a change of state.
    void ShowState();
    void ShowSchedule();
    void ShowTrackText(const QString& text);
    QString songText;       // the song heard, as ShowSong had it
    QString trackText;      // what the track line says when no note stands in it
    QTimer* noteTimer = nullptr;
    QString openTrackName;  // the file name of the open track
    void OnMinusClicked();
    void ToggleShown();
    void ShowFolder(const QString& folder);

    void OnRecordClicked();
    void OnPauseClicked(bool checked);
    void OnNewTrackClicked();
    void OnChangeFolderClicked();
    void OnOpenFolderClicked();
    void OnOptionClicked();
    void OnScheduleClicked();
    void OnHelpClicked();
    void OnFolderTextChanged(const QString& text);

    QIcon appIcon;
    CxSkinButton* recordButton = nullptr;       // 1000
    CxSkinButton* minusButton = nullptr;        // 1016
    CxSkinButton* closeBoxButton = nullptr;     // 1015
    CxSkinButton* pauseButton = nullptr;        // 1001
    CxSkinButton* newTrackButton = nullptr;     // 1004
    CxSkinButton* speakerButton = nullptr;      // 1008
    CxSkinButton* changeFolderButton = nullptr; // 1012
    CxSkinButton* openFolderButton = nullptr;   // 1003
    CxSkinButton* optionButton = nullptr;       // 1010
    CxSkinButton* scheduleButton = nullptr;     // 1011
    CxSkinButton* helpButton = nullptr;         // 1013
    CxSkinButton* closeButton = nullptr;        // 1009
    QLineEdit* folderEdit = nullptr;            // 1005
    Settings& settings;
    RecorderRelay relay{this, *this};
    RecordingController controller;
    int32_t recording = 0;
    bool paused = false;               // the running recording is paused
    WrittenFormat writtenFormat;       // what the running recording writes
    Schedule schedule;
    WindowDrag drag;
    CPeakMeterCtrl* meter = nullptr;            // 1006
    SpectrumAnalyser spectrum;
    int elapsedTimerId = 0;
    int32_t elapsedSeconds = 0;
    int scheduleTimerId = 0;
    QLabel* statusLabel = nullptr;              // 1022
    QLabel* timeLabel = nullptr;                // 1021
    QLabel* typeLabel = nullptr;                // 1020
    QLabel* bitRateLabel = nullptr;             // 1019
    QLabel* modeLabel = nullptr;                // 1018
    QLabel* sampleRateLabel = nullptr;          // 1017
    QLabel* background = nullptr;               // 1047
    QLabel* scheduleLabel = nullptr;            // the armed schedule, in the title strip
    QLabel* trackLabel = nullptr;               // the current track, or what became of the last
    QLabel* sourceLabel = nullptr;              // the applications recorded, and whether they play
    QTimer* sourceTimer = nullptr;
    RecordSource recordSource;
    void ShowRecordSource();
    QMenu* windowMenu = nullptr;
    QMenu* trayMenu = nullptr;
    QAction* trayRecordAction = nullptr;
    QAction* trayShowAction = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    TrackNotifier* notifier = nullptr;
    QString recordingProblem;
    QString helpFile;
};

} // namespace tarnwick
