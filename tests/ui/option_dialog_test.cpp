#include "ui/option_dlg.h"

#include "settings/settings.h"
#include "ui/record_source_box.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick {
namespace {

void SetDefaults(Settings& settings)
{
    settings.BitRateStr = kDefaultBitRateStr;
    settings.SampleRateStr = kDefaultSampleRateStr;
    settings.IsCheckUpdate = kDefaultIsCheckUpdate;
    settings.IsAutoNoSave = kDefaultIsAutoNoSave;
    settings.IsAutoSplitTime = kDefaultIsAutoSplitTime;
    settings.AutoSplitTime = kDefaultAutoSplitTimeMs;
    settings.NotSaveTime = kDefaultNotSaveTimeSeconds;
    settings.SavedFold = QString();
    settings.IsNotifyTrackSaved = kDefaultIsNotifyTrackSaved;
    settings.IsPlayerTracks = kDefaultIsPlayerTracks;
    settings.TrackNameTemplate = QString::fromUtf8(kDefaultTrackNameTemplate);
    settings.IsWholeSongsOnly = kDefaultIsWholeSongsOnly;
    settings.SilenceLevelDb = kDefaultSilenceLevelDb;
    settings.PreRecordSeconds = kDefaultPreRecordSeconds;
    settings.FormatStr = QString::fromLatin1(kDefaultFormatStr);
    settings.IsLoudnessTags = kDefaultIsLoudnessTags;
    settings.IsSkipKnownSongs = kDefaultIsSkipKnownSongs;
    settings.IsDropAds = kDefaultIsDropAds;
}

class OptionDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Closing a dialog saves to this store, so it is emptied before each test to keep one
        // test's values out of the next.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "Settings").clear();
        SetDefaults(settings);
    }

    Settings settings;

    // Picks row in a drop-down list the way a user does: open the list, click the item.
    static void ChooseInList(QComboBox* box, int row)
    {
        box->showPopup();
        // The popup must be open before the item's rectangle is asked for, since the view is laid
        // out when it is shown. The rectangle is in viewport coordinates, which is why the click
        // goes to the viewport and not to the view.
        QAbstractItemView* view = box->view();
        const QRect item = view->visualRect(box->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        // Lets queued events from the closing list run, so that callers can check the settings
        // right away.
        QCoreApplication::processEvents();
    }
};

TEST_F(OptionDialogTest, ShowsTheSettings)
{
    // These values are set before the dialog is built, and the three flags are mixed so that a
    // swapped check box would show.
    settings.BitRateStr = "192kbps";
    settings.SampleRateStr = "48000Hz";
    settings.AutoSplitTime = 1500;
    settings.NotSaveTime = 30;
    settings.IsAutoSplitTime = 0;
    settings.IsAutoNoSave = 1;
    settings.IsCheckUpdate = 0;
    OptionDlg dialog(settings);
    EXPECT_EQ(dialog.windowTitle(), "Option");
    // The designed size is the smallest: the dialog grows where its font needs more room.
    EXPECT_GE(dialog.width(), 461);
    EXPECT_GE(dialog.height(), 348);
    EXPECT_EQ(dialog.formatBox()->currentText(), "MP3-MPEG Layer-3 Audio(*mp3)");
    EXPECT_EQ(dialog.bitRateBox()->count(), 11);
    EXPECT_EQ(dialog.sampleRateBox()->count(), 5);
    EXPECT_EQ(dialog.bitRateBox()->currentText(), "192kbps");
    EXPECT_EQ(dialog.sampleRateBox()->currentText(), "48000Hz");
    EXPECT_EQ(dialog.splitLengthEdit()->text(), "1500");
    EXPECT_EQ(dialog.minLengthEditBox()->text(), "30");
    EXPECT_FALSE(dialog.splitBox()->isChecked());
    EXPECT_TRUE(dialog.noSaveBox()->isChecked());
    EXPECT_FALSE(dialog.updateBox()->isChecked());
    // The background picture covers the whole dialog.
    const auto labels = dialog.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel* l) { return l->geometry() == dialog.rect() && !l->pixmap().isNull(); }));
}

TEST_F(OptionDialogTest, StoredRateSelectsTheFirstItemItBegins)
{
    struct Case {
        const char* stored;
        int expectedIndex; // -1: no selection
    };
    // The stored text is matched as a prefix without regard to case: "128" finds "128kbps", and
    // "1" takes the first item that starts with it. An empty text would be a prefix of any item,
    // yet it must select nothing.
    const Case cases[] = {{"128kbps", 6}, {"128", 6}, {"1", 0}, {"320KBPS", 10}, {"", -1}, {"999kbps", -1}};
    for (const Case& c : cases) {
        settings.BitRateStr = c.stored;
        OptionDlg dialog(settings);
        EXPECT_EQ(dialog.bitRateBox()->currentIndex(), c.expectedIndex) << c.stored;
    }
}

struct NumberCase {
    const char* box; // "split", "minimum" or "pre-record"
    const char* entered;
    const char* shown;
    int32_t stored;
};

class NumberBoxTest : public OptionDialogTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberBoxTest, OutOfRangeNumbersAreCorrectedAtOnce)
{
    const NumberCase& c = GetParam();
    OptionDlg dialog(settings);
    const std::string box = c.box;
    // Any name other than "split" and "minimum" means the pre-record box, so a misspelt name in a
    // case would silently test that one.
    QLineEdit* edit = box == "split" ? dialog.splitLengthEdit()
                      : box == "minimum" ? dialog.minLengthEditBox() : dialog.preRecordEditBox();
    // A reference is needed because an atomic cannot be copied, and the check has to read the same
    // object the dialog writes.
    std::atomic<int32_t>& setting = box == "split" ? settings.AutoSplitTime
                                    : box == "minimum" ? settings.NotSaveTime : settings.PreRecordSeconds;
    // setText only signals a text change, with no Return key and no loss of focus, so the
    // correction has to happen on that signal.
    edit->setText(c.entered);
    EXPECT_EQ(edit->text(), c.shown);
    EXPECT_EQ(setting.load(), c.stored);
}

// Limits are 1 to 100000 for split, 5 to 3600 for minimum and 0 to 60 for pre-record. An empty box
// jumps to the lower limit in the first two, but the pre-record box may stay empty and then stores
// 0. The entry of fourteen nines does not fit in 32 bits and must still end at the upper limit
// instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Entries, NumberBoxTest,
    ::testing::Values(NumberCase{"split", "", "1", 1}, NumberCase{"split", "0", "1", 1},
                      NumberCase{"split", "250000", "100000", 100000}, NumberCase{"split", "100000", "100000", 100000},
                      NumberCase{"split", "4500", "4500", 4500}, NumberCase{"split", "99999999999999", "100000", 100000},
                      NumberCase{"minimum", "", "5", 5}, NumberCase{"minimum", "2", "5", 5},
                      NumberCase{"minimum", "3601", "3600", 3600}, NumberCase{"minimum", "60", "60", 60},
                      NumberCase{"pre-record", "", "", 0}, NumberCase{"pre-record", "30", "30", 30},
                      NumberCase{"pre-record", "60", "60", 60}, NumberCase{"pre-record", "61", "60", 60},
                      NumberCase{"pre-record", "3600", "60", 60}));

TEST_F(OptionDialogTest, EmptyingABoxWithTheKeyboardPutsTheLowerLimitBack)
{
    OptionDlg dialog(settings);
    dialog.show();
    for (auto [edit, lower] : {std::pair{dialog.splitLengthEdit(), "1"}, std::pair{dialog.minLengthEditBox(), "5"}}) {
        edit->setFocus();
        edit->selectAll();
        // With all the text selected, one Backspace empties the box, so the correction must come
        // from a real key press and not only from setText.
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), lower);
    }
    EXPECT_EQ(settings.AutoSplitTime.load(), 1);
    EXPECT_EQ(settings.NotSaveTime.load(), 5);
    // Typing a number too large is cut back as the last digit arrives.
    dialog.splitLengthEdit()->selectAll();
    // The first digit replaces the selection. Up to 25000 the number is allowed, and only the last
    // zero takes it over the limit.
    QTest::keyClicks(dialog.splitLengthEdit(), "250000");
    EXPECT_EQ(dialog.splitLengthEdit()->text(), "100000");
    EXPECT_EQ(settings.AutoSplitTime.load(), 100000);
}

TEST_F(OptionDialogTest, StoredOutOfRangeNumbersAreCorrectedOnOpenEvenIfCancelled)
{
    settings.NotSaveTime = 2;
    settings.AutoSplitTime = 0;
    settings.PreRecordSeconds = 600;
    OptionDlg dialog(settings);
    // Checked before the dialog closes: building it is enough to correct both the boxes and the
    // settings.
    EXPECT_EQ(dialog.preRecordEditBox()->text(), "60");
    EXPECT_EQ(settings.PreRecordSeconds.load(), 60);
    EXPECT_EQ(dialog.minLengthEditBox()->text(), "5");
    EXPECT_EQ(dialog.splitLengthEdit()->text(), "1");
    EXPECT_EQ(settings.NotSaveTime.load(), 5);
    // Cancelling must not bring the stored 2 and 0 back.
    dialog.reject();
    EXPECT_EQ(settings.NotSaveTime.load(), 5);
    EXPECT_EQ(settings.AutoSplitTime.load(), 1);
}

TEST_F(OptionDialogTest, ArrowsStepWithinTheLimits)
{
    OptionDlg dialog(settings);
    dialog.show();
    struct Case {
        QLineEdit* edit;
        UpDownCtrl* arrows;
        const char* start;
        int direction;
        const char* expected;
    };
    const Case cases[] = {
        {dialog.splitLengthEdit(), dialog.splitArrows(), "999", +1, "1000"},
        {dialog.splitLengthEdit(), dialog.splitArrows(), "100000", +1, "100000"},
        {dialog.splitLengthEdit(), dialog.splitArrows(), "1", -1, "1"},
        {dialog.minLengthEditBox(), dialog.minLengthArrows(), "5", -1, "5"},
        {dialog.minLengthEditBox(), dialog.minLengthArrows(), "3600", +1, "3600"},
        {dialog.minLengthEditBox(), dialog.minLengthArrows(), "60", -1, "59"},
        {dialog.preRecordEditBox(), dialog.preRecordArrows(), "0", -1, "0"},
        {dialog.preRecordEditBox(), dialog.preRecordArrows(), "60", +1, "60"},
        {dialog.preRecordEditBox(), dialog.preRecordArrows(), "29", +1, "30"},
    };
    // At a limit the arrow leaves the number alone instead of wrapping to the other end. The cases
    // share one dialog and each sets its own start text, so only their order matters for the
    // settings checked below.
    for (const Case& c : cases) {
        c.edit->setText(c.start);
        c.arrows->Step(c.direction);
        EXPECT_EQ(c.edit->text(), c.expected) << c.start << " " << c.direction;
    }
    // The last case for each of these boxes decides: 60 stepped down leaves 59, and 29 stepped up
    // leaves 30. This shows that a step reaches the settings as well as the text.
    EXPECT_EQ(settings.NotSaveTime.load(), 59);
    EXPECT_EQ(settings.PreRecordSeconds.load(), 30);

    // The Up key in the box steps too.
    dialog.splitLengthEdit()->setText("300");
    dialog.splitLengthEdit()->setFocus();
    QTest::keyClick(dialog.splitLengthEdit(), Qt::Key_Up);
    EXPECT_EQ(dialog.splitLengthEdit()->text(), "301");
    EXPECT_EQ(settings.AutoSplitTime.load(), 301);
}

TEST_F(OptionDialogTest, CheckBoxesWriteTheirFlagAtOnce)
{
    struct Case {
        std::function<QCheckBox*(OptionDlg&)> box;
        std::atomic<int32_t>* setting;
    };
    const Case cases[] = {{&OptionDlg::splitBox, &settings.IsAutoSplitTime},
                          {&OptionDlg::noSaveBox, &settings.IsAutoNoSave},
                          {&OptionDlg::updateBox, &settings.IsCheckUpdate},
                          {&OptionDlg::notifyBox, &settings.IsNotifyTrackSaved},
                          {&OptionDlg::playerTracksBox, &settings.IsPlayerTracks},
                          {&OptionDlg::wholeSongsBox, &settings.IsWholeSongsOnly},
                          {&OptionDlg::fetchCoversBox, &settings.IsFetchCovers}};
    for (const Case& c : cases) {
        *c.setting = 1;
        OptionDlg dialog(settings);
        dialog.show();
        QTest::mouseClick(c.box(dialog), Qt::LeftButton);
        EXPECT_EQ(c.setting->load(), 0);
        QTest::mouseClick(c.box(dialog), Qt::LeftButton);
        EXPECT_EQ(c.setting->load(), 1);
    }
}

// The song file name template is shown as stored and taken as typed; an empty one would give
// every song file the same name, so the default stands in for it.
TEST_F(OptionDialogTest, TheSongFileNameTemplateIsShownAndTakenAsTyped)
{
    // The text contains a dash outside ASCII, so it is built with fromUtf8 and compared in the
    // same way to show that it survives unchanged.
    settings.TrackNameTemplate = QString::fromUtf8("{album}/{title} – {artist}");
    OptionDlg dialog(settings);
    dialog.show();
    EXPECT_EQ(dialog.nameTemplateBox()->text(), QString::fromUtf8("{album}/{title} – {artist}"));
    dialog.nameTemplateBox()->selectAll();
    QTest::keyClicks(dialog.nameTemplateBox(), "{track}. {title}");
    EXPECT_EQ(settings.TrackNameTemplate.get(), "{track}. {title}");
    dialog.nameTemplateBox()->selectAll();
    // Deleting the selected text leaves the box empty, and the setting must fall back to the
    // default template at that moment.
    QTest::keyClick(dialog.nameTemplateBox(), Qt::Key_Delete);
    EXPECT_EQ(settings.TrackNameTemplate.get(), QString::fromUtf8(kDefaultTrackNameTemplate));
}

// The silence level: off shows a suggested -60 unticked; ticking uses the number in the box,
// unticking stores 0 (off). A level is corrected into -90..-30 when the typing is done, not
// while "-6" is on its way to "-60".
TEST_F(OptionDialogTest, TheSilenceLevelIsTickedTypedAndKeptInRange)
{
    {
        // This dialog lives in its own block so that it is gone before the level is changed for
        // the second one.
        OptionDlg dialog(settings);
        dialog.show();
        EXPECT_FALSE(dialog.silenceLevelBox()->isChecked());
        EXPECT_EQ(dialog.silenceLevelEditBox()->text(), "-60");
        QTest::mouseClick(dialog.silenceLevelBox(), Qt::LeftButton);
        EXPECT_EQ(settings.SilenceLevelDb.load(), -60);
        dialog.silenceLevelEditBox()->setFocus();
        dialog.silenceLevelEditBox()->selectAll();
        // At "-7" the number lies above -30 and is out of range, so the box keeps the text while
        // the setting stays at -60. One more digit makes -72, which is in range and is stored at
        // once.
        QTest::keyClicks(dialog.silenceLevelEditBox(), "-7");
        EXPECT_EQ(dialog.silenceLevelEditBox()->text(), "-7");
        EXPECT_EQ(settings.SilenceLevelDb.load(), -60); // a half-typed level is not used
        QTest::keyClicks(dialog.silenceLevelEditBox(), "2");
        EXPECT_EQ(settings.SilenceLevelDb.load(), -72);
        // Up adds one, and since the levels are negative that leads from -72 to -71.
        QTest::keyClick(dialog.silenceLevelEditBox(), Qt::Key_Up);
        EXPECT_EQ(settings.SilenceLevelDb.load(), -71);
        dialog.silenceLevelEditBox()->selectAll();
        QTest::keyClicks(dialog.silenceLevelEditBox(), "-200");
        // None of "-2", "-20" and "-200" is in range, so typing changes nothing in the settings.
        // Return ends the entry and brings -200 to the nearer limit, -90.
        QTest::keyClick(dialog.silenceLevelEditBox(), Qt::Key_Return);
        EXPECT_EQ(dialog.silenceLevelEditBox()->text(), "-90");
        EXPECT_EQ(settings.SilenceLevelDb.load(), -90);
        QTest::mouseClick(dialog.silenceLevelBox(), Qt::LeftButton);
        EXPECT_EQ(settings.SilenceLevelDb.load(), 0);
    }
    settings.SilenceLevelDb = -45;
    OptionDlg dialog(settings);
    EXPECT_TRUE(dialog.silenceLevelBox()->isChecked());
    EXPECT_EQ(dialog.silenceLevelEditBox()->text(), "-45");
    // Closing with a level typed half-way puts it into range.
    dialog.silenceLevelEditBox()->setText("-5");
    // setText does not count as finished typing, so -5 is still in the box here. Closing ends the
    // entry, even by cancel, and moves it to -30.
    dialog.reject();
    EXPECT_EQ(dialog.silenceLevelEditBox()->text(), "-30");
    EXPECT_EQ(settings.SilenceLevelDb.load(), -30);
}

// The format list: MP3 first, then FLAC and Opus; a stored format selects its entry, a chosen
// one is written when the list closes, and the lists that do not apply to it are greyed.
TEST_F(OptionDialogTest, TheFormatListOffersEachFormatWithItsRules)
{
    struct Case {
        const char* stored;
        int shownIndex;       // the entry shown for the stored text
        const char* bitRate;
        int chosenIndex;      // the entry the user then picks
        const char* written;
        bool bitRateEnabled;
        bool sampleRateEnabled;
        const char* note;     // "" for none
    };
    const Case cases[] = {
        {"MP3-MPEG Layer-3 Audio(*mp3)", 0, "128kbps", 1, "FLAC - Free Lossless Audio Codec(*flac)", false, true,
         "Lossless: no bit rate."},
        {"FLAC - Free Lossless Audio Codec(*flac)", 1, "128kbps", 2, "Opus - Ogg Opus Audio(*opus)", true, false,
         "Opus records at 48000 Hz."},
        {"Opus - Ogg Opus Audio(*opus)", 2, "32kbps", 2, "Opus - Ogg Opus Audio(*opus)", true, false,
         "Opus records at 64 kbit/s at least, at 48000 Hz."},
        {"Opus - Ogg Opus Audio(*opus)", 2, "320kbps", 0, "MP3-MPEG Layer-3 Audio(*mp3)", true, true, ""},
        {"", 0, "128kbps", 0, "MP3-MPEG Layer-3 Audio(*mp3)", true, true, ""},
        {"flac", 1, "128kbps", 1, "FLAC - Free Lossless Audio Codec(*flac)", false, true, "Lossless: no bit rate."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        settings.FormatStr = QString::fromLatin1(c.stored);
        settings.BitRateStr = QString::fromLatin1(c.bitRate);
        OptionDlg dialog(settings);
        dialog.show();
        ASSERT_EQ(dialog.formatBox()->count(), 3);
        EXPECT_EQ(dialog.formatBox()->itemText(0), "MP3-MPEG Layer-3 Audio(*mp3)");
        EXPECT_EQ(dialog.formatBox()->itemText(1), "FLAC - Free Lossless Audio Codec(*flac)");
        EXPECT_EQ(dialog.formatBox()->itemText(2), "Opus - Ogg Opus Audio(*opus)");
        EXPECT_EQ(dialog.formatBox()->currentIndex(), c.shownIndex);
        ChooseInList(dialog.formatBox(), c.chosenIndex);
        EXPECT_EQ(settings.FormatStr.get(), c.written);
        EXPECT_EQ(dialog.bitRateBox()->isEnabled(), c.bitRateEnabled);
        EXPECT_EQ(dialog.sampleRateBox()->isEnabled(), c.sampleRateEnabled);
        EXPECT_EQ(dialog.formatNoteLabel()->text(), c.note);
        EXPECT_EQ(dialog.formatNoteLabel()->isVisible(), QString(c.note) != "");
        EXPECT_EQ(settings.BitRateStr.get(), c.bitRate) << "the bit rate is kept for the other formats";
    }
}

// The three rows for kept tracks show their settings and write them at once.
TEST_F(OptionDialogTest, TheKeptTrackRowsWriteTheirFlags)
{
    settings.IsLoudnessTags = 1;
    settings.IsSkipKnownSongs = 0;
    settings.IsDropAds = 1;
    OptionDlg dialog(settings);
    dialog.show();
    struct Row {
        QCheckBox* box;
        std::atomic<int32_t>* setting;
        const char* text;
    };
    const Row rows[] = {{dialog.loudnessTagsBox(), &settings.IsLoudnessTags, "Tag each track with its loudness (ReplayGain)"},
                        {dialog.skipKnownSongsBox(), &settings.IsSkipKnownSongs, "Don't keep a song that is already in the folder"},
                        {dialog.dropAdsBox(), &settings.IsDropAds, "Don't keep advertisements"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The caption as shown; the marker of its mnemonic (Alt+letter) is not drawn.
        EXPECT_EQ(QString(row.box->text()).remove(u'&'), row.text);
        EXPECT_TRUE(row.box->text().contains(u'&')) << "reachable with Alt and a letter";
        EXPECT_EQ(row.box->isChecked(), row.setting->load() != 0);
        const int32_t before = row.setting->load();
        QTest::mouseClick(row.box, Qt::LeftButton, {}, QPoint(4, row.box->height() / 2));
        EXPECT_EQ(row.setting->load(), before ? 0 : 1);
    }
}

TEST_F(OptionDialogTest, ARateChosenInTheListIsKeptAfterCancel)
{
    OptionDlg dialog(settings);
    dialog.show();
    // Row 10 is the last of the 11 bit rates and row 0 the first sample rate, so both ends of the
    // lists are clicked.
    ChooseInList(dialog.bitRateBox(), 10);
    ChooseInList(dialog.sampleRateBox(), 0);
    EXPECT_EQ(settings.BitRateStr.get(), "320kbps");
    EXPECT_EQ(settings.SampleRateStr.get(), "22050Hz");
    dialog.reject();
    EXPECT_EQ(settings.BitRateStr.get(), "320kbps");
    // The stored text has to begin with the number, as LeadingInt takes the rate in kbps from its
    // front.
    EXPECT_EQ(LeadingInt(settings.BitRateStr.get()), 320);
}

TEST_F(OptionDialogTest, OnlyClosingTheListWritesTheRate)
{
    OptionDlg dialog(settings);
    dialog.show();
    dialog.bitRateBox()->setFocus();
    // The default 128kbps is item 6, so one Down press selects 160kbps at item 7. The setting must
    // not follow while the list is closed.
    QTest::keyClick(dialog.bitRateBox(), Qt::Key_Down); // list closed: selection moves only
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.bitRateBox()->currentText(), "160kbps");
    EXPECT_EQ(settings.BitRateStr.get(), "128kbps");

    // Opening and closing the list without a pick is enough to store the selection that the key
    // press made before.
    dialog.bitRateBox()->showPopup();
    dialog.bitRateBox()->hidePopup();
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.BitRateStr.get(), "160kbps");
}

TEST_F(OptionDialogTest, AStoredRateThatBeginsNoItemIsWrittenBackEmptyOnCloseUp)
{
    settings.BitRateStr = "";
    OptionDlg dialog(settings);
    dialog.show();
    // Nothing is selected, so the box has an empty current text, and that is what closing the list
    // stores.
    dialog.bitRateBox()->showPopup();
    dialog.bitRateBox()->hidePopup();
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.BitRateStr.get(), "");
}

TEST_F(OptionDialogTest, ClosingSavesTheSettings)
{
    // OK and Cancel must both save. Each pass picks a different row, 8 for 192kbps and 9 for
    // 256kbps, so the second pass cannot succeed on the rate left in the store by the first.
    for (bool accept : {true, false}) {
        SetDefaults(settings);
        OptionDlg dialog(settings);
        dialog.show();
        ChooseInList(dialog.bitRateBox(), accept ? 8 : 9);
        dialog.splitLengthEdit()->setText("777");
        // One click flips each flag away from its default: the update check goes to 0 and the
        // notification to 1.
        QTest::mouseClick(dialog.updateBox(), Qt::LeftButton);
        QTest::mouseClick(dialog.notifyBox(), Qt::LeftButton);
        accept ? dialog.accept() : dialog.reject();

        // Resetting the object first means that the values checked below can only have come from
        // the store through LoadSettings.
        SetDefaults(settings);
        settings.LoadSettings();
        EXPECT_EQ(settings.BitRateStr.get(), accept ? "192kbps" : "256kbps");
        EXPECT_EQ(settings.AutoSplitTime.load(), 777);
        EXPECT_EQ(settings.IsCheckUpdate.load(), 0);
        EXPECT_EQ(settings.IsNotifyTrackSaved.load(), 1);
    }
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

std::vector<PlayingApplication> TwoPlaying()
{
    std::vector<PlayingApplication> apps(2);
    apps[0].key = "Firefox";
    apps[0].name = "Firefox";
    apps[0].binary = "firefox-esr";
    apps[1].key = "mpv";
    apps[1].name = "mpv";
    apps[1].binary = "mpv";
    return apps;
}

// "Record: Everything / Only: [list]": ticking writes RecordApps at once; the list offers
// what plays now and what was chosen before; while a recording runs nothing can change.
TEST_F(OptionDialogTest, RecordOnlyChosenApplications)
{
    settings.RecordApps = QStringList{"Radio"};
    OptionDlg dialog(settings);
    dialog.ShowRecordSource(TwoPlaying(), /*changeable=*/true);
    RecordSourceBox* box = dialog.recordSourceBox();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->onlyButton()->isChecked());
    QListWidget* list = box->appList();
    ASSERT_EQ(list->count(), 3);
    EXPECT_TRUE(list->item(0)->text().startsWith("Firefox (firefox-esr)"));
    EXPECT_EQ(list->item(2)->checkState(), Qt::Checked) << "the application chosen before";
    EXPECT_TRUE(list->item(2)->text().contains("not playing now"));
    const auto* note = box->findChild<QLabel*>("recordSourceNote");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->text().contains("own volume")) << note->text().toStdString();

    list->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(settings.RecordApps.get(), (QStringList{"mpv", "Radio"}));
    list->item(2)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(settings.RecordApps.get(), QStringList{"mpv"});
    QTest::mouseClick(box->everythingButton(), Qt::LeftButton);
    EXPECT_TRUE(settings.RecordApps.isEmpty()) << "everything again";
    EXPECT_FALSE(list->isEnabled());
    QTest::mouseClick(box->onlyButton(), Qt::LeftButton);
    EXPECT_EQ(settings.RecordApps.get(), QStringList{"mpv"}) << "the ticks stay while everything is chosen";
}

TEST_F(OptionDialogTest, WhatIsRecordedCannotChangeDuringARecording)
{
    OptionDlg dialog(settings);
    dialog.ShowRecordSource(TwoPlaying(), /*changeable=*/false);
    RecordSourceBox* box = dialog.recordSourceBox();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->everythingButton()->isChecked());
    EXPECT_FALSE(box->onlyButton()->isEnabled());
    EXPECT_FALSE(box->appList()->isEnabled());
    EXPECT_TRUE(box->findChild<QLabel*>("recordSourceNote")->text().contains("Stop the recording"));
    if (const char* dir = std::getenv("TARNWICK_SCREENSHOTS"))
        dialog.grab().save(QString::fromUtf8(dir) + "/options-record-source.png");
}

} // namespace
} // namespace tarnwick
