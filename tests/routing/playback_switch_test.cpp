#include "fake_audio_endpoints.h"
#include "fake_wave_devices.h"
#include "utf16_bytes.h"

#include "platform/virtual_device_identity.h"
#include "routing/playback_switch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::FakeAudioEndpoints;
using test::FakeSoundMapper;
using test::FakeWaveDevices;
using test::Utf16Le;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

const QString kSpeakers = QStringLiteral("Speakers (Realtek High Definition Audio)");
const QString kVirtual = QString::fromLatin1(kVirtualDeviceDescription);
const QString kVirtualId = QString::fromLatin1(kVirtualSinkName);

// A throwaway local data folder (and current folder) so PlayDev.ini never touches the
// user's, and fresh fakes installed as the routing platform.
class PlaybackSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home_.filePath("data").toLocal8Bit());
        // The current folder is moved too, because PlayDev.ini falls back to a bare file name
        // there when the data folder cannot be used. The data folder itself is not created here;
        // the code under test, or WriteIni, has to do it.
        savedCurrent_ = QDir::currentPath();
        QDir().mkpath(home_.filePath("cwd"));
        QDir::setCurrent(home_.filePath("cwd"));
        // The order matters to the restore, which takes the first real device when the saved one
        // cannot be used.
        endpoints.endpoints = {{"alsa_output.speakers", kSpeakers}, {kVirtualId, kVirtual}};
        endpoints.SetDefaultForAllRoles("alsa_output.speakers");
    }
    void TearDown() override
    {
        // Leaves the throwaway folder before the fixture's members are destroyed and the folder is
        // removed with them.
        QDir::setCurrent(savedCurrent_);
        if (savedDataHome_.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome_);
    }

    QString IniPath() const { return home_.filePath("data/Temp/PlayDev.ini"); }
    QString BareIniPath() const { return home_.filePath("cwd/PlayDev.ini"); }

    void WriteIni(const QByteArray& bytes, const QString& path = {})
    {
        const QString target = path.isEmpty() ? IniPath() : path;
        // Creates the parent folder, so a test can place a file before the switch has ever run.
        QDir().mkpath(QFileInfo(target).path());
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray ReadIni(const QString& path = {})
    {
        QFile file(path.isEmpty() ? IniPath() : path);
        // An empty file is a proper result, an empty saved name, so a missing file gets a text of
        // its own that no saved name here equals.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir home_;
    QByteArray savedDataHome_;
    QString savedCurrent_;
    FakeAudioEndpoints endpoints;
    FakeWaveDevices waves;
    FakeSoundMapper mapper;
    // Both switches use the same three fakes, so a test can also show that one path leaves the
    // other's devices alone.
    PlaybackSwitch playbackSwitch{&waves, &endpoints, &mapper};
    // The same system as the legacy branch sees it (major version 5).
    PlaybackSwitch legacySwitch{&waves, &endpoints, &mapper, 5};
};

TEST_F(PlaybackSwitchTest, SwitchSavesTheDefaultAsRawUtf16AndMakesTheVirtualDeviceDefault)
{
    // The name has to be read before the roles are set; afterwards the default would be the
    // virtual device itself. The roles 0, 1 and 2 are console, multimedia and communications.
    playbackSwitch.SwitchToVirtualPlayback();
    EXPECT_EQ(ReadIni(), Utf16Le(kSpeakers)); // no byte-order mark, terminator or line end
    EXPECT_THAT(endpoints.setCalls, ElementsAre(Pair(kVirtualId, 0), Pair(kVirtualId, 1), Pair(kVirtualId, 2)));
}

TEST_F(PlaybackSwitchTest, SavedNameIsCutTo199Characters)
{
    // This letter is one UTF-16 unit, so the limit is counted in characters, not bytes: 199 of
    // them make a file of 398 bytes.
    const QString longName = QString(250, QChar(u'é'));
    endpoints.endpoints.insert(endpoints.endpoints.begin(), EndpointInfo{"long", longName});
    endpoints.SetDefaultForAllRoles("long");
    playbackSwitch.SwitchToVirtualPlayback();
    EXPECT_EQ(ReadIni(), Utf16Le(longName.left(199)));
}

TEST_F(PlaybackSwitchTest, DefaultNameComesFromRoleZeroOrOneWithIdsComparedIgnoringCase)
{
    struct Case {
        const char* name;
        // Indexed by role. A default for communications alone does not count and leaves the saved
        // name empty. So does an id that is not in the list, or a list that cannot be read,
        // because the name comes from the list and not from the id.
        std::array<std::optional<QString>, 3> defaults;
        bool listFails;
        QByteArray saved;
    };
    const std::vector<Case> cases = {
        {"console", {QString("ALSA_OUTPUT.SPEAKERS"), std::nullopt, std::nullopt}, false, Utf16Le(kSpeakers)},
        {"multimedia only", {std::nullopt, QString("alsa_output.Speakers"), std::nullopt}, false, Utf16Le(kSpeakers)},
        {"communications only", {std::nullopt, std::nullopt, QString("alsa_output.speakers")}, false, QByteArray()},
        {"no default", {std::nullopt, std::nullopt, std::nullopt}, false, QByteArray()},
        {"unknown default", {QString("gone"), QString("gone"), QString("gone")}, false, QByteArray()},
        {"list fails", {QString("alsa_output.speakers"), std::nullopt, std::nullopt}, true, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endpoints.defaults = c.defaults;
        endpoints.listFails = c.listFails;
        // Without this, a case could pass on the file of the case before it. Since a missing file
        // reads differently from an empty one, the empty results also prove that a file was
        // written.
        QFile::remove(IniPath());
        playbackSwitch.SwitchToVirtualPlayback();
        EXPECT_EQ(ReadIni(), c.saved);
    }
}

TEST_F(PlaybackSwitchTest, RolesAreSetInOrderAndTheFirstFailureStops)
{
    endpoints.failingRoles = {1};
    EXPECT_FALSE(playbackSwitch.SetDefaultPlaybackByName(VirtualPlaybackName));
    // The refused call for role 1 is recorded as well, and role 2 is not tried. Role 0 is not set
    // back, so a false result can leave the roles on different devices.
    EXPECT_THAT(endpoints.setCalls, ElementsAre(Pair(kVirtualId, 0), Pair(kVirtualId, 1)));
    endpoints.setCalls.clear();
    endpoints.failingRoles = {};
    EXPECT_TRUE(playbackSwitch.SetDefaultPlaybackByName(VirtualPlaybackName));
    EXPECT_EQ(endpoints.setCalls.size(), 3u);
}

TEST_F(PlaybackSwitchTest, NamesMatchAsCaseSensitiveSubstringsAndTheEarlierDeviceWins)
{
    endpoints.endpoints = {
        {"hdmi", "HDMI Output"}, {"usb1", "USB Headset Analog"}, {"usb2", "USB Headset Digital"}};
    struct Case {
        QString text;
        bool found;
        QString id;
    };
    // The text must lie within the device's name, not the other way round: "Headset Analog Stereo"
    // is longer than what "USB Headset Analog" offers and finds nothing. An empty text matches the
    // first device, so callers must rule it out when it means that no name is known.
    const std::vector<Case> cases = {
        {"USB Headset", true, "usb1"},
        {"Digital", true, "usb2"},
        {"usb headset", false, {}},
        {"", true, "hdmi"}, // the empty name is in every name
        {"Headset Analog Stereo", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        endpoints.setCalls.clear();
        EXPECT_EQ(playbackSwitch.SetDefaultPlaybackByName(c.text), c.found);
        if (c.found) {
            ASSERT_FALSE(endpoints.setCalls.empty());
            EXPECT_EQ(endpoints.setCalls.front().first, c.id);
        } else {
            EXPECT_THAT(endpoints.setCalls, IsEmpty());
        }
    }
}

// The two interfaces are independent. Without the enumerator no name can be read, and the caller's
// string stays as it was; without the policy the name is still read, but setting fails before any
// role is tried.
TEST_F(PlaybackSwitchTest, MissingEnumeratorOrPolicyFailsSoftly)
{
    CEndpointSwitch noEnumerator(nullptr, &endpoints);
    QString name = "untouched";
    EXPECT_FALSE(noEnumerator.GetDefaultPlaybackName(&name));
    EXPECT_EQ(name, "untouched");
    EXPECT_LT(noEnumerator.RefreshEndpoints(), 0);

    CEndpointSwitch noPolicy(&endpoints, nullptr);
    EXPECT_TRUE(noPolicy.GetDefaultPlaybackName(&name));
    EXPECT_EQ(name, kSpeakers);
    EXPECT_FALSE(noPolicy.SetDefaultPlaybackByName(VirtualPlaybackName));
    EXPECT_THAT(endpoints.setCalls, IsEmpty());
}

// At exit the virtual device is the default. The saved device comes back when it is still
// there; when it is gone, or the file names nothing usable, the first real device takes
// the virtual device's place: the user is never left on the silent virtual device.
TEST_F(PlaybackSwitchTest, RestoreReadsOneLineAndNeverLeavesTheVirtualDeviceTheDefault)
{
    using Outcome = RestoreResult::Outcome;
    const QString kHdmi = "HDMI Output";
    struct Case {
        const char* name;
        std::optional<QByteArray> file; // none: no file at all
        bool virtualFirst;
        QString restoredId;
        Outcome outcome;
    };
    // The empty file shows that an empty name is not searched for: with the virtual device listed
    // first, an empty text would match that very device. The row with the virtual device's own
    // name saved must likewise end on a real one. In the two-line row the first line decides,
    // although the second would match the speakers.
    const std::vector<Case> cases = {
        {"plain", Utf16Le(kSpeakers), false, "alsa_output.speakers", Outcome::Restored},
        {"line feed dropped", Utf16Le(kSpeakers + "\n"), false, "alsa_output.speakers", Outcome::Restored},
        {"second line ignored", Utf16Le(kHdmi + "\nSpeakers"), false, "hdmi", Outcome::Restored},
        {"empty file: first real device", QByteArray(), false, "alsa_output.speakers", Outcome::OtherDevice},
        {"empty file, virtual device listed first", QByteArray(), true, "alsa_output.speakers", Outcome::OtherDevice},
        {"saved device unplugged", Utf16Le("USB Headset"), false, "alsa_output.speakers", Outcome::OtherDevice},
        {"virtual device's name saved", Utf16Le(QString::fromLatin1(kVirtualInputMarker)), true, "alsa_output.speakers",
         Outcome::OtherDevice},
        {"no file", std::nullopt, false, "alsa_output.speakers", Outcome::OtherDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endpoints.endpoints = {{"alsa_output.speakers", kSpeakers}, {"hdmi", kHdmi}, {kVirtualId, kVirtual}};
        // Moves the last entry to the front: speakers, HDMI, virtual becomes virtual, speakers,
        // HDMI.
        if (c.virtualFirst)
            std::rotate(endpoints.endpoints.begin(), endpoints.endpoints.end() - 1, endpoints.endpoints.end());
        endpoints.SetDefaultForAllRoles(kVirtualId);
        endpoints.setCalls.clear();
        QFile::remove(IniPath());
        if (c.file)
            WriteIni(*c.file);
        const RestoreResult result = playbackSwitch.RestorePlayback();
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_THAT(endpoints.setCalls, ElementsAre(Pair(c.restoredId, 0), Pair(c.restoredId, 1), Pair(c.restoredId, 2)));
        EXPECT_EQ(endpoints.defaults[0], c.restoredId);
    }
}

// When the saved device is gone but the user made another real device the default during
// the run, that choice stays; a restore that cannot set anything says so.
TEST_F(PlaybackSwitchTest, RestoreKeepsARealDefaultAndReportsAFailedRestore)
{
    WriteIni(Utf16Le("USB Headset"));
    // SetUp left the speakers as the default. The saved headset is not in the list, so the result
    // names the speakers as the device in use, and no role is set because a real device already
    // holds the default.
    const RestoreResult kept = playbackSwitch.RestorePlayback();
    EXPECT_EQ(kept.outcome, RestoreResult::Outcome::OtherDevice);
    EXPECT_EQ(kept.savedName, "USB Headset");
    EXPECT_EQ(kept.deviceName, kSpeakers);
    EXPECT_THAT(endpoints.setCalls, IsEmpty());

    endpoints.SetDefaultForAllRoles(kVirtualId);
    // Two ways to end without a restore: the saved device is there but its first role is refused,
    // and then no real device is left in the list at all.
    endpoints.failingRoles = {0};
    WriteIni(Utf16Le(kSpeakers));
    EXPECT_EQ(playbackSwitch.RestorePlayback().outcome, RestoreResult::Outcome::NotRestored);
    endpoints.endpoints = {{kVirtualId, kVirtual}};
    endpoints.failingRoles = {};
    EXPECT_EQ(playbackSwitch.RestorePlayback().outcome, RestoreResult::Outcome::NotRestored);
}

// Goes with the "no file" row above: there the virtual device was the default and had to be
// replaced, while here a real one is and stays.
TEST_F(PlaybackSwitchTest, RestoreWithoutAFileChangesNothing)
{
    playbackSwitch.RestorePlayback();
    EXPECT_THAT(endpoints.setCalls, IsEmpty());
}

// PlayDev.ini is never opened through a symbolic link, and a FIFO in its place blocks
// neither the start nor the exit: the name is written to a new file that replaces whatever
// stood there, and only a regular file is read.
TEST_F(PlaybackSwitchTest, ASymlinkOrFifoInPlaceOfTheFileIsReplacedNotOpened)
{
    const QString precious = home_.filePath("precious.txt");
    {
        QFile file(precious);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own file");
    }
    QDir().mkpath(QFileInfo(IniPath()).path());
    ASSERT_TRUE(QFile::link(precious, IniPath()));
    // Read through the link: not followed, so nothing names the saved device.
    EXPECT_EQ(ReadOutputPattern(), "");
    playbackSwitch.SwitchToVirtualPlayback();
    EXPECT_FALSE(QFileInfo(IniPath()).isSymLink());
    EXPECT_EQ(ReadIni(), Utf16Le(kSpeakers));
    EXPECT_EQ(ReadIni(precious), "the user's own file");
    // The new file is written under a name that begins with PlayDev.ini and a dot, and it must be
    // gone once it has taken the final name.
    EXPECT_TRUE(QDir(QFileInfo(IniPath()).path()).entryList({"PlayDev.ini.*"}, QDir::Files).isEmpty());

    // A FIFO at exit, then at start. Each step must end without a writer on the other side;
    // if it did not, opening the FIFO here lets it go on, and the test fails instead of hanging.
    auto withoutBlocking = [&](const std::function<void()>& step) {
        std::atomic<bool> done{false};
        std::thread thread([&] {
            step();
            done = true;
        });
        // Up to 100 waits of 50 ms, so a step has about five seconds. The flag is atomic because
        // the other thread sets it.
        for (int i = 0; i < 100 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Taken before the FIFO is opened below: a step that is let go there sets done afterwards,
        // and it must still count as blocked.
        const bool finished = done;
        if (!finished) {
            // Opening for reading and writing takes both ends of the FIFO, so this call does not
            // itself wait for another side.
            const int fd = ::open(QFile::encodeName(IniPath()).constData(), O_RDWR | O_NONBLOCK);
            thread.join();
            ::close(fd);
        } else {
            thread.join();
        }
        return finished;
    };
    ASSERT_TRUE(QFile::remove(IniPath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(IniPath()).constData(), 0600), 0);
    // The restore has to run before the switch at the end: it makes the speakers the default
    // again, and that is the name the last check expects in the file. The two reading steps leave
    // the FIFO in place, so the switch still meets it and replaces it with a regular file.
    endpoints.SetDefaultForAllRoles(kVirtualId);
    endpoints.setCalls.clear();
    RestoreResult restored;
    EXPECT_TRUE(withoutBlocking([&] { restored = playbackSwitch.RestorePlayback(); }));
    EXPECT_EQ(restored.outcome, RestoreResult::Outcome::OtherDevice);
    EXPECT_EQ(endpoints.defaults[0], "alsa_output.speakers");
    EXPECT_TRUE(withoutBlocking([&] { EXPECT_EQ(ReadOutputPattern(), ""); }));
    EXPECT_TRUE(withoutBlocking([&] { playbackSwitch.SwitchToVirtualPlayback(); }));
    EXPECT_TRUE(QFileInfo(IniPath()).isFile());
    EXPECT_EQ(ReadIni(), Utf16Le(kSpeakers));
}

TEST_F(PlaybackSwitchTest, OutputPatternDropsTheLastCharacterAndKeepsAtMost30)
{
    const QString forty = QStringLiteral("0123456789abcdefghijABCDEFGHIJklmnopqrst");
    struct Case {
        QString saved;
        QString pattern;
    };
    // The length is the smaller of the size less one and 30, so 31, 32 and 40 characters all give
    // 30. Too short a name gives an empty pattern rather than a negative length. A line feed
    // counts as the last character: "Speakers" with one keeps its final "s", and without it would
    // become "Speaker".
    const std::vector<Case> cases = {
        {"Speakers (USB Audio Device 2)", "Speakers (USB Audio Device 2"}, // 29 -> 28
        {"Realtek HD Audio Output (2nd)", "Realtek HD Audio Output (2nd"},
        {QString("Built-in Audio (Analog Stereo)").left(27), QString("Built-in Audio (Analog Stereo)").left(26)},
        {forty, forty.left(30)},
        {forty.left(31), forty.left(30)},
        {forty.left(32), forty.left(30)},
        {"X", ""},
        {"", ""},
        {"Speakers\n", "Speakers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved.toStdString());
        WriteIni(Utf16Le(c.saved));
        EXPECT_EQ(ReadOutputPattern(), c.pattern);
    }
    QFile::remove(IniPath());
    EXPECT_EQ(ReadOutputPattern(), "");
}

TEST_F(PlaybackSwitchTest, AnUnusableLocalDataFolderPutsTheFileInTheCurrentFolder)
{
    // A file where the data folder should be: its Temp folder cannot be created.
    WriteIni("x", home_.filePath("blocked"));
    qputenv("XDG_DATA_HOME", home_.filePath("blocked").toLocal8Bit());
    // This bare name resolves against the current folder, which SetUp pointed into the throwaway
    // folder; that is why the file is later read from BareIniPath. Writer and reader have to fall
    // back alike, or the restore would not find what the switch saved.
    EXPECT_EQ(PlayDevWriterPath(), "PlayDev.ini");
    EXPECT_EQ(PlayDevReaderPath(), "PlayDev.ini");

    playbackSwitch.SwitchToVirtualPlayback();
    EXPECT_EQ(ReadIni(BareIniPath()), Utf16Le(kSpeakers));
    endpoints.setCalls.clear();
    playbackSwitch.RestorePlayback();
    ASSERT_FALSE(endpoints.setCalls.empty());
    EXPECT_EQ(endpoints.setCalls.front().first, "alsa_output.speakers");
}

TEST_F(PlaybackSwitchTest, TheReaderFallsBackToTheCurrentFolderWhenTheSavedFileIsMissing)
{
    // Must be asked before anything is written: the reader names the saved file once it exists,
    // while the writer creates the Temp folder merely by being asked for the path.
    EXPECT_EQ(PlayDevReaderPath(), "PlayDev.ini");
    EXPECT_EQ(PlayDevWriterPath(), IniPath()); // creates Temp
    EXPECT_TRUE(QFileInfo(home_.filePath("data/Temp")).isDir());
    WriteIni(Utf16Le("Speakers"));
    EXPECT_EQ(PlayDevReaderPath(), IniPath());
}

// A run that ended without restoring leaves the virtual device the default. The next start
// must keep the user's device in the file, or nothing would ever give the user's sound back.
TEST_F(PlaybackSwitchTest, AVirtualDefaultLeftFromACrashKeepsTheSavedName)
{
    // With the virtual device as the default there is no user's device to save, so the switch
    // leaves the name in the file alone but still sets the three roles.
    endpoints.SetDefaultForAllRoles(kVirtualId);
    WriteIni(Utf16Le(kSpeakers));
    playbackSwitch.SwitchToVirtualPlayback();
    EXPECT_EQ(ReadIni(), Utf16Le(kSpeakers));
    ASSERT_EQ(endpoints.setCalls.size(), 3u); // the switch itself still happens

    endpoints.setCalls.clear();
    playbackSwitch.RestorePlayback();
    ASSERT_FALSE(endpoints.setCalls.empty());
    EXPECT_EQ(endpoints.setCalls.front().first, "alsa_output.speakers");

    // With no file yet, the empty name is saved rather than the virtual device's.
    QFile::remove(IniPath());
    // Needed again, because the restore above has just made the speakers the default.
    endpoints.SetDefaultForAllRoles(kVirtualId);
    playbackSwitch.SwitchToVirtualPlayback();
    EXPECT_EQ(ReadIni(), QByteArray());
}

// A server that was just restarted may have no default device yet (its cards come up
// later), or one it does not list. The user's device saved by the run before stays in the
// file; with no file the empty name is saved as before.
TEST_F(PlaybackSwitchTest, NoDefaultDeviceKeepsTheSavedName)
{
    struct Case {
        const char* name;
        std::function<void(FakeAudioEndpoints&)> server;
    };
    const Case cases[] = {
        {"no default", [](FakeAudioEndpoints& e) { e.defaults = {}; }},
        {"a default it does not list", [](FakeAudioEndpoints& e) { e.SetDefaultForAllRoles("auto_null"); }},
        {"no device but the virtual one, none the default",
         [](FakeAudioEndpoints& e) {
             e.endpoints = {{kVirtualId, kVirtual}};
             e.defaults = {};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endpoints.setCalls.clear();
        endpoints.endpoints = {{"alsa_output.speakers", kSpeakers}, {kVirtualId, kVirtual}};
        c.server(endpoints);
        WriteIni(Utf16Le(kSpeakers));
        playbackSwitch.SwitchToVirtualPlayback();
        EXPECT_EQ(ReadIni(), Utf16Le(kSpeakers));
        EXPECT_EQ(endpoints.defaults[0], kVirtualId); // the switch itself still happens

        // The user's device is given back once the server lists it again.
        endpoints.endpoints = {{"alsa_output.speakers", kSpeakers}, {kVirtualId, kVirtual}};
        endpoints.setCalls.clear();
        playbackSwitch.RestorePlayback();
        ASSERT_FALSE(endpoints.setCalls.empty());
        EXPECT_EQ(endpoints.setCalls.front().first, "alsa_output.speakers");

        QFile::remove(IniPath());
        c.server(endpoints);
        playbackSwitch.SwitchToVirtualPlayback();
        EXPECT_EQ(ReadIni(), QByteArray());
    }
}

TEST_F(PlaybackSwitchTest, LegacyBranchUsesTheSoundMapper)
{
    EXPECT_FALSE(legacySwitch.IsEndpointSystem());
    // Both cut names still hold the text searched for, so devices 1 and 2 match and the earlier
    // one is preferred. The saved name leads back to device 0 at the end.
    waves.outNames = {"Realtek HD Audio output", kVirtual.left(29), kVirtual.left(28) + " 2"};

    mapper.playback = "Realtek HD Audio output";
    legacySwitch.SwitchToVirtualPlayback();
    EXPECT_EQ(ReadIni(), Utf16Le("Realtek HD Audio output"));
    EXPECT_EQ(mapper.preferred, 1u);
    EXPECT_THAT(endpoints.setCalls, IsEmpty());

    // A matching device whose message fails is passed over for the next match.
    mapper.preferredCalls.clear();
    mapper.refusing = {1};
    // Unlike the endpoint path, where the first refusal ends the attempt, this one goes on to the
    // next matching device and fails once the matches run out.
    EXPECT_TRUE(legacySwitch.SetPreferredWaveOutByName(VirtualPlaybackName));
    EXPECT_THAT(mapper.preferredCalls, ElementsAre(1u, 2u));
    mapper.refusing = {1, 2};
    EXPECT_FALSE(legacySwitch.SetPreferredWaveOutByName(VirtualPlaybackName));

    mapper.refusing = {};
    legacySwitch.RestorePlayback();
    EXPECT_EQ(mapper.preferred, 0u);
}

TEST_F(PlaybackSwitchTest, LegacyNameIsEmptyWhenTheKeyOrValueIsMissing)
{
    struct Case {
        const char* name;
        bool keyOpens;
        std::optional<QString> value;
        bool result;
        QString saved;
    };
    // The result tells whether the key could be opened, not whether a name was found: a missing
    // value gives true with an empty name. The limit of 199 characters is the same as for names
    // read from the endpoints.
    const std::vector<Case> cases = {
        {"key missing", false, QString("Speakers"), false, ""},
        {"value missing or not text", true, std::nullopt, true, ""},
        {"value", true, QString("Speakers"), true, "Speakers"},
        {"long value", true, QString(300, 'a'), true, QString(199, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mapper.keyOpens = c.keyOpens;
        mapper.playback = c.value;
        QString saved;
        EXPECT_EQ(legacySwitch.GetPreferredWaveOutName(&saved), c.result);
        EXPECT_EQ(saved, c.saved);
    }
}

} // namespace
} // namespace tarnwick
