#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace tarnwick {
namespace {

// The settings file lives under a configuration folder of the test's own: QSettings takes
// XDG_CONFIG_HOME once, so it is set before any test runs.
class ConfigHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    }
    QString SettingsFile() const { return dir.filePath("Tarnwick/Settings.conf"); }
    QTemporaryDir dir;
};
ConfigHome* const configHome = static_cast<ConfigHome*>(::testing::AddGlobalTestEnvironment(new ConfigHome));

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(configHome->SettingsFile());
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "Settings").sync();
        Restart();
    }

    // A new process: a new store, holding empty texts and zero numbers until it loads.
    void Restart() { settings = std::make_unique<Settings>(); }
    std::unique_ptr<Settings> settings;

    // Writes the settings file by hand, as another version or the user might have left it.
    void StoreFile(const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(configHome->SettingsFile()).path());
        QFile file(configHome->SettingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\n" + text);
        file.close();
        // QSettings keeps what it read; make it read the file again.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "Settings").sync();
    }
};

TEST_F(SettingsStore, TheFirstStartUsesTheDefaults)
{
    ASSERT_FALSE(QFile::exists(configHome->SettingsFile()));
    settings->LoadSettings();
    EXPECT_EQ(settings->BitRateStr.get(), "128kbps");
    EXPECT_EQ(settings->SampleRateStr.get(), "44100Hz");
    EXPECT_EQ(LeadingInt(settings->BitRateStr.get()), 128);
    EXPECT_EQ(LeadingInt(settings->SampleRateStr.get()), 44100);
    EXPECT_EQ(settings->IsCheckUpdate, 1);
    EXPECT_EQ(settings->IsAutoNoSave, 1);
    EXPECT_EQ(settings->IsAutoSplitTime, 1);
    EXPECT_EQ(settings->AutoSplitTime, 300);
    EXPECT_EQ(settings->NotSaveTime, 5);
    EXPECT_EQ(settings->SavedFold.get(), "");
    EXPECT_FALSE(QFile::exists(configHome->SettingsFile())) << "loading does not create the file";
}

TEST_F(SettingsStore, StoredValuesLoadAsStoredAndUnreadableOnesGiveTheDefault)
{
    StoreFile("BitRateStr=\n"                 // an empty text stays empty
              "SampleRateStr=abcHz\n"         // kept as text; gives 0 as a number
              "IsCheckUpdate=0\n"
              "IsAutoNoSave=not a number\n"   // unreadable: the default
              "IsAutoSplitTime=99999999999\n" // does not fit into 32 bits: the default
              "AutoSplitTime=0\n"             // below the dialog's range, loaded as it is
              "NotSaveTime=-7\n"
              "SavedFold=/srv/music/Tarnwick/\n");
    settings->LoadSettings();
    EXPECT_EQ(settings->BitRateStr.get(), "");
    EXPECT_EQ(LeadingInt(settings->BitRateStr.get()), 0);
    EXPECT_EQ(settings->SampleRateStr.get(), "abcHz");
    EXPECT_EQ(LeadingInt(settings->SampleRateStr.get()), 0);
    EXPECT_EQ(settings->IsCheckUpdate, 0);
    EXPECT_EQ(settings->IsAutoNoSave, 1);
    EXPECT_EQ(settings->IsAutoSplitTime, 1);
    EXPECT_EQ(settings->AutoSplitTime, 0);
    EXPECT_EQ(settings->NotSaveTime, -7);
    EXPECT_EQ(settings->SavedFold.get(), "/srv/music/Tarnwick/");
}

TEST_F(SettingsStore, SavedSettingsComeBackAfterARestart)
{
    settings->BitRateStr = "320kbps";
    settings->SampleRateStr = "96000Hz";
    settings->IsCheckUpdate = 0;
    settings->IsAutoNoSave = 0;
    settings->IsAutoSplitTime = 0;
    settings->AutoSplitTime = 100'000;
    settings->NotSaveTime = 3'600;
    // Commas, quotes, spaces and non-ASCII letters must survive the file's quoting.
    const QString folder = QString::fromUtf8("/home/jürgen/My Music, \"live\"/=;#[x]");
    settings->SavedFold = folder;
    ASSERT_TRUE(settings->SaveSettings());
    ASSERT_TRUE(QFile::exists(configHome->SettingsFile()));

    Restart();
    settings->LoadSettings();
    EXPECT_EQ(settings->BitRateStr.get(), "320kbps");
    EXPECT_EQ(settings->SampleRateStr.get(), "96000Hz");
    EXPECT_EQ(settings->IsCheckUpdate, 0);
    EXPECT_EQ(settings->IsAutoNoSave, 0);
    EXPECT_EQ(settings->IsAutoSplitTime, 0);
    EXPECT_EQ(settings->AutoSplitTime, 100'000);
    EXPECT_EQ(settings->NotSaveTime, 3'600);
    EXPECT_EQ(settings->SavedFold.get(), folder);
}

TEST_F(SettingsStore, AnEmptyTextIsSavedAsEmptyNotAsTheDefault)
{
    settings->LoadSettings();
    settings->BitRateStr = "";
    settings->SavedFold = "";
    ASSERT_TRUE(settings->SaveSettings());
    Restart();
    settings->LoadSettings();
    EXPECT_EQ(settings->BitRateStr.get(), "");
    EXPECT_EQ(settings->SampleRateStr.get(), "44100Hz");
}

// The settings for songs from the player: defaults on a first start, and a template with
// braces, a slash and non-ASCII text must come back as it was typed.
TEST_F(SettingsStore, SongSettingsHaveDefaultsAndSurviveARestart)
{
    settings->LoadSettings();
    EXPECT_EQ(settings->IsPlayerTracks, 1);
    EXPECT_EQ(settings->TrackNameTemplate.get(), "{artist} - {title}");
    EXPECT_EQ(settings->IsWholeSongsOnly, 0);
    EXPECT_EQ(settings->IsFetchCovers, 1);

    const QString nameTemplate = QString::fromUtf8("{album}/{track}. {title}, \"{artist}\" – {date}");
    settings->IsPlayerTracks = 0;
    settings->TrackNameTemplate = nameTemplate;
    settings->IsWholeSongsOnly = 1;
    settings->IsFetchCovers = 0;
    ASSERT_TRUE(settings->SaveSettings());
    Restart();
    settings->LoadSettings();
    EXPECT_EQ(settings->IsPlayerTracks, 0);
    EXPECT_EQ(settings->TrackNameTemplate.get(), nameTemplate);
    EXPECT_EQ(settings->IsWholeSongsOnly, 1);
    EXPECT_EQ(settings->IsFetchCovers, 0);
}

// Empty at first (everything is recorded); names with commas, spaces and quotes come back
// whole, one entry each, without doubles.
TEST_F(SettingsStore, RecordAppsIsEmptyAtFirstAndSurvivesARestart)
{
    settings->LoadSettings();
    EXPECT_TRUE(settings->RecordApps.isEmpty());

    const QStringList apps{"Firefox", "Music, \"live\"", " mpv ", "firefox", ""};
    settings->RecordApps = apps;
    EXPECT_EQ(settings->RecordApps.get(), (QStringList{"Firefox", "Music, \"live\"", "mpv"}));
    ASSERT_TRUE(settings->SaveSettings());
    Restart();
    settings->LoadSettings();
    EXPECT_EQ(settings->RecordApps.get(), (QStringList{"Firefox", "Music, \"live\"", "mpv"}));

    // Back to everything: stays empty.
    settings->RecordApps = QStringList{};
    ASSERT_TRUE(settings->SaveSettings());
    Restart();
    settings->LoadSettings();
    EXPECT_TRUE(settings->RecordApps.isEmpty());
}

// The track file settings: MP3, loudness tags and ads dropped by default; a chosen format and
// the switches survive a restart.
TEST_F(SettingsStore, TrackFileSettingsHaveDefaultsAndSurviveARestart)
{
    settings->LoadSettings();
    EXPECT_EQ(settings->FormatStr.get(), "MP3-MPEG Layer-3 Audio(*mp3)");
    EXPECT_EQ(FormatOf(settings->FormatStr), TrackFormat::Mp3);
    EXPECT_EQ(settings->IsLoudnessTags, 1);
    EXPECT_EQ(settings->IsSkipKnownSongs, 0);
    EXPECT_EQ(settings->IsDropAds, 1);

    settings->FormatStr = "FLAC - Free Lossless Audio Codec(*flac)";
    settings->IsLoudnessTags = 0;
    settings->IsSkipKnownSongs = 1;
    settings->IsDropAds = 0;
    ASSERT_TRUE(settings->SaveSettings());
    Restart();
    settings->LoadSettings();
    EXPECT_EQ(FormatOf(settings->FormatStr), TrackFormat::Flac);
    EXPECT_EQ(settings->IsLoudnessTags, 0);
    EXPECT_EQ(settings->IsSkipKnownSongs, 1);
    EXPECT_EQ(settings->IsDropAds, 0);
}

// A format text names its format by the list's entry it begins like, or by its suffix; an
// unknown or empty text records MP3, as before there was a choice.
TEST(TrackFormats, AreNamedByTheirListTextOrSuffix)
{
    struct Case {
        const char* text;
        TrackFormat format;
    };
    const Case cases[] = {{"MP3-MPEG Layer-3 Audio(*mp3)", TrackFormat::Mp3},
                          {"FLAC - Free Lossless Audio Codec(*flac)", TrackFormat::Flac},
                          {"Opus - Ogg Opus Audio(*opus)", TrackFormat::Opus},
                          {"flac", TrackFormat::Flac}, {"OPUS", TrackFormat::Opus}, {"mp3", TrackFormat::Mp3},
                          {"FLAC", TrackFormat::Flac}, {"", TrackFormat::Mp3}, {"WAV", TrackFormat::Mp3},
                          {"Vorbis", TrackFormat::Mp3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatOf(QString::fromLatin1(c.text)), c.format);
    }
    EXPECT_EQ(FormatSuffix(TrackFormat::Mp3), "mp3");
    EXPECT_EQ(FormatSuffix(TrackFormat::Flac), "flac");
    EXPECT_EQ(FormatSuffix(TrackFormat::Opus), "opus");
    for (const TrackFormat format : {TrackFormat::Mp3, TrackFormat::Flac, TrackFormat::Opus})
        EXPECT_EQ(FormatOf(FormatText(format)), format);
}

// A stored value outside the dialog's range is loaded as stored, but the recording uses the
// default, and one line says so for each such value.
TEST_F(SettingsStore, ValuesOutsideTheDialogsRangesAreUsedAsTheirDefaults)
{
    struct Case {
        int32_t autoSplitTime;
        int32_t notSaveTime;
        int32_t splitUsed;
        int32_t minUsed;
        qsizetype warnings;
    };
    const Case cases[] = {
        {300, 5, 300, 5, 0},
        {1, 3600, 1, 3600, 0},
        {100'000, 5, 100'000, 5, 0},
        {0, 5, 300, 5, 1},
        {-20, 5, 300, 5, 1},
        {100'001, 5, 300, 5, 1},
        {300, 4, 300, 5, 1},
        {300, 3601, 300, 5, 1},
        {300, 2'147'483'647, 300, 5, 1},
        {0, -7, 300, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.autoSplitTime << " ms, " << c.notSaveTime << " s");
        StoreFile(QStringLiteral("AutoSplitTime=%1\nNotSaveTime=%2\n").arg(c.autoSplitTime).arg(c.notSaveTime).toUtf8());
        Restart();
        settings->LoadSettings();
        EXPECT_EQ(settings->AutoSplitTime, c.autoSplitTime);
        EXPECT_EQ(settings->NotSaveTime, c.notSaveTime);
        EXPECT_EQ(settings->SplitTimeMs(), c.splitUsed);
        EXPECT_EQ(settings->MinTrackSeconds(), c.minUsed);
        const QStringList warnings = settings->RangeWarnings();
        EXPECT_EQ(warnings.size(), c.warnings) << warnings.join('\n').toStdString();
        for (const QString& line : warnings)
            EXPECT_FALSE(line.contains('\n'));
    }
}

// The silence level: off by default, kept over a restart, and a stored level outside
// -90..-30 dB (a hand edit) is not used: only digital silence splits then.
TEST_F(SettingsStore, SilenceLevelIsOffByDefaultAndOnlyUsedInRange)
{
    settings->LoadSettings();
    EXPECT_EQ(settings->SilenceLevelDb, 0);
    EXPECT_EQ(settings->SilenceDb(), 0);
    settings->SilenceLevelDb = -60;
    ASSERT_TRUE(settings->SaveSettings());
    Restart();
    settings->LoadSettings();
    EXPECT_EQ(settings->SilenceLevelDb, -60);
    EXPECT_EQ(settings->SilenceDb(), -60);

    struct Case {
        int32_t stored;
        int32_t used;
        qsizetype warnings;
    };
    const Case cases[] = {{0, 0, 0}, {-90, -90, 0}, {-30, -30, 0}, {-91, 0, 1}, {-29, 0, 1}, {60, 0, 1}};
    QByteArray pad; // each file a different size, so the store sees it changed within a second
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        pad += "xxxxxxxx"; // more than any two stored values differ in length
        StoreFile(QStringLiteral("SilenceLevelDb=%1\nPad=").arg(c.stored).toUtf8() + pad + '\n');
        Restart();
        settings->LoadSettings();
        EXPECT_EQ(settings->SilenceDb(), c.used);
        EXPECT_EQ(settings->RangeWarnings().size(), c.warnings);
    }
}

// The seconds kept before a recording: off by default, kept over a restart, and a stored
// value outside 0..60 is not used (a hand-edited hour would hold that much sound in memory).
TEST_F(SettingsStore, PreRecordIsOffByDefaultAndOnlyUsedInRange)
{
    settings->LoadSettings();
    EXPECT_EQ(settings->PreRecordSeconds, 0);
    EXPECT_EQ(settings->PreRecordSecondsUsed(), 0);
    settings->PreRecordSeconds = 30;
    ASSERT_TRUE(settings->SaveSettings());
    Restart();
    settings->LoadSettings();
    EXPECT_EQ(settings->PreRecordSeconds, 30);
    EXPECT_EQ(settings->PreRecordSecondsUsed(), 30);

    struct Case {
        int32_t stored;
        int32_t used;
        qsizetype warnings;
    };
    const Case cases[] = {{0, 0, 0}, {60, 60, 0}, {1, 1, 0}, {61, 0, 1}, {-1, 0, 1}, {3600, 0, 1}};
    QByteArray pad;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        pad += "xxxxxxxx"; // more than any two stored values differ in length
        StoreFile(QStringLiteral("PreRecordSeconds=%1\nPad=").arg(c.stored).toUtf8() + pad + '\n');
        Restart();
        settings->LoadSettings();
        EXPECT_EQ(settings->PreRecordSecondsUsed(), c.used);
        EXPECT_EQ(settings->RangeWarnings().size(), c.warnings);
    }
}

// A line the INI reader does not understand must not make a save that rewrote the file look
// failed (the program would show a false "could not save" box); a save that could not write
// still says so.
TEST_F(SettingsStore, AStrayLineDoesNotTurnASavedFileIntoAFailure)
{
    StoreFile("BitRateStr=96kbps\nthis line is no setting\n\"unbalanced\n");
    settings->LoadSettings();
    settings->BitRateStr = "192kbps";
    EXPECT_TRUE(settings->SaveSettings());
    QFile file(configHome->SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("BitRateStr=192kbps")) << text.toStdString();
    EXPECT_FALSE(text.contains("no setting")) << text.toStdString();
    file.close();

    // The folder the file lives in is a regular file: nothing can be written.
    const QString folder = QFileInfo(configHome->SettingsFile()).path();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "Settings").sync();
    Restart();
    settings->LoadSettings();
    EXPECT_FALSE(settings->SaveSettings());
    ASSERT_TRUE(QFile::remove(folder));
}

TEST(LeadingInt, TakesTheLeadingDigits)
{
    const std::pair<const char*, int32_t> cases[] = {
        {"128kbps", 128}, {"44100Hz", 44100}, {"", 0}, {"kbps", 0}, {"  32kbps", 32},
        {"-5x", -5}, {"+7", 7}, {"12 34", 12}, {"99999999999Hz", 2147483647}, {"-99999999999", -2147483647 - 1},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(LeadingInt(QString::fromUtf8(text)), value) << text;
}

TEST(SharedString, ReplaceIfOnlyReplacesTheExpectedText)
{
    SharedString text;
    text = "/old";
    EXPECT_FALSE(text.replaceIf("/other", "/new"));
    EXPECT_EQ(text.get(), "/old");
    EXPECT_TRUE(text.replaceIf("/old", "/new"));
    EXPECT_EQ(text.get(), "/new");
}

TEST(SharedString, ReadersNeverSeeAHalfWrittenText)
{
    SharedString text;
    const QString a(1000, u'a'), b(1000, u'b');
    text = a;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20'000; ++i)
            text = (i % 2) ? a : b;
        done = true;
    });
    int torn = 0;
    while (!done) {
        const QString seen = text.get();
        if (seen != a && seen != b)
            ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
} // namespace tarnwick
