#include "ui/pellham_dlg.h"

#include "settings/settings.h"
#include "ui/about_dlg.h"
#include "ui/cx_skin_button.h"
#include "ui/peak_meter_ctrl.h"
#include "ui/pellham_layout.h"
#include "ui/skin.h"
#include "ui/track_notifier.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QKeyEvent>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimerEvent>
#include <QUrl>

#include "ui/option_dlg.h"
#include "ui/schedule_dlg.h"
#include "engine/track_files.h"

namespace tarnwick {

namespace {

constexpr int kTimerPeriodMs = 1000;
constexpr int kClientWidthDlu = 358;
constexpr int kClientHeightDlu = 247;
const QColor kLabelYellow(255, 255, 0);
const QColor kEditBlack(0, 0, 0);
// The dark red of the skin's own writing ("MP3 Recorder").
const QColor kSkinDarkRed(140, 24, 16);

// The caption of message boxes that name none.
const QString kAppName = QStringLiteral("Tarnwick");

} // namespace

QString ElapsedText(int32_t n)
{
    return QString::asprintf("%02d:%02d:%02d", n / 3600, (n / 60) % 60, n % 60);
}

QString BlinkStatusText(int32_t n)
{
    return (n % 2 != 0) ? QStringLiteral("Recording..") : QString();
}

QString StateTitle(bool recording, bool paused, int32_t n)
{
    if (!recording)
        return kAppName;
    const QString mark = paused ? QStringLiteral("\u275A\u275A") : QStringLiteral("\u25CF");
    return QStringLiteral("%1 %2 \u2014 %3").arg(mark, ElapsedText(n), kAppName);
}

QString DeletedTrackText(const QString& path, bool kept, int64_t fileBytes, int32_t notSaveTimeSeconds)
{
    if (kept)
        return {};
    const QString name = QFileInfo(path).fileName();
    if (fileBytes <= 0)
        return QStringLiteral("Deleted %1: no sound").arg(name);
    return QStringLiteral("Deleted %1: shorter than %2 s").arg(name).arg(notSaveTimeSeconds);
}

// ---- Construction --------------------------------------------------------------------------

CPellhamDlg::CPellhamDlg(Settings& settings, CaptureLibrary& capture, QWidget* parent)
    : QDialog(parent)
    , appIcon(AppIcon())
    , settings(settings)
    , controller(settings, capture, &relay)
{
    setObjectName(QStringLiteral("pellhamDlg"));
    // No caption and no frame: the skin draws the title strip and the window's own buttons.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setFixedSize(DluToPxX(kClientWidthDlu), DluToPxY(kClientHeightDlu));
    BuildControls();
    OnInitDialog();
}

CPellhamDlg::~CPellhamDlg()
{
    StopRecording();
    DisarmScheduleTimer();
    delete notifier;
}

void CPellhamDlg::BuildControls()
{
    background = new QLabel(this);
    background->setObjectName(QStringLiteral("background"));
    background->setGeometry(DluRect(0, 0, 15, 13));
    background->setPixmap(SkinBitmap(kBmpMainBackground));
    background->setScaledContents(true);
    // Presses on the skin belong to the window, which drags itself.
    background->setAttribute(Qt::WA_TransparentForMouseEvents);

    meter = new CPeakMeterCtrl(this);
    meter->setObjectName(QStringLiteral("meter"));
    meter->setGeometry(DluRect(26, 60, 316, 78));

    struct ButtonSpec {
        CxSkinButton** button;
        const char* name;
        CxSkinButton::Kind kind;
        QRect rect;
        int normal, down, over;
        const char* accessibleName;
        const char* toolTip;
    };
    const ButtonSpec buttons[] = {
        {&recordButton, "recordButton", CxSkinButton::kCheckBox, DluRect(31, 144, 29, 27),
         kBmpRecord, kBmpRecordDown, kBmpRecordHover, "Record", "Record (R, Space)"},
        {&pauseButton, "pauseButton", CxSkinButton::kCheckBox, DluRect(73, 144, 29, 27),
         kBmpPause, kBmpPauseDown, kBmpPauseDown, "Pause", "Pause (P)"},
        {&newTrackButton, "newTrackButton", CxSkinButton::kPushButton, DluRect(115, 144, 29, 27),
         kBmpNewTrack, kBmpNewTrack, kBmpNewTrackHover, "New track", "End this track and go on in a new one (N)"},
        {&speakerButton, "speakerButton", CxSkinButton::kPushButton, DluRect(158, 144, 29, 27),
         kBmpSpeaker, kBmpSpeaker, kBmpSpeakerHover, "Speaker", "Speaker"},
        {&changeFolderButton, "changeFolderButton", CxSkinButton::kPushButton, DluRect(149, 182, 48, 14),
         kBmpChange, kBmpChange, kBmpChangeHover, "Change folder", "Choose the output folder"},
        {&openFolderButton, "openFolderButton", CxSkinButton::kPushButton, DluRect(274, 182, 52, 14),
         kBmpBrowse, kBmpBrowse, kBmpBrowseHover, "Open folder", "Open the output folder"},
        {&optionButton, "optionButton", CxSkinButton::kPushButton, DluRect(18, 233, 40, 14),
         kBmpOption, kBmpOption, kBmpOptionHover, "Options", "Options (Ctrl+O)"},
        {&scheduleButton, "scheduleButton", CxSkinButton::kPushButton, DluRect(73, 233, 57, 14),
         kBmpSchedule, kBmpSchedule, kBmpScheduleHover, "Schedule", "Record at set times"},
        {&helpButton, "helpButton", CxSkinButton::kPushButton, DluRect(157, 233, 38, 14),
         kBmpHelp, kBmpHelp, kBmpHelpHover, "Help", "The user guide (F1)"},
        {&closeButton, "closeButton", CxSkinButton::kPushButton, DluRect(305, 233, 39, 14),
         kBmpClose, kBmpClose, kBmpCloseHover, "Quit", "Quit Tarnwick (Ctrl+Q)"},
        {&closeBoxButton, "closeBoxButton", CxSkinButton::kPushButton, DluRect(345, 2, 13, 12),
         kBmpCloseBox, kBmpCloseBox, kBmpCloseBoxHover, "Close", "Quit Tarnwick (Ctrl+Q)"},
        {&minusButton, "minusButton", CxSkinButton::kPushButton, DluRect(330, 2, 13, 12),
         kBmpMinimise, kBmpMinimise, kBmpMinimiseHover, "Minimise", "Minimise"},
    };
    for (const ButtonSpec& spec : buttons) {
        auto* button = new CxSkinButton(this, spec.kind);
        button->setObjectName(QString::fromLatin1(spec.name));
        button->SetSkin(spec.normal, spec.down, spec.over);
        // Never smaller than its picture, which would cut it.
        button->setGeometry(QRect(spec.rect.topLeft(), spec.rect.size().expandedTo(button->sizeHint())));
        button->setAccessibleName(QString::fromLatin1(spec.accessibleName));
        button->setToolTip(QString::fromLatin1(spec.toolTip));
        button->setAccessibleDescription(QString::fromLatin1(spec.toolTip));
        // Focus comes by the keyboard (Tab), not by clicks, so Space stays on Record unless
        // the user has moved on.
        button->setFocusPolicy(Qt::TabFocus);
        *spec.button = button;
    }
    speakerButton->hide(); // part of the skin's layout, never offered
    // The bottom row's pictures differ in height; centred on one line their words stand level.
    const int rowCentre = DluToPxY(233) + DluToPxY(14) / 2;
    for (CxSkinButton* button : {optionButton, scheduleButton, helpButton, closeButton})
        button->move(button->x(), rowCentre - button->height() / 2);

    connect(recordButton, &QAbstractButton::clicked, this, &CPellhamDlg::OnRecordClicked);
    connect(pauseButton, &QAbstractButton::clicked, this, &CPellhamDlg::OnPauseClicked);
    connect(newTrackButton, &QAbstractButton::clicked, this, &CPellhamDlg::OnNewTrackClicked);
    connect(changeFolderButton, &QAbstractButton::clicked, this, &CPellhamDlg::OnChangeFolderClicked);
    connect(openFolderButton, &QAbstractButton::clicked, this, &CPellhamDlg::OnOpenFolderClicked);
    connect(optionButton, &QAbstractButton::clicked, this, &CPellhamDlg::OnOptionClicked);
    connect(scheduleButton, &QAbstractButton::clicked, this, &CPellhamDlg::OnScheduleClicked);
    connect(helpButton, &QAbstractButton::clicked, this, &CPellhamDlg::OnHelpClicked);
    connect(closeButton, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(closeBoxButton, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(minusButton, &QAbstractButton::clicked, this, &CPellhamDlg::OnMinusClicked);
    // The speaker button answers clicks by doing nothing.

    folderEdit = new QLineEdit(this);
    folderEdit->setObjectName(QStringLiteral("folderEdit"));
    folderEdit->setGeometry(DluRect(27, 200, 299, 16));
    folderEdit->setFrame(false);
    folderEdit->setAccessibleName(QStringLiteral("Output folder"));
    folderEdit->setAccessibleDescription(QStringLiteral("The folder new tracks are written to"));
    folderEdit->setToolTip(QStringLiteral("The folder new tracks are written to"));
    QPalette editPalette = folderEdit->palette();
    editPalette.setColor(QPalette::Base, kEditBlack);
    editPalette.setColor(QPalette::Text, kLabelYellow);
    editPalette.setColor(QPalette::Highlight, kLabelYellow);
    editPalette.setColor(QPalette::HighlightedText, kEditBlack);
    folderEdit->setPalette(editPalette);
    connect(folderEdit, &QLineEdit::textChanged, this, &CPellhamDlg::OnFolderTextChanged);

    struct LabelSpec {
        QLabel** label;
        const char* name;
        const char* text;
        QRect rect;
        const char* accessibleName;
    };
    const LabelSpec labels[] = {
        {&statusLabel, "statusLabel", "Ready!", DluRect(36, 37, 38, 8), "Status"},
        {&timeLabel, "timeLabel", "00:00:00", DluRect(84, 37, 34, 10), "Time"},
        {&typeLabel, "typeLabel", "MP3", DluRect(145, 37, 25, 8), "Type"},
        {&bitRateLabel, "bitRateLabel", "128", DluRect(196, 37, 18, 8), "Bit rate in kbit/s"},
        {&modeLabel, "modeLabel", "Stereo", DluRect(234, 37, 28, 8), "Mode"},
        {&sampleRateLabel, "sampleRateLabel", "44100", DluRect(284, 37, 34, 10), "Sample rate in Hz"},
        // In the title strip, right of the subtitle.
        {&scheduleLabel, "scheduleLabel", "", QRect(322, 5, 170, 16), "Schedule"},
        // Under "MP3 Recorder", right of the record buttons.
        {&trackLabel, "trackLabel", "", QRect(232, 271, 290, 16), "Track"},
        {&sourceLabel, "sourceLabel", "", QRect(232, 287, 290, 14), "Recorded applications"},
    };
    QFont labelFont = font();
    // The layout was measured in an 8-point dialog font; our sans is wider, so a size smaller
    // keeps "Recording.." inside its label.
    labelFont.setPixelSize(10);
    for (const LabelSpec& spec : labels) {
        auto* label = new QLabel(QString::fromLatin1(spec.text), this);
        label->setObjectName(QString::fromLatin1(spec.name));
        label->setGeometry(spec.rect);
        label->setFont(labelFont);
        // Transparent, so the painted panel shows through the yellow text.
        label->setAutoFillBackground(false);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, kLabelYellow);
        label->setPalette(palette);
        label->setAccessibleName(QString::fromLatin1(spec.accessibleName));
        *spec.label = label;
    }
    scheduleLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    trackLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette trackPalette = trackLabel->palette();
    trackPalette.setColor(QPalette::WindowText, kSkinDarkRed);
    trackLabel->setPalette(trackPalette);
    QFont trackFont = labelFont;
    trackFont.setPixelSize(11);
    trackLabel->setFont(trackFont);
    sourceLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sourceLabel->setPalette(trackPalette);
    sourceLabel->setFont(trackFont);
    sourceTimer = new QTimer(this);
    sourceTimer->setInterval(kSourceCheckMs);
    connect(sourceTimer, &QTimer::timeout, this, &CPellhamDlg::ShowRecordSource);
    noteTimer = new QTimer(this);
    noteTimer->setObjectName(QStringLiteral("noteTimer"));
    noteTimer->setSingleShot(true);
    noteTimer->setInterval(kNoteMs);
    connect(noteTimer, &QTimer::timeout, this, [this] { ShowTrackText(trackText); });
    meter->setAccessibleName(QStringLiteral("Spectrum"));

    // The window menu of a caption-less window: right click, or Alt+Space as on a caption.
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(menuKey, &QShortcut::activated, this, [this] { WindowMenu()->popup(mapToGlobal(QPoint(0, 0))); });
}

void CPellhamDlg::OnInitDialog()
{
    setWindowIcon(appIcon);
    setWindowTitle(kAppName);
    background->setGeometry(QRect(background->pos(), size()));
    meter->SetBandsAndLeds(18, 9);
    meter->StartFalloff(33);
    meter->SetBackColor(QColor(0, 0, 0));
    meter->ShowGrid(true);
    ShowRateLabels();
    ShowFolder(ResolveOutputFolder(settings.SavedFold));
    folderEdit->setText(settings.SavedFold.get());
    drag.InstallWindowDrag(this);
    BuildKeyboard();
    BuildTray();
    ShowState();
    recordButton->setFocus(Qt::OtherFocusReason);
}

void CPellhamDlg::BuildKeyboard()
{
    struct Key {
        QKeySequence keys;
        void (CPellhamDlg::*action)();
    };
    const Key keys[] = {
        {QKeySequence(Qt::Key_R), &CPellhamDlg::OnRecordClicked},
        {QKeySequence(Qt::Key_P), nullptr},
        {QKeySequence(Qt::Key_N), &CPellhamDlg::OnNewTrackClicked},
        {QKeySequence(Qt::CTRL | Qt::Key_O), &CPellhamDlg::OnOptionClicked},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), nullptr},
        {QKeySequence(Qt::Key_F1), &CPellhamDlg::OnHelpClicked},
    };
    for (const Key& key : keys) {
        auto* shortcut = new QShortcut(key.keys, this);
        if (key.action)
            connect(shortcut, &QShortcut::activated, this, key.action);
        else if (key.keys == QKeySequence(Qt::Key_P))
            // As a click: the box changes, then the recording follows it.
            connect(shortcut, &QShortcut::activated, pauseButton, &QAbstractButton::click);
        else
            connect(shortcut, &QShortcut::activated, this, &QDialog::accept);
    }
}

void CPellhamDlg::BuildTray()
{
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    trayRecordAction = trayMenu->addAction(QStringLiteral("Record"), this, &CPellhamDlg::OnRecordClicked);
    trayShowAction = trayMenu->addAction(QStringLiteral("Hide"), this, &CPellhamDlg::ToggleShown);
    trayMenu->addSeparator();
    trayMenu->addAction(QStringLiteral("Quit"), this, &QDialog::accept);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    trayIcon = new QSystemTrayIcon(appIcon, this);
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            ToggleShown();
    });
    trayIcon->show();
}

void CPellhamDlg::ToggleShown()
{
    // Hiding a modal dialog would end it (and the program); the tray keeps it minimised instead.
    if (isMinimized()) {
        showNormal();
        raise();
        activateWindow();
    } else {
        showMinimized();
    }
}

void CPellhamDlg::OnMinusClicked()
{
    showMinimized();
}

void CPellhamDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && trayShowAction)
        trayShowAction->setText(isMinimized() ? QStringLiteral("Show") : QStringLiteral("Hide"));
    QDialog::changeEvent(event);
}

void CPellhamDlg::keyPressEvent(QKeyEvent* event)
{
    // Esc closes dialogs, but this window is the program: it must not end (and end a
    // recording) on a stray key. Close, the close box, Ctrl+Q and Alt+F4 still do.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString CPellhamDlg::TrayToolTip() const
{
    QString state = QStringLiteral("Ready");
    if (recording)
        state = (paused ? QStringLiteral("Paused ") : QStringLiteral("Recording ")) + ElapsedText(elapsedSeconds);
    QString tip = QStringLiteral("Tarnwick \u2014 ") + state;
    if (scheduleTimerId != 0)
        tip += u'\n' + scheduleLabel->text();
    return tip;
}

void CPellhamDlg::ShowState()
{
    // The boxes show the truth, whoever started or stopped the recording.
    recordButton->SetCheck(recording != 0);
    recordButton->setAccessibleName(recording ? QStringLiteral("Stop recording") : QStringLiteral("Record"));
    recordButton->setToolTip(recording ? QStringLiteral("Stop recording (R, Space)") : QStringLiteral("Record (R, Space)"));
    if (recording)
        pauseButton->SetCheck(paused);
    setWindowTitle(StateTitle(recording != 0, paused, elapsedSeconds));
    if (trayRecordAction)
        trayRecordAction->setText(recording ? QStringLiteral("Stop") : QStringLiteral("Record"));
    if (trayIcon)
        trayIcon->setToolTip(TrayToolTip());
}

void CPellhamDlg::ShowSchedule()
{
    scheduleLabel->setText(scheduleTimerId != 0
                               ? ScheduleText(schedule.ScheduleStart, schedule.ScheduleStop, QDate::currentDate())
                               : QString());
    ShowState();
}

void CPellhamDlg::ShowTrackText(const QString& text)
{
    trackText = text;
    noteTimer->stop();
    // A player's title may be megabytes: shaping all of it for a label this narrow held the
    // window's thread, so only its two ends are laid out.
    constexpr qsizetype kShownEndChars = 256;
    const QString shown = text.size() <= 2 * kShownEndChars
        ? text
        : text.left(kShownEndChars) + QChar(0x2026) + text.right(kShownEndChars);
    // Long names lose their middle, so the date and the extension stay readable.
    trackLabel->setText(trackLabel->fontMetrics().elidedText(shown, Qt::ElideMiddle, trackLabel->width()));
    trackLabel->setToolTip(shown);
    trackLabel->setAccessibleDescription(shown);
}

void CPellhamDlg::ShowNote(const QString& text)
{
    const QString previous = trackText;
    ShowTrackText(text);
    trackText = previous;
    noteTimer->start();
}

QMenu* CPellhamDlg::WindowMenu()
{
    if (!windowMenu) {
        windowMenu = new QMenu(this);
        windowMenu->setObjectName(QStringLiteral("windowMenu"));
        QAction* close = windowMenu->addAction(QStringLiteral("&Close"));
        close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
        connect(close, &QAction::triggered, this, &QDialog::reject);
        windowMenu->addSeparator();
        QAction* about = windowMenu->addAction(QString::fromLatin1(kAboutMenuText));
        about->setObjectName(QStringLiteral("aboutAction"));
        connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });
    }
    return windowMenu;
}

void CPellhamDlg::contextMenuEvent(QContextMenuEvent* event)
{
    WindowMenu()->popup(event->globalPos());
}

void CPellhamDlg::OnSysCommand(uint32_t id)
{
    if ((id & 0xFFF0u) == kAboutCommand) {
        CAboutDlg about(this);
        about.exec();
    }
}

// ---- Recording -----------------------------------------------------------------------------

void CPellhamDlg::StartRecording()
{
    if (recording) {
        StopRecording();
        return;
    }
    spectrum.PrepareSpectrumBuffers();
    // The controller's Record is a toggle too: a job it still holds (one that ended on an
    // error) is cleaned up first, so this click always starts a recording.
    if (controller.recording())
        controller.StopRecording();
    if (!controller.StartRecording()) {
        spectrum.ReleaseSpectrumBuffers();
        ShowState();
        ShowRecordingFailed();
        return;
    }
    recording = 1;
    paused = false; // every new job starts unpaused
    writtenFormat = WrittenMp3Format(LeadingInt(settings.BitRateStr.get()), LeadingInt(settings.SampleRateStr.get()));
    ResetDisplay();
    elapsedTimerId = startTimer(kTimerPeriodMs, Qt::PreciseTimer);
    elapsedSeconds = 0;
    ShowRateLabels();
    ShowTrackText(QString());
    ShowState();
}

void CPellhamDlg::StopRecording()
{
    if (!recording)
        return;
    recording = 0;
    paused = false;
    const QString lost = controller.StopRecording();
    ResetDisplay();
    spectrum.ReleaseSpectrumBuffers();
    ShowRateLabels();
    ShowState();
    // Not a box: this also runs on the way out, when no one may be there to close it.
    if (!lost.isEmpty())
        ShowTrackText(lost);
}

void CPellhamDlg::RestartRecording()
{
    StopRecording();
    StartRecording();
}

void CPellhamDlg::SetPaused(bool pause)
{
    if (!recording)
        return; // only the box's picture changes
    paused = pause;
    controller.SetPaused(pause);
    // Shown at once; the time stands still until the recording goes on.
    statusLabel->setText(paused ? QStringLiteral("Paused") : QStringLiteral("Recording.."));
    ShowState();
}

void CPellhamDlg::ShowRecordingFailed()
{
    QMessageBox box(QMessageBox::Critical, kAppName, QStringLiteral("Recording failed."), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("recordingFailedBox"));
    if (!recordingProblem.isEmpty())
        box.setInformativeText(recordingProblem);
    box.exec();
}

void CPellhamDlg::OnRecordingError(const QString& message)
{
    // The worker has given up; clean the job up before the box waits for the user, so the
    // last track is closed whatever the user does next.
    StopRecording();
    QMessageBox box(QMessageBox::Warning, kAppName, message, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("recordingErrorBox"));
    box.exec();
}

void CPellhamDlg::OnTrackOpened(const QString& path)
{
    openTrackName = QFileInfo(path).fileName();
    if (recording)
        ShowTrackText(songText.isEmpty() ? openTrackName : songText);
}

void CPellhamDlg::ShowSong(const QString& text)
{
    songText = text;
    if (recording)
        ShowTrackText(songText.isEmpty() ? openTrackName : songText);
}

void CPellhamDlg::OnTrackClosed(const ClosedTrack& track)
{
    // A song file says whether it holds the whole song.
    const QString songPart = !track.song ? QString() : track.wholeSong ? QStringLiteral(" (whole)") : QStringLiteral(" (part)");
    if (!track.failure.isEmpty()) {
        ShowTrackText(QStringLiteral("Failed %1: %2").arg(QFileInfo(track.path).fileName(), track.failure));
        return;
    }
    if (!track.kept) {
        if (!track.refusal.isEmpty())
            ShowTrackText(track.refusal);
        else if (track.song && !track.wholeSong && settings.IsWholeSongsOnly.load() != 0)
            ShowTrackText(QStringLiteral("Deleted %1: part of a song").arg(QFileInfo(track.path).fileName()));
        else
            ShowTrackText(DeletedTrackText(track.path, track.kept, track.fileBytes, settings.MinTrackSeconds()));
        return;
    }
    if (!recording)
        ShowTrackText(QStringLiteral("Saved ") + QFileInfo(track.path).fileName() + songPart);
    if (settings.IsNotifyTrackSaved.load() != 0) {
        if (!notifier)
            notifier = new TrackNotifier();
        notifier->NotifyTrackSaved(track.path, track.seconds);
    }
}

void CPellhamDlg::OnAudioBlock(const AudioBlockNotice& notice)
{
    if (!recording)
        return; // a notice still on its way when the recording stopped
    spectrum.AnalyseAudioBlock(notice, *meter);
}

// ---- Display -------------------------------------------------------------------------------

void CPellhamDlg::ResetDisplay()
{
    if (elapsedTimerId != 0) {
        killTimer(elapsedTimerId);
        elapsedTimerId = 0;
    }
    statusLabel->setText(QStringLiteral("Ready!"));
    timeLabel->setText(QStringLiteral("00:00:00"));
    update();
}

void CPellhamDlg::ShowRateLabels()
{
    if (recording) {
        // What the running recording writes; a change in the options waits for the next one.
        bitRateLabel->setText(QString::number(writtenFormat.bitRateKbps));
        sampleRateLabel->setText(QString::number(writtenFormat.sampleRateHz));
        return;
    }
    bitRateLabel->setText(QString::number(LeadingInt(settings.BitRateStr.get())));
    sampleRateLabel->setText(QString::number(LeadingInt(settings.SampleRateStr.get())));
}

void CPellhamDlg::OnElapsedTick()
{
    if (paused) {
        // The time holds while nothing is recorded.
        statusLabel->setText(QStringLiteral("Paused"));
        return;
    }
    ++elapsedSeconds;
    statusLabel->setText(BlinkStatusText(elapsedSeconds));
    timeLabel->setText(ElapsedText(elapsedSeconds));
    ShowState();
}

void CPellhamDlg::OnScheduleTick()
{
    schedule.OnScheduleTick(*this);
    if (scheduleTimerId == 0)
        ShowSchedule(); // the stop has fired and disarmed it
}

void CPellhamDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == elapsedTimerId && elapsedTimerId != 0)
        OnElapsedTick();
    else if (event->timerId() == scheduleTimerId && scheduleTimerId != 0)
        OnScheduleTick();
    QDialog::timerEvent(event);
}

void CPellhamDlg::ArmScheduleTimer()
{
    DisarmScheduleTimer();
    scheduleTimerId = startTimer(kTimerPeriodMs, Qt::PreciseTimer);
    ShowSchedule();
}

void CPellhamDlg::DisarmScheduleTimer()
{
    if (scheduleTimerId != 0) {
        killTimer(scheduleTimerId);
        scheduleTimerId = 0;
    }
    if (scheduleLabel)
        ShowSchedule();
}

// ---- Output folder -------------------------------------------------------------------------

void CPellhamDlg::ShowFolder(const QString& folder)
{
    if (folderEdit->text() != folder)
        folderEdit->setText(folder);
    // A stand-in for a music folder that cannot be written to is said, not only shown.
    const QString note = OutputFolderNote(folder);
    folderEdit->setToolTip(note);
    if (!note.isEmpty())
        ShowTrackText(note);
}

void CPellhamDlg::OnFolderChanged(const QString& folder)
{
    ShowFolder(folder);
}

void CPellhamDlg::OnFolderTextChanged(const QString& text)
{
    settings.SavedFold = text;
}

void CPellhamDlg::OnChangeFolderClicked()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), settings.SavedFold.get(),
                                                             QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty())
        settings.SavedFold = chosen;
    ShowFolder(ResolveOutputFolder(settings.SavedFold));
}

void CPellhamDlg::OnOpenFolderClicked()
{
    settings.SavedFold = folderEdit->text();
    ShowFolder(ResolveOutputFolder(settings.SavedFold));
    QDesktopServices::openUrl(QUrl::fromLocalFile(settings.SavedFold.get()));
}

// ---- Buttons -------------------------------------------------------------------------------

void CPellhamDlg::OnRecordClicked()
{
    // A stop by hand while the schedule's start has come would be undone by the next tick,
    // which starts a new recording: the user's stop ends the schedule too.
    if (recording && scheduleTimerId != 0 && schedule.StartHasCome(schedule.ScheduleNow())) {
        StopRecording();
        DisarmScheduleTimer();
        return;
    }
    StartRecording();
}

void CPellhamDlg::OnPauseClicked(bool checked)
{
    SetPaused(checked);
}

void CPellhamDlg::OnNewTrackClicked()
{
    RestartRecording();
}

void CPellhamDlg::OnOptionClicked()
{
    const QStringList appsBefore = settings.RecordApps.get();
    OptionDlg dialog(settings, this);
    if (recordSource.applications)
        dialog.ShowRecordSource(recordSource.applications(), !recording);
    dialog.exec();
    if (settings.RecordApps.get() != appsBefore && recordSource.apply) {
        if (const QString problem = recordSource.apply(settings.RecordApps.get()); !problem.isEmpty())
            QMessageBox::warning(this, kAppName, problem);
    }
    ShowRecordSource();
    ShowRateLabels();
    update();
}

void CPellhamDlg::SetRecordSource(RecordSource source)
{
    recordSource = std::move(source);
    ShowRecordSource();
}

void CPellhamDlg::ShowRecordSource()
{
    const QStringList apps = settings.RecordApps.get();
    if (apps.isEmpty() || !recordSource.playing) {
        sourceTimer->stop();
        sourceLabel->clear();
        return;
    }
    if (!sourceTimer->isActive())
        sourceTimer->start();
    const QString names = AppsText(apps);
    const QString text = recordSource.playing() ? (recording ? tr("Recording %1").arg(names) : tr("Records only %1").arg(names))
                                                : tr("Waiting for %1…").arg(names);
    sourceLabel->setText(sourceLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, sourceLabel->width()));
    sourceLabel->setToolTip(text);
}

void CPellhamDlg::OnScheduleClicked()
{
    ScheduleDlg dialog(this, schedule, this);
    dialog.exec();
}

void CPellhamDlg::OnHelpClicked()
{
    if (helpFile.isEmpty() || !QFileInfo::exists(helpFile)) {
        QMessageBox::warning(this, kAppName, QStringLiteral("The user guide could not be found."));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(helpFile));
}

void CPellhamDlg::done(int result)
{
    // However the window is closed, a running recording ends first and keeps its last track.
    StopRecording();
    QDialog::done(result);
}

} // namespace tarnwick
