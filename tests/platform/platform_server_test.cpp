#include "platform/pulse_diagnostics.h"
#include "platform/pulse_monitor_stream.h"
#include "platform/sound_platform.h"
#include "tests/platform/collector.h"
#include "tests/support/pcm_analysis.h"
#include "tests/support/pcm_files.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/player.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::Pcm;

constexpr const char* kVirtualSink = "tarnwick_fennick";
constexpr const char* kCardSink = "builtin_analog";

// Takes the first sample of each interleaved stereo pair: 10, -10, 20, -20 gives 10, 20.
std::vector<int16_t> Left(const Pcm& pcm)
{
    std::vector<int16_t> left(pcm.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = pcm[2 * i];
    return left;
}

// Counts by description and not by sink name, so a device loaded under another name is found too.
// LC_ALL=C keeps the word "Description:" untranslated for grep.
int CountBrellmoorSinks() { return test::CountLines("LC_ALL=C pactl list sinks | grep 'Description:.*Brellmoor'"); }

class PlatformServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform = SoundPlatform::CreatePulse();
        ASSERT_TRUE(platform->Connected()) << "these tests need a sound server (scripts/with-pulse.sh)";
        // Comes before the rate is read, because that rate belongs to the sink this call provides.
        ASSERT_TRUE(platform->virtualDevice().Ensure());
        rate = test::SinkRate(kVirtualSink);
        ASSERT_GT(rate, 0);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, hence the check for a platform
        // that was never created.
        if (platform)
            platform->virtualDevice().Release();
    }

    std::unique_ptr<SoundPlatform> platform;
    int rate = 0;
};

TEST(VirtualDevice, LoadsOnlyWhenMissingAndUnloadsOnlyWhatItLoaded)
{
    // With a device already present, Ensure would adopt it and LoadedByUs would be false, so the
    // test needs to start from none.
    ASSERT_EQ(CountBrellmoorSinks(), 0) << "a virtual device is left over from another test";
    auto first = SoundPlatform::CreatePulse();
    ASSERT_TRUE(first->virtualDevice().Ensure());
    EXPECT_TRUE(first->virtualDevice().LoadedByUs());
    EXPECT_EQ(CountBrellmoorSinks(), 1);

    // The description arrives unmangled on both servers, quotes and all.
    std::vector<EndpointInfo> endpoints;
    ASSERT_TRUE(first->endpoints().EnumActivePlayback(&endpoints));
    EXPECT_TRUE(std::any_of(endpoints.begin(), endpoints.end(), [](const EndpointInfo& e) {
        return e.id == kVirtualSink && e.friendlyName == "Fennick Brellmoor Virtual Audio";
    }));

    // Ensure succeeds for both instances, since it promises that the device exists, not who loaded
    // it. LoadedByUs tells the two apart and decides whether Release unloads.
    auto second = SoundPlatform::CreatePulse();
    EXPECT_TRUE(second->virtualDevice().Ensure());
    EXPECT_FALSE(second->virtualDevice().LoadedByUs());
    EXPECT_EQ(CountBrellmoorSinks(), 1) << "a second instance duplicated the device";
    second->virtualDevice().Release();
    EXPECT_EQ(CountBrellmoorSinks(), 1) << "released a device it did not load";

    first->virtualDevice().Release();
    EXPECT_FALSE(first->virtualDevice().LoadedByUs());
    // The sink may leave the server's list a moment after Release returns, so the test allows up
    // to 100 times 20 ms, two seconds.
    for (int i = 0; i < 100 && CountBrellmoorSinks() != 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(CountBrellmoorSinks(), 0);
    // Without the virtual device there is nothing to record.
    EXPECT_EQ(first->captureDriver().BeginDriverReadMode(), 0);
}

TEST(VirtualDevice, ReusesTheDeviceACrashedRunLeftBehind)
{
    ASSERT_EQ(CountBrellmoorSinks(), 0);
    // Loading the module from outside imitates the leftover: the same description under a
    // different sink name. The quotes are escaped once for C++ and once for the shell, so that the
    // module still sees the spaces in the description as part of one value. The command prints the
    // module's index, which the last line needs for unloading.
    const auto loaded = test::RunCommand("pactl load-module module-null-sink sink_name=leftover_fennick "
                                  "\"sink_properties=\\\"device.description='Fennick Brellmoor Virtual Audio'\\\"\"");
    ASSERT_EQ(loaded.status, 0);
    for (int i = 0; i < 100 && CountBrellmoorSinks() == 0; ++i)
        std::this_thread::sleep_for(20ms);
    {
        // The inner scope destroys the platform before the test unloads the module that the
        // platform was using.
        auto platform = SoundPlatform::CreatePulse();
        EXPECT_TRUE(platform->virtualDevice().Ensure());
        EXPECT_FALSE(platform->virtualDevice().LoadedByUs());
        EXPECT_EQ(CountBrellmoorSinks(), 1);
        // Read mode works on the left-over device whatever its sink name.
        const DriverHandleType handle = platform->captureDriver().BeginDriverReadMode();
        EXPECT_NE(handle, 0);
        platform->captureDriver().EndDriverReadMode(handle);
        platform->virtualDevice().Release();
        EXPECT_EQ(CountBrellmoorSinks(), 1);
    }
    // Release left the device alone because the platform had not loaded it, so the test removes it
    // itself; otherwise later tests that expect no such sink would fail.
    test::RunCommand("pactl unload-module " + loaded.out);
}

TEST_F(PlatformServerTest, ReadModeDeliversWhatEachStreamPlays)
{
    CaptureDriver& driver = platform->captureDriver();
    const DriverHandleType handle = driver.BeginDriverReadMode();
    ASSERT_NE(handle, 0);
    test::Collector collector(driver, handle);

    // Some 300 ms of polls, however slowly they come.
    const int polls = collector.polls();
    ASSERT_TRUE(test::WaitUntil([&] { return collector.polls() >= polls + 15; }));
    EXPECT_TRUE(collector.LeftByStream().empty()) << "bytes delivered while nothing played";

    const Pcm first = test::NoisePcm(rate, 1, 0.3);
    const Pcm second = test::NoisePcm(rate * 6 / 10, 2, 0.3);
    const Pcm song = test::TonePcm(rate * 3 / 2, rate, 440, 0.3);
    const Pcm ping = test::NoisePcm(rate * 3 / 10, 3, 0.2);
    {
        test::Player player(test::WriteWav(first, rate, "first.wav"), kVirtualSink);
        ASSERT_TRUE(player.Wait());
    }
    std::this_thread::sleep_for(500ms);
    {
        test::Player player(test::WriteWav(second, rate, "second.wav"), kVirtualSink);
        ASSERT_TRUE(player.Wait());
    }
    std::this_thread::sleep_for(500ms);
    {
        test::Player songPlayer(test::WriteWav(song, rate, "song.wav"), kVirtualSink);
        std::this_thread::sleep_for(400ms);
        test::Player pingPlayer(test::WriteWav(ping, rate, "ping.wav"), kVirtualSink);
        ASSERT_TRUE(pingPlayer.Wait());
        ASSERT_TRUE(songPlayer.Wait());
    }
    std::this_thread::sleep_for(500ms);
    collector.Stop();
    driver.EndDriverReadMode(handle);

    EXPECT_FALSE(collector.sawBadBlock());
    EXPECT_EQ(collector.rate(), rate);
    const auto streams = collector.LeftByStream();
    const auto order = collector.StreamOrder();
    ASSERT_EQ(order.size(), 3u) << "expected one stream id per stream, the short sound joining the song";
    EXPECT_EQ(streams.size(), 3u) << "a stream id came back after another";

    // PipeWire converts through floating point and may resample; a looser bound still
    // rejects garbage or misplaced audio, which scores near 0.
    const double bound = test::OnPipeWire() ? 0.9 : 0.99;
    const size_t tail = size_t(rate) / 10;
    // PulseAudio's null sink drops the first ~12 ms of a new stream (it had already rendered
    // that far ahead into its monitor); judge the rest.
    const size_t lostStart = size_t(rate) / 20;
    struct Expect {
        const char* what;
        const Pcm& pcm;
        int32_t id;
    } expects[] = {{"first stream", first, order[0]}, {"second stream", second, order[1]}};
    for (const Expect& e : expects) {
        const auto expected = Left(e.pcm);
        const auto& actual = streams.at(e.id);
        const long offset = test::Align(expected, actual);
        EXPECT_GE(test::CorrelationAt(expected, actual, offset, lostStart, expected.size() - lostStart), bound) << e.what;
        // The last 100 ms reach the stream's own track, not the next one or nowhere, to the
        // very last sample.
        EXPECT_GE(test::CorrelationAt(expected, actual, offset, expected.size() - tail, tail), bound) << e.what;
        EXPECT_LE(offset + long(expected.size()), long(actual.size())) << e.what << ": its end was cut off";
        // Nothing of another stream ahead of it: before its first sample there is only silence.
        if (offset > 0) {
            EXPECT_LT(test::Rms(actual.data(), size_t(offset)), 50.0) << e.what << ": starts with foreign sound";
        }
    }
    EXPECT_GE(streams.at(order[2]).size(), song.size() / 2) << "the song lost audio to the short sound";
}

TEST_F(PlatformServerTest, AStalledPollerLosesOnlyTheOldestAudio)
{
    CaptureDriver& driver = platform->captureDriver();
    const DriverHandleType handle = driver.BeginDriverReadMode();
    ASSERT_NE(handle, 0);
    // Nobody polls for 6 s while 6 s of audio play: only the newest few seconds stay.
    const Pcm tone = test::TonePcm(rate * 6, rate, 1000, 0.3);
    test::Player player(test::WriteWav(tone, rate, "long.wav"), kVirtualSink);
    ASSERT_TRUE(player.Wait());
    const size_t bytesPerSecond = size_t(rate) * 4;
    // The tone's end still passes through the server; the monitor then goes on with silence.
    test::WaitUntil([&] { return CaptureStats(driver).droppedBytes >= bytesPerSecond; });
    const CaptureBufferStats stats = CaptureStats(driver);
    EXPECT_EQ(stats.heldBytes, size_t(rate) * 4 * 4) << "the buffer is not at its 4 s bound";
    EXPECT_GE(stats.droppedBytes, bytesPerSecond) << "the overflow was not counted";
    size_t total = 0;
    DriverAudioBlock block{};
    while (driver.GetDriverAudioData(handle, &block)) {
        EXPECT_GT(block.byteCount, 0);
        EXPECT_LE(block.byteCount, 512 * 1024);
        total += size_t(block.byteCount);
        block = DriverAudioBlock{};
    }
    driver.EndDriverReadMode(handle);
    EXPECT_GE(total, 3 * bytesPerSecond);
    EXPECT_LE(total, 4 * bytesPerSecond + 4);
}

// With seconds to keep for a recording that begins before Record, the idle backlog holds
// them and a margin; when the setting goes back to 0 it shrinks to its usual bound at once,
// keeping the newest sound.
TEST_F(PlatformServerTest, TheIdleBacklogFollowsTheSecondsToKeep)
{
    CaptureDriver& driver = platform->captureDriver();
    std::atomic<int32_t> keptSeconds{2};
    driver.SetKeptSeconds([&keptSeconds] { return keptSeconds.load(); });
    const DriverHandleType handle = driver.BeginDriverReadMode();
    ASSERT_NE(handle, 0);
    const size_t bytesPerSecond = size_t(rate) * 4;
    const Pcm tone = test::TonePcm(rate * 6, rate, 1000, 0.3);
    test::Player player(test::WriteWav(tone, rate, "long.wav"), kVirtualSink);
    ASSERT_TRUE(player.Wait());
    test::WaitUntil([&] { return CaptureStats(driver).heldBytes >= 5 * bytesPerSecond; });
    EXPECT_EQ(CaptureStats(driver).heldBytes, 5 * bytesPerSecond) << "2 s kept and the 3 s margin";

    keptSeconds = 0;
    // Taken up with the next delivery: the monitor goes on delivering (silence).
    test::WaitUntil([&] { return CaptureStats(driver).heldBytes <= 4 * bytesPerSecond; });
    EXPECT_EQ(CaptureStats(driver).heldBytes, 4 * bytesPerSecond) << "back to the usual 4 s";
    size_t total = 0;
    DriverAudioBlock block{};
    while (driver.GetDriverAudioData(handle, &block)) {
        total += size_t(block.byteCount);
        block = DriverAudioBlock{};
    }
    driver.EndDriverReadMode(handle);
    EXPECT_EQ(total, 4 * bytesPerSecond);
}

// What played before a recording starts is dropped when it starts: the next poll begins
// with the sound that plays from then on.
TEST_F(PlatformServerTest, DiscardedAudioIsNotDeliveredAndLaterAudioIs)
{
    CaptureDriver& driver = platform->captureDriver();
    const DriverHandleType handle = driver.BeginDriverReadMode();
    ASSERT_NE(handle, 0);
    const Pcm tone = test::TonePcm(rate * 3, rate, 1000, 0.3);
    {
        test::Player player(test::WriteWav(tone, rate, "before.wav"), kVirtualSink);
        ASSERT_TRUE(player.Wait());
    }
    test::WaitUntil([&] { return CaptureStats(driver).heldBytes >= size_t(rate) * 4 * 2; });
    EXPECT_GE(CaptureStats(driver).heldBytes, size_t(rate) * 4 * 2) << "the tone was not held";
    driver.DiscardPendingAudio(handle);
    EXPECT_EQ(CaptureStats(driver).heldBytes, 0u);

    const Pcm noise = test::NoisePcm(rate, 5, 0.3);
    {
        test::Player player(test::WriteWav(noise, rate, "after.wav"), kVirtualSink);
        ASSERT_TRUE(player.Wait());
    }
    std::this_thread::sleep_for(300ms);
    std::vector<int16_t> left;
    DriverAudioBlock block{};
    while (driver.GetDriverAudioData(handle, &block)) {
        const auto* samples = reinterpret_cast<const int16_t*>(block.data);
        for (int32_t i = 0; i + 1 < block.byteCount / 2; i += 2)
            left.push_back(samples[i]);
        block = DriverAudioBlock{};
    }
    driver.EndDriverReadMode(handle);
    // The noise, at most with a little silence around it; none of the 3 s tone.
    EXPECT_LE(left.size(), size_t(rate) * 13 / 10);
    const auto expected = Left(noise);
    const long offset = test::Align(expected, left);
    const double bound = test::OnPipeWire() ? 0.9 : 0.99;
    const size_t lostStart = size_t(rate) / 20;
    EXPECT_GE(test::CorrelationAt(expected, left, offset, lostStart, expected.size() - lostStart), bound);
}

// A private server of the test's own, to kill or stop, in place of the shared one; whatever
// the test did to it, no stream of the program may outlive the platform.
class CaptureDriverServerLoss : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok()) << "could not start a private sound server";
        // Copied into a string at once, since the pointer from getenv may become invalid when
        // setenv changes the variable.
        previous_ = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
        // The variable has to change before a test creates its platform, because the PulseAudio
        // client library looks it up when it connects. The final 1 overwrites an existing value.
        setenv("PULSE_SERVER", server.pulseServer().c_str(), 1);
        swapped_ = true;
    }
    void TearDown() override
    {
        // If the private server did not start, SetUp left before saving the old value, so there is
        // nothing to put back.
        if (swapped_)
            setenv("PULSE_SERVER", previous_.c_str(), 1);
        // Each test keeps its platform in a local variable, which is destroyed before TearDown
        // runs, so a stream still counted here was leaked.
        EXPECT_EQ(LivePulseStreams(), 0);
    }

    // A member of the fixture, so it outlives the platforms created in the test bodies.
    test::PrivateSoundServer server;

private:
    std::string previous_;
    bool swapped_ = false;
};

TEST_F(CaptureDriverServerLoss, PollsFailAndReadModeEndsWhenTheServerDies)
{
    auto platform = SoundPlatform::CreatePulse();
    ASSERT_TRUE(platform->virtualDevice().Ensure());
    CaptureDriver& driver = platform->captureDriver();
    const DriverHandleType handle = driver.BeginDriverReadMode();
    ASSERT_NE(handle, 0);
    const int rate = test::SinkRate(kVirtualSink);
    test::Player player(test::WriteWav(test::TonePcm(rate * 5, rate, 500, 0.3), rate, "tone.wav"), kVirtualSink);
    test::Collector collector(driver, handle);
    EXPECT_TRUE(test::WaitUntil([&] { return !collector.LeftByStream().empty(); }));

    ASSERT_EQ(kill(server.serverPid(), SIGKILL), 0);
    // Until the client has seen the loss it may still read what the server sent before it.
    EXPECT_TRUE(test::WaitUntil([&] { return !platform->Connected(); }));
    collector.Stop();
    const auto start = std::chrono::steady_clock::now();
    DriverAudioBlock block{};
    // What arrived before the end may still come out once; after that, nothing.
    driver.GetDriverAudioData(handle, &block);
    block = DriverAudioBlock{};
    EXPECT_FALSE(driver.GetDriverAudioData(handle, &block));
    EXPECT_TRUE(driver.PlaybackStreams(handle).empty()) << "the streams of a server that died are still listed";
    driver.EndDriverReadMode(handle);
    EXPECT_EQ(driver.BeginDriverReadMode(), 0);
    EXPECT_FALSE(platform->Connected());
    std::vector<EndpointInfo> endpoints;
    EXPECT_FALSE(platform->endpoints().EnumActivePlayback(&endpoints));
    platform->virtualDevice().Release();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(CaptureDriverServerLoss, AHungServerCostsBoundedTimeNotAHang)
{
    auto platform = SoundPlatform::CreatePulse();
    ASSERT_TRUE(platform->virtualDevice().Ensure());
    CaptureDriver& driver = platform->captureDriver();
    const DriverHandleType handle = driver.BeginDriverReadMode();
    ASSERT_NE(handle, 0);

    // A stopped process keeps its socket open, so no disconnect is reported as it is after a kill.
    // Only the program's own time limit can end a wait for its answer.
    ASSERT_EQ(kill(server.serverPid(), SIGSTOP), 0); // alive, but answers nothing
    const auto start = std::chrono::steady_clock::now();
    std::vector<EndpointInfo> endpoints;
    EXPECT_FALSE(platform->endpoints().EnumActivePlayback(&endpoints));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    DriverAudioBlock block{};
    driver.GetDriverAudioData(handle, &block); // answers from what it has, never waits
    driver.EndDriverReadMode(handle);
    platform->virtualDevice().Release();
    // The platform is destroyed after this line, and the private server later still, so both
    // endings meet a server that runs again; a stopped process does not act on an ordinary
    // termination signal until it is continued.
    kill(server.serverPid(), SIGCONT);
}

// --- wave devices -------------------------------------------------------------------------

int FindDevice(WaveDevices& waves, bool input, const QString& part)
{
    const unsigned count = input ? waves.WaveInGetNumDevs() : waves.WaveOutGetNumDevs();
    // The first device whose name contains the text wins, and -1 means none matched. Callers check
    // the result before using it as an index.
    for (unsigned i = 0; i < count; ++i) {
        QString name;
        if ((input ? waves.WaveInGetDevCaps(i, &name) : waves.WaveOutGetDevCaps(i, &name)) == MMSYSERR_NOERROR
            && name.contains(part))
            return int(i);
    }
    return -1;
}

TEST_F(PlatformServerTest, WaveDevicesAreTheSinksAndSourcesInIndexOrder)
{
    WaveDevices& waves = platform->waveDevices();
    const int sinks = test::CountLines("pactl list short sinks");
    const int sources = test::CountLines("pactl list short sources");
    EXPECT_EQ(int(waves.WaveOutGetNumDevs()), sinks);
    EXPECT_EQ(int(waves.WaveInGetNumDevs()), sources);
    QString name;
    // Indexes run from 0 to the count minus one, so the count itself is the first that must be
    // refused: with two sinks, index 2.
    EXPECT_EQ(waves.WaveOutGetDevCaps(unsigned(sinks), &name), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waves.WaveInGetDevCaps(unsigned(sources), &name), MMSYSERR_BADDEVICEID);

    const int card = FindDevice(waves, false, "Built-in Audio Analog Stereo");
    const int virt = FindDevice(waves, false, "Fennick Brellmoor Virtual Audio");
    ASSERT_GE(card, 0);
    ASSERT_GE(virt, 0);
    EXPECT_LT(card, virt) << "the stand-in card was created first, so its index is lower";
    // Monitors are wave-in devices too, named by their cut description.
    EXPECT_GE(FindDevice(waves, true, "Monitor of Fennick Brellmoor Vi"), 0);
    for (unsigned i = 0; i < waves.WaveInGetNumDevs(); ++i) {
        ASSERT_EQ(waves.WaveInGetDevCaps(i, &name), MMSYSERR_NOERROR);
        // The Windows wave API has room for 32 characters with the terminator, which leaves 31.
        // "Monitor of Fennick Brellmoor Vi" is exactly that long, which is why the search above
        // ends there.
        EXPECT_LE(name.size(), 31);
        EXPECT_FALSE(name.isEmpty());
    }
}

TEST_F(PlatformServerTest, WaveDeviceCallsRejectMisuse)
{
    WaveDevices& waves = platform->waveDevices();
    const int card = FindDevice(waves, false, "Built-in Audio Analog Stereo");
    const int monitor = FindDevice(waves, true, "Monitor of Fennick");
    ASSERT_GE(card, 0);
    ASSERT_GE(monitor, 0);
    ThreadMessageQueue queue;
    HWAVE handle = nullptr;

    // Each of the three formats breaks one rule. Here the frame size is wrong, because 16-bit
    // stereo needs 4 bytes.
    WaveFormat badAlign;
    badAlign.blockAlign = 3;
    // Twelve bits in two channels do make 3 bytes, so the frame size agrees and the bit depth
    // alone is the reason for refusal.
    WaveFormat badBits;
    badBits.bitsPerSample = 12;
    badBits.blockAlign = 3;
    // In the Windows numbering PCM is tag 1, so this format differs from the default in its tag
    // only.
    WaveFormat compressed;
    compressed.formatTag = 2;
    for (const WaveFormat& f : {badAlign, badBits, compressed}) {
        EXPECT_EQ(waves.WaveOutOpen(&handle, card, f, &queue), WAVERR_BADFORMAT);
        // A refused open has to leave the caller's handle untouched, so that a failure cannot be
        // taken for an open device.
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(waves.WaveOutOpen(&handle, 999, WaveFormat{}, &queue), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waves.WaveInOpen(&handle, -5, WaveFormat{}, &queue), MMSYSERR_BADDEVICEID);

    // The device is opened but not started, so a queued buffer stays queued until the reset, and
    // each wrong call below meets a known state.
    ASSERT_EQ(waves.WaveInOpen(&handle, monitor, WaveFormat{}, &queue), MMSYSERR_NOERROR);
    std::vector<uint8_t> memory(2048);
    WaveHeader header;
    header.data = memory.data();
    header.bufferLength = uint32_t(memory.size());
    EXPECT_EQ(waves.WaveInAddBuffer(handle, &header), WAVERR_UNPREPARED);
    EXPECT_EQ(waves.WaveOutWrite(handle, &header), MMSYSERR_INVALHANDLE) << "an input handle used for output";
    ASSERT_EQ(waves.WaveInPrepareHeader(handle, &header), MMSYSERR_NOERROR);
    ASSERT_EQ(waves.WaveInAddBuffer(handle, &header), MMSYSERR_NOERROR);
    // The header is in the device's queue now. Queuing it twice, unpreparing it or closing the
    // device must each be refused, since the device may still write to its memory.
    EXPECT_EQ(waves.WaveInAddBuffer(handle, &header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waves.WaveInUnprepareHeader(handle, &header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waves.WaveInClose(handle), WAVERR_STILLPLAYING);
    // The reset hands the unfilled buffer back through the message queue, which makes the later
    // unprepare and close legal.
    ASSERT_EQ(waves.WaveInReset(handle), MMSYSERR_NOERROR);
    const ThreadMessage back = queue.Take();
    EXPECT_EQ(back.message, MM_WIM_DATA);
    EXPECT_EQ(back.device, handle);
    EXPECT_EQ(back.header, &header);
    // The done flag is set and the queued flag cleared together; a header with both would still
    // count as belonging to the device.
    EXPECT_TRUE(header.flags & WHDR_DONE);
    EXPECT_FALSE(header.flags & WHDR_INQUEUE);
    EXPECT_EQ(waves.WaveInUnprepareHeader(handle, &header), MMSYSERR_NOERROR);
    EXPECT_EQ(waves.WaveInClose(handle), MMSYSERR_NOERROR);
    // After the close the old handle value must be recognised as unknown and answered with an
    // error, for a second close as well as for any later call.
    EXPECT_EQ(waves.WaveInClose(handle), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waves.WaveInStart(handle), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(LiveWaveHandles(), 0);
}

// A worker thread that hands every finished buffer to `onBuffer` and gives it straight back
// to its device, as the wave classes do.
class WaveWorker {
public:
    using OnBuffer = std::function<void(WaveHeader*)>;
    // The references to the devices and to whatever the callback captures must stay valid until
    // the destructor has joined the thread.
    WaveWorker(WaveDevices& waves, bool input, OnBuffer onBuffer)
        : waves_(waves), input_(input), onBuffer_(std::move(onBuffer))
    {
        // Started in the constructor's body, when all members are initialised, because the thread
        // uses the queue, the flags and the callback right away.
        thread_ = std::thread([this] {
            for (;;) {
                const ThreadMessage m = queue.Take();
                if (m.message == WM_SOUNDTHREAD_QUIT)
                    return;
                // Counted before the check of the flag, so that buffers handed back by a reset are
                // counted too while the worker is inactive.
                ++returned;
                // An inactive worker keeps the buffer. Giving it back now would queue it again,
                // and the header could then not be unprepared.
                if (!active)
                    continue;
                // Runs before the buffer goes back: a recorded one may be overwritten afterwards,
                // and an output one has to be filled before it is written.
                onBuffer_(m.header);
                if (input_)
                    waves_.WaveInAddBuffer(m.device, m.header);
                else
                    waves_.WaveOutWrite(m.device, m.header);
            }
        });
    }
    ~WaveWorker()
    {
        // The thread waits in Take, so it needs a message to notice the end; without it the join
        // would never return.
        queue.Post({WM_SOUNDTHREAD_QUIT, nullptr, nullptr});
        thread_.join();
    }
    ThreadMessageQueue queue;
    std::atomic<bool> active{true};
    std::atomic<int> returned{0};

private:
    WaveDevices& waves_;
    bool input_;
    OnBuffer onBuffer_;
    std::thread thread_;
};

// Six buffers of 2048 bytes circulating on one device.
struct WaveBuffers {
    // Six buffers hold 12288 bytes, about 70 ms at 44.1 kHz. The headers point into these vectors,
    // so pass the struct by reference: a copy would own new memory while its headers still pointed
    // at the old.
    std::vector<std::vector<uint8_t>> memory = std::vector<std::vector<uint8_t>>(6, std::vector<uint8_t>(2048));
    WaveHeader headers[6];
    WaveBuffers()
    {
        for (int i = 0; i < 6; ++i) {
            headers[i].data = memory[i].data();
            headers[i].bufferLength = 2048;
        }
    }
};

// Opens the stand-in card for output and hands it every buffer.
void PlayAllBuffersOnTheCard(WaveDevices& waves, ThreadMessageQueue& queue, WaveBuffers& buffers, HWAVE* out)
{
    // A failed ASSERT in a helper leaves only the helper, not the test. Callers therefore wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(waves.WaveOutOpen(out, FindDevice(waves, false, "Built-in Audio Analog Stereo"), WaveFormat{}, &queue),
        MMSYSERR_NOERROR);
    for (WaveHeader& h : buffers.headers) {
        ASSERT_EQ(waves.WaveOutPrepareHeader(*out, &h), MMSYSERR_NOERROR);
        ASSERT_EQ(waves.WaveOutWrite(*out, &h), MMSYSERR_NOERROR);
    }
}

// Records `device` at `rate` into all of `buffers`; `worker` gets each one filled.
void RecordIntoAllBuffers(WaveDevices& waves, int device, int rate, WaveWorker& worker, WaveBuffers& buffers, HWAVE* in)
{
    WaveFormat format;
    format.samplesPerSec = uint32_t(rate); // no resampling between what plays and what is compared
    // Has to follow the changed rate: 48000 frames of 4 bytes are 192000 bytes a second, and the
    // default still describes 44.1 kHz.
    format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
    ASSERT_EQ(waves.WaveInOpen(in, device, format, &worker.queue), MMSYSERR_NOERROR);
    for (WaveHeader& h : buffers.headers) {
        ASSERT_EQ(waves.WaveInPrepareHeader(*in, &h), MMSYSERR_NOERROR);
        ASSERT_EQ(waves.WaveInAddBuffer(*in, &h), MMSYSERR_NOERROR);
    }
    // Started last, when all six buffers are queued, so the first sound finds room.
    ASSERT_EQ(waves.WaveInStart(*in), MMSYSERR_NOERROR);
}

// Stops that recording: the worker keeps the buffers, and the device is closed once all are back.
void StopRecording(WaveDevices& waves, WaveWorker& worker, WaveBuffers& buffers, HWAVE in)
{
    // Has to come before the reset, or the worker would queue the returned buffers again and
    // unpreparing them would fail.
    worker.active = false;
    ASSERT_EQ(waves.WaveInReset(in), MMSYSERR_NOERROR);
    for (int i = 0; i < 200 && worker.returned < 6; ++i)
        std::this_thread::sleep_for(10ms);
    for (WaveHeader& h : buffers.headers)
        EXPECT_EQ(waves.WaveInUnprepareHeader(in, &h), MMSYSERR_NOERROR);
    EXPECT_EQ(waves.WaveInClose(in), MMSYSERR_NOERROR);
}

TEST_F(PlatformServerTest, WaveDevicesMoveAToneThroughCirculatingBuffers)
{
    ASSERT_EQ(rate, test::SinkRate(kVirtualSink));
    WaveDevices& waves = platform->waveDevices();
    const int monitor = FindDevice(waves, true, "Monitor of Fennick");
    const int card = FindDevice(waves, false, "Built-in Audio Analog Stereo");
    const int cardMonitor = FindDevice(waves, true, "Monitor of Built-in Audio");
    ASSERT_GE(monitor, 0);
    ASSERT_GE(card, 0);
    ASSERT_GE(cardMonitor, 0);

    // The sound travels from the virtual device's monitor through the input worker into this
    // queue, from there through the output worker to the card, and through the card's monitor to
    // the probe. The mutex joins the first two workers, which run on separate threads.
    std::mutex fifoMutex;
    std::deque<uint8_t> fifo;
    std::mutex heardMutex;
    std::vector<int16_t> heard; // left channel of what reached the card
    std::vector<std::chrono::steady_clock::time_point> arrivals; // of recorded buffers, under fifoMutex

    WaveWorker in(waves, true, [&](WaveHeader* h) {
        std::lock_guard lock(fifoMutex);
        arrivals.push_back(std::chrono::steady_clock::now());
        fifo.insert(fifo.end(), h->data, h->data + h->bytesRecorded);
    });
    WaveWorker out(waves, false, [&](WaveHeader* h) {
        std::lock_guard lock(fifoMutex);
        // A queue shorter than the buffer is filled up with silence: 500 bytes waiting give 500
        // bytes of sound and 1548 zeros. The buffer goes back full either way, so output keeps
        // circulating while nothing is recorded.
        const size_t n = std::min<size_t>(fifo.size(), h->bufferLength);
        std::copy(fifo.begin(), fifo.begin() + long(n), h->data);
        std::fill(h->data + n, h->data + h->bufferLength, 0);
        fifo.erase(fifo.begin(), fifo.begin() + long(n));
    });
    WaveWorker probe(waves, true, [&](WaveHeader* h) {
        std::lock_guard lock(heardMutex);
        const auto* s = reinterpret_cast<const int16_t*>(h->data);
        // Only the recorded bytes count, which may be fewer than the buffer holds; 2048 bytes give
        // 512 left samples.
        for (uint32_t i = 0; i < h->bytesRecorded / 4; ++i)
            heard.push_back(s[2 * i]);
    });

    WaveFormat format; // 44.1 kHz 16-bit stereo, as the pass-through uses
    HWAVE inHandle = nullptr, outHandle = nullptr, probeHandle = nullptr;
    ASSERT_EQ(waves.WaveInOpen(&inHandle, monitor, format, &in.queue), MMSYSERR_NOERROR);
    ASSERT_EQ(waves.WaveOutOpen(&outHandle, card, format, &out.queue), MMSYSERR_NOERROR);
    ASSERT_EQ(waves.WaveInOpen(&probeHandle, cardMonitor, format, &probe.queue), MMSYSERR_NOERROR);
    WaveBuffers inBuffers, outBuffers, probeBuffers;
    // Input buffers are only queued here and wait for the start. The output buffers are
    // zero-filled and written at once, so the card begins with silence and its worker soon has
    // buffers to fill.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(waves.WaveInPrepareHeader(inHandle, &inBuffers.headers[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(waves.WaveInAddBuffer(inHandle, &inBuffers.headers[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(waves.WaveInPrepareHeader(probeHandle, &probeBuffers.headers[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(waves.WaveInAddBuffer(probeHandle, &probeBuffers.headers[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(waves.WaveOutPrepareHeader(outHandle, &outBuffers.headers[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(waves.WaveOutWrite(outHandle, &outBuffers.headers[i]), MMSYSERR_NOERROR);
    }
    // The probe starts before the input, so it is already listening when the first sound reaches
    // the card.
    ASSERT_EQ(waves.WaveInStart(probeHandle), MMSYSERR_NOERROR);
    ASSERT_EQ(waves.WaveInStart(inHandle), MMSYSERR_NOERROR);

    {
        test::Player player(test::WriteWav(test::TonePcm(rate * 2, rate, 1000, 0.4), rate, "tone.wav"), kVirtualSink);
        ASSERT_TRUE(player.Wait());
    }
    std::this_thread::sleep_for(500ms);

    // All three workers stop circulating before any device is reset, so no buffer enters a queue
    // that is being emptied.
    for (WaveWorker* w : {&in, &out, &probe})
        w->active = false;
    // Counting starts afresh, and three devices with six buffers each make the 18 awaited below. A
    // buffer that came back before this point is not counted, which costs at most the 2 s limit of
    // the wait.
    for (WaveWorker* w : {&in, &out, &probe})
        w->returned = 0;
    ASSERT_EQ(waves.WaveInReset(inHandle), MMSYSERR_NOERROR);
    ASSERT_EQ(waves.WaveOutReset(outHandle), MMSYSERR_NOERROR);
    ASSERT_EQ(waves.WaveInReset(probeHandle), MMSYSERR_NOERROR);
    // Every buffer still with a device comes back after the reset.
    for (int i = 0; i < 200 && (in.returned + out.returned + probe.returned) < 18; ++i)
        std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(waves.WaveInUnprepareHeader(inHandle, &inBuffers.headers[i]), MMSYSERR_NOERROR);
        EXPECT_EQ(waves.WaveOutUnprepareHeader(outHandle, &outBuffers.headers[i]), MMSYSERR_NOERROR);
        EXPECT_EQ(waves.WaveInUnprepareHeader(probeHandle, &probeBuffers.headers[i]), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waves.WaveInClose(inHandle), MMSYSERR_NOERROR);
    EXPECT_EQ(waves.WaveOutClose(outHandle), MMSYSERR_NOERROR);
    EXPECT_EQ(waves.WaveInClose(probeHandle), MMSYSERR_NOERROR);

    // Buffers flow at the stream's pace, 2048 bytes of 44.1 kHz stereo every 11.6 ms, not in
    // bursts of the server's default 2 s buffer. (An idle null sink may take a moment to start,
    // so the pace is taken over the time buffers actually flowed.)
    {
        std::lock_guard lock(fifoMutex);
        // Two seconds of sound fill about 172 buffers, so a hundred are enough to judge the pace.
        ASSERT_GT(arrivals.size(), 100u);
        const double span = std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
        // A number of arrivals has one gap fewer between them: 101 arrivals span 100 gaps.
        const double perSecond = double(arrivals.size() - 1) / span;
        // 176400 bytes a second in buffers of 2048 make about 86 a second; the tolerance of 30
        // percent accepts roughly 60 to 112.
        EXPECT_NEAR(perSecond, 44100.0 * 4 / 2048, 44100.0 * 4 / 2048 * 0.3);
        size_t bursts = 0; // gaps long enough to hold ten buffers
        for (size_t i = 1; i < arrivals.size(); ++i)
            bursts += arrivals[i] - arrivals[i - 1] > 116ms;
        EXPECT_LE(bursts, 2u);
    }

    // The tone reached the card: find its loudest stretch and check level and pitch.
    std::lock_guard lock(heardMutex);
    ASSERT_GT(heard.size(), 44100u);
    double bestRms = 0;
    size_t bestAt = 0;
    // Half a second, 22050 samples, moved on by a quarter of its length each time. The silence
    // before and after the tone would lower an average over everything, so the loudest window is
    // judged.
    const size_t window = 44100 / 2;
    for (size_t at = 0; at + window <= heard.size(); at += window / 4) {
        const double r = test::Rms(heard.data() + at, window);
        if (r > bestRms) {
            bestRms = r;
            bestAt = at;
        }
    }
    // A sine of amplitude 0.4 peaks near 13107 and has an RMS of about 9268. The tolerance is
    // about 1966, so a clearly quieter, doubled or clipped signal fails.
    EXPECT_NEAR(bestRms, 0.4 * 32767 / std::sqrt(2.0), 0.4 * 32767 * 0.15);
    // The probe recorded at 44.1 kHz whatever the sink's rate, so the pitch is measured at that
    // rate and comes out wrong if a conversion on the way was skipped.
    EXPECT_NEAR(test::Frequency(heard.data() + bestAt, window, 1, 44100), 1000, 30);
}

// An owner that is late giving its buffers back (a loaded machine) loses nothing: the sound
// that came meanwhile waits for its next buffers and arrives in order.
TEST_F(PlatformServerTest, AWaveInKeepsTheSoundForAnOwnerThatIsLate)
{
    WaveDevices& waves = platform->waveDevices();
    const int monitor = FindDevice(waves, true, "Monitor of Fennick");
    ASSERT_GE(monitor, 0);
    std::mutex gotMutex;
    std::vector<int16_t> got; // left channel
    int buffers = 0;
    WaveWorker in(waves, true, [&](WaveHeader* h) {
        {
            // The inner scope gives the mutex back before the stall, so the sleep holds up the
            // buffer and not the collected samples.
            std::lock_guard lock(gotMutex);
            const auto* samples = reinterpret_cast<const int16_t*>(h->data);
            for (uint32_t i = 0; i < h->bytesRecorded / 4; ++i)
                got.push_back(samples[2 * i]);
        }
        // Every 20th buffer the owner stalls for twice what its six buffers hold.
        if (++buffers % 20 == 0)
            std::this_thread::sleep_for(140ms);
    });
    HWAVE handle = nullptr;
    WaveBuffers inBuffers;
    ASSERT_NO_FATAL_FAILURE(RecordIntoAllBuffers(waves, monitor, rate, in, inBuffers, &handle));

    // Two seconds of noise, in which a missing stretch cannot be mistaken for a later period as it
    // could in a tone.
    const std::vector<int16_t> noise = test::NoisePcm(rate * 2, 11, 0.3);
    {
        test::Player player(test::WriteWav(noise, rate, "late-owner.wav"), kVirtualSink);
        ASSERT_TRUE(player.Wait());
    }
    std::this_thread::sleep_for(500ms);
    ASSERT_NO_FATAL_FAILURE(StopRecording(waves, in, inBuffers, handle));

    std::lock_guard lock(gotMutex);
    // At 48 kHz the sound alone fills 187 buffers, and a stall at each 20th means nine of them.
    EXPECT_GE(buffers, 2 * rate * 4 / 2048) << "the owner stalled several times over the sound";
    // Sound lost at a stall would shift everything after it.
    EXPECT_GT(test::WholeSoundCorrelation(noise, got, rate), test::OnPipeWire() ? 0.9 : 0.99);
}

// While nothing plays, the device's recording comes in fragments longer than the owner's six
// buffers hold; the owner still gets every byte, at the pace it comes, none held back or lost.
TEST_F(PlatformServerTest, AWaveInOnAnIdleDeviceGetsEveryByte)
{
    WaveDevices& waves = platform->waveDevices();
    const int monitor = FindDevice(waves, true, "Monitor of Fennick");
    ASSERT_GE(monitor, 0);
    std::atomic<uint64_t> bytes{0};
    WaveWorker in(waves, true, [&](WaveHeader* h) { bytes += h->bytesRecorded; });
    HWAVE handle = nullptr;
    WaveBuffers inBuffers;
    ASSERT_NO_FATAL_FAILURE(RecordIntoAllBuffers(waves, monitor, rate, in, inBuffers, &handle));

    // Long enough without sound for the shared stream to change to its long resting fragments,
    // which are the subject of this test.
    std::this_thread::sleep_for(std::chrono::milliseconds(pulse::PulseMonitorStream::kRestAfterMs + 1500));
    const auto t0 = std::chrono::steady_clock::now();
    // Only the difference between two readings counts, so buffers filled before the stream came to
    // rest do not blur the result.
    const uint64_t before = bytes;
    std::this_thread::sleep_for(3s);
    const uint64_t got = bytes - before;
    // The time is measured and not assumed to be 3 s, because a sleep may last longer on a busy
    // machine.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    ASSERT_NO_FATAL_FAILURE(StopRecording(waves, in, inBuffers, handle));
    // Three seconds at 48 kHz should bring 576000 bytes, a share of 1. The tolerance of 0.2 is
    // 115200 bytes, or 0.6 s of sound.
    const double share = double(got) / (seconds * rate * 4);
    RecordProperty("share_received", std::to_string(share));
    // A fragment's worth either way: when the deliveries fall relative to the two readings.
    EXPECT_NEAR(share, 1.0, 0.2);
}

// An owner that gives back fewer buffers than the server asked for, as one that plays the
// end of a sound does, still has them played and handed back, also once the server has run
// dry: nothing waits for buffers that will not come.
TEST_F(PlatformServerTest, OutputBuffersGivenBackFewerThanAskedForArePlayedAndReturned)
{
    // A buffer counts as played once the server says so, and PipeWire's pulse server reports
    // a stream that ran dry only now and then: there a last buffer comes back with the next.
    if (test::OnPipeWire())
        GTEST_SKIP() << "PipeWire does not report each underflow";
    WaveDevices& waves = platform->waveDevices();
    ThreadMessageQueue queue;
    HWAVE out = nullptr;
    WaveBuffers buffers;
    ASSERT_NO_FATAL_FAILURE(PlayAllBuffersOnTheCard(waves, queue, buffers, &out));
    // Watches the flag in the header and not the queue, so the completion of one particular buffer
    // can be timed; the messages stay in the queue unread.
    auto doneWithin = [](const WaveHeader& h, std::chrono::milliseconds limit) {
        for (auto waited = 0ms; waited < limit; waited += 10ms) {
            if (h.flags & WHDR_DONE)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        // One last look after the final sleep, for a buffer that finished during it.
        return bool(h.flags & WHDR_DONE);
    };
    for (const WaveHeader& h : buffers.headers)
        ASSERT_TRUE(doneWithin(h, 2000ms)) << "the first six play out";

    // The server ran dry and asked for more than one buffer: each comes back on its own.
    for (int round = 0; round < 3; ++round) {
        // These headers were played above and are still prepared, so they can be written again
        // without another prepare. Only one is queued at a time, and the next round starts when it
        // has come back.
        WaveHeader& h = buffers.headers[round];
        ASSERT_EQ(waves.WaveOutWrite(out, &h), MMSYSERR_NOERROR);
        EXPECT_TRUE(doneWithin(h, 1000ms)) << "round " << round;
    }
    ASSERT_EQ(waves.WaveOutReset(out), MMSYSERR_NOERROR);
    for (WaveHeader& h : buffers.headers)
        EXPECT_EQ(waves.WaveOutUnprepareHeader(out, &h), MMSYSERR_NOERROR);
    EXPECT_EQ(waves.WaveOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(PlatformServerTest, HundredOpenStartResetCloseCyclesLeakNothing)
{
    WaveDevices& waves = platform->waveDevices();
    const int monitor = FindDevice(waves, true, "Monitor of Fennick");
    const int card = FindDevice(waves, false, "Built-in Audio Analog Stereo");
    ASSERT_GE(monitor, 0);
    ASSERT_GE(card, 0);
    // Taken before the first cycle, so that streams already on the server do not count as leaks.
    const int streamsBefore = LivePulseStreams();
    const int inputsBefore = test::CountLines("pactl list short sink-inputs");
    const int outputsBefore = test::CountLines("pactl list short source-outputs");

    // Both queues serve all the cycles. A message too many in one cycle would be found by the
    // next, and the buffers must be fully unprepared each time to be prepared again.
    ThreadMessageQueue inQueue, outQueue;
    WaveBuffers inBuffers, outBuffers;
    for (int cycle = 0; cycle < 100; ++cycle) {
        HWAVE in = nullptr, out = nullptr;
        ASSERT_EQ(waves.WaveInOpen(&in, monitor, WaveFormat{}, &inQueue), MMSYSERR_NOERROR);
        ASSERT_EQ(waves.WaveOutOpen(&out, card, WaveFormat{}, &outQueue), MMSYSERR_NOERROR);
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(waves.WaveInPrepareHeader(in, &inBuffers.headers[i]), MMSYSERR_NOERROR);
            ASSERT_EQ(waves.WaveInAddBuffer(in, &inBuffers.headers[i]), MMSYSERR_NOERROR);
            ASSERT_EQ(waves.WaveOutPrepareHeader(out, &outBuffers.headers[i]), MMSYSERR_NOERROR);
            ASSERT_EQ(waves.WaveOutWrite(out, &outBuffers.headers[i]), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(waves.WaveInStart(in), MMSYSERR_NOERROR);
        // Ten of the hundred cycles, 0, 10 and so on to 90, wait 30 ms. That is time for about two
        // buffers of 11.6 ms, so the reset meets finished and unfinished ones mixed.
        if (cycle % 10 == 0)
            std::this_thread::sleep_for(30ms); // let some buffers finish on their own
        ASSERT_EQ(waves.WaveInReset(in), MMSYSERR_NOERROR);
        ASSERT_EQ(waves.WaveOutReset(out), MMSYSERR_NOERROR);
        // Each buffer comes back exactly once, whether finished or reset.
        for (int i = 0; i < 6; ++i) {
            // Take waits for a message, so a buffer that never came back would stop the test here.
            // All twelve are taken before anything is unprepared.
            EXPECT_EQ(inQueue.Take().message, MM_WIM_DATA);
            EXPECT_EQ(outQueue.Take().message, MM_WOM_DONE);
        }
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(waves.WaveInUnprepareHeader(in, &inBuffers.headers[i]), MMSYSERR_NOERROR);
            ASSERT_EQ(waves.WaveOutUnprepareHeader(out, &outBuffers.headers[i]), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(waves.WaveInClose(in), MMSYSERR_NOERROR);
        ASSERT_EQ(waves.WaveOutClose(out), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(LiveWaveHandles(), 0);
    EXPECT_EQ(LivePulseStreams(), streamsBefore);
    // The program's own counts must be right at once, but the server's lists may lag behind a
    // close, so they get up to a second.
    for (int i = 0; i < 50 && test::CountLines("pactl list short source-outputs") != outputsBefore; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(test::CountLines("pactl list short sink-inputs"), inputsBefore);
    EXPECT_EQ(test::CountLines("pactl list short source-outputs"), outputsBefore);
}

// --- endpoints ----------------------------------------------------------------------------

TEST_F(PlatformServerTest, EndpointsListTheSinksAndTheDefaultMovesStreamsAlong)
{
    AudioEndpoints& endpoints = platform->endpoints();
    std::vector<EndpointInfo> list;
    ASSERT_TRUE(endpoints.EnumActivePlayback(&list));
    EXPECT_EQ(int(list.size()), test::CountLines("pactl list short sinks"));
    auto has = [&](const char* id, const char* name) {
        return std::any_of(list.begin(), list.end(), [&](const EndpointInfo& e) { return e.id == id && e.friendlyName == name; });
    };
    EXPECT_TRUE(has(kCardSink, "Built-in Audio Analog Stereo"));
    EXPECT_TRUE(has(kVirtualSink, "Fennick Brellmoor Virtual Audio"));
    for (int role : {0, 1, 2})
        EXPECT_EQ(endpoints.DefaultEndpointId(role), QString(kCardSink)) << role;
    for (int role : {-1, 3})
        EXPECT_EQ(endpoints.DefaultEndpointId(role), std::nullopt) << role;

    // A player on the default device, and our own output pinned to the card.
    test::Player player(test::WriteWav(test::TonePcm(44100 * 8, 44100, 300, 0.2), 44100, "player.wav"), "");
    WaveDevices& waves = platform->waveDevices();
    ThreadMessageQueue queue;
    HWAVE out = nullptr;
    WaveBuffers buffers;
    ASSERT_NO_FATAL_FAILURE(PlayAllBuffersOnTheCard(waves, queue, buffers, &out));
    const std::string playerPid = "application.process.id = \"" + std::to_string(player.pid()) + "\"";
    auto sinkOf = [](const std::string& marker) {
        for (const auto& input : test::SinkInputs())
            if (input.text.find(marker) != std::string::npos)
                return input.sink;
        return -1;
    };
    const int card = test::SinkIndex(kCardSink);
    const int virt = test::SinkIndex(kVirtualSink);
    // PipeWire's session manager places and moves streams from its own loop, which a loaded
    // machine holds back for seconds.
    constexpr int kPlacedWithinMs = 20'000;
    test::WaitUntil([&] { return sinkOf(playerPid) == card; }, kPlacedWithinMs);
    ASSERT_EQ(sinkOf(playerPid), card);
    ASSERT_EQ(sinkOf("tarnwick.pinned"), card);

    EXPECT_FALSE(endpoints.SetDefaultEndpoint("no_such_sink", 0));
    EXPECT_FALSE(endpoints.SetDefaultEndpoint(kVirtualSink, 7));
    EXPECT_EQ(endpoints.DefaultEndpointId(0), QString(kCardSink));

    ASSERT_TRUE(endpoints.SetDefaultEndpoint(kVirtualSink, 1));
    for (int role : {0, 1, 2})
        EXPECT_EQ(endpoints.DefaultEndpointId(role), QString(kVirtualSink));
    test::WaitUntil([&] { return sinkOf(playerPid) == virt; }, kPlacedWithinMs);
    EXPECT_EQ(sinkOf(playerPid), virt) << "the player's stream stayed on the old default";
    EXPECT_EQ(sinkOf("tarnwick.pinned"), card) << "our own output was moved off its device";

    ASSERT_TRUE(endpoints.SetDefaultEndpoint(kCardSink, 0));
    EXPECT_EQ(endpoints.DefaultEndpointId(2), QString(kCardSink));
    test::WaitUntil([&] { return sinkOf(playerPid) == card; }, kPlacedWithinMs);
    EXPECT_EQ(sinkOf(playerPid), card);

    ASSERT_EQ(waves.WaveOutReset(out), MMSYSERR_NOERROR);
    for (WaveHeader& h : buffers.headers)
        ASSERT_EQ(waves.WaveOutUnprepareHeader(out, &h), MMSYSERR_NOERROR);
    EXPECT_EQ(waves.WaveOutClose(out), MMSYSERR_NOERROR);
}

} // namespace
} // namespace tarnwick
