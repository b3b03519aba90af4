// How the windows look: every text fits its control at the desktop's font, at a larger font
// and (run again with QT_SCALE_FACTOR=2) at twice the scale; and pictures of each window in
// each state, kept in the build tree's screenshots folder for people to look at.

#include "dark_style_palette.h"
#include "window_test_support.h"

#include "engine/capture_library.h"
#include "engine/track_files.h"
#include "settings/settings.h"
#include "ui/about_dlg.h"
#include "ui/cx_skin_button.h"
#include "ui/option_dlg.h"
#include "ui/pellham_dlg.h"
#include "ui/peak_meter_ctrl.h"
#include "ui/schedule.h"
#include "ui/schedule_dlg.h"
#include "ui/tracks_window.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarnwick {
namespace {

using test::QueuedCaptureDriver;
using test::Tone;
using test::WaitUntil;

// "" at 1x, "-2x" under QT_SCALE_FACTOR=2.
QString ScaleSuffix()
{
    // An explicit factor of 1 counts as no scaling, so such a run writes the same file names as
    // one without the variable.
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() || factor == "1" ? QString() : QStringLiteral("-%1x").arg(QString::fromLatin1(factor));
}

void SaveShot(QWidget* widget, const QString& name)
{
    // The folder is made if it is missing, and the suffix keeps a 2x run from overwriting the 1x
    // pictures.
    QDir().mkpath(QStringLiteral(TARNWICK_SCREENSHOT_DIR));
    const QString path = QStringLiteral(TARNWICK_SCREENSHOT_DIR "/") + name + ScaleSuffix() + QStringLiteral(".png");
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// Every visible text of `window` inside its control, and every control inside the window.
void ExpectEveryTextFits(QWidget* window, const std::string& what)
{
    const QRect inside = window->rect();
    int checked = 0;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window) || widget->window() != window)
            continue;
        const std::string name = what + " / " + widget->metaObject()->className() + " '" +
                                 widget->objectName().toStdString() + "'";
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = label->text();
            if (text.isEmpty())
                continue;
            const QRect room = label->contentsRect();
            const QFontMetrics fm = label->fontMetrics();
            if (label->wordWrap()) {
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << name << " " << text.toStdString();
            } else {
                // A mnemonic's marker is not drawn (it underlines the letter after it).
                QString shown = text;
                if (label->buddy())
                    shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
                EXPECT_LE(fm.horizontalAdvance(shown) + label->indent() * 0, room.width()) << name << " " << text.toStdString();
                EXPECT_LE(fm.height(), room.height() + 1) << name << " " << text.toStdString();
            }
        } else if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QComboBox*>(widget) ||
                   qobject_cast<QPushButton*>(widget) || qobject_cast<QDateTimeEdit*>(widget)) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                text = button->text();
            if (auto* combo = qobject_cast<QComboBox*>(widget))
                text = combo->currentText();
            EXPECT_GE(widget->width(), widget->sizeHint().width()) << name << " " << text.toStdString();
            EXPECT_GE(widget->height(), widget->sizeHint().height()) << name << " " << text.toStdString();
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            text = group->title();
            EXPECT_GE(group->width(), group->fontMetrics().horizontalAdvance(text)) << name;
        } else {
            continue;
        }
        ++checked;
        // Rows that scroll (on a screen too small for them) lie inside what scrolls, and that
        // inside the window.
        QWidget* frame = window;
        for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(up); scroll && scroll->widget()) {
                frame = scroll->widget();
                const QRect scrollWhere(scroll->mapTo(window, QPoint(0, 0)), scroll->size());
                EXPECT_TRUE(inside.contains(scrollWhere)) << name << ": its scroll area lies outside the window";
                break;
            }
        }
        const QRect where(widget->mapTo(frame, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(frame->rect().contains(where)) << name << " lies outside the window";
    }
    EXPECT_GT(checked, 0) << what;
}

// Gives each test fixed settings, a temporary output folder and a capture fed by the test. The
// application font and the default output folder are shared by the whole program, so TearDown sets
// both again for the tests that follow.
class WindowLookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::TestApp();
        desktopFont = QApplication::font();
        ASSERT_TRUE(folder.isValid());
        settings.BitRateStr = QStringLiteral("320kbps");
        settings.SampleRateStr = QStringLiteral("22050Hz");
        settings.IsAutoSplitTime = 1;
        settings.AutoSplitTime = 300;
        settings.IsAutoNoSave = 1;
        settings.NotSaveTime = 5;
        settings.SavedFold = folder.path();
        OverrideDefaultOutputFolderForTest(folder.filePath(QStringLiteral("default")));
        ASSERT_TRUE(capture.BeginDriverReadMode());
    }
    void TearDown() override
    {
        QApplication::setFont(desktopFont);
        capture.EndDriverReadMode();
        OverrideDefaultOutputFolderForTest(QString());
    }

    // The desktop's font and one half as large again.
    std::vector<std::pair<QFont, std::string>> Fonts() const
    {
        QFont large = desktopFont;
        // A 10 point desktop font gives 15 points here.
        large.setPointSizeF(desktopFont.pointSizeF() * 1.5);
        return {{desktopFont, "desktop font"}, {large, "large font"}};
    }

    QFont desktopFont;
    QTemporaryDir folder;
    Settings settings;
    QueuedCaptureDriver driver;
    // Takes the driver's address, so `driver` must stay declared above it: it is then built first
    // and destroyed last.
    CaptureLibrary capture{&driver};
};

TEST_F(WindowLookTest, EveryDialogsTextsFitAtEveryFontSize)
{
    for (const auto& [font, fontName] : Fonts()) {
        // Set before the windows are built, and each round builds new ones, so every layout is
        // worked out with this font from the start.
        QApplication::setFont(font);
        CPellhamDlg window(settings, capture);
        window.show();
        ExpectEveryTextFits(&window, "main window, " + fontName);

        // This dialog and those below are children of `window` but live on the stack. Declared
        // after it, they are destroyed before it, so the window never tries to delete them.
        OptionDlg options(settings, &window);
        options.show();
        ExpectEveryTextFits(&options, "Option, " + fontName);

        ScheduleDlg fresh(&window, window.GetSchedule(), &window);
        fresh.show();
        ExpectEveryTextFits(&fresh, "Schedule, " + fontName);

        CAboutDlg about(&window);
        about.show();
        ExpectEveryTextFits(&about, "About, " + fontName);

        // The dialogs carry the program's icon.
        EXPECT_FALSE(options.windowIcon().isNull());
        EXPECT_FALSE(about.windowIcon().isNull());
    }
}

// Every button holds its whole picture, the bottom row's pictures stand on one line, and on a
// 2x screen the faces are the skin's @2x pictures, not 1x ones scaled up.
TEST_F(WindowLookTest, ButtonsHoldTheirPicturesAtTheScreensScale)
{
    CPellhamDlg window(settings, capture);
    window.show();
    const qreal expectedRatio = qApp->devicePixelRatio() > 1.0 ? 2.0 : 1.0;
    for (CxSkinButton* button : window.findChildren<CxSkinButton*>()) {
        const QPixmap face = button->CurrentFace();
        ASSERT_FALSE(face.isNull()) << button->objectName().toStdString();
        EXPECT_EQ(face.devicePixelRatio(), expectedRatio) << button->objectName().toStdString();
        const QSize picture = face.deviceIndependentSize().toSize();
        EXPECT_GE(button->width(), picture.width()) << button->objectName().toStdString();
        EXPECT_GE(button->height(), picture.height()) << button->objectName().toStdString();
    }
    std::vector<int> centres;
    for (const char* name : {"optionButton", "scheduleButton", "helpButton", "closeButton"}) {
        const CxSkinButton* button = window.findChild<CxSkinButton*>(QString::fromLatin1(name));
        centres.push_back(button->y() + button->CurrentFace().deviceIndependentSize().toSize().height() / 2);
        // Clear of the skin's bottom border, which starts 3 px above the window's edge.
        EXPECT_LE(button->y() + button->CurrentFace().deviceIndependentSize().toSize().height(), window.height() - 3)
            << name;
    }
    EXPECT_LE(*std::max_element(centres.begin(), centres.end()) - *std::min_element(centres.begin(), centres.end()), 1);
}

TEST_F(WindowLookTest, PicturesOfEveryWindowInEveryState)
{
    CPellhamDlg window(settings, capture);
    window.SetPollIntervalMs(RecordingController::kPollIntervalMs);
    window.show();
    ASSERT_TRUE(WaitUntil([&] {
        const auto& bands = window.Meter()->Bands();
        return std::all_of(bands.begin(), bands.end(), [](const MeterBand& b) { return b.value == 0 && b.peak == 0; });
    }));
    SaveShot(&window, QStringLiteral("main-idle"));

    window.RecordButton()->click();
    ASSERT_TRUE(window.IsRecording());
    driver.Queue(1, Tone(60, 3.0, 44100, 0.9));
    ASSERT_TRUE(WaitUntil([&] {
        const auto& bands = window.Meter()->Bands();
        return !window.TrackLabel()->text().isEmpty() &&
               std::count_if(bands.begin(), bands.end(), [](const MeterBand& b) { return b.value > 30; }) >= 2;
    }));
    for (int tick = 0; tick < 5; ++tick)
        window.OnElapsedTick();
    SaveShot(&window, QStringLiteral("main-recording"));

    window.PauseButton()->click();
    window.OnElapsedTick();
    SaveShot(&window, QStringLiteral("main-paused"));
    window.PauseButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return driver.Drained(); }));
    window.RecordButton()->click();

    Schedule& schedule = window.GetSchedule();
    const QDate today = QDate::currentDate();
    schedule.ScheduleStart = OleDate::FromDateTime(QDateTime(today, QTime(20, 0)));
    schedule.ScheduleStop = OleDate::FromDateTime(QDateTime(today, QTime(21, 0)));
    schedule.SetScheduleClock([] { return OleDate::FromDateTime(QDateTime(QDate::currentDate(), QTime(8, 0))); });
    window.ArmScheduleTimer();
    EXPECT_EQ(window.ScheduleLabel()->text(), QString::fromUtf8("Scheduled 20:00\u201321:00"));
    SaveShot(&window, QStringLiteral("main-scheduled"));

    OptionDlg options(settings, &window);
    options.show();
    SaveShot(&options, QStringLiteral("option"));
    ScheduleDlg scheduleDialog(&window, schedule, &window);
    scheduleDialog.show();
    SaveShot(&scheduleDialog, QStringLiteral("schedule"));
    CAboutDlg about(&window);
    about.show();
    SaveShot(&about, QStringLiteral("about"));
    window.DisarmScheduleTimer();

    // The Tracks list after a session: a whole song, a part, a short track deleted.
    TracksWindow* tracks = window.Tracks();
    struct Row {
        const char* name;
        double seconds;
        bool kept, song, whole;
        int64_t bytes;
    } rows[] = {
        {"Aleksi Aubry-Carlson - Main Theme.mp3", 215, true, true, true, 3'400'000},
        {"Clara Vintner - Harbour Lights.mp3", 94, true, true, false, 1'500'000},
        {"Recorded_20270102_101500.mp3", 3, false, false, false, 48'000},
    };
    for (const Row& row : rows) {
        ClosedTrack track;
        track.path = folder.filePath(QString::fromUtf8(row.name));
        track.seconds = row.seconds;
        track.kept = row.kept;
        track.fileBytes = row.bytes;
        track.wholeSong = row.whole;
        if (row.song) {
            Song song;
            song.trackId = QStringLiteral("/t/1");
            song.title = QStringLiteral("Title");
            track.song = song;
        }
        tracks->AddTrack(track, 5, false);
    }
    tracks->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tracks));
    SaveShot(tracks, QStringLiteral("tracks"));

    // The same windows under a dark style.
    const QPalette light = QApplication::palette();
    QApplication::setPalette(test::DarkStylePalette());
    QApplication::processEvents(); // the change reaches the open windows
    SaveShot(&window, QStringLiteral("main-idle-dark"));
    SaveShot(tracks, QStringLiteral("tracks-dark"));
    {
        OptionDlg darkOptions(settings, &window);
        darkOptions.show();
        SaveShot(&darkOptions, QStringLiteral("option-dark"));
        ScheduleDlg darkSchedule(&window, schedule, &window);
        darkSchedule.show();
        SaveShot(&darkSchedule, QStringLiteral("schedule-dark"));
        CAboutDlg darkAbout(&window);
        darkAbout.show();
        SaveShot(&darkAbout, QStringLiteral("about-dark"));
    }
    QApplication::setPalette(light);
}

} // namespace
} // namespace tarnwick
