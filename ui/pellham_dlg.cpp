#include "ui/pellham_dlg.h"

#include "settings/settings.h"
#include "ui/about_dlg.h"
#include "ui/accessibility.h"
#include "ui/cx_skin_button.h"
#include "ui/peak_meter_ctrl.h"
#include "ui/pellham_layout.h"
#include "ui/skin.h"
#include "ui/track_notifier.h"
#include "ui/tracks_window.h"
#include "ui/tray_state_icon.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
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
// The middle of the skin's bottom strip, between its last line (y 370) and the inside of its
// bottom border (y 398).
constexpr int kBottomRowCentrePx = 384;
// The least width of the window's message boxes.
constexpr int kMessageWidthPx = 420;
const QColor kLabelYellow(255, 255, 0);
const QColor kEditBlack(0, 0, 0);
// The dark red of the skin's own writing ("MP3 Recorder").
const QColor kSkinDarkRed(140, 24, 16);

// Sound below about -60 dBFS counts as none for "Waiting for sound…".
constexpr int kSoundSampleLevel = 32;

bool HoldsSound(const AudioBlockNotice& notice)
{
    if (notice.bitsPerSample != 16)
        return !notice.pcm.isEmpty();
    const auto* samples = reinterpret_cast<const int16_t*>(notice.pcm.constData());
    const qsizetype count = notice.pcm.size() / 2;
    for (qsizetype i = 0; i < count; ++i)
        if (samples[i] > kSoundSampleLevel || samples[i] < -kSoundSampleLevel)
            return true;
    return false;
}

// The caption of message boxes that name none.
const QString kAppName = QStringLiteral("Tarnwick");

} // namespace

// Splits seconds into hours, minutes and seconds: 3725 gives 3725 / 3600 = 1, 62 % 60 = 2 and 3725
// % 60 = 5, so "01:02:05". Hours do not wrap at 24; 360000 gives "100:00:00".
QString ElapsedText(int32_t n)
{
    return QString::asprintf("%02d:%02d:%02d", n / 3600, (n / 60) % 60, n % 60);
}

QString BlinkStatusText(int32_t n)
{
    return (n % 2 != 0) ? CPellhamDlg::tr("Recording..") : QString();
}

// The time counts only while recording; otherwise n is ignored, so a count left over from the last
// job does no harm. For example (true, false, 65) gives a dot, "00:01:05", a dash and the
// program's name.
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
        return CPellhamDlg::tr("Deleted %1: no sound").arg(name);
    return CPellhamDlg::tr("Deleted %1: shorter than %2 s").arg(name).arg(notSaveTimeSeconds);
}

// ---- Construction --------------------------------------------------------------------------

CPellhamDlg::CPellhamDlg(Settings& settings, CaptureLibrary& capture, QWidget* parent)
    : QDialog(parent)
    , appIcon(AppIcon())
    , settings(settings)
    , controller(settings, capture, &relay)
{
    InstallAccessibility();
    setObjectName(QStringLiteral("pellhamDlg"));
    // No caption and no frame: the skin draws the title strip and the window's own buttons.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setFixedSize(DluToPxX(kClientWidthDlu), DluToPxY(kClientHeightDlu));
    BuildControls();
    OnInitDialog();
}

// The child widgets are still alive here, since QObject deletes them after this body, so both
// calls may still write to labels. After done has run, StopRecording returns at once. The notifier
// is created without a parent and must be deleted by hand; it is null if no notification was ever
// due.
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
         kBmpRecord, kBmpRecordDown, kBmpRecordHover, QT_TR_NOOP("Record"), QT_TR_NOOP("Record (R, Space)")},
        {&pauseButton, "pauseButton", CxSkinButton::kCheckBox, DluRect(73, 144, 29, 27),
         kBmpPause, kBmpPauseDown, kBmpPauseDown, QT_TR_NOOP("Pause"), QT_TR_NOOP("Pause (P)")},
        {&newTrackButton, "newTrackButton", CxSkinButton::kPushButton, DluRect(115, 144, 29, 27),
         kBmpNewTrack, kBmpNewTrack, kBmpNewTrackHover, QT_TR_NOOP("New track"), QT_TR_NOOP("End this track and go on in a new one (N)")},
        {&speakerButton, "speakerButton", CxSkinButton::kPushButton, DluRect(158, 144, 29, 27),
         kBmpSpeaker, kBmpSpeaker, kBmpSpeakerHover, QT_TR_NOOP("Speaker"), QT_TR_NOOP("Speaker")},
        {&changeFolderButton, "changeFolderButton", CxSkinButton::kPushButton, DluRect(149, 182, 48, 14),
         kBmpChange, kBmpChange, kBmpChangeHover, QT_TR_NOOP("Change folder"), QT_TR_NOOP("Choose the output folder")},
        {&openFolderButton, "openFolderButton", CxSkinButton::kPushButton, DluRect(274, 182, 52, 14),
         kBmpBrowse, kBmpBrowse, kBmpBrowseHover, QT_TR_NOOP("Open folder"), QT_TR_NOOP("Open the output folder")},
        {&optionButton, "optionButton", CxSkinButton::kPushButton, DluRect(18, 233, 40, 14),
         kBmpOption, kBmpOption, kBmpOptionHover, QT_TR_NOOP("Options"), QT_TR_NOOP("Options (Ctrl+O)")},
        {&scheduleButton, "scheduleButton", CxSkinButton::kPushButton, DluRect(73, 233, 57, 14),
         kBmpSchedule, kBmpSchedule, kBmpScheduleHover, QT_TR_NOOP("Schedule"), QT_TR_NOOP("Record at set times")},
        {&helpButton, "helpButton", CxSkinButton::kPushButton, DluRect(157, 233, 38, 14),
         kBmpHelp, kBmpHelp, kBmpHelpHover, QT_TR_NOOP("Help"), QT_TR_NOOP("The user guide (F1)")},
        {&closeButton, "closeButton", CxSkinButton::kPushButton, DluRect(305, 233, 39, 14),
         kBmpClose, kBmpClose, kBmpCloseHover, QT_TR_NOOP("Quit"), QT_TR_NOOP("Quit Tarnwick (Ctrl+Q)")},
        {&closeBoxButton, "closeBoxButton", CxSkinButton::kPushButton, DluRect(345, 2, 13, 12),
         kBmpCloseBox, kBmpCloseBox, kBmpCloseBoxHover, QT_TR_NOOP("Close"), QT_TR_NOOP("Quit Tarnwick (Ctrl+Q)")},
        {&minusButton, "minusButton", CxSkinButton::kPushButton, DluRect(330, 2, 13, 12),
         kBmpMinimise, kBmpMinimise, kBmpMinimiseHover, QT_TR_NOOP("Minimise"), QT_TR_NOOP("Minimise")},
    };
    for (const ButtonSpec& spec : buttons) {
        auto* button = new CxSkinButton(this, spec.kind);
        button->setObjectName(QString::fromLatin1(spec.name));
        button->SetSkin(spec.normal, spec.down, spec.over);
        // Never smaller than its picture, which would cut it.
        button->setGeometry(QRect(spec.rect.topLeft(), spec.rect.size().expandedTo(button->sizeHint())));
        button->setAccessibleName(tr(spec.accessibleName));
        button->setToolTip(tr(spec.toolTip));
        button->setAccessibleDescription(tr(spec.toolTip));
        // Focus comes by the keyboard (Tab), not by clicks, so Space stays on Record unless
        // the user has moved on.
        button->setFocusPolicy(Qt::TabFocus);
        *spec.button = button;
    }
    speakerButton->hide(); // part of the skin's layout, never offered
    // The bottom row's pictures differ in height; each is centred on the middle of the strip
    // between the skin's last line and its bottom border, by its picture (drawn at the
    // button's top), so their words stand level and none touches the border.
    for (CxSkinButton* button : {optionButton, scheduleButton, helpButton, closeButton}) {
        const int faceHeight = qRound(button->CurrentFace().deviceIndependentSize().height());
        button->move(button->x(), kBottomRowCentrePx - faceHeight / 2);
    }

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
    folderEdit->setAccessibleName(tr("Output folder"));
    folderEdit->setAccessibleDescription(tr("The folder new tracks are written to"));
    folderEdit->setToolTip(tr("The folder new tracks are written to"));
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
        {&statusLabel, "statusLabel", QT_TR_NOOP("Ready!"), DluRect(36, 37, 38, 8), QT_TR_NOOP("Status")},
        {&timeLabel, "timeLabel", "00:00:00", DluRect(84, 37, 34, 10), QT_TR_NOOP("Time")},
        {&typeLabel, "typeLabel", "MP3", DluRect(145, 37, 25, 8), QT_TR_NOOP("Type")},
        {&bitRateLabel, "bitRateLabel", "128", DluRect(196, 37, 18, 8), QT_TR_NOOP("Bit rate in kbit/s")},
        {&modeLabel, "modeLabel", QT_TR_NOOP("Stereo"), DluRect(234, 37, 28, 8), QT_TR_NOOP("Mode")},
        {&sampleRateLabel, "sampleRateLabel", "44100", DluRect(284, 37, 34, 10), QT_TR_NOOP("Sample rate in Hz")},
        // In the title strip, right of the subtitle.
        {&scheduleLabel, "scheduleLabel", "", QRect(322, 5, 170, 16), QT_TR_NOOP("Schedule")},
        // Under "MP3 Recorder", right of the record buttons.
        {&trackLabel, "trackLabel", "", QRect(232, 271, 290, 16), QT_TR_NOOP("Track")},
        {&sourceLabel, "sourceLabel", "", QRect(232, 231, 278, 14), QT_TR_NOOP("Recorded applications")},
    };
    QFont labelFont = font();
    // The layout was measured in an 8-point dialog font; our sans is wider, so a size smaller
    // keeps "Recording.." inside its label.
    labelFont.setPixelSize(10);
    for (const LabelSpec& spec : labels) {
        auto* label = new QLabel(tr(spec.text), this);
        label->setObjectName(QString::fromLatin1(spec.name));
        label->setGeometry(spec.rect);
        label->setFont(labelFont);
        // Transparent, so the painted panel shows through the yellow text.
        label->setAutoFillBackground(false);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, kLabelYellow);
        label->setPalette(palette);
        // Heard as "Status: Ready!": the caption and the value, told of each change.
        SetValueCaption(label, tr(spec.accessibleName));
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
    newsTimer = new QTimer(this);
    newsTimer->setObjectName(QStringLiteral("newsTimer"));
    newsTimer->setSingleShot(true);
    newsTimer->setInterval(kAnnounceMs);
    connect(newsTimer, &QTimer::timeout, this, [this] { ShowTrackText(trackText); });
    meter->setAccessibleName(tr("Spectrum"));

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
    BuildTracksWindow();
    BuildTray();
    ShowState();
    recordButton->setFocus(Qt::OtherFocusReason);
}

// Window-wide shortcuts. While the folder field has focus, QLineEdit claims plain letters for
// itself, so typing an r in a path does not start a recording.
void CPellhamDlg::BuildKeyboard()
{
    struct Key {
        QKeySequence keys;
        void (CPellhamDlg::*action)();
    };
    // A null action marks a key that does not call a slot of this class directly; the loop wires P
    // to a click on the Pause button and the remaining one to accept.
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

void CPellhamDlg::BuildTracksWindow()
{
    tracksWindow = new TracksWindow(this);
    connect(tracksWindow, &TracksWindow::shownChanged, this, [this](bool shown) {
        settings.IsTracksWindowShown = shown ? 1 : 0;
    });
    auto* key = new QShortcut(QKeySequence(Qt::Key_T), this);
    connect(key, &QShortcut::activated, this, &CPellhamDlg::ToggleTracksWindow);
    // Open again if it was open when the program last ended; after the window itself shows.
    if (settings.IsTracksWindowShown.load() != 0)
        QMetaObject::invokeMethod(this, [this] { tracksWindow->show(); }, Qt::QueuedConnection);
}

void CPellhamDlg::ToggleTracksWindow()
{
    if (tracksWindow->isVisible() && !tracksWindow->isMinimized()) {
        tracksWindow->close();
        return;
    }
    tracksWindow->showNormal();
    tracksWindow->raise();
    tracksWindow->activateWindow();
}

void CPellhamDlg::BuildTray()
{
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    trayRecordAction = trayMenu->addAction(tr("Record"), this, &CPellhamDlg::OnRecordClicked);
    trayRecordAction->setObjectName(QStringLiteral("trayRecordAction"));
    trayPauseAction = trayMenu->addAction(tr("Pause"));
    trayPauseAction->setObjectName(QStringLiteral("trayPauseAction"));
    trayPauseAction->setCheckable(true);
    // As a click on the box: the box changes, then the recording follows it.
    connect(trayPauseAction, &QAction::triggered, pauseButton, &QAbstractButton::click);
    trayMenu->addAction(tr("New track"), this, &CPellhamDlg::OnNewTrackClicked)
        ->setObjectName(QStringLiteral("trayNewTrackAction"));
    trayMenu->addSeparator();
    trayMenu->addAction(tr("Open the folder"), this, &CPellhamDlg::OnOpenFolderClicked)
        ->setObjectName(QStringLiteral("trayOpenFolderAction"));
    trayMenu->addAction(tr("Tracks"), this, &CPellhamDlg::ToggleTracksWindow)
        ->setObjectName(QStringLiteral("trayTracksAction"));
    trayShowAction = trayMenu->addAction(tr("Hide"), this, &CPellhamDlg::ToggleShown);
    trayShowAction->setObjectName(QStringLiteral("trayShowAction"));
    trayMenu->addSeparator();
    trayMenu->addAction(QStringLiteral("Quit"), this, &QDialog::accept)->setObjectName(QStringLiteral("trayQuitAction"));
    // The menu says Show or Hide as the window is when it opens.
    connect(trayMenu, &QMenu::aboutToShow, this, [this] {
        trayShowAction->setText(isVisible() && !isMinimized() ? tr("Hide") : tr("Show"));
    });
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
    // The window runs modeless in the program's main loop: hidden, it only leaves the screen
    // and the taskbar; the tray (or a second start) brings it back.
    if (isVisible() && !isMinimized()) {
        hide();
    } else {
        showNormal();
        raise();
        activateWindow();
    }
    trayShowAction->setText(isVisible() ? tr("Hide") : tr("Show"));
}

void CPellhamDlg::OnMinusClicked()
{
    showMinimized();
}

void CPellhamDlg::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && trayShowAction)
        trayShowAction->setText(isMinimized() || !isVisible() ? tr("Show") : tr("Hide"));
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
    QString state = tr("Ready");
    if (IsRecording())
        state = (IsPaused() ? tr("Paused ") : tr("Recording ")) + ElapsedText(elapsedSeconds);
    QString tip = tr("Tarnwick — ") + state;
    if (IsRecording() && !songText.isEmpty())
        tip += u'\n' + songText;
    if (scheduleTimerId != 0)
        tip += u'\n' + scheduleLabel->text();
    return tip;
}

void CPellhamDlg::ShowState()
{
    // The boxes show the truth, whoever started or stopped the recording.
    const bool recording = IsRecording();
    const bool paused = IsPaused();
    recordButton->SetCheck(recording);
    recordButton->setAccessibleName(recording ? tr("Stop recording") : tr("Record"));
    recordButton->setToolTip(recording ? tr("Stop recording (R, Space)") : tr("Record (R, Space)"));
    if (recording)
        pauseButton->SetCheck(paused);
    setWindowTitle(StateTitle(recording, paused, elapsedSeconds));
    if (trayRecordAction)
        trayRecordAction->setText(recording ? tr("Stop") : tr("Record"));
    if (trayPauseAction) {
        trayPauseAction->setEnabled(recording);
        trayPauseAction->setChecked(paused);
    }
    if (trayIcon) {
        trayIcon->setToolTip(TrayToolTip());
        const RecordingState state = controller.state();
        if (state != shownTrayState) {
            shownTrayState = state;
            trayIcon->setIcon(TrayIconPicture());
        }
    }
}

QIcon CPellhamDlg::TrayIconPicture() const
{
    return TrayStateIcon(appIcon, controller.state());
}

void CPellhamDlg::ShowSchedule()
{
    SetValueText(scheduleLabel, scheduleTimerId != 0
                               ? ScheduleText(schedule.ScheduleStart, schedule.ScheduleStop, QDate::currentDate())
                               : QString());
    ShowState();
}

QString FitTrackLine(const QString& text, const QString& name, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // The file or song name loses its end, and what is said of it stays: "Saved Aleksi
    // Aubry-Ca… (whole)", "Deleted Recorded_2027…: shorter than 5 s".
    const qsizetype at = name.isEmpty() ? -1 : text.indexOf(name);
    if (at >= 0) {
        const QString head = text.left(at);
        const QString tail = text.mid(at + name.size());
        const int room = width - metrics.horizontalAdvance(head + tail);
        if (room > metrics.horizontalAdvance(QStringLiteral("MMMM")))
            return head + metrics.elidedText(name, Qt::ElideRight, room) + tail;
    }
    return metrics.elidedText(text, Qt::ElideRight, width);
}

void CPellhamDlg::ShowTrackText(const QString& text, const QString& name)
{
    trackText = text;
    noteTimer->stop();
    newsTimer->stop();
    // A player's title may be megabytes: shaping all of it for a label this narrow held the
    // window's thread, so only its two ends are laid out.
    constexpr qsizetype kShownEndChars = 256;
    const bool bounded = text.size() <= 2 * kShownEndChars;
    const QString shown = bounded ? text : text.left(kShownEndChars) + QChar(0x2026) + text.right(kShownEndChars);
    // Long names lose their end; the whole text is the tooltip. Heard whole; shown fitted.
    SetValueText(trackLabel, shown);
    trackLabel->setText(FitTrackLine(shown, bounded ? name : QString(), trackLabel->fontMetrics(), trackLabel->width()));
    trackLabel->setToolTip(shown);
    trackLabel->setAccessibleDescription(shown);
}

// Shows text for a while without losing the lasting one. ShowTrackText overwrites trackText and
// stops the timer, so the old text is saved before it and restored after it, and the timer starts
// last. With "a.mp3" showing, a note replaces it on the label while trackText stays "a.mp3" for
// the timeout to bring back.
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
        QAction* close = windowMenu->addAction(tr("&Close"));
        close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
        connect(close, &QAction::triggered, this, &QDialog::reject);
        windowMenu->addSeparator();
        QAction* about = windowMenu->addAction(tr(kAboutMenuText));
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
    // The low four bits are ignored, since Windows keeps them for its own use in system commands:
    // 0x0015 is compared as 0x0010. kAboutCommand must therefore have those bits clear to match at
    // all.
    if ((id & 0xFFF0u) == kAboutCommand) {
        CAboutDlg about(this);
        about.exec();
    }
}

// ---- Recording -----------------------------------------------------------------------------

void CPellhamDlg::StartRecording()
{
    if (controller.recording()) {
        StopRecording();
        return;
    }
    spectrum.PrepareSpectrumBuffers();
    // The display follows the controller's news (OnRecordingStarted), which comes before
    // Start returns.
    if (!controller.Start()) {
        spectrum.ReleaseSpectrumBuffers();
        ShowState();
        ShowRecordingFailed();
    }
}

void CPellhamDlg::StopRecording()
{
    // The display follows OnRecordingStopped.
    controller.Stop();
}

// When idle the stop does nothing and this simply starts a recording. A paused recording goes on
// unpaused in the new track.
void CPellhamDlg::RestartRecording()
{
    StopRecording();
    StartRecording();
}

void CPellhamDlg::SetPaused(bool pause)
{
    // Only the box's picture changes while idle: the controller pauses nothing then.
    controller.SetPaused(pause);
}

void CPellhamDlg::OnRecordingStarted(const RecordingFormat& format)
{
    Q_UNUSED(format); // ShowRateLabels reads it from the controller
    ResetDisplay();
    elapsedTimerId = startTimer(kTimerPeriodMs, Qt::PreciseTimer);
    elapsedSeconds = 0;
    secondsOfSilence = 0;
    waitingHintShown = false;
    noPlayerHintShown = false;
    openTrackName.clear();
    ShowRateLabels();
    ShowTrackText(QString());
    ShowState();
}

void CPellhamDlg::OnRecordingPaused(bool paused)
{
    // Shown at once; the time stands still until the recording goes on.
    SetValueText(statusLabel, paused ? tr("Paused") : tr("Recording.."));
    ShowState();
}

void CPellhamDlg::OnRecordingStopped(const StoppedRecording& stopped)
{
    ResetDisplay();
    spectrum.ReleaseSpectrumBuffers();
    ShowRateLabels();
    ShowState();
    // Not a box: this also runs on the way out, when no one may be there to close it.
    if (!stopped.lostAtStop.isEmpty())
        ShowTrackText(stopped.lostAtStop);
}

void CPellhamDlg::ShowRecordingFailed()
{
    QMessageBox box(QMessageBox::Critical, kAppName, tr("Recording failed."), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("recordingFailedBox"));
    if (!recordingProblem.isEmpty())
        box.setInformativeText(recordingProblem);
    // Wide enough for the reason to read in a line or two, not a narrow column.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(kMessageWidthPx, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    box.exec();
}

// The controller is told to stop here although the worker has ended, so the state shown and the
// job held are both cleared.
void CPellhamDlg::OnRecordingError(const QString& message)
{
    // The worker has given up; clean the job up before the box waits for the user, so the
    // last track is closed whatever the user does next.
    StopRecording();
    QMessageBox box(QMessageBox::Warning, kAppName, message, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("recordingErrorBox"));
    box.exec();
}

QString CPellhamDlg::CurrentTrackText() const
{
    if (!songText.isEmpty())
        return songText;
    // With songs on, the file is named after its song when it closes: its first name may never
    // be seen on disk.
    if (settings.IsPlayerTracks.load() != 0)
        return openTrackName.isEmpty() ? QString() : tr("Recording a new track");
    return openTrackName;
}

void CPellhamDlg::ShowTrackNews(const QString& text, const QString& name)
{
    trackText = CurrentTrackText();
    if (!IsRecording()) {
        ShowTrackText(text, name); // the last word stays while idle
        return;
    }
    // While recording, the news stands for a while, then the line names the track again.
    ShowTrackText(text, name);
    trackText = CurrentTrackText();
    newsTimer->start();
}

void CPellhamDlg::ShowCurrentTrack()
{
    if (newsTimer->isActive()) {
        trackText = CurrentTrackText(); // shown when the news has stood its time
        return;
    }
    ShowTrackText(CurrentTrackText());
}

void CPellhamDlg::OnTrackOpened(const QString& path)
{
    openTrackName = QFileInfo(path).fileName();
    if (IsRecording())
        ShowCurrentTrack();
}

void CPellhamDlg::ShowSong(const QString& text)
{
    songText = text;
    if (IsRecording())
        ShowCurrentTrack();
    if (trayIcon)
        trayIcon->setToolTip(TrayToolTip());
}

QString ClosedTrackName(const ClosedTrack& track)
{
    const QString name = QFileInfo(track.path).fileName();
    // A deleted song's file was never named after it; the song says what it was.
    if (!track.kept && track.failure.isEmpty() && track.song && !track.song->DisplayText().isEmpty())
        return track.song->DisplayText();
    return name;
}

QString ClosedTrackText(const ClosedTrack& track, int32_t minTrackSeconds, bool wholeSongsOnly)
{
    const QString name = ClosedTrackName(track);
    if (!track.failure.isEmpty())
        return CPellhamDlg::tr("Failed %1: %2").arg(name, track.failure);
    if (!track.kept) {
        // Refused by the songs' rules (an advertisement, a song the folder holds): their words.
        if (!track.refusal.isEmpty())
            return track.refusal;
        if (track.song && !track.wholeSong && wholeSongsOnly)
            return CPellhamDlg::tr("Deleted %1: part of a song").arg(name);
        if (track.fileBytes <= 0)
            return CPellhamDlg::tr("Deleted %1: no sound").arg(name);
        return CPellhamDlg::tr("Deleted %1: shorter than %2 s").arg(name).arg(minTrackSeconds);
    }
    // A song file says whether it holds the whole song.
    if (!track.song)
        return CPellhamDlg::tr("Saved %1").arg(name);
    return track.wholeSong ? CPellhamDlg::tr("Saved %1 (whole)").arg(name) : CPellhamDlg::tr("Saved %1 (part)").arg(name);
}

void CPellhamDlg::OnTrackClosed(const ClosedTrack& track)
{
    const bool wholeSongsOnly = settings.IsWholeSongsOnly.load() != 0;
    tracksWindow->AddTrack(track, settings.MinTrackSeconds(), wholeSongsOnly);
    openTrackName.clear();
    ShowTrackNews(ClosedTrackText(track, settings.MinTrackSeconds(), wholeSongsOnly), ClosedTrackName(track));
    if (track.kept && track.failure.isEmpty() && settings.IsNotifyTrackSaved.load() != 0) {
        if (!notifier)
            notifier = new TrackNotifier();
        notifier->NotifyTrackSaved(track.path, track.seconds);
    }
}

void CPellhamDlg::OnAudioBlock(const AudioBlockNotice& notice)
{
    if (!IsRecording())
        return; // a notice still on its way when the recording stopped
    if (HoldsSound(notice)) {
        secondsOfSilence = 0;
        if (waitingHintShown) {
            waitingHintShown = false;
            ShowCurrentTrack();
        }
    }
    spectrum.AnalyseAudioBlock(notice, *meter);
}

// ---- Display -------------------------------------------------------------------------------

void CPellhamDlg::ResetDisplay()
{
    if (elapsedTimerId != 0) {
        killTimer(elapsedTimerId);
        elapsedTimerId = 0;
    }
    SetValueText(statusLabel, tr("Ready!"));
    SetValueText(timeLabel, QStringLiteral("00:00:00"));
    update();
}

void CPellhamDlg::ShowRateLabels()
{
    if (controller.recording()) {
        // What the running recording writes; a change in the options waits for the next one.
        const RecordingFormat& format = controller.format();
        SetValueText(typeLabel, format.type);
        // FLAC has no bit rate of its own: it takes what the sound needs.
        SetValueText(bitRateLabel, format.bitRateKbps > 0 ? QString::number(format.bitRateKbps) : QStringLiteral("-"));
        SetValueText(sampleRateLabel, QString::number(format.sampleRateHz));
        return;
    }
    SetValueText(typeLabel, RecordingController::FormatFor(settings).type);
    SetValueText(bitRateLabel, QString::number(LeadingInt(settings.BitRateStr.get())));
    SetValueText(sampleRateLabel, QString::number(LeadingInt(settings.SampleRateStr.get())));
}

void CPellhamDlg::OnElapsedTick()
{
    if (controller.state() == RecordingState::Paused) {
        // The time holds while nothing is recorded.
        SetValueText(statusLabel, tr("Paused"));
        return;
    }
    ++elapsedSeconds;
    // The status blinks; a screen reader hears it steady.
    SetValueText(statusLabel, BlinkStatusText(elapsedSeconds), tr("Recording"));
    SetValueText(timeLabel, ElapsedText(elapsedSeconds));
    ShowState();
    ShowHints();
}

void CPellhamDlg::ShowHints()
{
    ++secondsOfSilence;
    if (secondsOfSilence >= kWaitingForSoundSeconds && !waitingHintShown) {
        waitingHintShown = true;
        ShowNote(tr("Waiting for sound…"));
        noteTimer->stop(); // stands until sound comes
    }
    // Songs cannot start tracks when no player tells of them: say once per recording how the
    // tracks are split instead.
    if (!noPlayerHintShown && !waitingHintShown && elapsedSeconds >= kNoPlayerHintSeconds
        && settings.IsPlayerTracks.load() != 0 && songText.isEmpty() && playersAnnounce && !playersAnnounce()) {
        noPlayerHintShown = true;
        ShowNote(tr("Songs are split by stream and silence: no player announces its songs"));
    }
}

void CPellhamDlg::OnScheduleTick()
{
    schedule.OnScheduleTick(*this);
    if (scheduleTimerId == 0)
        ShowSchedule(); // the stop has fired and disarmed it
}

// Zero means no timer for either id, hence the extra tests.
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
    // Without this, arming twice would leave the first timer running with its id lost, and nothing
    // could kill it.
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

void CPellhamDlg::ShowFolderResolved(const QString& asked, const QString& folder)
{
    // A folder the user typed that cannot be used is named, not silently replaced.
    if (!asked.isEmpty() && QDir::cleanPath(asked) != QDir::cleanPath(folder))
        ShowNote(tr("Cannot write to %1: recording to %2").arg(asked, folder));
    ShowFolder(folder);
}

void CPellhamDlg::OnFolderChanged(const QString& folder)
{
    ShowFolderResolved(folderEdit->text(), folder);
}

void CPellhamDlg::OnFolderTextChanged(const QString& text)
{
    settings.SavedFold = text;
}

void CPellhamDlg::OnChangeFolderClicked()
{
    QFileDialog dialog(this, tr("Output folder"), settings.SavedFold.get());
    dialog.setObjectName(QStringLiteral("folderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Over the window, not in a corner of the screen: a caption-less parent gives the window
    // manager nothing to place a dialog by.
    dialog.adjustSize();
    dialog.move(frameGeometry().center() - QPoint(dialog.width() / 2, dialog.height() / 2));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        settings.SavedFold = dialog.selectedFiles().constFirst();
    const QString asked = settings.SavedFold.get();
    ShowFolderResolved(asked, ResolveOutputFolder(settings.SavedFold));
}

void CPellhamDlg::OnOpenFolderClicked()
{
    settings.SavedFold = folderEdit->text();
    ShowFolderResolved(folderEdit->text(), ResolveOutputFolder(settings.SavedFold));
    QDesktopServices::openUrl(QUrl::fromLocalFile(settings.SavedFold.get()));
}

// ---- Buttons -------------------------------------------------------------------------------

void CPellhamDlg::OnRecordClicked()
{
    // A stop by hand while the schedule's start has come would be undone by the next tick,
    // which starts a new recording: the user's stop ends the schedule too.
    if (IsRecording() && scheduleTimerId != 0 && schedule.StartHasCome(schedule.ScheduleNow())) {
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
        dialog.ShowRecordSource(recordSource.applications(), !IsRecording());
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
        SetValueText(sourceLabel, QString());
        return;
    }
    if (!sourceTimer->isActive())
        sourceTimer->start();
    const QString names = AppsText(apps);
    const QString text = recordSource.playing() ? (IsRecording() ? tr("Recording %1").arg(names) : tr("Records only %1").arg(names))
                                                : tr("Waiting for %1…").arg(names);
    SetValueText(sourceLabel, text); // heard whole, shown fitted
    sourceLabel->setText(sourceLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, sourceLabel->width()));
    sourceLabel->setToolTip(text);
}

// No refresh is needed afterwards for the timer, since arming and disarming it both update the
// schedule label.
void CPellhamDlg::OnScheduleClicked()
{
    ScheduleDlg dialog(this, schedule, this);
    dialog.exec();
}

void CPellhamDlg::OnHelpClicked()
{
    if (helpFile.isEmpty() || !QFileInfo::exists(helpFile)) {
        QMessageBox::warning(this, kAppName, tr("The user guide could not be found."));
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
