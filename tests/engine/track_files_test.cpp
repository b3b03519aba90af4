#include "engine/track_files.h"
#include "tests/engine/engine_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// An unopenable file yields a marker instead of empty bytes, so a comparison can tell a lost file
// from an emptied one.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed ASSERT here leaves only this helper; the calling test runs on. The content reaches the
// disk when the QFile closes at the end of the scope.
void WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// Built without a time zone, so it is local time and the expected names are the same on machines
// in different zones.
const QDateTime kFiveMarch(QDate(2014, 3, 5), QTime(14, 25, 1));

TEST(TrackNames, FollowTheLocalTimeAndCountOnWhenTaken)
{
    EXPECT_EQ(TrackFileName(kFiveMarch), "Recorded_20140305_142501.mp3");
    EXPECT_EQ(TrackFileName(kFiveMarch, 2), "Recorded_20140305_142501_2.mp3");
    // An invalid date adds no text, so the prefix and extension remain.
    EXPECT_EQ(TrackFileName(QDateTime()), "Recorded_.mp3");
    EXPECT_EQ(JoinPath("/music", "a.mp3"), "/music/a.mp3");
    EXPECT_EQ(JoinPath("/music/", "a.mp3"), "/music/a.mp3");
}

TEST(KeepTrack, TheShortTrackRuleCountsSecondsOfSound)
{
    // Length is in microseconds but the limit is in seconds: a limit of 5 means 5'000'000, where
    // 4'999'999 is dropped and exactly 5'000'000 is kept.
    struct Case {
        bool autoNoSave;
        int64_t micros;
        int32_t notSaveTime;
        int64_t fileBytes;
        bool kept;
    };
    // The last row guards the unit conversion: 3600 s is 3'600'000'000 microseconds, beyond a
    // signed 32-bit integer. Wrapped, it would turn negative and the track of 3'599 s would
    // wrongly be kept.
    const Case cases[] = {
        {true, 4'900'000, 5, 80'000, false},
        {true, 4'999'999, 5, 80'000, false},
        {true, 5'000'000, 5, 80'000, true},
        {true, 60'000'000, 5, 1'000'000, true},
        {false, 100'000, 5, 1'671, true},
        {false, 100'000, 5, 0, false}, // an empty file goes, whatever the setting
        {true, 10'000'000, 5, 0, false},
        {true, 3'599'000'000, 3600, 57'000'000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepTrack(c.autoNoSave, c.micros, c.notSaveTime, c.fileBytes), c.kept)
            << c.autoNoSave << " " << c.micros << " " << c.notSaveTime << " " << c.fileBytes;
}

class TrackFilesTest : public EngineTest {};

TEST_F(TrackFilesTest, ATrackOpenedInTheSameSecondNeverEmptiesAnother)
{
    QString error;
    auto first = TrackFile::Create(outputFolder, kFiveMarch, &error);
    ASSERT_TRUE(first) << error.toStdString();
    ASSERT_TRUE(first->Write(reinterpret_cast<const uint8_t*>("first"), 5, &error));
    first->Close();
    auto second = TrackFile::Create(outputFolder, kFiveMarch, &error);
    ASSERT_TRUE(second);
    // The second file is still open and empty here, yet its name counts as taken. The trailing
    // slash must neither hide the taken names nor double the separator in the path.
    auto third = TrackFile::Create(outputFolder + "/", kFiveMarch, &error);
    ASSERT_TRUE(third);
    EXPECT_EQ(first->path(), outputFolder + "/Recorded_20140305_142501.mp3");
    EXPECT_EQ(second->path(), outputFolder + "/Recorded_20140305_142501_2.mp3");
    EXPECT_EQ(third->path(), outputFolder + "/Recorded_20140305_142501_3.mp3");
    EXPECT_EQ(ReadAll(first->path()), "first");
    EXPECT_EQ(second->bytesWritten(), 0);
}

TEST_F(TrackFilesTest, CreatingInAFolderThatCannotHoldFilesSaysWhy)
{
    QString error;
    const QString folder = UnusableFolder();
    EXPECT_FALSE(TrackFile::Create(folder, kFiveMarch, &error));
    // The error names the path without a number: a folder that fails must not be mistaken for a
    // taken name and counted past.
    EXPECT_TRUE(error.startsWith("Cannot create the track file \"" + folder + "/Recorded_20140305_142501.mp3\""))
        << error.toStdString();
}

TEST_F(TrackFilesTest, TheProbeLeavesTheUsersFilesAlone)
{
    WriteFile(outputFolder + "/tmp", "the user's notes");
    // This is a literal name in the form of a temporary-file template; a probe that used the
    // template unexpanded would hit this file.
    WriteFile(outputFolder + "/.tarnwick-probe-XXXXXX", "odd, but the user's");
    // Hidden entries are listed too, since a leftover probe file starting with a dot would
    // otherwise go unnoticed.
    const QStringList before = QDir(outputFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(CanWriteFolder(outputFolder));
    EXPECT_TRUE(CanWriteFolder(outputFolder + "/"));
    EXPECT_EQ(QDir(outputFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(ReadAll(outputFolder + "/tmp"), "the user's notes");
    EXPECT_FALSE(CanWriteFolder(UnusableFolder()));
    EXPECT_FALSE(CanWriteFolder(root.filePath("missing")));
    EXPECT_FALSE(CanWriteFolder(QString()));
}

TEST_F(TrackFilesTest, ResolveOutputFolderKeepsMakesOrReplaces)
{
    struct Case {
        const char* name;
        QString saved;
        QString resolved;
        bool replaced;
        bool madeNow;
    };
    const Case cases[] = {
        {"usable folder", outputFolder, outputFolder, false, false},
        {"usable folder with slash", outputFolder + "/", outputFolder + "/", false, false},
        {"missing last component is made", root.filePath("new-folder"), root.filePath("new-folder"), false, true},
        {"two missing components are not made", root.filePath("x/y"), defaultFolder, true, false},
        {"under a file", UnusableFolder(), defaultFolder, true, false},
        {"empty", QString(), defaultFolder, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.SavedFold = c.saved;
        // Starts as the opposite of the expected value, so a call that never sets the flag fails.
        bool replaced = !c.replaced;
        EXPECT_EQ(ResolveOutputFolder(settings.SavedFold, &replaced), c.resolved);
        EXPECT_EQ(replaced, c.replaced);
        // The resolved folder is also written back to the setting, so a replacement lasts beyond
        // this call.
        EXPECT_EQ(settings.SavedFold.get(), c.resolved);
        if (c.madeNow) {
            EXPECT_TRUE(QDir(c.resolved).exists());
        }
    }
    EXPECT_FALSE(QDir(root.filePath("x")).exists()) << "only the last component may be made";
}

TEST_F(TrackFilesTest, TheDefaultFolderIsTheMusicFolderPlusTarnwick)
{
    // A home of our own, so the real music folder is not made by a test.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(root.path()));
    // On Linux, Qt looks in the configuration folder for a user-defined music location, so
    // redirecting HOME alone could still lead to the real one.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath("config")));
    // The empty override lets the folder be derived from the environment set above.
    OverrideDefaultOutputFolderForTest(QString());
    const QString folder = DefaultOutputFolder();
    // The environment is shared by the whole process, so it is put back before the checks.
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", config);
    EXPECT_EQ(folder, root.filePath("Music/Tarnwick/"));
    EXPECT_TRUE(QDir(root.filePath("Music")).exists()) << "the music folder is made when missing";
    EXPECT_FALSE(QDir(folder).exists()) << "the Tarnwick folder is made by the first track";
}

// With a home that cannot be written to (an installed copy run as root has /usr/bin for its
// own folder), the tracks go to XDG_MUSIC_DIR, else the runtime directory, which the window
// says; never the program's folder.
TEST_F(TrackFilesTest, WithoutAWritableHomeTheDefaultIsAFolderThatCanBeWritten)
{
    const QStringList names{"HOME", "XDG_CONFIG_HOME", "XDG_MUSIC_DIR", "XDG_RUNTIME_DIR"};
    std::vector<std::optional<QByteArray>> saved;
    for (const QString& name : names)
        saved.push_back(qEnvironmentVariableIsSet(name.toLatin1()) ? std::optional(qgetenv(name.toLatin1())) : std::nullopt);
    const QString runtime = root.filePath("run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    // Under a file nothing can be made, not even by root.
    qputenv("HOME", "/dev/null/home");
    qputenv("XDG_CONFIG_HOME", "/dev/null/config");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    OverrideDefaultOutputFolderForTest(QString());

    qunsetenv("XDG_MUSIC_DIR");
    const QString inRuntime = DefaultOutputFolder();
    const QString note = OutputFolderNote(inRuntime);
    qputenv("XDG_MUSIC_DIR", QFile::encodeName(root.filePath("music")));
    const QString inMusic = DefaultOutputFolder();
    const QString noNote = OutputFolderNote(inMusic);
    SharedString savedFold;
    qunsetenv("XDG_MUSIC_DIR");
    const QString resolved = ResolveOutputFolder(savedFold);

    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            qputenv(names[qsizetype(i)].toLatin1(), *saved[i]);
        else
            qunsetenv(names[qsizetype(i)].toLatin1());
    }
    EXPECT_EQ(inRuntime, runtime + "/Tarnwick/");
    EXPECT_TRUE(note.contains(runtime + "/Tarnwick")) << note.toStdString();
    EXPECT_EQ(inMusic, root.filePath("music/Tarnwick/"));
    EXPECT_TRUE(noNote.isEmpty());
    EXPECT_EQ(resolved, runtime + "/Tarnwick/");
    EXPECT_EQ(savedFold.get(), resolved);
}

TEST_F(TrackFilesTest, AWriteFailureIsReportedAndKeepsWhatWasWritten)
{
    QString error;
    auto file = TrackFile::Create(outputFolder, kFiveMarch, &error);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write(reinterpret_cast<const uint8_t*>("abc"), 3, &error));
    file->Close();
    // Writing after Close must fail with a message and must not reopen the file, which would risk
    // the three bytes already stored.
    EXPECT_FALSE(file->Write(reinterpret_cast<const uint8_t*>("def"), 3, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadAll(file->path()), "abc");
}

} // namespace
} // namespace tarnwick::test
