#include "ui/pellham_dlg.h"

#include "settings/settings.h"
#include "ui/about_dlg.h"
#include "ui/cx_skin_button.h"
#include "ui/peak_meter_ctrl.h"
#include "ui/pellham_layout.h"
#include "ui/skin.h"
#include "ui/window_drag.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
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

// ---- The worker's news, carried to the window's thread ------------------------------------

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
    };
    const ButtonSpec buttons[] = {
        {&recordButton, "recordButton", CxSkinButton::kCheckBox, DluRect(31, 144, 29, 27),
         kBmpRecord, kBmpRecordDown, kBmpRecordHover},
        {&pauseButton, "pauseButton", CxSkinButton::kCheckBox, DluRect(73, 144, 29, 27),
         kBmpPause, kBmpPauseDown, kBmpPauseDown},
        {&newTrackButton, "newTrackButton", CxSkinButton::kPushButton, DluRect(115, 144, 29, 27),
         kBmpNewTrack, kBmpNewTrack, kBmpNewTrackHover},
        {&speakerButton, "speakerButton", CxSkinButton::kPushButton, DluRect(158, 144, 29, 27),
         kBmpSpeaker, kBmpSpeaker, kBmpSpeakerHover},
        {&changeFolderButton, "changeFolderButton", CxSkinButton::kPushButton, DluRect(149, 182, 48, 14),
         kBmpChange, kBmpChange, kBmpChangeHover},
        {&openFolderButton, "openFolderButton", CxSkinButton::kPushButton, DluRect(274, 182, 52, 14),
         kBmpBrowse, kBmpBrowse, kBmpBrowseHover},
        {&optionButton, "optionButton", CxSkinButton::kPushButton, DluRect(18, 233, 40, 14),
         kBmpOption, kBmpOption, kBmpOptionHover},
        {&scheduleButton, "scheduleButton", CxSkinButton::kPushButton, DluRect(73, 233, 57, 14),
         kBmpSchedule, kBmpSchedule, kBmpScheduleHover},
        {&helpButton, "helpButton", CxSkinButton::kPushButton, DluRect(157, 233, 38, 14),
         kBmpHelp, kBmpHelp, kBmpHelpHover},
        {&closeButton, "closeButton", CxSkinButton::kPushButton, DluRect(305, 233, 39, 14),
         kBmpClose, kBmpClose, kBmpCloseHover},
        {&closeBoxButton, "closeBoxButton", CxSkinButton::kPushButton, DluRect(345, 2, 13, 12),
         kBmpCloseBox, kBmpCloseBox, kBmpCloseBoxHover},
        {&minusButton, "minusButton", CxSkinButton::kPushButton, DluRect(330, 2, 13, 12),
         kBmpMinimise, kBmpMinimise, kBmpMinimiseHover},
    };
    for (const ButtonSpec& spec : buttons) {
        auto* button = new CxSkinButton(this, spec.kind);
        button->setObjectName(QString::fromLatin1(spec.name));
        button->setGeometry(spec.rect);
        button->SetSkin(spec.normal, spec.down, spec.over);
        *spec.button = button;
    }
    speakerButton->hide(); // part of the skin's layout, never offered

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
    // The speaker and minus buttons answer clicks by doing nothing.

    folderEdit = new QLineEdit(this);
    folderEdit->setObjectName(QStringLiteral("folderEdit"));
    folderEdit->setGeometry(DluRect(27, 200, 299, 16));
    folderEdit->setFrame(false);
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
    };
    const LabelSpec labels[] = {
        {&statusLabel, "statusLabel", "Ready!", DluRect(36, 37, 38, 8)},
        {&timeLabel, "timeLabel", "00:00:00", DluRect(84, 37, 34, 10)},
        {&typeLabel, "typeLabel", "MP3", DluRect(145, 37, 25, 8)},
        {&bitRateLabel, "bitRateLabel", "128", DluRect(196, 37, 18, 8)},
        {&modeLabel, "modeLabel", "Stereo", DluRect(234, 37, 28, 8)},
        {&sampleRateLabel, "sampleRateLabel", "44100", DluRect(284, 37, 34, 10)},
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
        *spec.label = label;
    }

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
    InstallWindowDrag(this);
    recordButton->setFocus();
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
        ShowRecordingFailed();
        return;
    }
    recording = 1;
    ResetDisplay();
    elapsedTimerId = startTimer(kTimerPeriodMs, Qt::PreciseTimer);
    elapsedSeconds = 0;
}

void CPellhamDlg::StopRecording()
{
    if (!recording)
        return;
    recording = 0;
    controller.StopRecording();
    ResetDisplay();
    spectrum.ReleaseSpectrumBuffers();
}

void CPellhamDlg::RestartRecording()
{
    StopRecording();
    StartRecording();
}

void CPellhamDlg::SetPaused(bool paused)
{
    controller.SetPaused(paused);
}

void CPellhamDlg::ShowRecordingFailed()
{
    QMessageBox box(QMessageBox::NoIcon, kAppName, QStringLiteral("Recording failed."), QMessageBox::Ok, this);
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
    bitRateLabel->setText(QString::number(LeadingInt(settings.BitRateStr.get())));
    sampleRateLabel->setText(QString::number(LeadingInt(settings.SampleRateStr.get())));
}

void CPellhamDlg::OnElapsedTick()
{
    ++elapsedSeconds;
    statusLabel->setText(BlinkStatusText(elapsedSeconds));
    timeLabel->setText(ElapsedText(elapsedSeconds));
}

void CPellhamDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == elapsedTimerId && elapsedTimerId != 0)
        OnElapsedTick();
    else if (event->timerId() == scheduleTimerId && scheduleTimerId != 0)
        OnScheduleTick(*this);
    QDialog::timerEvent(event);
}

void CPellhamDlg::ArmScheduleTimer()
{
    DisarmScheduleTimer();
    scheduleTimerId = startTimer(kTimerPeriodMs, Qt::PreciseTimer);
}

void CPellhamDlg::DisarmScheduleTimer()
{
    if (scheduleTimerId != 0) {
        killTimer(scheduleTimerId);
        scheduleTimerId = 0;
    }
}

// ---- Output folder -------------------------------------------------------------------------

void CPellhamDlg::ShowFolder(const QString& folder)
{
    if (folderEdit->text() != folder)
        folderEdit->setText(folder);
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
    OptionDlg dialog(settings, this);
    dialog.exec();
    ShowRateLabels();
    update();
}

void CPellhamDlg::OnScheduleClicked()
{
    ScheduleDlg dialog(this, this);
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
