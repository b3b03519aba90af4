// The main window on the offscreen platform, driving the real recording engine (LAME, track
// files) from a capture driver the test feeds; the tracks are decoded with libmpg123.

#include "window_fixture.h"

#include "settings/settings.h"
#include "engine/capture_library.h"
#include "engine/song_feed.h"
#include "engine/track_files.h"
#include "engine/track_finisher.h"
#include "app/pellham_app.h"
#include "ui/about_dlg.h"
#include "ui/cx_skin_button.h"
#include "ui/peak_meter_ctrl.h"
#include "ui/pellham_dlg.h"
#include "ui/schedule.h"
#include "engine/recording_controller.h"
#include "engine/mp3_encoder.h"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace tarnwick {
namespace {

using test::DecodeMp3File;
using test::DominantHz;
using test::Mp3Files;
using test::OnNextModal;
using test::QueuedCaptureDriver;
using test::Tone;
using test::WaitUntil;

class WindowTest : public test::WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        settings.IsAutoSplitTime = 1;
        settings.AutoSplitTime = 300;
        // Short tracks are kept: the tests feed a few seconds each (the rule's least is 5 s).
        settings.IsAutoNoSave = 0;
        settings.NotSaveTime = 5;
        settings.IsCheckUpdate = 0;
        ShowWindow();
    }

    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Queues the sound and waits until the worker has taken all of it.
    void Feed(int32_t streamId, const QByteArray& pcm)
    {
        driver.Queue(streamId, pcm);
        ASSERT_TRUE(WaitUntil([this] { return driver.Drained(); }));
    }

    // Every track in the folder, decoded; fails the test for a file that does not decode.
    std::vector<double> TrackTones()
    {
        std::vector<double> tones;
        for (const QString& file : Mp3Files(folder.path())) {
            const test::DecodedMp3 audio = DecodeMp3File(file);
            EXPECT_TRUE(audio.ok) << file.toStdString();
            tones.push_back(DominantHz(audio));
        }
        return tones;
    }

    int32_t LoudestBand() const
    {
        const auto levels = window->Spectrum().BandLevels();
        return levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
    }

    // The meter starts with every bar full and lets them fall; wait until it is dark.
    bool MeterAtRest() const
    {
        const auto& bands = window->Meter()->Bands();
        return std::all_of(bands.begin(), bands.end(),
                           [](const MeterBand& b) { return b.value == 0 && b.peak == 0; });
    }

};

// Within 2 % of the tone that was played.
MATCHER_P(NearHz, hz, "")
{
    return std::abs(arg - hz) < hz * 0.02;
}

TEST_F(WindowTest, StartsIdleWithTheSkinAndTheSettingsShown)
{
    EXPECT_EQ(window->size(), QSize(537, 401));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tarnwick"));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->StatusLabel()->text(), QStringLiteral("Ready!"));
    EXPECT_EQ(window->TimeLabel()->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(window->BitRateLabel()->text(), QStringLiteral("128"));
    EXPECT_EQ(window->SampleRateLabel()->text(), QStringLiteral("44100"));
    EXPECT_EQ(window->FolderEdit()->text(), folder.path());
    EXPECT_FALSE(window->SpeakerButton()->isVisible());
    EXPECT_EQ(window->Meter()->BandCount(), 18);
    EXPECT_EQ(window->Meter()->LedCount(), 9);
    EXPECT_TRUE(window->Meter()->IsFalloffInUse());
    // Every button sits where the skin expects it and is as big as its picture.
    EXPECT_EQ(window->RecordButton()->geometry(), QRect(47, 234, 44, 44));
    EXPECT_EQ(window->CloseBoxButton()->geometry(), QRect(518, 3, 20, 20));
    EXPECT_FALSE(window->RecordButton()->CurrentFace().isNull());
}

TEST_F(WindowTest, RecordTwiceWritesOneTrackPerStreamAndResetsTheLabels)
{
    Click(window->RecordButton());
    ASSERT_TRUE(window->IsRecording());
    EXPECT_TRUE(window->RecordButton()->isChecked());
    EXPECT_NE(window->ElapsedTimerId(), 0);

    Feed(1, Tone(440, 2.0));
    Feed(2, Tone(1000, 2.0));
    // The spectrum saw the blocks while recording.
    EXPECT_TRUE(WaitUntil([this] { return LoudestBand() > 20; }));
    window->OnElapsedTick();
    EXPECT_EQ(window->TimeLabel()->text(), QStringLiteral("00:00:01"));

    Click(window->RecordButton());
    EXPECT_FALSE(window->IsRecording());
    EXPECT_FALSE(window->RecordButton()->isChecked());
    EXPECT_EQ(window->StatusLabel()->text(), QStringLiteral("Ready!"));
    EXPECT_EQ(window->TimeLabel()->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(window->ElapsedTimerId(), 0);
    EXPECT_FALSE(window->Spectrum().BuffersReady());

    EXPECT_THAT(TrackTones(), ::testing::ElementsAre(NearHz(440.0), NearHz(1000.0)));
}

TEST_F(WindowTest, NewTrackEndsTheTrackAndGoesOnInANewOne)
{
    Click(window->RecordButton());
    Feed(1, Tone(440, 2.0));
    Click(window->NewTrackButton());
    ASSERT_TRUE(window->IsRecording());
    Feed(1, Tone(1000, 2.0)); // the same stream: only the click splits
    Click(window->RecordButton());

    EXPECT_THAT(TrackTones(), ::testing::ElementsAre(NearHz(440.0), NearHz(1000.0)));
}

TEST_F(WindowTest, NewTrackWhileIdleStartsARecordingAndRecordShowsIt)
{
    Click(window->NewTrackButton());
    EXPECT_TRUE(window->IsRecording());
    // The Record box shows that a recording runs, whoever started it.
    EXPECT_TRUE(window->RecordButton()->isChecked());
    Feed(1, Tone(440, 2.0));
    // Record decides by the recording, not by its box: this click stops.
    Click(window->RecordButton());
    EXPECT_FALSE(window->IsRecording());
    EXPECT_THAT(TrackTones(), ::testing::ElementsAre(NearHz(440.0)));
}

TEST_F(WindowTest, PauseStopsPollingAndResumeGoesOnInTheSameTrack)
{
    // Pause without a recording only changes the box.
    Click(window->PauseButton());
    EXPECT_TRUE(window->PauseButton()->isChecked());
    EXPECT_FALSE(window->IsRecording());
    Click(window->PauseButton());

    Click(window->RecordButton());
    Feed(1, Tone(440, 1.5));
    Click(window->PauseButton());
    ASSERT_TRUE(window->PauseButton()->isChecked());
    // Let the worker finish the cycle it was in: paused, it stops asking the library at all.
    ASSERT_TRUE(WaitUntil([this] {
        const int polls = driver.polls;
        QTest::qWait(100);
        return driver.polls == polls;
    }));
    driver.Queue(1, Tone(440, 1.0));
    const int delivered = driver.delivered;
    QTest::qWait(300);
    EXPECT_EQ(driver.delivered.load(), delivered);

    Click(window->PauseButton());
    ASSERT_TRUE(WaitUntil([this] { return driver.Drained(); }));
    Click(window->RecordButton());

    const QStringList files = Mp3Files(folder.path());
    ASSERT_EQ(files.size(), 1);
    const test::DecodedMp3 audio = DecodeMp3File(files[0]);
    EXPECT_THAT(DominantHz(audio), NearHz(440.0));
    // All 2.5 s were recorded (the pause lost nothing that was queued).
    EXPECT_NEAR(double(audio.sampleFrames()) / audio.sampleRate, 2.5, 0.15);
}

TEST_F(WindowTest, ElapsedTicksBlinkTheStatusAndCountTheTime)
{
    Click(window->RecordButton());
    ASSERT_TRUE(window->IsRecording());
    const struct {
        const char* status;
        const char* time;
    } ticks[] = {{"Recording..", "00:00:01"}, {"", "00:00:02"}, {"Recording..", "00:00:03"}};
    for (const auto& tick : ticks) {
        window->OnElapsedTick();
        EXPECT_EQ(window->StatusLabel()->text(), QString::fromLatin1(tick.status));
        EXPECT_EQ(window->TimeLabel()->text(), QString::fromLatin1(tick.time));
    }
    // Timer 1 itself ticks too (the wait only bounds a broken run).
    EXPECT_TRUE(WaitUntil([this] { return window->ElapsedSeconds() >= 4; }, 5000));
    Click(window->RecordButton());
}

TEST_F(WindowTest, StartWithoutReadModeSaysRecordingFailedAndStaysIdle)
{
    capture.EndDriverReadMode(); // read mode was not entered
    window->SetRecordingProblem(QStringLiteral("No sound server answers."));
    QString text;
    QString detail;
    QString caption;
    int width = 0;
    OnNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
        detail = box->informativeText();
        caption = box->windowTitle();
        width = box->width();
        box->accept();
    });
    Click(window->RecordButton());
    EXPECT_GE(width, 400) << "the reason reads in a line or two, not a narrow column";
    EXPECT_EQ(text, QStringLiteral("Recording failed."));
    EXPECT_EQ(detail, QStringLiteral("No sound server answers."));
    EXPECT_EQ(caption, QStringLiteral("Tarnwick"));
    EXPECT_FALSE(window->IsRecording());
    EXPECT_EQ(window->ElapsedTimerId(), 0);
    EXPECT_EQ(window->StatusLabel()->text(), QStringLiteral("Ready!"));
    // A failed start leaves the box showing that nothing records.
    EXPECT_FALSE(window->RecordButton()->isChecked());
    EXPECT_TRUE(Mp3Files(folder.path()).isEmpty());
}

// The worker gives up (here: the encoder refuses a bit rate of 0); the window ends the
// recording, shows why, and is ready for the next one.
TEST_F(WindowTest, ARecordingErrorStopsTheRecordingAndShowsTheMessage)
{
    settings.BitRateStr = QStringLiteral("none");
    Click(window->RecordButton());
    ASSERT_TRUE(window->IsRecording());
    QString text;
    bool recordingWhileShown = true;
    OnNextModal([&](QWidget* modal) {
        text = qobject_cast<QMessageBox*>(modal)->text();
        recordingWhileShown = window->IsRecording();
        qobject_cast<QMessageBox*>(modal)->accept();
    });
    driver.Queue(1, Tone(440, 0.05)); // one block: the worker ends on it
    ASSERT_TRUE(WaitUntil([&] { return !text.isEmpty(); }));
    EXPECT_EQ(text, QStringLiteral("ERRORR in beInitStream."));
    EXPECT_FALSE(recordingWhileShown); // stopped before the box waits for the user
    EXPECT_FALSE(window->IsRecording());
    EXPECT_EQ(window->ElapsedTimerId(), 0);
    EXPECT_EQ(window->StatusLabel()->text(), QStringLiteral("Ready!"));

    settings.BitRateStr = QStringLiteral("128kbps");
    EXPECT_FALSE(window->RecordButton()->isChecked());
    Click(window->RecordButton()); // starts: the window is not recording
    ASSERT_TRUE(window->IsRecording());
    EXPECT_TRUE(window->RecordButton()->isChecked());
    Feed(1, Tone(1000, 2.0));
    Click(window->RecordButton());
    // The failed recording's empty track is gone; the next one is whole.
    EXPECT_THAT(TrackTones(), ::testing::ElementsAre(NearHz(1000.0)));
}

TEST_F(WindowTest, ClosingTheWindowWhileRecordingKeepsTheLastTrack)
{
    Click(window->RecordButton());
    Feed(1, Tone(440, 2.0));
    Click(window->CloseButton());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_FALSE(window->IsRecording());
    EXPECT_THAT(TrackTones(), ::testing::ElementsAre(NearHz(440.0)));
}

TEST_F(WindowTest, CloseBoxEndsTheWindowMinusMinimisesAndEscapeDoesNothing)
{
    Click(window->RecordButton());
    ASSERT_TRUE(window->IsRecording());
    // Esc, wherever the focus is, neither ends the program nor the recording.
    for (QWidget* target : {static_cast<QWidget*>(window.get()), static_cast<QWidget*>(window->RecordButton()),
                            static_cast<QWidget*>(window->FolderEdit())}) {
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->IsRecording());
    }
    Click(window->MinusButton());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(window->IsRecording());
    window->showNormal();
    Click(window->SpeakerButton());
    EXPECT_TRUE(window->isVisible());
    Click(window->CloseBoxButton());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_FALSE(window->IsRecording());
}

TEST_F(WindowTest, EveryKeystrokeInTheFolderBoxIsTheOutputFolder)
{
    window->FolderEdit()->clear();
    EXPECT_EQ(settings.SavedFold.get(), QString());
    QTest::keyClicks(window->FolderEdit(), QStringLiteral("/tm"));
    EXPECT_EQ(settings.SavedFold.get(), QStringLiteral("/tm"));
    QTest::keyClick(window->FolderEdit(), Qt::Key_P);
    EXPECT_EQ(settings.SavedFold.get(), QStringLiteral("/tmp"));
    // Enter after typing a folder does not end the program.
    QTest::keyClick(window->FolderEdit(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, TracksGoToTheFolderTypedWhileIdle)
{
    const QString typed = folder.filePath(QStringLiteral("typed"));
    window->FolderEdit()->setText(typed);
    Click(window->RecordButton());
    Feed(1, Tone(440, 2.0));
    Click(window->RecordButton());
    EXPECT_EQ(Mp3Files(typed).size(), 1); // made on first use
    EXPECT_EQ(window->FolderEdit()->text(), typed);
}

TEST_F(WindowTest, AnUnusableFolderIsReplacedByTheDefaultInTheBox)
{
    window->FolderEdit()->setText(QStringLiteral("/proc/no/such/folder"));
    Click(window->RecordButton());
    Feed(1, Tone(440, 2.0));
    Click(window->RecordButton());
    const QString fallback = folder.filePath(QStringLiteral("default"));
    EXPECT_TRUE(WaitUntil([&] { return window->FolderEdit()->text().startsWith(fallback); }));
    EXPECT_EQ(Mp3Files(fallback).size(), 1);
}

// With a home that cannot be written to, a first start records into the runtime directory
// and says so in the window; never into the program's folder.
TEST(WindowHomeTest, WithAnUnwritableHomeTheWindowSaysWhereTracksGo)
{
    test::TestApp();
    QTemporaryDir runtime;
    const QByteArray home = qgetenv("HOME");
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    qputenv("HOME", "/dev/null/home"); // nothing can be made under a file, not even by root
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const bool hadMusic = qEnvironmentVariableIsSet("XDG_MUSIC_DIR");
    const QByteArray music = qgetenv("XDG_MUSIC_DIR");
    qunsetenv("XDG_MUSIC_DIR");
    {
        Settings settings;
        settings.BitRateStr = QStringLiteral("128kbps");
        settings.SampleRateStr = QStringLiteral("44100Hz");
        QueuedCaptureDriver driver;
        CaptureLibrary capture{&driver};
        CPellhamDlg window(settings, capture);
        window.show();
        const QString expected = runtime.filePath("Tarnwick/");
        EXPECT_EQ(window.FolderEdit()->text(), expected);
        EXPECT_TRUE(window.TrackLabel()->toolTip().contains(runtime.filePath("Tarnwick")))
            << window.TrackLabel()->toolTip().toStdString();
        EXPECT_FALSE(window.FolderEdit()->toolTip().isEmpty());
    }
    qputenv("HOME", home);
    qputenv("XDG_RUNTIME_DIR", runtimeDir);
    if (hadMusic)
        qputenv("XDG_MUSIC_DIR", music);
}

TEST_F(WindowTest, RateLabelsFollowTheOptionsEvenWhenTheDialogIsCancelled)
{
    settings.BitRateStr = QStringLiteral("320kbps");
    settings.SampleRateStr = QStringLiteral("48000Hz");
    bool sawDialog = false;
    OnNextModal([&](QWidget* modal) {
        sawDialog = qobject_cast<QDialog*>(modal) != nullptr;
        qobject_cast<QDialog*>(modal)->reject();
    });
    Click(window->findChild<CxSkinButton*>(QStringLiteral("optionButton")));
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(window->BitRateLabel()->text(), QStringLiteral("320"));
    EXPECT_EQ(window->SampleRateLabel()->text(), QStringLiteral("48000"));
}

TEST_F(WindowTest, WindowMenuAboutOpensTheAboutBoxAndOtherCommandsDoNot)
{
    QString caption;
    OnNextModal([&](QWidget* modal) {
        caption = modal->windowTitle();
        const auto* name = modal->findChild<QLabel*>(QStringLiteral("aboutName"));
        EXPECT_NE(name, nullptr);
        // Major and minor of the project version (3.0.0.0); the box must still close.
        if (name) {
            EXPECT_EQ(name->text(), QStringLiteral("Tarnwick, Version 3.0"));
        }
        QDir().mkpath(QStringLiteral(TARNWICK_SCREENSHOT_DIR));
        modal->grab().save(QStringLiteral(TARNWICK_SCREENSHOT_DIR "/about.png"));
        qobject_cast<QDialog*>(modal)->accept();
    });
    // The low four bits carry flags and are ignored.
    window->OnSysCommand(kAboutCommand | 0x3);
    EXPECT_EQ(caption, QStringLiteral("About Pellham"));

    window->OnSysCommand(0xF060); // some other window-menu command
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Alt+Space opens the window menu, as on a window with a caption.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Space, Qt::AltModifier);
    QMenu* menu = window->WindowMenu();
    EXPECT_TRUE(WaitUntil([menu] { return menu->isVisible(); }, 2000));
    menu->hide();
    const QList<QAction*> actions = menu->actions();
    EXPECT_TRUE(std::any_of(actions.begin(), actions.end(), [](QAction* action) {
        return action->text() == QString::fromLatin1(kAboutMenuText);
    }));
}

// The schedule's timer 2 belongs to the window: armed, it starts and stops the recording,
// and the window shows it.
TEST_F(WindowTest, ArmedScheduleStartsAndStopsTheRecording)
{
    OleDate now = OleDate::FromDateTime(QDateTime::currentDateTime());
    Schedule& schedule = window->GetSchedule();
    schedule.SetScheduleClock([&now] { return now; });
    schedule.ScheduleStart = now;
    schedule.ScheduleStop = now + OleDateSpan::FromDhms(0, 1, 0, 0);
    window->ArmScheduleTimer();
    EXPECT_NE(window->ScheduleTimerId(), 0);
    EXPECT_TRUE(window->ScheduleLabel()->text().startsWith(QStringLiteral("Scheduled ")));
    ASSERT_TRUE(WaitUntil([this] { return window->IsRecording(); }, 5000));
    EXPECT_TRUE(window->RecordButton()->isChecked());

    now = schedule.ScheduleStop;
    EXPECT_TRUE(WaitUntil([this] { return !window->IsRecording(); }, 5000));
    EXPECT_FALSE(window->RecordButton()->isChecked());
    // The stop has fired: the schedule is over, and the window says so.
    EXPECT_EQ(window->ScheduleTimerId(), 0);
    EXPECT_EQ(window->ScheduleLabel()->text(), QString());
}

// Stopping a scheduled recording by hand ends the schedule: no tick starts a new recording.
// A stop by hand before the start has come keeps the schedule for later.
TEST_F(WindowTest, StoppingAScheduledRecordingByHandDisarmsTheSchedule)
{
    OleDate now = OleDate::FromDateTime(QDateTime::currentDateTime());
    Schedule& schedule = window->GetSchedule();
    schedule.SetScheduleClock([&now] { return now; });
    schedule.ScheduleStart = now + OleDateSpan::FromDhms(0, 0, 10, 0);
    schedule.ScheduleStop = now + OleDateSpan::FromDhms(0, 1, 0, 0);
    window->ArmScheduleTimer();

    Click(window->RecordButton()); // by hand, before the start
    Feed(1, Tone(440, 1.0));
    Click(window->RecordButton());
    EXPECT_NE(window->ScheduleTimerId(), 0) << "the schedule's start is still to come";

    now = schedule.ScheduleStart;
    ASSERT_TRUE(WaitUntil([this] { return window->IsRecording(); }, 5000));
    Feed(1, Tone(440, 1.0));
    Click(window->RecordButton());
    EXPECT_FALSE(window->IsRecording());
    EXPECT_FALSE(window->RecordButton()->isChecked());
    EXPECT_EQ(window->ScheduleTimerId(), 0);
    EXPECT_EQ(window->ScheduleLabel()->text(), QString());
    QTest::qWait(2500); // two ticks' time: nothing starts again
    EXPECT_FALSE(window->IsRecording());
    EXPECT_EQ(Mp3Files(folder.path()).size(), 2);
}

TEST_F(WindowTest, PauseShowsPausedAndHoldsTheTime)
{
    Click(window->RecordButton());
    window->OnElapsedTick();
    window->OnElapsedTick();
    ASSERT_EQ(window->TimeLabel()->text(), QStringLiteral("00:00:02"));
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_P);
    EXPECT_TRUE(window->IsPaused());
    EXPECT_TRUE(window->PauseButton()->isChecked());
    EXPECT_EQ(window->StatusLabel()->text(), QStringLiteral("Paused"));
    for (int tick = 0; tick < 3; ++tick) {
        window->OnElapsedTick();
        EXPECT_EQ(window->StatusLabel()->text(), QStringLiteral("Paused"));
        EXPECT_EQ(window->TimeLabel()->text(), QStringLiteral("00:00:02"));
    }
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("00:00:02")));
    Click(window->PauseButton());
    EXPECT_FALSE(window->IsPaused());
    window->OnElapsedTick();
    EXPECT_EQ(window->TimeLabel()->text(), QStringLiteral("00:00:03"));
    // A new recording starts unpaused, and its box says so.
    Click(window->PauseButton());
    Click(window->RecordButton());
    Click(window->RecordButton());
    EXPECT_FALSE(window->IsPaused());
    EXPECT_FALSE(window->PauseButton()->isChecked());
    Click(window->RecordButton());
}

// The title, which the taskbar shows, carries the state and the time.
TEST_F(WindowTest, TitleAndTrayCarryTheStateAndTime)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(StateTitle(true, false, 45296), QString::fromUtf8("\u25CF 12:34:56 \u2014 Tarnwick"));
    EXPECT_EQ(StateTitle(true, true, 1), QString::fromUtf8("\u275A\u275A 00:00:01 \u2014 Tarnwick"));
    QMenu* tray = window->TrayMenu();
    ASSERT_NE(tray, nullptr);
    auto action = [tray](const QString& text) -> QAction* {
        for (QAction* a : tray->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    };
    ASSERT_NE(action(QStringLiteral("Record")), nullptr);
    action(QStringLiteral("Record"))->trigger();
    ASSERT_TRUE(window->IsRecording());
    window->OnElapsedTick();
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("\u25CF 00:00:01 \u2014 Tarnwick"));
    EXPECT_EQ(window->TrayToolTip(), QString::fromUtf8("Tarnwick \u2014 Recording 00:00:01"));
    ASSERT_NE(action(QStringLiteral("Stop")), nullptr);
    action(QStringLiteral("Hide"))->trigger();
    EXPECT_FALSE(window->isVisible()) << "Hide takes the window off the screen and the taskbar";
    EXPECT_TRUE(window->IsRecording()) << "hiding the window goes on recording";
    action(QStringLiteral("Show"))->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    action(QStringLiteral("Stop"))->trigger();
    EXPECT_FALSE(window->IsRecording());
    EXPECT_FALSE(window->RecordButton()->isChecked());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tarnwick"));
    action(QStringLiteral("Quit"))->trigger();
    EXPECT_FALSE(window->isVisible());
}

// The window is modeless, so the tray's menu opens and works while it shows: Record, Pause,
// New track, Open the folder, Hide and Quit, clicked in the open menu.
TEST_F(WindowTest, TheTrayMenuOpensAndWorksWhileTheWindowShows)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing may hold the input but the window's own loop";
    test::OpenedUrls opened(QStringLiteral("file"));
    QMenu* tray = window->TrayMenu();
    auto clickInMenu = [&](const char* name) {
        tray->popup(window->mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(WaitUntil([tray] { return tray->isVisible(); }));
        QAction* action = tray->findChild<QAction*>(QString::fromLatin1(name));
        if (!action) {
            for (QAction* a : tray->actions())
                if (a->objectName() == QLatin1String(name))
                    action = a;
        }
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isEnabled()) << name;
        QTest::mouseClick(tray, Qt::LeftButton, {}, tray->actionGeometry(action).center());
        ASSERT_TRUE(WaitUntil([tray] { return !tray->isVisible(); })) << name;
    };
    const QIcon idleIcon = window->TrayIconPicture();
    clickInMenu("trayRecordAction");
    ASSERT_TRUE(window->IsRecording());
    EXPECT_TRUE(window->RecordButton()->isChecked());
    // The tray's picture carries a red dot while recording, pause bars while paused.
    const QImage recordingPicture = window->TrayIconPicture().pixmap(32, 32).toImage();
    const QColor corner = recordingPicture.pixelColor(24, 24);
    EXPECT_GT(corner.red(), 180);
    EXPECT_LT(corner.green(), 60);
    EXPECT_NE(recordingPicture, idleIcon.pixmap(32, 32).toImage());
    window->ShowSong(QStringLiteral("Artist \u2013 Title"));
    EXPECT_TRUE(window->TrayToolTip().endsWith(QStringLiteral("\nArtist \u2013 Title"))) << window->TrayToolTip().toStdString();
    Feed(1, Tone(440, 1.0));
    clickInMenu("trayPauseAction");
    EXPECT_TRUE(window->IsPaused());
    EXPECT_TRUE(window->PauseButton()->isChecked());
    const QColor pauseCorner = window->TrayIconPicture().pixmap(32, 32).toImage().pixelColor(20, 24);
    EXPECT_GT(pauseCorner.red(), 200);
    EXPECT_GT(pauseCorner.green(), 150) << "yellow pause bars";
    clickInMenu("trayPauseAction");
    EXPECT_FALSE(window->IsPaused());
    clickInMenu("trayNewTrackAction");
    EXPECT_TRUE(window->IsRecording());
    Feed(1, Tone(1000, 1.0));
    clickInMenu("trayRecordAction");
    EXPECT_FALSE(window->IsRecording());
    EXPECT_EQ(Mp3Files(folder.path()).size(), 2);
    clickInMenu("trayOpenFolderAction");
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0].toLocalFile(), folder.path());
    clickInMenu("trayShowAction");
    EXPECT_FALSE(window->isVisible());
    clickInMenu("trayShowAction");
    EXPECT_TRUE(window->isVisible());
    clickInMenu("trayQuitAction");
    EXPECT_FALSE(window->isVisible());
}

// KBPS and SAMPLE show what the running recording writes; idle, the settings.
TEST_F(WindowTest, RateLabelsShowWhatTheRunningRecordingWrites)
{
    settings.BitRateStr = QStringLiteral("320kbps");
    settings.SampleRateStr = QStringLiteral("22050Hz");
    window->ShowRateLabels();
    EXPECT_EQ(window->BitRateLabel()->text(), QStringLiteral("320"));
    Click(window->RecordButton());
    EXPECT_EQ(window->BitRateLabel()->text(), QStringLiteral("160"));
    EXPECT_EQ(window->SampleRateLabel()->text(), QStringLiteral("22050"));
    Feed(1, Tone(440, 1.0));
    // A change in the options waits for the next recording.
    settings.SampleRateStr = QStringLiteral("96000Hz");
    window->ShowRateLabels();
    EXPECT_EQ(window->SampleRateLabel()->text(), QStringLiteral("22050"));
    Click(window->RecordButton());
    EXPECT_EQ(window->BitRateLabel()->text(), QStringLiteral("320"));
    EXPECT_EQ(window->SampleRateLabel()->text(), QStringLiteral("96000"));
    const QStringList files = Mp3Files(folder.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(DecodeMp3File(files[0]).sampleRate, 22050);

    // TYPE names the format the recording writes; FLAC has no bit rate to show.
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("typeLabel"))->text(), QStringLiteral("MP3"));
    settings.FormatStr = QString::fromLatin1(kFlacFormatStr);
    settings.SampleRateStr = QStringLiteral("44100Hz");
    window->ShowRateLabels();
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("typeLabel"))->text(), QStringLiteral("FLAC"));
    Click(window->RecordButton());
    EXPECT_EQ(window->BitRateLabel()->text(), QStringLiteral("-"));
    EXPECT_EQ(window->SampleRateLabel()->text(), QStringLiteral("44100"));
    Click(window->RecordButton());
    settings.FormatStr = QString::fromLatin1(kMp3FormatStr);
}

// FLAC and Opus recordings show what they write: FLAC no bit rate, Opus 48000 Hz and its
// lowest bit rate for a lower one.
TEST_F(WindowTest, RateLabelsShowWhatFlacAndOpusWrite)
{
    struct Case {
        const char* format;
        const char* bitRate;
        const char* sampleRate;
        const char* shownKbps;
        const char* shownHz;
        const char* suffix;
    };
    const Case cases[] = {{kFlacFormatStr, "128kbps", "48000Hz", "-", "48000", "*.flac"},
                          {kOpusFormatStr, "32kbps", "44100Hz", "64", "48000", "*.opus"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        settings.FormatStr = QString::fromLatin1(c.format);
        settings.BitRateStr = QString::fromLatin1(c.bitRate);
        settings.SampleRateStr = QString::fromLatin1(c.sampleRate);
        Click(window->RecordButton());
        EXPECT_EQ(window->BitRateLabel()->text(), c.shownKbps);
        EXPECT_EQ(window->SampleRateLabel()->text(), c.shownHz);
        Feed(1, Tone(440, 1.0));
        Click(window->RecordButton());
        EXPECT_EQ(QDir(folder.path()).entryList({c.suffix}, QDir::Files).size(), 1);
    }
}

// One player whose song plays in every stream: an advertisement, which the finisher refuses.
class AdvertisementFeed : public SongFeed {
public:
    uint64_t CurrentSongId(int32_t) override { return 1; }
    std::vector<SongChange> ChangesAfter(int32_t, uint64_t) override { return {}; }
    std::optional<Song> SongById(uint64_t) override
    {
        Song song;
        song.trackId = QStringLiteral("/com/spotify/ad/1");
        song.title = QStringLiteral("Advertisement");
        song.artists = {QStringLiteral("Spotify")};
        return song;
    }
    bool AnySongPlaying() override { return true; }
};

class RefusingFinisher : public TrackFinisher {
public:
    QString FinishTrack(const QString& path, const Song&, const QDateTime&, double) override { return path; }
    QString RefuseTrack(const QString&, const Song& song, double, bool) override
    {
        return QStringLiteral("Deleted %1: an advertisement").arg(song.DisplayText());
    }
};

// A track the recording refuses (here an advertisement) is deleted, and the window says why.
TEST_F(WindowTest, ARefusedTrackIsReportedWithItsReason)
{
    settings.IsPlayerTracks = 1;
    AdvertisementFeed feed;
    RefusingFinisher finisher;
    window->SetSongs(&feed, &finisher);
    Click(window->RecordButton());
    Feed(1, Tone(440, 1.0));
    Click(window->RecordButton());
    EXPECT_EQ(window->TrackLabel()->text(), QString::fromUtf8("Deleted Spotify \u2013 Advertisement: an advertisement"));
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
    window->SetSongs(nullptr, nullptr);
}

// The labels show what the controller announces, which is LAME's choice: every choice the
// options offer, against the real encoder.
TEST(WrittenFormatTest, MatchesWhatLameSettlesOn)
{
    for (int32_t kbps : {16, 32, 40, 48, 64, 96, 128, 160, 192, 256, 320}) {
        for (int32_t hz : {22050, 32000, 44100, 48000, 96000}) {
            Settings asked;
            asked.BitRateStr = QStringLiteral("%1kbps").arg(kbps);
            asked.SampleRateStr = QStringLiteral("%1Hz").arg(hz);
            const RecordingFormat predicted = RecordingController::FormatFor(asked);
            Mp3Encoder encoder(kbps, 44100, hz);
            EXPECT_EQ(predicted.bitRateKbps, encoder.bitRateKbps()) << kbps << " kbps at " << hz;
            EXPECT_EQ(predicted.sampleRateHz, encoder.outputSampleRate()) << kbps << " kbps at " << hz;
        }
    }
}

TEST_F(WindowTest, TheCurrentTrackIsNamedAndAShortOneIsReportedDeleted)
{
    settings.IsAutoNoSave = 1;
    settings.NotSaveTime = 5;
    Click(window->RecordButton());
    Feed(1, Tone(440, 5.5));
    ASSERT_TRUE(WaitUntil([this] { return window->TrackLabel()->text().startsWith(QStringLiteral("Recorded_")); }));
    const QStringList first = Mp3Files(folder.path());
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(window->TrackLabel()->text(), QFileInfo(first[0]).fileName());
    QTest::qWait(1100); // the next track's name is a second later
    Feed(2, Tone(1000, 0.5)); // a new stream: a new track, too short to keep
    Click(window->RecordButton());
    const QString text = window->TrackLabel()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Deleted Recorded_"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(": shorter than 5 s"))) << text.toStdString();
    EXPECT_EQ(Mp3Files(folder.path()), first);
    EXPECT_EQ(DeletedTrackText(QStringLiteral("/x/Recorded_1.mp3"), false, 0, 5), QStringLiteral("Deleted Recorded_1.mp3: no sound"));
    EXPECT_EQ(DeletedTrackText(QStringLiteral("/x/Recorded_1.mp3"), true, 100, 5), QString());
}

TEST_F(WindowTest, KeysRecordPauseStartNewTracksAndQuit)
{
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_R);
    ASSERT_TRUE(window->IsRecording());
    Feed(1, Tone(440, 2.0));
    QTest::keyClick(window.get(), Qt::Key_N);
    EXPECT_TRUE(window->IsRecording());
    Feed(1, Tone(1000, 2.0));
    // Space on the focused Record button stops.
    ASSERT_EQ(QApplication::focusWidget(), window->RecordButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(window->IsRecording());
    EXPECT_THAT(TrackTones(), ::testing::ElementsAre(NearHz(440.0), NearHz(1000.0)));

    // Typing in the folder box is typing, not commands.
    window->FolderEdit()->setFocus();
    QTest::keyClicks(window->FolderEdit(), QStringLiteral("rpn "));
    EXPECT_FALSE(window->IsRecording());
    EXPECT_TRUE(window->FolderEdit()->text().endsWith(QStringLiteral("rpn ")));

    bool sawOptions = false;
    OnNextModal([&](QWidget* modal) {
        sawOptions = modal->objectName() == QStringLiteral("optionDlg");
        qobject_cast<QDialog*>(modal)->reject();
    });
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(sawOptions);
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
}

// Screen readers find a name for every control, and every button explains itself.
TEST_F(WindowTest, EveryControlHasAnAccessibleNameAndEveryButtonATooltip)
{
    const QList<CxSkinButton*> buttons = window->findChildren<CxSkinButton*>();
    ASSERT_EQ(buttons.size(), 12);
    QSet<QString> names;
    for (CxSkinButton* button : buttons) {
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
        EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
        EXPECT_FALSE(button->accessibleDescription().isEmpty()) << button->objectName().toStdString();
        names.insert(button->accessibleName());
    }
    EXPECT_EQ(names.size(), 12) << "names tell the buttons apart";
    EXPECT_EQ(window->FolderEdit()->accessibleName(), QStringLiteral("Output folder"));
    EXPECT_EQ(window->RecordButton()->accessibleName(), QStringLiteral("Record"));
    Click(window->RecordButton());
    EXPECT_EQ(window->RecordButton()->accessibleName(), QStringLiteral("Stop recording"));
    Click(window->RecordButton());
    for (QLabel* label : {window->StatusLabel(), window->TimeLabel(), window->BitRateLabel(), window->SampleRateLabel()})
        EXPECT_FALSE(label->accessibleName().isEmpty());
}

// The keyboard focus shows on the skinned buttons.
TEST_F(WindowTest, TheFocusedButtonShowsAFocusRing)
{
    CxSkinButton* option = window->findChild<CxSkinButton*>(QStringLiteral("optionButton"));
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->RecordButton()->setFocus(Qt::OtherFocusReason);
    const QImage before = option->grab().toImage();
    option->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(option->hasFocus());
    const QImage focused = option->grab().toImage();
    EXPECT_NE(before, focused);
    EXPECT_EQ(before.size(), focused.size());
}

// The picture the user sees: the skin, yellow labels, and lit LEDs while sound is recorded.
// The two pictures are kept in the build tree's screenshots folder for people to look at.
TEST_F(WindowTest, IdleAndRecordingWindowsShowTheSkinLabelsAndSpectrum)
{
    QDir().mkpath(QStringLiteral(TARNWICK_SCREENSHOT_DIR));
    auto countColour = [](const QImage& image, const QRect& rect, auto predicate) {
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                count += predicate(QColor(image.pixel(x, y))) ? 1 : 0;
        return count;
    };
    auto yellow = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() < 80; };
    auto lit = [](QColor c) { return c.green() > 150 || c.red() > 150; };

    ASSERT_TRUE(WaitUntil([this] { return MeterAtRest(); }));
    const QImage idle = window->grab().toImage();
    idle.save(QStringLiteral(TARNWICK_SCREENSHOT_DIR "/window-idle.png"));
    EXPECT_EQ(idle.size(), QSize(537, 401));
    EXPECT_GT(countColour(idle, window->StatusLabel()->geometry(), yellow), 5); // "Ready!"
    EXPECT_EQ(countColour(idle, window->Meter()->geometry().adjusted(2, 2, -2, -2), lit), 0);

    // At the real poll rate, so the bars stay up while the sound lasts.
    window->SetPollIntervalMs(RecordingController::kPollIntervalMs);
    Click(window->RecordButton());
    driver.Queue(1, Tone(60, 3.0, 44100, 0.9));
    ASSERT_TRUE(WaitUntil([this] {
        const auto& bands = window->Meter()->Bands();
        return std::count_if(bands.begin(), bands.end(), [](const MeterBand& b) { return b.value > 30; }) >= 2;
    }));
    window->OnElapsedTick();
    const QImage busy = window->grab().toImage();
    busy.save(QStringLiteral(TARNWICK_SCREENSHOT_DIR "/window-recording.png"));
    EXPECT_GT(countColour(busy, window->Meter()->geometry(), lit), 50);
    EXPECT_GT(countColour(busy, window->StatusLabel()->geometry(), yellow), 5); // "Recording.."
    ASSERT_TRUE(WaitUntil([this] { return driver.Drained(); }));
    Click(window->RecordButton());
}

TEST_F(WindowTest, HelpOpensTheLocalUserGuideOrSaysItIsMissing)
{
    test::OpenedUrls opened(QStringLiteral("file"));
    const QString guide = folder.filePath(QStringLiteral("user-guide.html"));
    QFile file(guide);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    window->SetHelpFile(guide);
    auto* help = window->findChild<CxSkinButton*>(QStringLiteral("helpButton"));
    Click(help);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(guide)});

    opened.urls.clear();
    window->SetHelpFile(folder.filePath(QStringLiteral("gone.html")));
    QString text;
    OnNextModal([&](QWidget* modal) {
        text = qobject_cast<QMessageBox*>(modal)->text();
        qobject_cast<QMessageBox*>(modal)->accept();
    });
    Click(help);
    EXPECT_EQ(text, QStringLiteral("The user guide could not be found."));
    EXPECT_TRUE(opened.urls.isEmpty());
}

TEST_F(WindowTest, BrowseMakesTheTypedFolderAndOpensIt)
{
    test::OpenedUrls opened(QStringLiteral("file"));
    const QString typed = folder.filePath(QStringLiteral("new"));
    window->FolderEdit()->setText(typed);
    Click(window->findChild<CxSkinButton*>(QStringLiteral("openFolderButton")));
    EXPECT_TRUE(QFileInfo(typed).isDir());
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(QDir(opened.urls[0].toLocalFile()), QDir(typed));
}

TEST_F(WindowTest, ChangeTakesTheChosenFolderAndCancelKeepsTheOldOne)
{
    auto* change = window->findChild<CxSkinButton*>(QStringLiteral("changeFolderButton"));
    const QString chosen = folder.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkpath(chosen));

    OnNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    Click(change);
    EXPECT_EQ(settings.SavedFold.get(), folder.path());
    EXPECT_EQ(window->FolderEdit()->text(), folder.path());

    OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(QDir(dialog->directory()), QDir(folder.path())); // starts at the folder in use
        // Over the window, not in a corner of the screen.
        EXPECT_LT((dialog->frameGeometry().center() - window->frameGeometry().center()).manhattanLength(), 40);
        // In the chosen folder with nothing typed, OK takes the folder itself.
        dialog->setDirectory(chosen);
        static_cast<QDialog*>(dialog)->accept();
    });
    Click(change);
    EXPECT_EQ(QDir(settings.SavedFold.get()), QDir(chosen));
    EXPECT_EQ(window->FolderEdit()->text(), settings.SavedFold.get());
}

TEST_F(WindowTest, DraggingTheBackgroundMovesTheWindow)
{
    window->move(100, 100);
    const QPoint before = window->pos();
    const QPoint grab(300, 12); // the title strip, away from every control
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, grab);
    QTest::mouseMove(window.get(), grab + QPoint(60, 40));
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, grab + QPoint(60, 40));
    EXPECT_EQ(window->pos(), before + QPoint(60, 40));
}

// A device warning from a wave thread must not make that thread wait for the user: the GUI
// thread may be waiting for the wave thread to end.
TEST_F(WindowTest, DeviceWarningsFromOtherThreadsShowWithoutBlockingThem)
{
    auto shown = std::async(std::launch::async, [] { ShowWarningBox(QStringLiteral("WAVEIN:4:no device")); });
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    QString text;
    QString caption;
    OnNextModal([&](QWidget* modal) {
        text = qobject_cast<QMessageBox*>(modal)->text();
        caption = modal->windowTitle();
        qobject_cast<QMessageBox*>(modal)->accept();
    });
    EXPECT_TRUE(WaitUntil([&] { return !text.isEmpty(); }));
    EXPECT_EQ(text, QStringLiteral("WAVEIN:4:no device"));
    EXPECT_EQ(caption, QStringLiteral("Tarnwick"));
}

TEST_F(WindowTest, ANoteStandsInTheTrackLineForAWhileAndTrackNewsEndsIt)
{
    auto* noteTimer = window->findChild<QTimer*>(QStringLiteral("noteTimer"));
    ASSERT_NE(noteTimer, nullptr);
    noteTimer->setInterval(50);
    settings.IsAutoNoSave = 0;

    window->ShowNote(QStringLiteral("Now playing through USB Headphones"));
    EXPECT_EQ(window->TrackLabel()->text(), QStringLiteral("Now playing through USB Headphones"));
    ASSERT_TRUE(WaitUntil([this] { return window->TrackLabel()->text().isEmpty(); }));

    // A track opened during the note replaces it, and the note's end does not bring back
    // what stood there before the note.
    window->ShowNote(QStringLiteral("Now playing through HDMI"));
    Click(window->RecordButton());
    Feed(1, Tone(440, 0.5));
    ASSERT_TRUE(WaitUntil([this] { return window->TrackLabel()->text().startsWith(QStringLiteral("Recorded_")); }));
    const QString track = window->TrackLabel()->text();
    QTest::qWait(120);
    EXPECT_EQ(window->TrackLabel()->text(), track);
    Click(window->RecordButton());
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

// "Only these applications": the window names what it records and says when it waits; the
// options dialog offers the applications playing now and, closed with another choice, has
// the sound set up for it once.
TEST_F(WindowTest, NamesTheRecordedApplicationsAndAppliesANewChoice)
{
    bool playing = false;
    std::vector<QStringList> applied;
    CPellhamDlg::RecordSource source;
    source.applications = [] {
        std::vector<PlayingApplication> apps(1);
        apps[0].key = "mpv";
        apps[0].name = "mpv";
        return apps;
    };
    source.playing = [&playing] { return playing; };
    source.apply = [&applied](const QStringList& apps) {
        applied.push_back(apps);
        return QString();
    };
    auto* label = window->findChild<QLabel*>(QStringLiteral("sourceLabel"));
    ASSERT_TRUE(label);
    window->SetRecordSource(source);
    EXPECT_TRUE(label->text().isEmpty()) << "everything is recorded: nothing to name";

    settings.RecordApps = QStringList{"Firefox"};
    window->SetRecordSource(source);
    EXPECT_EQ(label->text(), QString::fromUtf8("Waiting for Firefox…"));
    playing = true;
    EXPECT_TRUE(WaitUntil([&] { return label->text() == "Records only Firefox"; }));
    Click(window->RecordButton());
    EXPECT_TRUE(WaitUntil([&] { return label->text() == "Recording Firefox"; }));
    if (const char* dir = std::getenv("TARNWICK_SCREENSHOTS"))
        window->grab().save(QString::fromUtf8(dir) + "/window-recording-app.png");
    Click(window->RecordButton());

    // Tick mpv in the options: the choice is applied when the dialog closes.
    OnNextModal([](QWidget* modal) {
        auto* list = modal->findChild<QListWidget*>(QStringLiteral("recordAppList"));
        ASSERT_TRUE(list);
        ASSERT_EQ(list->count(), 2);
        list->item(0)->setCheckState(Qt::Checked); // mpv plays now: before Firefox
        qobject_cast<QDialog*>(modal)->accept();
    });
    Click(window->findChild<CxSkinButton*>(QStringLiteral("optionButton")));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], (QStringList{"mpv", "Firefox"}));
    EXPECT_EQ(label->text(), QStringLiteral("Records only mpv and Firefox"));
}

} // namespace
} // namespace tarnwick
