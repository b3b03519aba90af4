#include "tests/support/background.h"
#include "tests/support/pcm_analysis.h"
#include "tests/support/pcm_files.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/qt_printers.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait.h"
#include "utf16_bytes.h"

#include "platform/sound_platform.h"
#include "routing/playback_switch.h"
#include "routing/pass_through.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <thread>

namespace tarnwick {
namespace {

using namespace test;
using namespace std::chrono_literals;

const std::string kCard = "builtin_analog"; // the stand-in for the real sound card
const std::string kVirtualSink = "tarnwick_fennick";

// The shared wait: its limit only bounds a broken run (a loaded machine answers pactl late).
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 10s)
{
    return WaitUntil(condition, int(limit.count()), 50);
}

int SinkOfInput(int input)
{
    for (const auto& [index, sink] : SinkInputSinks()) {
        if (index == input)
            return sink;
    }
    return -1;
}

// A stand-in card (a null sink) that had nothing to play renders up to two seconds ahead and
// takes nothing from a stream that joins it before that time is up: a recorder of its
// monitor gets nothing meanwhile, and the pass-through just moved there drops what it cannot
// play. Sound played in that time is lost to the measurement (a real card starts at once),
// so a measurement waits until the recorder's file grows: from then on the sink plays.
bool WaitUntilRecording(const std::string& file)
{
    constexpr qint64 kFlowingBytes = 44100 * 4 / 5; // 200 ms
    return Eventually([&] { return QFileInfo(QString::fromStdString(file)).size() >= kFlowingBytes; });
}

// Waits until a tone has come and gone in a recording of a monitor: its tail came through
// the ring when 200 ms of quiet follow it (quiet: below `level`, full scale 1.0).
void WaitUntilPlayedOut(const std::string& file, double level = 0.05)
{
    Eventually([&] {
        const std::vector<double> left = LeftChannel(ReadRaw(QString::fromStdString(file)));
        const auto span = LoudSpan(left, level);
        return span.second > 0 && left.size() >= span.second + 44100 / 5;
    }, 10s);
}

// The routing operations on the private sound server, with PlayDev.ini in a throwaway
// local data folder.
class RoutingServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "needs the private sound server: run under scripts/with-pulse.sh";
        ASSERT_TRUE(dataHome_.isValid());
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome_.path().toLocal8Bit());
        RunCommand("pactl set-default-sink " + kCard);

        platform_ = SoundPlatform::CreatePulse();
        ASSERT_TRUE(platform_->Connected());
        ASSERT_TRUE(platform_->virtualDevice().Ensure());
        playbackSwitch = std::make_unique<PlaybackSwitch>(&platform_->waveDevices(), &platform_->endpoints());
        passThrough = std::make_unique<PassThrough>(platform_->waveDevices());
    }

    void TearDown() override
    {
        passThrough.reset();
        playbackSwitch.reset();
        if (platform_) {
            RunCommand("pactl set-default-sink " + kCard);
            platform_->virtualDevice().Release();
            platform_.reset();
        }
        if (savedDataHome_.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome_);
    }

    QString IniPath() const { return dataHome_.filePath("Temp/PlayDev.ini"); }
    QString TempFile(const QString& name) const { return dataHome_.filePath(name); }

    QByteArray ReadIni() const
    {
        QFile file(IniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dataHome_;
    QByteArray savedDataHome_;
    std::unique_ptr<SoundPlatform> platform_;
    std::unique_ptr<PlaybackSwitch> playbackSwitch;
    std::unique_ptr<PassThrough> passThrough;
};

TEST_F(RoutingServerTest, SwitchSavesTheCardAndRestoreBringsItAndItsStreamsBack)
{
    const int cardIndex = SinkIndex(kCard);
    const int virtualIndex = SinkIndex(kVirtualSink);
    ASSERT_GE(cardIndex, 0);
    ASSERT_GE(virtualIndex, 0);

    // A player already playing on the card when the program starts.
    const auto before = SinkInputSinks();
    Background player({"pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=50", "/dev/zero"});
    int playerInput = -1;
    ASSERT_TRUE(Eventually([&] {
        for (const auto& [index, sink] : SinkInputSinks()) {
            if (std::find(before.begin(), before.end(), std::make_pair(index, sink)) == before.end()) {
                playerInput = index;
                return true;
            }
        }
        return false;
    })) << "the player's stream did not appear";
    ASSERT_EQ(SinkOfInput(playerInput), cardIndex);

    playbackSwitch->SwitchToVirtualPlayback();
    EXPECT_EQ(DefaultSinkName(), kVirtualSink);
    EXPECT_EQ(ReadIni(), Utf16Le("Built-in Audio Analog Stereo"));
    EXPECT_TRUE(Eventually([&] { return SinkOfInput(playerInput) == virtualIndex; }))
        << "the running player was not moved to the virtual device";

    ASSERT_TRUE(passThrough->StartPassThrough());
    EXPECT_EQ(passThrough->OutputPattern(), "Built-in Audio Analog Stere");
    std::this_thread::sleep_for(300ms);
    passThrough->StopPassThrough();

    playbackSwitch->RestorePlayback();
    EXPECT_EQ(DefaultSinkName(), kCard);
    EXPECT_TRUE(Eventually([&] { return SinkOfInput(playerInput) == cardIndex; }))
        << "the player was not moved back to the card";
}

TEST_F(RoutingServerTest, AToneSentToTheDefaultDeviceIsHeardOnTheCard)
{
    constexpr double kToneHz = 997;
    constexpr double kAmplitude = 0.5;
    playbackSwitch->SwitchToVirtualPlayback();
    ASSERT_EQ(DefaultSinkName(), kVirtualSink);
    ASSERT_TRUE(passThrough->StartPassThrough());
    const PassThroughStats started = passThrough->GetPassThroughStats();
    ASSERT_GE(started.outDevice, 0);

    ASSERT_TRUE(WriteRaw(TempFile("tone.raw"), TonePcm(FramesFor(2.0, 44100), 44100, kToneHz, kAmplitude)));
    const std::string recorded = TempFile("card.raw").toStdString();
    {
        Background recorder({"parec", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                             "--latency-msec=20", "--device=" + kCard + ".monitor", recorded});
        ASSERT_TRUE(WaitUntilRecording(recorded)) << "the card's monitor gave nothing";
        // Played to the default device, as any application plays.
        Background player({"pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                           "--latency-msec=50", TempFile("tone.raw").toStdString()});
        EXPECT_TRUE(player.WaitForExit(10000));
        WaitUntilPlayedOut(recorded);
        recorder.Interrupt();
    }
    const PassThroughStats after = passThrough->GetPassThroughStats();
    passThrough->StopPassThrough();
    playbackSwitch->RestorePlayback();

    const std::vector<double> left = LeftChannel(ReadRaw(QString::fromStdString(recorded)));
    ASSERT_GT(left.size(), 44100u) << "nothing was recorded from the card";
    const auto [begin, end] = LoudSpan(left, 0.05);
    ASSERT_LT(begin, end) << "the tone never reached the card";
    const double heardSeconds = double(end - begin) / 44100;
    EXPECT_NEAR(heardSeconds, 2.0, 0.25);

    // The steady middle of the tone: its level and its shape as sent.
    const size_t quarter = (end - begin) / 4;
    const double expectedRms = kAmplitude / std::sqrt(2.0);
    const double heardRms = RmsOf(left, begin + quarter, end - quarter);
    // Per 50 ms window, so that one late or repeated block (an audible click, which the pipe
    // is allowed) does not count as a different sound; the median window must be the tone.
    std::vector<double> windows;
    for (size_t at = begin + quarter; at + 2205 <= end - quarter; at += 2205)
        windows.push_back(ToneCorrelation(left, at, at + 2205, kToneHz));
    ASSERT_FALSE(windows.empty());
    std::sort(windows.begin(), windows.end());
    const double correlation = windows[windows.size() / 2];
    RecordProperty("level_db", std::to_string(20 * std::log10(heardRms / expectedRms)));
    RecordProperty("tone_correlation", std::to_string(correlation));
    RecordProperty("dropped_blocks", std::to_string(after.droppedBlocks - started.droppedBlocks));
    RecordProperty("repeated_blocks", std::to_string(after.repeatedBlocks - started.repeatedBlocks));
    EXPECT_NEAR(20 * std::log10(heardRms / expectedRms), 0.0, 1.0);
    EXPECT_GT(correlation, 0.95);
    EXPECT_GT(after.playedBlocks, started.playedBlocks);
}

// The level, in dB against `amplitude`, of the steady middle of a tone in a recording.
double ToneLevelDb(const std::string& recorded, double amplitude)
{
    const std::vector<double> left = LeftChannel(ReadRaw(QString::fromStdString(recorded)));
    const auto [begin, end] = LoudSpan(left, 0.002);
    if (begin >= end)
        return -200;
    const size_t quarter = (end - begin) / 4;
    return 20 * std::log10(RmsOf(left, begin + quarter, end - quarter) / (amplitude / std::sqrt(2.0)));
}

// The pactl entry of the pass-through's playback stream; empty when there is none.
std::string PassThroughOutputEntry()
{
    for (const auto& input : SinkInputs()) {
        if (input.text.find("media.name = \"Tarnwick output\"") != std::string::npos)
            return input.text;
    }
    return {};
}

// The sounds in a recording: each runs from its first loud sample to its last one before
// half a second of quiet, with the longest stretch inside it where nothing is heard.
struct HeardSound {
    double startSeconds = 0;
    double seconds = 0;
    double longestHoleMs = 0;
};

std::vector<HeardSound> SoundsIn(const std::vector<double>& left, int rate = 44100)
{
    constexpr double kLoud = 0.05;
    constexpr double kSilent = 0.01; // a 0.5 tone leaves this only for a sample or two at a crossing
    const size_t apart = size_t(rate / 2);
    std::vector<HeardSound> sounds;
    size_t i = 0;
    while (i < left.size()) {
        while (i < left.size() && std::abs(left[i]) <= kLoud)
            ++i;
        if (i == left.size())
            break;
        const size_t begin = i;
        size_t lastLoud = i;
        size_t longestHole = 0;
        size_t quietSince = i;
        for (; i < left.size() && i - lastLoud < apart; ++i) {
            const double level = std::abs(left[i]);
            if (level > kLoud)
                lastLoud = i;
            if (level >= kSilent) {
                longestHole = std::max(longestHole, i - quietSince);
                quietSince = i + 1;
            }
        }
        sounds.push_back({double(begin) / rate, double(lastLoud + 1 - begin) / rate, 1000.0 * double(longestHole) / rate});
    }
    return sounds;
}

// The two null sinks share one clock, so the rate stays near the nominal one; what must hold
// is the plumbing: the latency is measured, held at its target, and the rate set reaches the
// server.
TEST_F(RoutingServerTest, ThePassThroughHoldsItsLatencyAndPlaysAtTheRateItSets)
{
    // A quiet tone plays all along: on silence the card's playback would pause and the
    // latency would stay at its first measurement.
    ASSERT_TRUE(WriteRaw(TempFile("tone.raw"), TonePcm(FramesFor(25.0, 44100), 44100, 440, 0.1)));
    // The stand-in card plays in real time before the pass-through joins it: one that took
    // nothing for its first seconds (see WaitUntilRecording) would leave the ring far above
    // its target, and the test would measure how that is played off, not the latency held.
    const std::string recorded = TempFile("card.raw").toStdString();
    Background recorder({"parec", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=20",
                         "--device=" + kCard + ".monitor", recorded});
    ASSERT_TRUE(WaitUntilRecording(recorded)) << "the card's monitor gave nothing";
    playbackSwitch->SwitchToVirtualPlayback();
    ASSERT_TRUE(passThrough->StartPassThrough());
    ASSERT_GE(passThrough->GetPassThroughStats().outDevice, 0);
    Background player({"pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=50",
                       "--device=" + kVirtualSink, TempFile("tone.raw").toStdString()});
    ASSERT_TRUE(Eventually([] { return !PassThroughOutputEntry().empty(); })) << "no pass-through stream";
    // The idle virtual device may still catch up with what it rendered ahead, which leaves
    // the ring off its target; the rate brings it back at 5 ms a second at most.
    ASSERT_TRUE(Eventually([&] { return passThrough->GetPassThroughStats().latencyUs > 0; }, 10s))
        << "the latency was never measured";
    std::this_thread::sleep_for(8s);
    const PassThroughStats settled = passThrough->GetPassThroughStats();
    std::this_thread::sleep_for(3s);
    const PassThroughStats after = passThrough->GetPassThroughStats();
    std::string entry;
    const bool rateShown = Eventually([&] {
        entry = PassThroughOutputEntry();
        const uint32_t rate = passThrough->GetPassThroughStats().playbackRate;
        return entry.find(" " + std::to_string(rate) + "Hz") != std::string::npos;
    });
    const bool pausedAtTheEnd = passThrough->GetPassThroughStats().paused;
    player.Interrupt();
    recorder.Interrupt();
    passThrough->StopPassThrough();
    playbackSwitch->RestorePlayback();

    EXPECT_FALSE(pausedAtTheEnd) << "the card's playback paused while a tone played";
    EXPECT_GT(after.playedBlocks, settled.playedBlocks) << "nothing was played at steady state";
    RecordProperty("latency_ms", std::to_string(after.latencyUs / 1000.0));
    RecordProperty("target_ms", std::to_string(after.latencyTargetUs / 1000.0));
    RecordProperty("rate", std::to_string(after.playbackRate));
    EXPECT_NEAR(double(after.latencyUs), double(after.latencyTargetUs), 20'000);
    EXPECT_LE(after.latencyTargetUs, 250'000u);
    EXPECT_NEAR(double(after.playbackRate), 44100.0, 44100 * 0.005);
    EXPECT_EQ(after.droppedBlocks, settled.droppedBlocks) << "a block was lost at steady state";
    EXPECT_EQ(after.repeatedBlocks, settled.repeatedBlocks) << "a block was played twice at steady state";
    // (PipeWire shows a stream's rate as it was opened.)
    if (!OnPipeWire()) {
        EXPECT_TRUE(rateShown) << "the rate set never reached the server: " << entry;
    }
}

TEST_F(RoutingServerTest, AVolumeOrMuteSetOnTheVirtualDeviceReachesTheCardButNotTheRecording)
{
    constexpr double kAmplitude = 0.5;
    // As on a desktop: the server remembers streams' levels.
    std::string restoreModule;
    if (!OnPipeWire()) {
        restoreModule = RunCommand("pactl load-module module-stream-restore").out;
        ASSERT_FALSE(restoreModule.empty());
    }
    playbackSwitch->SwitchToVirtualPlayback();
    ASSERT_EQ(DefaultSinkName(), kVirtualSink);
    ASSERT_TRUE(passThrough->StartPassThrough());
    ASSERT_GE(passThrough->GetPassThroughStats().outDevice, 0);
    ASSERT_TRUE(Eventually([] { return !PassThroughOutputEntry().empty(); })) << "no pass-through stream";
    EXPECT_FALSE(platform_->CarryVirtualVolume()) << "nothing was set on the virtual device";

    // What the volume keys do: 30 % on the default device.
    ASSERT_EQ(RunCommand("pactl set-sink-volume " + kVirtualSink + " 30%").status, 0);
    EXPECT_TRUE(platform_->CarryVirtualVolume());
    const std::string virtualVolume = RunCommand("pactl get-sink-volume " + kVirtualSink).out;
    EXPECT_NE(virtualVolume.find("100%"), std::string::npos) << virtualVolume;
    EXPECT_EQ(virtualVolume.find("30%"), std::string::npos) << virtualVolume;
    EXPECT_NE(PassThroughOutputEntry().find("30%"), std::string::npos) << PassThroughOutputEntry();

    ASSERT_TRUE(WriteRaw(TempFile("tone.raw"), TonePcm(FramesFor(1.5, 44100), 44100, 997, kAmplitude)));
    const std::string recording = TempFile("virtual.raw").toStdString();
    const std::string card = TempFile("card.raw").toStdString();
    {
        Background recordingSide({"parec", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                  "--latency-msec=20", "--device=" + kVirtualSink + ".monitor", recording});
        Background cardSide({"parec", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                             "--latency-msec=20", "--device=" + kCard + ".monitor", card});
        ASSERT_TRUE(WaitUntilRecording(recording) && WaitUntilRecording(card)) << "a monitor gave nothing";
        Background player({"pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                           "--latency-msec=50", TempFile("tone.raw").toStdString()});
        EXPECT_TRUE(player.WaitForExit(10000));
        WaitUntilPlayedOut(recording);
        WaitUntilPlayedOut(card, 0.005); // at 30 %
        recordingSide.Interrupt();
        cardSide.Interrupt();
    }
    const double recordedDb = ToneLevelDb(recording, kAmplitude);
    const double cardDb = ToneLevelDb(card, kAmplitude);
    RecordProperty("recorded_db", std::to_string(recordedDb));
    RecordProperty("card_db", std::to_string(cardDb));
    EXPECT_NEAR(recordedDb, 0.0, 1.0) << "the recording follows the volume keys";
    // 30 % on the server's cubic scale is 0.3^3 of the amplitude: about -31 dB.
    EXPECT_NEAR(cardDb, 60 * std::log10(0.3), 2.0);

    // Pressing volume down again lowers from there, not from full level.
    ASSERT_EQ(RunCommand("pactl set-sink-volume " + kVirtualSink + " 50%").status, 0);
    EXPECT_TRUE(platform_->CarryVirtualVolume());
    EXPECT_NE(PassThroughOutputEntry().find("15%"), std::string::npos) << PassThroughOutputEntry();

    // A music player starting now keeps its own level: the pass-through's is not remembered
    // for the role they share. (WirePlumber remembers levels by role whatever the stream
    // asks, so this holds on PulseAudio only.)
    if (!OnPipeWire()) {
        Background music({"pacat", "--raw", "--property=media.role=music", "--device=" + kVirtualSink, "/dev/zero"});
        std::string musicEntry;
        ASSERT_TRUE(Eventually([&] {
            for (const auto& input : SinkInputs()) {
                if (input.text.find("pacat") != std::string::npos)
                    musicEntry = input.text;
            }
            return !musicEntry.empty();
        }));
        EXPECT_NE(musicEntry.find("/ 100% /"), std::string::npos) << musicEntry;
    }

    // A mute (a call starting) silences the card, never the recording; the next one gives
    // the sound back, as the mute key does.
    ASSERT_EQ(RunCommand("pactl set-sink-mute " + kVirtualSink + " 1").status, 0);
    EXPECT_TRUE(platform_->CarryVirtualVolume());
    EXPECT_NE(RunCommand("pactl get-sink-mute " + kVirtualSink).out.find("no"), std::string::npos);
    EXPECT_NE(PassThroughOutputEntry().find("Mute: yes"), std::string::npos) << PassThroughOutputEntry();
    // A new output stream (the card changing) keeps the level and the mute.
    passThrough->StopPassThrough();
    ASSERT_TRUE(passThrough->StartPassThrough());
    ASSERT_TRUE(Eventually([] { return !PassThroughOutputEntry().empty(); }));
    EXPECT_NE(PassThroughOutputEntry().find("Mute: yes"), std::string::npos) << PassThroughOutputEntry();
    EXPECT_NE(PassThroughOutputEntry().find("15%"), std::string::npos) << PassThroughOutputEntry();
    ASSERT_EQ(RunCommand("pactl set-sink-mute " + kVirtualSink + " 1").status, 0);
    EXPECT_TRUE(platform_->CarryVirtualVolume());
    EXPECT_NE(PassThroughOutputEntry().find("Mute: no"), std::string::npos) << PassThroughOutputEntry();

    // Raised past full, the card gets full level and no more (the server remembers it for
    // the stream's next run, so the other tests start from full as well).
    ASSERT_EQ(RunCommand("pactl set-sink-volume " + kVirtualSink + " 800%").status, 0);
    EXPECT_TRUE(platform_->CarryVirtualVolume());
    EXPECT_NE(PassThroughOutputEntry().find("/ 100% /"), std::string::npos) << PassThroughOutputEntry();

    passThrough->StopPassThrough();
    if (!restoreModule.empty())
        RunCommand("pactl unload-module " + restoreModule);
    playbackSwitch->RestorePlayback();
}

TEST_F(RoutingServerTest, TheProgramsStreamsCarryTheirNamesRoleIconAndVersion)
{
    playbackSwitch->SwitchToVirtualPlayback();
    ASSERT_TRUE(passThrough->StartPassThrough());
    ASSERT_TRUE(Eventually([] { return !PassThroughOutputEntry().empty(); })) << "no pass-through stream";
    const std::string playback = PassThroughOutputEntry();
    const std::string recordings = RunCommand("pactl list source-outputs").out;
    passThrough->StopPassThrough();
    playbackSwitch->RestorePlayback();

    // The pass-through's playback, and the one recording of the virtual device it and the
    // capture library share.
    struct Case {
        std::string label;
        std::string entry;
        std::string name;
    };
    const auto recordingEntry = [&recordings] {
        const size_t at = recordings.find("media.name = \"Tarnwick recording\"");
        if (at == std::string::npos)
            return std::string();
        const size_t begin = recordings.rfind("Source Output #", at);
        const size_t end = recordings.find("Source Output #", at);
        return recordings.substr(begin == std::string::npos ? 0 : begin,
            end == std::string::npos ? std::string::npos : end - (begin == std::string::npos ? 0 : begin));
    };
    const Case cases[] = {
        {"playback to the card", playback, "Tarnwick output"},
        {"recording of the virtual device", recordingEntry(), "Tarnwick recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.entry.empty()) << recordings;
        EXPECT_NE(c.entry.find("media.name = \"" + c.name + "\""), std::string::npos) << c.entry;
        EXPECT_NE(c.entry.find("media.role = \"music\""), std::string::npos) << c.entry;
        EXPECT_NE(c.entry.find("application.icon_name = \"tarnwick\""), std::string::npos) << c.entry;
        EXPECT_NE(c.entry.find(std::string("application.version = \"") + TARNWICK_EXPECTED_VERSION + "\""),
            std::string::npos) << c.entry;
    }
}

TEST_F(RoutingServerTest, ThePassThroughPlaysToTheSavedCardWhenAnotherSharesItsBeginning)
{
    // Two outputs of one controller: their names agree far beyond the 30 characters the
    // output pattern keeps. The one listed later is the user's.
    const std::string shared = "Comet Lake PCH cAVS HD Audio Controller ";
    auto load = [](const std::string& sink, const std::string& description) {
        return RunCommand("pactl load-module module-null-sink sink_name=" + sink
                          + " \"sink_properties=\\\"device.description='" + description + "'\\\"\"");
    };
    const std::string digitalModule = load("hda_digital", shared + "Digital Stereo").out;
    const std::string analogModule = load("hda_analog", shared + "Analog Stereo").out;
    ASSERT_TRUE(Eventually([] { return SinkIndex("hda_digital") >= 0 && SinkIndex("hda_analog") >= 0; }));
    RunCommand("pactl set-default-sink hda_analog");
    ASSERT_TRUE(Eventually([] { return DefaultSinkName() == "hda_analog"; }));

    playbackSwitch->SwitchToVirtualPlayback();
    ASSERT_TRUE(passThrough->StartPassThrough());
    const int outDevice = passThrough->GetPassThroughStats().outDevice;
    QString fullName;
    ASSERT_EQ(platform_->waveDevices().WaveOutGetFullName(unsigned(outDevice), &fullName), MMSYSERR_NOERROR);
    EXPECT_EQ(fullName.toStdString(), shared + "Analog Stereo");
    passThrough->StopPassThrough();
    playbackSwitch->RestorePlayback();
    EXPECT_EQ(DefaultSinkName(), "hda_analog");

    RunCommand("pactl unload-module " + digitalModule);
    RunCommand("pactl unload-module " + analogModule);
}

// Seconds of `hz` heard on `sink` while it is played to the default device.
double SecondsHeardOn(const std::string& sink, const QString& toneFile, const QString& recordFile, double hz)
{
    const std::string recorded = recordFile.toStdString();
    {
        Background recorder({"parec", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                             "--latency-msec=20", "--device=" + sink + ".monitor", recorded});
        if (!WaitUntilRecording(recorded))
            return 0;
        Background player({"pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                           "--latency-msec=50", toneFile.toStdString()});
        player.WaitForExit(10000);
        WaitUntilPlayedOut(recorded);
        recorder.Interrupt();
    }
    const std::vector<double> left = LeftChannel(ReadRaw(recordFile));
    const auto [begin, end] = LoudSpan(left, 0.05);
    // Per 50 ms window: one repeated block where the pipe was remade is a click, not
    // another sound; the median window must be the tone.
    std::vector<double> windows;
    for (size_t at = begin; at + 2205 <= end; at += 2205)
        windows.push_back(ToneCorrelation(left, at, at + 2205, hz));
    if (windows.empty())
        return 0;
    std::sort(windows.begin(), windows.end());
    return windows[windows.size() / 2] > 0.95 ? double(end - begin) / 44100 : 0;
}

TEST_F(RoutingServerTest, ADeviceTheUserPicksWinsAndAnUnpluggedOneIsFollowedBackAndForth)
{
    const std::string headphonesModule = RunCommand(
        "pactl load-module module-null-sink sink_name=usb_headphones rate=44100 "
        "\"sink_properties=\\\"device.description='USB Headphones'\\\"\"").out;
    ASSERT_TRUE(Eventually([] { return SinkIndex("usb_headphones") >= 0; }));
    ASSERT_TRUE(WriteRaw(TempFile("tone.raw"), TonePcm(FramesFor(1.5, 44100), 44100, 660, 0.5)));

    playbackSwitch->SwitchToVirtualPlayback();
    ASSERT_TRUE(passThrough->StartPassThrough());
    EXPECT_EQ(passThrough->OutputName(), "Built-in Audio Analog Stereo");

    // The user picks the headphones in the desktop's sound settings.
    RunCommand("pactl set-default-sink usb_headphones");
    ASSERT_TRUE(Eventually([] { return DefaultSinkName() == "usb_headphones"; }));
    QString chosen;
    ASSERT_TRUE(playbackSwitch->KeepUsersChoice(&chosen));
    EXPECT_EQ(chosen, "USB Headphones");
    EXPECT_EQ(DefaultSinkName(), kVirtualSink) << "applications must go on playing into the recording";
    EXPECT_EQ(ReadIni(), Utf16Le("USB Headphones"));
    EXPECT_TRUE(passThrough->FollowOutput());
    EXPECT_EQ(passThrough->OutputName(), "USB Headphones");
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(playbackSwitch->KeepUsersChoice(&chosen)) << "the virtual device is no choice of the user's";
    EXPECT_GT(SecondsHeardOn("usb_headphones", TempFile("tone.raw"), TempFile("a.raw"), 660), 1.2);

    // Unplugged: the pass-through goes on on the card.
        RunCommand("pactl unload-module " + headphonesModule);
    ASSERT_TRUE(Eventually([] { return SinkIndex("usb_headphones") < 0; }));
    EXPECT_TRUE(passThrough->FollowOutput());
    EXPECT_EQ(passThrough->OutputName(), "Built-in Audio Analog Stereo");
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(SecondsHeardOn(kCard, TempFile("tone.raw"), TempFile("b.raw"), 660), 1.2);

    // Plugged in again: back to the headphones, still the device to give back.
    const std::string again = RunCommand(
        "pactl load-module module-null-sink sink_name=usb_headphones rate=44100 "
        "\"sink_properties=\\\"device.description='USB Headphones'\\\"\"").out;
    ASSERT_TRUE(Eventually([] { return SinkIndex("usb_headphones") >= 0; }));
    EXPECT_TRUE(passThrough->FollowOutput());
    EXPECT_EQ(passThrough->OutputName(), "USB Headphones");
    EXPECT_GT(SecondsHeardOn("usb_headphones", TempFile("tone.raw"), TempFile("c.raw"), 660), 1.2);

    passThrough->StopPassThrough();
    playbackSwitch->RestorePlayback();
    EXPECT_EQ(DefaultSinkName(), "usb_headphones") << "the user's choice is what is given back";
    RunCommand("pactl unload-module " + again);
}

TEST_F(RoutingServerTest, ThePassThroughMovedInTheMixerPlaysThereAndThatDeviceIsGivenBack)
{
    const std::string headphonesModule = RunCommand(
        "pactl load-module module-null-sink sink_name=usb_headphones rate=44100 "
        "\"sink_properties=\\\"device.description='USB Headphones'\\\"\"").out;
    ASSERT_TRUE(Eventually([] { return SinkIndex("usb_headphones") >= 0; }));
    ASSERT_TRUE(WriteRaw(TempFile("tone.raw"), TonePcm(FramesFor(1.5, 44100), 44100, 660, 0.5)));
    playbackSwitch->SwitchToVirtualPlayback();
    ASSERT_TRUE(passThrough->StartPassThrough());
    ASSERT_EQ(passThrough->OutputName(), "Built-in Audio Analog Stereo");
    ASSERT_TRUE(Eventually([] { return !PassThroughOutputEntry().empty(); })) << "no pass-through stream";
    const int stream = [] {
        for (const auto& input : SinkInputs()) {
            if (input.text.find("media.name = \"Tarnwick output\"") != std::string::npos)
                return input.index;
        }
        return -1;
    }();

    // What pavucontrol does when the user picks the headphones for Tarnwick's stream.
    ASSERT_EQ(RunCommand("pactl move-sink-input " + std::to_string(stream) + " usb_headphones").status, 0);
    ASSERT_TRUE(Eventually([&] { return SinkOfInput(stream) == SinkIndex("usb_headphones"); }))
        << "the stream did not move";
    EXPECT_TRUE(Eventually([&] { return passThrough->FollowOutput(); })) << "the move went unnoticed";
    EXPECT_EQ(passThrough->OutputName(), "USB Headphones");
    EXPECT_EQ(ReadIni(), Utf16Le("USB Headphones"));
    EXPECT_FALSE(passThrough->FollowOutput()) << "the moved stream was started over";
    EXPECT_EQ(SinkOfInput(stream), SinkIndex("usb_headphones"));
    EXPECT_GT(SecondsHeardOn("usb_headphones", TempFile("tone.raw"), TempFile("moved.raw"), 660), 1.2);

    // The headphones go: the server moves the stream onto the default device, the virtual
    // one. It must not play the recording back into itself; it plays on the card.
    RunCommand("pactl unload-module " + headphonesModule);
    ASSERT_TRUE(Eventually([] { return SinkIndex("usb_headphones") < 0; }));
    ASSERT_TRUE(Eventually([&] { return passThrough->FollowOutput(); })) << "the pass-through stayed where it was put";
    EXPECT_EQ(passThrough->OutputName(), "Built-in Audio Analog Stereo");
    ASSERT_TRUE(Eventually([] { return !PassThroughOutputEntry().empty(); }));
    for (const auto& input : SinkInputs()) {
        if (input.text.find("media.name = \"Tarnwick output\"") != std::string::npos) {
            EXPECT_NE(input.sink, SinkIndex(kVirtualSink)) << input.text;
        }
    }
    EXPECT_NEAR(SecondsHeardOn(kCard, TempFile("tone.raw"), TempFile("card.raw"), 660), 1.5, 0.1)
        << "not the tone once, whole";
    passThrough->StopPassThrough();
    playbackSwitch->RestorePlayback();
}

TEST_F(RoutingServerTest, ThePassThroughMovedToASecondCardKeepsPlayingThereAndItIsTheDefaultAfterExit)
{
    const std::string secondModule = RunCommand(
        "pactl load-module module-null-sink sink_name=second_card rate=44100 "
        "\"sink_properties=\\\"device.description='Second Card'\\\"\"").out;
    ASSERT_TRUE(Eventually([] { return SinkIndex("second_card") >= 0; }));
    ASSERT_TRUE(WriteRaw(TempFile("tone.raw"), TonePcm(FramesFor(4.0, 44100), 44100, 660, 0.5)));
    playbackSwitch->SwitchToVirtualPlayback();
    ASSERT_TRUE(passThrough->StartPassThrough());
    ASSERT_TRUE(Eventually([] { return !PassThroughOutputEntry().empty(); })) << "no pass-through stream";
    int stream = -1;
    for (const auto& input : SinkInputs()) {
        if (input.text.find("media.name = \"Tarnwick output\"") != std::string::npos)
            stream = input.index;
    }
    ASSERT_GE(stream, 0);

    const std::string recorded = TempFile("second.raw").toStdString();
    {
        Background recorder({"parec", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                             "--latency-msec=20", "--device=second_card.monitor", recorded});
        ASSERT_TRUE(WaitUntilRecording(recorded)) << "the second card's monitor gave nothing";
        Background player({"pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                           "--latency-msec=50", TempFile("tone.raw").toStdString()});
        std::this_thread::sleep_for(1s);
        // Moved while the tone plays, as a user does who hears it on the wrong device.
        ASSERT_EQ(RunCommand("pactl move-sink-input " + std::to_string(stream) + " second_card").status, 0);
        EXPECT_TRUE(Eventually([&] { return passThrough->FollowOutput(); })) << "the move went unnoticed";
        EXPECT_TRUE(player.WaitForExit(10000));
        WaitUntilPlayedOut(recorded);
        recorder.Interrupt();
    }
    passThrough->StopPassThrough();
    playbackSwitch->RestorePlayback();
    EXPECT_EQ(DefaultSinkName(), "second_card") << "the device the user moved the sound to is given back";

    // From the move on, the tone went on on the second card to its end.
    const std::vector<HeardSound> sounds = SoundsIn(LeftChannel(ReadRaw(QString::fromStdString(recorded))));
    ASSERT_FALSE(sounds.empty()) << "nothing was heard on the second card";
    RecordProperty("heard_on_second_seconds", std::to_string(sounds.back().seconds));
    EXPECT_GT(sounds.back().seconds, 2.5) << "the tone stopped on the second card";
    RunCommand("pactl set-default-sink " + kCard);
    RunCommand("pactl unload-module " + secondModule);
}

TEST_F(RoutingServerTest, ThePassThroughPausesWhileNothingPlaysAndResumesWithTheWholeSound)
{
    ASSERT_TRUE(WriteRaw(TempFile("tone.raw"), TonePcm(FramesFor(1.5, 44100), 44100, 660, 0.5)));
    playbackSwitch->SwitchToVirtualPlayback();
    ASSERT_TRUE(passThrough->StartPassThrough());
    ASSERT_TRUE(Eventually([] { return !PassThroughOutputEntry().empty(); })) << "no pass-through stream";

    // Nothing plays: the card's stream is corked, so that the card can sleep.
    EXPECT_TRUE(Eventually([&] { return passThrough->GetPassThroughStats().paused; }, 10s));
    EXPECT_TRUE(Eventually([] { return PassThroughOutputEntry().find("Corked: yes") != std::string::npos; }))
        << PassThroughOutputEntry();

    // Long enough for the device's recording to rest as well (it does after 4 s without a
    // stream, see PulseMonitorStream).
    std::this_thread::sleep_for(5s);

    // A player starts: the whole of its sound reaches the card.
    const double heard = SecondsHeardOn(kCard, TempFile("tone.raw"), TempFile("card.raw"), 660);
    RecordProperty("heard_seconds", std::to_string(heard));
    EXPECT_NEAR(heard, 1.5, 0.05);
    EXPECT_FALSE(passThrough->GetPassThroughStats().paused) << "paused again within the tone's tail";
    EXPECT_NE(PassThroughOutputEntry().find("Corked: no"), std::string::npos) << PassThroughOutputEntry();

    passThrough->StopPassThrough();
    playbackSwitch->RestorePlayback();
}

// A sound that starts after silence reaches the card whole: every way the pass-through
// waits for sound (the card's playback paused, the device's recording resting, the first
// fill after the start) must take it up without a break.
TEST_F(RoutingServerTest, ASoundStartingAfterSilenceReachesTheCardWithoutABreak)
{
    struct Case {
        const char* label;
        double silenceFirst; // seconds after the pass-through starts
        double toneSeconds;
        int tones;
        double between; // seconds of silence between tones
    };
    const Case cases[] = {
        {"a tone after five seconds of silence", 5.0, 3.0, 1, 0},
        {"a tone half a second after the start", 0.5, 3.0, 1, 0},
        {"ten short sounds three seconds apart", 3.0, 0.3, 10, 3.0},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString toneFile = TempFile(QStringLiteral("tone%1.raw").arg(run));
        ASSERT_TRUE(WriteRaw(toneFile, TonePcm(FramesFor(c.toneSeconds, 44100), 44100, 997, 0.5)));
        const std::string recorded = TempFile(QStringLiteral("card%1.raw").arg(run++)).toStdString();
        bool pausedBefore = false;
        {
            Background recorder({"parec", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                 "--latency-msec=20", "--device=" + kCard + ".monitor", recorded});
            ASSERT_TRUE(WaitUntilRecording(recorded)) << "the card's monitor gave nothing";
            playbackSwitch->SwitchToVirtualPlayback();
            ASSERT_TRUE(passThrough->StartPassThrough());
            std::this_thread::sleep_for(std::chrono::duration<double>(c.silenceFirst));
            for (int t = 0; t < c.tones; ++t) {
                if (t > 0)
                    std::this_thread::sleep_for(std::chrono::duration<double>(c.between));
                if (c.silenceFirst >= 3.0) {
                    pausedBefore = pausedBefore || passThrough->GetPassThroughStats().paused;
                }
                Background player({"pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                   "--latency-msec=50", toneFile.toStdString()});
                EXPECT_TRUE(player.WaitForExit(10000));
            }
            std::this_thread::sleep_for(800ms); // the last tone's tail through the ring
            recorder.Interrupt();
            passThrough->StopPassThrough();
            playbackSwitch->RestorePlayback();
        }
        if (c.silenceFirst >= 3.0) {
            EXPECT_TRUE(pausedBefore) << "the card's playback never rested, so its wake was not tried";
        }
        const std::vector<HeardSound> sounds = SoundsIn(LeftChannel(ReadRaw(QString::fromStdString(recorded))));
        ASSERT_EQ(int(sounds.size()), c.tones);
        for (const HeardSound& sound : sounds) {
            SCOPED_TRACE("the sound at " + std::to_string(sound.startSeconds) + " s");
            RecordProperty("longest_hole_ms", std::to_string(sound.longestHoleMs));
            EXPECT_LT(sound.longestHoleMs, 10.0) << "a silent break inside the sound";
            EXPECT_NEAR(sound.seconds, c.toneSeconds, 0.02) << "not the whole sound, or a break in it";
        }
    }
}

// A run was killed while the user's headset was the default, and the headset was unplugged
// before the next run ended. That run takes over the virtual device the killed run left, so
// that it goes at exit, and gives back the best remaining real device, saying which.
TEST_F(RoutingServerTest, AfterACrashTheLeftVirtualDeviceGoesAndAGoneDeviceIsReplacedByARealOne)
{
    std::string module = RunCommand(
        "pactl load-module module-null-sink sink_name=usb_headset "
        "\"sink_properties=\\\"device.description='USB Headset Analog Stereo'\\\"\"").out;
    ASSERT_FALSE(module.empty());
    module.erase(module.find_last_not_of(" \n") + 1);
    ASSERT_TRUE(Eventually([] { return SinkIndex("usb_headset") >= 0; }));
    RunCommand("pactl set-default-sink usb_headset");
    ASSERT_TRUE(Eventually([] { return DefaultSinkName() == "usb_headset"; }));

    // The run that is killed: it saves the headset and switches, and never restores.
    playbackSwitch->SwitchToVirtualPlayback();
    ASSERT_EQ(ReadIni(), Utf16Le("USB Headset Analog Stereo"));
    ASSERT_EQ(DefaultSinkName(), kVirtualSink);
    RunCommand("pactl unload-module " + module);
    ASSERT_TRUE(Eventually([] { return SinkIndex("usb_headset") < 0; }));

    // The next run.
    auto next = SoundPlatform::CreatePulse();
    ASSERT_TRUE(next->virtualDevice().Ensure());
    EXPECT_FALSE(next->virtualDevice().LoadedByUs());
    EXPECT_TRUE(next->virtualDevice().AdoptLeftOver());
    PlaybackSwitch nextSwitch(&next->waveDevices(), &next->endpoints());
    nextSwitch.SwitchToVirtualPlayback();
    EXPECT_EQ(ReadIni(), Utf16Le("USB Headset Analog Stereo")) << "the saved name was lost to the virtual device";

    const RestoreResult restored = nextSwitch.RestorePlayback();
    EXPECT_EQ(restored.outcome, RestoreResult::Outcome::OtherDevice);
    EXPECT_EQ(restored.savedName, "USB Headset Analog Stereo");
    EXPECT_EQ(restored.deviceName, "Built-in Audio Analog Stereo");
    EXPECT_TRUE(Eventually([] { return DefaultSinkName() == kCard; }));
    next->virtualDevice().Release();
    EXPECT_TRUE(Eventually([] { return SinkIndex(kVirtualSink) < 0; }))
        << "the virtual device the killed run left is still there";
}

} // namespace
} // namespace tarnwick

