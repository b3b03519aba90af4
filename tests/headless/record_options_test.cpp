#include "app/record_options.h"
#include "settings/settings.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick {
namespace {

// Builds the list without a program name in front, because Parse takes every bare word as an
// argument: a leading "record" would be refused as unexpected.
QStringList Args(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list << QString::fromUtf8(item);
    return list;
}

TEST(RecordOptionsTest, AcceptsEveryOptionInBothSpellings)
{
    // The value is the next argument. The numbers sit on the edges of what is accepted: 320 is the
    // highest bit rate, 22050 the lowest sample rate, 3600 the longest minimum length, and 0 is
    // the special value that turns splitting off.
    const auto spaced = RecordOptions::Parse(Args({"--folder", "/tmp/x", "--bitrate", "320", "--samplerate", "22050",
                                                   "--split-ms", "0", "--min-seconds", "3600", "--duration", "2h",
                                                   "--no-pass-through"}));
    // Stops the test here on a refusal, since the option values below would mean nothing, and
    // prints the parser's own message as the reason.
    ASSERT_EQ(spaced.outcome, RecordOptions::Outcome::Run) << spaced.errorText.toStdString();
    EXPECT_EQ(spaced.options.folder, QString("/tmp/x"));
    EXPECT_EQ(spaced.options.bitRateKbps, 320);
    EXPECT_EQ(spaced.options.sampleRateHz, 22050);
    EXPECT_EQ(spaced.options.splitMs, 0);
    EXPECT_EQ(spaced.options.minSeconds, 3600);
    // Durations are kept in milliseconds: 2h is 2 * 3600 * 1000 = 7200000.
    EXPECT_EQ(spaced.options.durationMs, 2 * 3600 * 1000);
    EXPECT_FALSE(spaced.options.passThrough);

    // The value follows an equals sign in the same argument. The units kbps and Hz may be
    // attached, the same spelling the settings use, and are stripped to plain numbers. The folder
    // holds a space, which must not split it.
    const auto joined = RecordOptions::Parse(Args({"--bitrate=16kbps", "--samplerate=96000Hz", "--split-ms=100000",
                                                   "--min-seconds=5", "--folder=/music dir"}));
    ASSERT_EQ(joined.outcome, RecordOptions::Outcome::Run) << joined.errorText.toStdString();
    EXPECT_EQ(joined.options.bitRateKbps, 16);
    EXPECT_EQ(joined.options.sampleRateHz, 96000);
    EXPECT_EQ(joined.options.splitMs, 100000);
    EXPECT_EQ(joined.options.minSeconds, 5);
    EXPECT_EQ(joined.options.folder, QString("/music dir"));
    // Pass-through is on unless --no-pass-through is given, so it needs no "not given" state,
    // unlike the duration below, which stays empty.
    EXPECT_TRUE(joined.options.passThrough);
    EXPECT_FALSE(joined.options.durationMs);
}

TEST(RecordOptionsTest, NothingGivenOverridesNothing)
{
    const auto parsed = RecordOptions::Parse({});
    ASSERT_EQ(parsed.outcome, RecordOptions::Outcome::Run);
    // These conditions ask whether a value is present, not whether it is nonzero. An explicit 0
    // for --split-ms counts as given, and ApplyToSettings relies on that difference.
    EXPECT_FALSE(parsed.options.folder || parsed.options.bitRateKbps || parsed.options.sampleRateHz
                 || parsed.options.splitMs || parsed.options.minSeconds || parsed.options.durationMs);
}

TEST(RecordOptionsTest, HelpWinsWhereverItStands)
{
    // In the last list the bit rate 7 is invalid, yet the outcome is Help and not Error: a user
    // who asks for help gets it even with a bad value further along.
    for (const QStringList& args : {Args({"--help"}), Args({"-h"}), Args({"--bitrate", "128", "--help"}),
                                    Args({"--help", "--bitrate", "7"})}) {
        EXPECT_EQ(RecordOptions::Parse(args).outcome, RecordOptions::Outcome::Help) << args.join(' ').toStdString();
    }
    const QString help = RecordOptions::HelpText("tarnwick-record");
    // The last two entries are no options but the top values of the bit rate and sample rate
    // lists, so the help has to show the permitted values too.
    for (const char* option : {"--folder", "--bitrate", "--samplerate", "--split-ms", "--min-seconds", "--duration",
                               "--no-pass-through", "--help", "--version", "320", "96000"})
        EXPECT_TRUE(help.contains(option)) << option;
}

TEST(RecordOptionsTest, VersionEndsTheParseLikeHelp)
{
    for (const QStringList& args : {Args({"--version"}), Args({"--bitrate", "128", "--version"}),
                                    Args({"--version", "--bitrate", "7"})}) {
        EXPECT_EQ(RecordOptions::Parse(args).outcome, RecordOptions::Outcome::Version) << args.join(' ').toStdString();
    }
    // With both flags present in this order the help is shown, not the version.
    EXPECT_EQ(RecordOptions::Parse(Args({"--help", "--version"})).outcome, RecordOptions::Outcome::Help);
    // The macro has to expand to a string literal, because the compiler joins it with its
    // neighbours into one text. The trailing newline is part of the expected result.
    EXPECT_EQ(RecordOptions::VersionText(), QStringLiteral("tarnwick-record " TARNWICK_EXPECTED_VERSION "\n"));
}

// Each bad command line, and a piece of the message that must tell the user what is wrong.
struct BadCase {
    // Refers to an array the compiler makes for the braced list. That array lives as long as the
    // table it initializes, so a copy of an entry must not outlive the table.
    std::initializer_list<const char*> args;
    const char* messagePart;
};

TEST(RecordOptionsTest, RefusesValuesTheOptionsDialogWouldNotAllow)
{
    const BadCase cases[] = {
        {{"--bitrate", "100"}, "16, 32, 40, 48, 64, 96, 128, 160, 192, 256, 320"},
        {{"--bitrate", "0"}, "Invalid bit rate"},
        {{"--bitrate", "-128"}, "Invalid bit rate"},
        {{"--bitrate", "128k"}, "Invalid bit rate"},
        {{"--bitrate", "1e2"}, "Invalid bit rate"},
        {{"--samplerate", "44101"}, "22050, 32000, 44100, 48000, 96000"},
        {{"--samplerate", "16000"}, "Invalid sample rate"},
        {{"--split-ms", "100001"}, "1 to 100000"},
        {{"--split-ms", "-1"}, "Invalid silence length"},
        {{"--split-ms", "abc"}, "Invalid silence length"},
        {{"--split-ms", "99999999999999"}, "Invalid silence length"},
        {{"--min-seconds", "4"}, "5 to 3600"},
        {{"--min-seconds", "3601"}, "5 to 3600"},
        {{"--min-seconds", ""}, "Invalid minimum track length"},
        {{"--silence-db", "-29"}, "-90 to -30"},
        {{"--silence-db", "-91"}, "-90 to -30"},
        {{"--silence-db", "60"}, "Invalid silence level"},
        {{"--silence-db", "-"}, "Invalid silence level"},
        {{"--silence-db", "--60"}, "Invalid silence level"},
        {{"--duration", "0s"}, "Invalid duration"},
        {{"--duration", "10x"}, "Invalid duration"},
        {{"--duration", "h"}, "Invalid duration"},
        {{"--duration", "-5m"}, "Invalid duration"},
        {{"--duration", "999999999999h"}, "Invalid duration"},
        {{"--folder", ""}, "--folder"},
        {{"--bitrate"}, "needs a value"},
        {{"--duration"}, "needs a value"},
        {{"--app", " "}, "--list-apps"},
        {{"--app"}, "needs a value"},
        {{"--list-apps=1"}, "takes no value"},
        {{"--bitrat", "128"}, "Unknown option \"--bitrat\""},
        {{"--no-pass-through=yes"}, "takes no value"},
        {{"--version=3"}, "takes no value"},
        {{"record"}, "Unexpected argument \"record\""},
        {{"-b", "128"}, "Unexpected argument \"-b\""},
        {{"--format", "wav"}, "choose mp3, flac or opus"},
        {{"--format", ""}, "Invalid format"},
        {{"--format"}, "needs a value"},
        {{"--keep-ads=no"}, "takes no value"},
        {{"--skip-known-songs=1"}, "takes no value"},
    };
    for (const BadCase& bad : cases) {
        const QStringList args = Args(bad.args);
        const auto parsed = RecordOptions::Parse(args);
        EXPECT_EQ(parsed.outcome, RecordOptions::Outcome::Error) << args.join(' ').toStdString();
        EXPECT_TRUE(parsed.errorText.contains(bad.messagePart))
            << args.join(' ').toStdString() << " -> " << parsed.errorText.toStdString();
    }
}

// --app gathers every name given, in order, and replaces the saved choice for the run only;
// without it the saved choice stands. --list-apps ends the parse's work with its own outcome.
TEST(RecordOptionsTest, AppsAreGatheredAndListingIsItsOwnOutcome)
{
    const auto parsed = RecordOptions::Parse(Args({"--app", "Firefox", "--bitrate", "128", "--app=mpv", "--app", "Web Radio"}));
    ASSERT_EQ(parsed.outcome, RecordOptions::Outcome::Run);
    ASSERT_TRUE(parsed.options.apps);
    EXPECT_EQ(*parsed.options.apps, (QStringList{"Firefox", "mpv", "Web Radio"}));
    Settings settings;
    settings.RecordApps = QStringList{"Saved"};
    parsed.options.ApplyToSettings(settings);
    EXPECT_EQ(settings.RecordApps.get(), (QStringList{"Firefox", "mpv", "Web Radio"}));
    RecordOptions::Parse(Args({"--bitrate", "128"})).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.RecordApps.get(), (QStringList{"Firefox", "mpv", "Web Radio"}));

    EXPECT_EQ(RecordOptions::Parse(Args({"--list-apps"})).outcome, RecordOptions::Outcome::ListApps);
    EXPECT_EQ(RecordOptions::Parse(Args({"--list-apps", "--bitrate", "7"})).outcome, RecordOptions::Outcome::Error);
    EXPECT_TRUE(RecordOptions::HelpText("tarnwick-record").contains("--app NAME"));

    std::vector<PlayingApplication> apps(2);
    apps[0].key = "Firefox";
    apps[0].binary = "firefox-esr";
    apps[0].playingNow = true;
    apps[1].key = "mpv";
    apps[1].binary = "mpv";
    const QString table = RecordOptions::AppsListText(apps);
    EXPECT_TRUE(table.contains("Firefox  (program firefox-esr)  playing now")) << table.toStdString();
    EXPECT_TRUE(table.contains("  mpv  chosen before")) << table.toStdString();
    EXPECT_TRUE(RecordOptions::AppsListText({}).contains("No application"));
}

TEST(RecordOptionsTest, ReadsDurations)
{
    // An empty result means refused. Parts add up: 1h30m15s is 3600 + 1800 + 15 = 5415 seconds.
    // Outer spaces and capitals are tolerated, a space between parts is not. A zero part is fine
    // as long as the total is above zero, so 0h1s passes and 0m fails. The 100000h product needs
    // the 64-bit cast, as 360000000000 does not fit in 32 bits. 10s5 fails because there is no
    // unit below seconds.
    const struct {
        const char* text;
        std::optional<int64_t> ms;
    } cases[] = {
        {"90s", 90'000},       {"45m", 2'700'000},  {"2h", 7'200'000},   {"1h30m", 5'400'000},
        {"1h30m15s", 5'415'000}, {"90", 90'000},    {" 2H ", 7'200'000},  {"0h1s", 1'000},
        {"0", std::nullopt},   {"0m", std::nullopt}, {"", std::nullopt},  {"1.5h", std::nullopt},
        {"1h 30m", std::nullopt}, {"m5", std::nullopt}, {"5d", std::nullopt},
        {"100000h", int64_t{100000} * 3'600'000}, {"100001h", std::nullopt},
        {"9999999999999s", std::nullopt},
        // A bare last number counts in the unit below the one before it.
        {"1h30", 5'400'000},   {"2m30", 150'000},   {"1h30m15", 5'415'000}, {"10s5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordOptions::ParseDurationMs(c.text), c.ms) << c.text;
}

// Writes the saved settings into a private configuration folder, so that the test can see
// whether the options touch the file.
class RecordOptionsSettingsTest : public ::testing::Test {
protected:
    // Starts from values that differ from those the tests pass in, with both flags on, so that an
    // override that is missing or one too many shows up.
    void SetUp() override
    {
        // Without a valid folder the later check that nothing was written would prove nothing.
        ASSERT_TRUE(configDir_.isValid());
        ::setenv("XDG_CONFIG_HOME", qPrintable(configDir_.path()), 1);
        settings.BitRateStr = "64kbps";
        settings.SampleRateStr = "48000Hz";
        settings.IsAutoSplitTime = 1;
        settings.AutoSplitTime = 700;
        settings.IsAutoNoSave = 1;
        settings.NotSaveTime = 30;
        settings.SavedFold = "/saved/folder/";
    }
    // A new folder for each test, removed with everything in it when the fixture is destroyed.
    QTemporaryDir configDir_;
    Settings settings;
};

TEST_F(RecordOptionsSettingsTest, OverridesOnlyWhatIsGivenAndSavesNothing)
{
    // Applying an empty command line must leave each saved value as SetUp put it.
    RecordOptions::Parse({}).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.BitRateStr.get(), "64kbps");
    EXPECT_EQ(settings.SampleRateStr.get(), "48000Hz");
    EXPECT_EQ(settings.AutoSplitTime, 700);
    EXPECT_EQ(settings.NotSaveTime, 30);
    EXPECT_EQ(settings.SavedFold.get(), "/saved/folder/");

    RecordOptions::Parse(Args({"--bitrate", "320", "--samplerate", "22050", "--split-ms", "1500",
                               "--min-seconds", "10", "--folder", "relative/out"}))
        .options.ApplyToSettings(settings);
    // The parsed number gets its unit back, because the settings hold these rates as text: 320
    // becomes "320kbps".
    EXPECT_EQ(settings.BitRateStr.get(), "320kbps");
    EXPECT_EQ(settings.SampleRateStr.get(), "22050Hz");
    EXPECT_EQ(settings.IsAutoSplitTime, 1);
    EXPECT_EQ(settings.AutoSplitTime, 1500);
    EXPECT_EQ(settings.IsAutoNoSave, 1);
    EXPECT_EQ(settings.NotSaveTime, 10);
    // The engine runs on another thread and must not depend on the working folder.
    EXPECT_EQ(settings.SavedFold.get(), QDir::current().absoluteFilePath("relative/out"));

    // The folder began empty, so a settings file written by either ApplyToSettings call would be
    // found here.
    EXPECT_TRUE(QDir(configDir_.path()).isEmpty()) << "the command line's settings must never be saved";
}

TEST_F(RecordOptionsSettingsTest, ZeroSwitchesSplittingAndDeletingOffButKeepsTheSavedLengths)
{
    // Zero clears only the on/off flag. The lengths 700 and 30 stay, so switching the feature back
    // on later finds the old value and not 0.
    RecordOptions::Parse(Args({"--split-ms", "0", "--min-seconds", "0"})).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.IsAutoSplitTime, 0);
    EXPECT_EQ(settings.IsAutoNoSave, 0);
    EXPECT_EQ(settings.AutoSplitTime, 700);
    EXPECT_EQ(settings.NotSaveTime, 30);

    // And a length switches them back on, whatever the saved flag said.
    RecordOptions::Parse(Args({"--split-ms", "300", "--min-seconds", "5"})).options.ApplyToSettings(settings);
    // Both flags were cleared by the previous call on the same object, so this shows a given
    // length setting them again.
    EXPECT_EQ(settings.IsAutoSplitTime, 1);
    EXPECT_EQ(settings.IsAutoNoSave, 1);
    EXPECT_EQ(settings.AutoSplitTime, 300);
    EXPECT_EQ(settings.NotSaveTime, 5);
}

// The song options: flags without a value, a template with spaces and braces, and the
// last of --player-tracks / --no-player-tracks wins; only what is given is overridden.
TEST_F(RecordOptionsSettingsTest, SongOptionsOverrideTheSongSettings)
{
    settings.IsPlayerTracks = 1;
    settings.TrackNameTemplate = "{artist} - {title}";
    settings.IsWholeSongsOnly = 0;
    settings.IsFetchCovers = 1;
    RecordOptions::Parse({}).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.IsPlayerTracks, 1);
    EXPECT_EQ(settings.IsFetchCovers, 1);
    EXPECT_EQ(settings.TrackNameTemplate.get(), "{artist} - {title}");
    EXPECT_EQ(settings.IsWholeSongsOnly, 0);

    const auto parsed = RecordOptions::Parse(Args({"--player-tracks", "--name-template", "{album}/{track} {title}",
                                                   "--whole-songs-only", "--no-player-tracks"}));
    ASSERT_EQ(parsed.outcome, RecordOptions::Outcome::Run) << parsed.errorText.toStdString();
    parsed.options.ApplyToSettings(settings);
    EXPECT_EQ(settings.IsPlayerTracks, 0);
    EXPECT_EQ(settings.TrackNameTemplate.get(), "{album}/{track} {title}");
    EXPECT_EQ(settings.IsWholeSongsOnly, 1);

    RecordOptions::Parse(Args({"--no-fetch-covers"})).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.IsFetchCovers, 0);
    RecordOptions::Parse(Args({"--no-fetch-covers", "--fetch-covers"})).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.IsFetchCovers, 1);
    EXPECT_EQ(RecordOptions::Parse(Args({"--fetch-covers=0"})).outcome, RecordOptions::Outcome::Error);

    RecordOptions::Parse(Args({"--name-template={title}"})).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.TrackNameTemplate.get(), "{title}");

    // The silence level, negative as given, in both spellings; 0 switches it off.
    settings.SilenceLevelDb = 0;
    RecordOptions::Parse(Args({"--silence-db", "-60"})).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.SilenceLevelDb, -60);
    RecordOptions::Parse(Args({"--silence-db=-90"})).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.SilenceLevelDb, -90);
    RecordOptions::Parse({}).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.SilenceLevelDb, -90);
    RecordOptions::Parse(Args({"--silence-db", "0"})).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.SilenceLevelDb, 0);
    EXPECT_EQ(settings.TrackNameTemplate.get(), "{title}");

    EXPECT_EQ(RecordOptions::Parse(Args({"--name-template", " "})).outcome, RecordOptions::Outcome::Error);
    EXPECT_EQ(RecordOptions::Parse(Args({"--whole-songs-only=1"})).outcome, RecordOptions::Outcome::Error);
    EXPECT_EQ(RecordOptions::Parse(Args({"--name-template"})).outcome, RecordOptions::Outcome::Error);
}

// The track file options: the format by its name in any case, and the three switches; only
// what is given is overridden, and an Opus bit rate below Opus's lowest is named.
TEST_F(RecordOptionsSettingsTest, TrackFileOptionsOverrideTheirSettings)
{
    settings.FormatStr = kMp3FormatStr;
    settings.IsLoudnessTags = 1;
    settings.IsSkipKnownSongs = 0;
    settings.IsDropAds = 1;
    RecordOptions::Parse({}).options.ApplyToSettings(settings);
    EXPECT_EQ(settings.FormatStr.get(), kMp3FormatStr);
    EXPECT_EQ(settings.IsLoudnessTags, 1);
    EXPECT_EQ(settings.IsSkipKnownSongs, 0);
    EXPECT_EQ(settings.IsDropAds, 1);
    EXPECT_EQ(RecordOptions::AdjustmentNote(settings), QString());

    struct Case {
        std::initializer_list<const char*> args;
        const char* format;
    };
    const Case cases[] = {{{"--format", "flac"}, kFlacFormatStr}, {{"--format=OPUS"}, kOpusFormatStr},
                          {{"--format", "mp3"}, kMp3FormatStr}};
    for (const Case& c : cases) {
        const auto parsed = RecordOptions::Parse(Args(c.args));
        ASSERT_EQ(parsed.outcome, RecordOptions::Outcome::Run) << parsed.errorText.toStdString();
        parsed.options.ApplyToSettings(settings);
        EXPECT_EQ(settings.FormatStr.get(), c.format);
    }

    const auto parsed = RecordOptions::Parse(Args({"--no-loudness-tags", "--skip-known-songs", "--keep-ads",
                                                   "--format", "opus", "--bitrate", "32"}));
    ASSERT_EQ(parsed.outcome, RecordOptions::Outcome::Run) << parsed.errorText.toStdString();
    parsed.options.ApplyToSettings(settings);
    EXPECT_EQ(settings.IsLoudnessTags, 0);
    EXPECT_EQ(settings.IsSkipKnownSongs, 1);
    EXPECT_EQ(settings.IsDropAds, 0);
    EXPECT_EQ(RecordOptions::AdjustmentNote(settings),
              "Opus records at 64 kbit/s at least: 32 kbit/s is raised to 64 kbit/s.");
    const QString help = RecordOptions::HelpText("tarnwick-record");
    for (const char* option : {"--format", "--no-loudness-tags", "--skip-known-songs", "--keep-ads"})
        EXPECT_TRUE(help.contains(option)) << option;
}

} // namespace
} // namespace tarnwick
