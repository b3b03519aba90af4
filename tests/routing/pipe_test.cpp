#include "fake_audio_endpoints.h"
#include "fake_wave_devices.h"
#include "utf16_bytes.h"
#include "warning_capture.h"

#include "platform/virtual_device_identity.h"
#include "routing/pipe.h"
#include "routing/playback_switch.h"
#include "routing/pass_through.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <future>

namespace tarnwick {
namespace {

using test::FakeAudioEndpoints;
using test::FakeWaveDevices;
using test::WarningCapture;
using test::Utf16Le;
using namespace std::chrono_literals;

// The virtual device's wave names as the wave layer gives them, cut to 31 characters.
const QString kVirtualOut = QString::fromLatin1(kVirtualDeviceDescription).left(kMaxWaveDeviceNameChars);
// The cut comes after the prefix is joined on: "Monitor of " takes 11 of the 31 characters, so at
// most 20 of the description are left to recognise the recording by.
const QString kVirtualMonitor =
    (QStringLiteral("Monitor of ") + QString::fromLatin1(kVirtualDeviceDescription)).left(kMaxWaveDeviceNameChars);

TEST(DeviceChoiceTest, OutputIsTheFirstRealDeviceHoldingThePattern)
{
    // capsFail holds the indexes whose capability query fails. anyRemaining tells the two meanings
    // of index 0 apart: a real device that was chosen, or the fallback when the list is empty or
    // holds skipped devices alone.
    struct Case {
        const char* name;
        std::vector<QString> devices;
        std::set<unsigned> capsFail;
        QString pattern;
        int chosen;
        bool anyRemaining;
    };
    // Skipping comes before matching. In the "fake in any case" row the pattern "Out" is also in
    // "Fake Out" at index 1, yet 2 is chosen. A pattern that matches nothing is no failure:
    // "headphones" differs in case from "Headphones", so the first remaining device, 0, is taken.
    const std::vector<Case> cases = {
        {"empty pattern: first real device",
         {kVirtualOut, "Speakers (Realtek)", "Headphones"}, {}, "", 1, true},
        {"pattern found", {"Speakers (Realtek)", "Headphones (USB Audio)"}, {}, "Headphones (USB", 1, true},
        {"two hold it: the earlier", {"HDMI", "USB Audio Analog", "USB Audio Digital"}, {}, "USB Audio", 1, true},
        {"pattern case matters", {"Speakers (Realtek)", "Headphones"}, {}, "headphones", 0, true},
        {"no match: first remaining", {"VB Virtual Cable", "Speakers", "Headphones"}, {}, "Monitor", 1, true},
        {"Virtual with capital V skipped", {"Virtual Cable Output", "Line Out"}, {}, "", 1, true},
        {"fake in any case skipped", {"FAKE sink", "Fake Out", "Line Out"}, {}, "Out", 2, true},
        {"lower-case fragment not taken for the virtual device", {VirtualDeviceName.toLower() + " speaker", "Line Out"}, {}, "", 0, true},
        {"pattern on a skipped device is not chosen", {kVirtualOut, "Line Out"}, {}, VirtualDeviceName, 1, true},
        {"unreadable device skipped", {"Speakers", "Headphones"}, {0}, "Speakers", 1, true},
        {"none remaining: device 0", {kVirtualOut, "Null Virtual Output"}, {}, "", 0, false},
        {"no devices at all", {}, {}, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWaveDevices devices;
        devices.outNames = c.devices;
        devices.capsFailOut = c.capsFail;
        bool anyRemaining = false;
        EXPECT_EQ(ChooseOutputDevice(devices, c.pattern, &anyRemaining), c.chosen);
        EXPECT_EQ(anyRemaining, c.anyRemaining);
    }
}

TEST(DeviceChoiceTest, TheSavedDevicesWholeNameComesBeforeThePattern)
{
    // Two outputs of one controller share far more than the pattern's 30 characters, and
    // the wave layer's 31-character names of both are the same.
    const QString analog = "Comet_Lake_PCH_cAVS_HD_Audio_Controller_Analog_Stereo";
    // The two names share their first 40 characters, so neither a 30-character pattern nor a
    // 31-character wave name can separate them; the full name has to.
    const QString digital = "Comet_Lake_PCH_cAVS_HD_Audio_Controller_Digital_Stereo";
    struct Case {
        const char* name;
        std::vector<QString> fullNames;
        QString savedName;
        int chosen;
    };
    // The "BT" row shows why the exact name must come first: its pattern is "B", which is already
    // found in "Built-in Audio Analog Stereo" at index 0, while the exact comparison gives 1. When
    // the saved device is gone, the pattern "USB Audio Analog Stere" still finds the same card
    // under its new name with "(2)" at the end.
    const std::vector<Case> cases = {
        {"shared 30-character beginning: the exact one, listed second", {digital, analog}, analog, 1},
        {"shared beginning, saved one listed first", {analog, digital}, analog, 0},
        {"short name found inside an earlier card's name", {"Built-in Audio Analog Stereo", "BT"}, "BT", 1},
        {"exact match on a skipped device is not taken", {kVirtualOut, "Line Out"}, kVirtualOut, 1},
        {"saved device gone: the pattern rule", {"HDMI", "USB Audio Analog Stereo (2)"}, "USB Audio Analog Stereo", 1},
        {"saved device gone, no pattern match: first remaining", {"HDMI", "Line Out"}, "Headphones", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWaveDevices devices;
        devices.outFullNames = c.fullNames;
        for (const QString& full : c.fullNames)
            devices.outNames.push_back(full.left(kMaxWaveDeviceNameChars));
        // The pattern as ReadOutputPattern makes it: the last character dropped, at most 30.
        const QString pattern = c.savedName.left(std::min<qsizetype>(c.savedName.size() - 1, 30));
        // The third argument may be null when the caller does not need to know whether a real
        // device remained. The saved name goes in whole beside the shortened pattern, since the
        // exact match cannot be made from the pattern.
        EXPECT_EQ(ChooseOutputDevice(devices, pattern, nullptr, c.savedName), c.chosen);
    }
}

TEST(DeviceChoiceTest, InputIsTheVirtualDevicesNonMidiRecording)
{
    struct Case {
        const char* name;
        std::vector<QString> devices;
        std::set<unsigned> capsFail;
        int chosen;
    };
    // The two comparisons treat case differently: the device's fragment must match exactly, while
    // "midi" is rejected in any case and even inside a word such as "amidine". With no match the
    // result is -1; unlike the output's choice, there is no fallback to another device, which
    // would record the wrong sound.
    const std::vector<Case> cases = {
        {"monitor found", {"Monitor of Built-in Audio Analo", kVirtualMonitor}, {}, 1},
        {"MIDI in any case passed over", {VirtualDeviceName + " MiDi In", kVirtualMonitor}, {}, 1},
        {"letters midi inside a word", {VirtualDeviceName + " amidine", VirtualDeviceName + " capture"}, {}, 1},
        {"case of the fragment matters", {VirtualDeviceName.toLower() + " capture", VirtualDeviceName.toUpper() + " capture"}, {}, -1},
        {"unreadable device skipped", {VirtualDeviceName + " capture", VirtualDeviceName + " capture 2"}, {0}, 1},
        {"none", {"Monitor of Built-in Audio Analo", "Microphone"}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWaveDevices devices;
        devices.inNames = c.devices;
        devices.capsFailIn = c.capsFail;
        EXPECT_EQ(ChooseInputDevice(devices), c.chosen);
    }
}

// A pipe whose ring is ready and running, fed and drained directly by the test; the
// devices are fakes that deliver nothing by themselves.
class RingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sizes must be set before PrepareRing, which makes its slots as large as the output's
        // blocks: 2048 bytes, or 512 frames of 4 bytes. Setting running last stands in for a start
        // without workers; with it at 0 the callbacks leave the ring alone.
        pipe.out.SetBufferSamples(kPipeBufferFrames);
        pipe.in.SetBufferSamples(kPipeBufferFrames);
        pipe.inDevice = 0;
        pipe.PrepareRing();
        pipe.running = 1;
    }

    // A captured block whose bytes all hold `value`.
    int Capture(uint8_t value, int32_t size = 2048)
    {
        // The result is 1 when the block was taken and 0 when a full ring dropped it; a pipe that
        // is not running also answers 1. The bytes end with this call, so what a later Play
        // returns must come from the ring's own slot.
        std::vector<uint8_t> bytes(static_cast<size_t>(size), value);
        CBuffer block(bytes.data(), size);
        return CPipe::OnCaptured(block, &pipe);
    }
    // Fills an output buffer that held `previous`; returns the callback's result and the
    // first byte the buffer then holds.
    std::pair<int, int> Play(uint8_t previous = 0xEE)
    {
        // The buffer is filled beforehand so that an untouched one can be told from one that was
        // written. The first call on a running pipe blocks until the pre-roll is in the ring, so a
        // test either captures six blocks before it or calls it on another thread.
        std::vector<uint8_t> bytes(2048, previous);
        CBuffer buffer(bytes.data(), 2048);
        const int result = CPipe::OnPlayNeeded(buffer, &pipe);
        return {result, bytes[0]};
    }

    FakeWaveDevices devices;
    CPipe pipe{devices};
};

TEST_F(RingTest, SlotsAreBlocksOfTheOutputsSize)
{
    for (int i = 0; i < kRingSize; ++i) {
        ASSERT_NE(pipe.ring[i], nullptr);
        EXPECT_EQ(pipe.ring[i]->size, 2048);
        EXPECT_EQ(pipe.ring[i]->filled, 0);
    }
    // The array has one entry more than there are slots, and that entry stays null.
    EXPECT_EQ(pipe.ring[kRingSize], nullptr);
}

// Dropping the newest block keeps what is already queued in order. After 100 and 101 are refused,
// one play takes block 0 and 102 goes into the freed slot 0, yet it is heard after blocks 1 and
// up, because reading continues from slot 1.
TEST_F(RingTest, AFullRingDropsTheNewestBlocksUntilTheOutputTakesOne)
{
    for (int i = 0; i < kRingSize; ++i)
        ASSERT_EQ(Capture(static_cast<uint8_t>(i)), 1);
    EXPECT_EQ(Capture(100), 0);
    EXPECT_EQ(Capture(101), 0);
    EXPECT_EQ(pipe.droppedBlocks.load(), 2u);
    EXPECT_EQ(pipe.storedCount.load(), kRingSize);

    EXPECT_EQ(Play(), std::make_pair(1, 0)); // the oldest block, not lost
    EXPECT_EQ(Capture(102), 1);              // one slot free again: slot 0
    for (int i = 1; i < kRingSize; ++i)
        EXPECT_EQ(Play(), std::make_pair(1, i));
    EXPECT_EQ(Play(), std::make_pair(1, 102));
}

TEST_F(RingTest, TheFirstRefillWaitsForThePreRollThenPlaysFromSlotZero)
{
    auto firstRefill = std::async(std::launch::async, [this] { return Play(); });
    for (int i = 0; i < kPreRollBlocks - 1; ++i) {
        Capture(static_cast<uint8_t>(10 + i));
        EXPECT_EQ(firstRefill.wait_for(20ms), std::future_status::timeout) << "after block " << i + 1;
    }
    Capture(static_cast<uint8_t>(10 + kPreRollBlocks - 1));
    ASSERT_EQ(firstRefill.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(firstRefill.get(), std::make_pair(1, 10));
    for (int i = 1; i < kPreRollBlocks; ++i)
        EXPECT_EQ(Play(), std::make_pair(1, 10 + i));
}

// Dry at the start (the machine was busy): the block is played again, then silence while
// the ring fills up to a level one step above the pre-roll's, so that it does not run dry
// again at the next request.
// The output runs at realtime priority, where a thread that never sleeps is killed by its
// time limit: waiting for the pre-roll while some of it is stored must sleep, not spin.
TEST_F(RingTest, ThePreRollWaitSleepsWhileTheInputIsLate)
{
    auto firstRefill = std::async(std::launch::async, [this] {
        timespec before{}, after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        const auto played = Play();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        return std::make_pair(played, (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6);
    });
    Capture(10);
    std::this_thread::sleep_for(300ms); // the input stalls with the pre-roll begun
    for (int i = 1; i < kPreRollBlocks; ++i)
        Capture(static_cast<uint8_t>(10 + i));
    ASSERT_EQ(firstRefill.wait_for(2s), std::future_status::ready);
    const auto [played, cpuMs] = firstRefill.get();
    EXPECT_EQ(played, std::make_pair(1, 10));
    EXPECT_LT(cpuMs, 30.0) << "the waiting output kept the processor";
}

// Dry at the start (the machine was busy): the block is played again, then silence while
// the ring fills up to a level one step above the pre-roll's, so that it does not run dry
// again at the next request.
TEST_F(RingTest, AnEmptyRingLeavesTheBufferToBePlayedAgainThenRefillsAStepHigher)
{
    for (int i = 0; i < kPreRollBlocks; ++i)
        Capture(static_cast<uint8_t>(i));
    for (int i = 0; i < kPreRollBlocks; ++i)
        Play();
    EXPECT_EQ(Play(0x42), std::make_pair(0, 0x42));
    EXPECT_EQ(pipe.repeatedBlocks.load(), 1u);
    Capture(7);
    // Counts the silent blocks put ahead of the captured 7; 7 is not zero, so it cannot be
    // mistaken for silence. The bound on the count ends the loop if the ring gives nothing but
    // silence.
    int silent = 0;
    std::pair<int, int> played;
    while ((played = Play(0x42)) == std::make_pair(1, 0) && silent < kRingSize)
        ++silent;
    EXPECT_EQ(played, std::make_pair(1, 7));
    // Whole microseconds: 512 * 1,000,000 / 44,100 gives 11,609. The repeated block counts as one
    // block of the refill, hence the 1 added to the silent ones.
    const int blockUs = kPipeBufferFrames * 1'000'000 / kPipeSampleRate;
    EXPECT_EQ(silent + 1, int(LatencyKeeper::kStartRingUs + LatencyKeeper::kUnderrunStepUs) / blockUs)
        << "with the block played again";
}

// Where the card's buffers are handed on by the thread that delivers the sound, that
// thread must never block: a buffer with no block for it waits, and takes the block the
// input stores next, however late. Only when the card comes back for more and nothing came
// in the time it had has it run dry: silence up to the level held comes first, then the
// late sound whole; the buffer's old bytes never play again.
TEST_F(RingTest, ABufferWithNoBlockWaitsWithoutBlockingAndAfterTheCardRanDrySilenceComesFirst)
{
    devices.outputWherePosted = true;
    ASSERT_TRUE(pipe.out.HandOnWhereDelivered());
    int64_t now = 1'000'000;
    static int64_t* clock = nullptr;
    clock = &now;
    pipe.nowUs = [] { return *clock; };
    const auto waits = std::make_pair(int(CSoundThread::kBufferWaits), 0xEE);

    EXPECT_EQ(Play(), waits) << "before the pre-roll";
    for (int i = 1; i <= kPreRollBlocks; ++i)
        Capture(static_cast<uint8_t>(i));
    for (int i = 1; i <= kPreRollBlocks; ++i)
        EXPECT_EQ(Play(), std::make_pair(1, i));

    EXPECT_EQ(Play(), waits);
    now += 5'000;
    EXPECT_EQ(Play(), waits) << "offered again within the card's time";
    now += 12'000 * 4; // late, but the block is there when the buffer is offered
    Capture(20);
    EXPECT_EQ(Play(), std::make_pair(1, 20));
    EXPECT_EQ(pipe.repeatedBlocks.load(), 0u);

    EXPECT_EQ(Play(), waits);
    now += 12'000 * 4;
    EXPECT_EQ(Play(), std::make_pair(1, 0)) << "the card came back with nothing there";
    EXPECT_EQ(pipe.repeatedBlocks.load(), 1u);
    Capture(21);
    Capture(22);
    int silent = 1;
    std::pair<int, int> played;
    while ((played = Play()) == std::make_pair(1, 0) && silent < kRingSize)
        ++silent;
    EXPECT_EQ(played, std::make_pair(1, 21));
    EXPECT_EQ(Play(), std::make_pair(1, 22));
    const int blockUs = kPipeBufferFrames * 1'000'000 / kPipeSampleRate;
    EXPECT_EQ(silent, int(LatencyKeeper::kStartRingUs + LatencyKeeper::kUnderrunStepUs) / blockUs);
}

TEST_F(RingTest, IndexesWrapFromTheLastSlotToTheFirst)
{
    for (int round = 0; round < 3; ++round) {
        // Filling and draining the ring completely brings both indexes back to 0 in each round.
        // Values go up by 20 per round, so a slot that still held the previous round's bytes would
        // be noticed.
        for (int i = 0; i < kRingSize; ++i)
            ASSERT_EQ(Capture(static_cast<uint8_t>(round * 20 + i)), 1);
        EXPECT_EQ(pipe.writeIndex, 0);
        for (int i = 0; i < kRingSize; ++i)
            ASSERT_EQ(Play(), std::make_pair(1, round * 20 + i));
        EXPECT_EQ(pipe.readIndex, 0);
    }
    EXPECT_EQ(pipe.droppedBlocks.load(), 0u);
    EXPECT_EQ(pipe.repeatedBlocks.load(), 0u);
}

TEST_F(RingTest, ShortAndOversizedBlocksKeepTheirBoundsAcrossTheRing)
{
    // These two blocks and the four after them make up the pre-roll of six, so the plays below do
    // not wait. The slot remembers how much it holds: the output buffer's size shrinks to 1000 and
    // its bytes from index 1000 on stay as they were.
    Capture(1, 1000);
    Capture(2, 4096); // larger than a slot: only a slot's worth goes in
    for (int i = 0; i < 4; ++i)
        Capture(3);
    std::vector<uint8_t> bytes(2048, 0xEE);
    CBuffer buffer(bytes.data(), 2048);
    ASSERT_EQ(CPipe::OnPlayNeeded(buffer, &pipe), 1);
    EXPECT_EQ(buffer.size, 1000);
    EXPECT_EQ(bytes[999], 1);
    EXPECT_EQ(bytes[1000], 0xEE);
    CBuffer second(bytes.data(), 2048);
    ASSERT_EQ(CPipe::OnPlayNeeded(second, &pipe), 1);
    EXPECT_EQ(second.size, 2048);
}

// A stopped pipe answers 1 to both callbacks without touching ring or buffer, and the play request
// does not wait for a pre-roll. This differs from a dry ring, where the answer is 0 and the block
// is counted as repeated.
TEST_F(RingTest, NothingMovesWhileThePipeIsNotRunning)
{
    pipe.running = 0;
    EXPECT_EQ(Capture(9), 1);
    EXPECT_EQ(Play(0x42), std::make_pair(1, 0x42));
    EXPECT_EQ(pipe.storedCount.load(), 0);
    EXPECT_EQ(pipe.ring[0]->filled, 0);
}

TEST_F(RingTest, APreRollWaitEndsWhenThePipeStops)
{
    auto refill = std::async(std::launch::async, [this] { return Play(0x42); });
    EXPECT_EQ(refill.wait_for(30ms), std::future_status::timeout);
    // The ring is still empty here, so the stop itself has to wake the waiting refill. It answers
    // 0 and leaves the buffer alone, as a dry ring does.
    pipe.BeginStop();
    ASSERT_EQ(refill.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(refill.get(), std::make_pair(0, 0x42));
}

// A running pipe whose card's playback two seconds of digital silence have paused; the
// deliveries' times are set by the test.
class PausedPipe {
public:
    PausedPipe()
    {
        now = 1'000'000;
        devices.pausable = true;
        pipe.nowUs = [] { return now.load(); };
        pipe.out.SetBufferSamples(kPipeBufferFrames);
        pipe.in.SetBufferSamples(kPipeBufferFrames);
        pipe.inDevice = 0;
        pipe.PrepareRing();
        pipe.out.deviceIndex = 0;
        pipe.out.Start();
        pipe.running = 1;
        for (int i = 0; i < kPreRollBlocks; ++i)
            Capture(1);
        for (int i = 0; i < kPreRollBlocks; ++i)
            Play();
        for (int i = 0; i < kIdleBlocks; ++i) {
            Capture(0);
            if (!pipe.paused)
                Play();
            now += 11'600;
        }
    }

    // One delivery, 40 ms after the last: `blocks` blocks of sound at once, numbered from `first`.
    void Deliver(int blocks, uint8_t first)
    {
        now += 40'000;
        for (int i = 0; i < blocks; ++i)
            Capture(uint8_t(first + i));
    }
    void Capture(uint8_t value)
    {
        std::vector<uint8_t> bytes(2048, value);
        CBuffer block(bytes.data(), 2048);
        CPipe::OnCaptured(block, &pipe);
    }
    std::pair<int, int> Play()
    {
        std::vector<uint8_t> bytes(2048, 0xEE);
        CBuffer buffer(bytes.data(), 2048);
        const int result = CPipe::OnPlayNeeded(buffer, &pipe);
        return {result, bytes[0]};
    }

    static inline std::atomic<int64_t> now{0};
    FakeWaveDevices devices;
    CPipe pipe{devices};
};

// A resting recording delivers a quarter of a second at once, ahead of its time: a card
// woken on that alone plays it out before the next delivery comes and breaks the sound.
TEST(PipeWakeTest, TheCardResumesOnlyOnceTheSoundKeepsComingInTime)
{
    struct Case {
        const char* label;
        std::vector<int> deliveries;
        size_t resumesAfter; // deliveries
    };
    const Case cases[] = {
        {"a resting delivery, then the usual ones", {10, 3}, 2},
        {"two resting deliveries", {21, 21}, 2},
        {"three blocks at a time", {3, 3, 3, 3}, size_t(std::max(2, (kResumeBlocks + 2) / 3))},
        {"a block at a time", std::vector<int>(kResumeBlocks + 2, 1), size_t(kResumeBlocks)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PausedPipe paused;
        ASSERT_EQ(paused.devices.pauses.load(), 1);
        ASSERT_TRUE(paused.pipe.paused.load());
        uint8_t value = 10;
        for (size_t d = 0; d < c.deliveries.size(); ++d) {
            paused.Deliver(c.deliveries[d], value);
            value = uint8_t(value + c.deliveries[d]);
            EXPECT_EQ(paused.devices.restarts.load(), d + 1 >= c.resumesAfter ? 1 : 0) << "after delivery " << d + 1;
        }
        // The card plays the woken sound from its first block, none of the silence before.
        EXPECT_EQ(paused.Play(), std::make_pair(1, 10));
        EXPECT_EQ(paused.Play(), std::make_pair(1, 11));
    }
}

// The whole pass-through over the fake wave layer, with PlayDev.ini in a throwaway folder.
class PassThroughTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        // A null result means the variable was not set, which is not the same as set to nothing;
        // TearDown needs the difference to put the environment back exactly.
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home_.path().toLocal8Bit());
        devices.inNames = {"Monitor of Built-in Audio Analo", kVirtualMonitor};
        devices.outNames = {kVirtualOut, "HDMI Output", "Built-in Audio Analog Stereo"};
        SaveName("Built-in Audio Analog Stereo");
    }
    void TearDown() override
    {
        // Comes first so that the workers are finished before the environment changes and the
        // fakes are destroyed. Stopping a second time, or after a failed start, does nothing.
        passThrough.StopPassThrough();
        if (savedDataHome_.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome_);
    }
    void SaveName(const QString& name)
    {
        QDir().mkpath(home_.filePath("Temp"));
        QFile file(home_.filePath("Temp/PlayDev.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(Utf16Le(name));
    }

    QTemporaryDir home_;
    QByteArray savedDataHome_;
    FakeWaveDevices devices;
    FakeAudioEndpoints endpoints;
    WarningCapture warnings;
    // Declared last and so destroyed first, while the fake devices and the warning handler it was
    // given still exist.
    PassThrough passThrough{devices, warnings.Handler()};
};

TEST_F(PassThroughTest, StartsOnTheSavedCardAndTheVirtualRecordingWithTheFixedFormat)
{
    ASSERT_TRUE(passThrough.StartPassThrough());
    const PassThroughStats stats = passThrough.GetPassThroughStats();
    EXPECT_EQ(stats.inDevice, 1);
    EXPECT_EQ(stats.outDevice, 2);

    HWAVE in = devices.LastOpened(true);
    HWAVE out = devices.LastOpened(false);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    for (HWAVE handle : {in, out}) {
        // The last two values follow from the others: 2 channels of 16 bits make 4 bytes a frame,
        // and 44,100 frames of 4 bytes make 176,400 bytes a second.
        const WaveFormat& format = devices.Get(handle)->format;
        EXPECT_EQ(format.samplesPerSec, 44100u);
        EXPECT_EQ(format.bitsPerSample, 16);
        EXPECT_EQ(format.channels, 2);
        EXPECT_EQ(format.blockAlign, 4);
        EXPECT_EQ(format.avgBytesPerSec, 176400u);
    }
    EXPECT_EQ(devices.Get(in)->index, 1);
    EXPECT_EQ(devices.Get(out)->index, 2);
    // The input is started before the output is opened.
    const auto calls = devices.Calls();
    const auto inStart = std::find(calls.begin(), calls.end(), "WaveInStart");
    const auto outOpen = std::find(calls.begin(), calls.end(), "WaveOutOpen");
    // If the input had never been started, its search would stop at the end of the list and the
    // comparison would fail.
    EXPECT_LT(inStart, outOpen);
}

TEST_F(PassThroughTest, CapturedBlocksArePlayedInOrderAfterThePreRoll)
{
    ASSERT_TRUE(passThrough.StartPassThrough());
    HWAVE in = devices.LastOpened(true);
    HWAVE out = devices.LastOpened(false);
    // The six output buffers queued at start are silence.
    devices.Complete(out, 1);
    // Blocks 0..5 are recorded; the output worker's first refill has been waiting for the
    // pre-roll among them.
    static_assert(kPreRollBlocks <= 6);
    for (int i = 0; i < 6; ++i) {
        devices.Complete(in, 1);
        ASSERT_TRUE(devices.WaitForPending(in, 6));
    }
    ASSERT_TRUE(devices.WaitForPending(out, 6));
    devices.Complete(out, 5); // the rest of the silence
    ASSERT_TRUE(devices.WaitForPending(out, 6));
    devices.Complete(out, 6); // blocks 0..5
    const auto played = devices.Played();
    ASSERT_EQ(played.size(), 12u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(played[i], std::string(2048, '\0'));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(played[6 + i], std::string(2048, static_cast<char>(i))) << "block " << i;
    EXPECT_EQ(passThrough.GetPassThroughStats().storedBlocks, 6u);
}

TEST_F(PassThroughTest, WithoutTheVirtualRecordingStartFailsAndLeavesNothingRunning)
{
    devices.inNames = {"Monitor of Built-in Audio Analo", VirtualDeviceName + " MIDI"};
    EXPECT_FALSE(passThrough.StartPassThrough());
    EXPECT_EQ(passThrough.GetPassThroughStats().inDevice, -1);
    EXPECT_TRUE(devices.Opened().empty());
    passThrough.StopPassThrough(); // nothing to stop
}

TEST_F(PassThroughTest, StopReturnsWhenTheInputNeverDeliveredAnything)
{
    ASSERT_TRUE(passThrough.StartPassThrough());
    HWAVE out = devices.LastOpened(false);
    // One completed buffer is enough to send the worker into the pre-roll wait, and the short
    // sleep gives it time to get there. The stop then runs on its own thread, with a deadline for
    // its return.
    devices.Complete(out, 1); // the output worker now waits for the pre-roll
    std::this_thread::sleep_for(20ms);
    auto stop = std::async(std::launch::async, [this] { passThrough.StopPassThrough(); });
    ASSERT_EQ(stop.wait_for(5s), std::future_status::ready);
    for (auto* device : devices.Opened())
        EXPECT_TRUE(device->closed);
}

TEST_F(PassThroughTest, StopAfterAFailedInputStartStillEnds)
{
    devices.Fail("WaveInOpen", MMSYSERR_ALLOCATED);
    ASSERT_TRUE(passThrough.StartPassThrough()); // the failure is shown; the output still runs
    // The input's failure goes to the handler and does not make the start fail; the 4 in the text
    // is the value of MMSYSERR_ALLOCATED. No block can arrive after this, so the output's refills
    // wait for a pre-roll that never comes until the stop ends them.
    EXPECT_EQ(warnings.Texts(), QStringList{"WAVEIN:4:in error 4 in Start()"});
    HWAVE out = devices.LastOpened(false);
    devices.Complete(out, 6);
    auto stop = std::async(std::launch::async, [this] { passThrough.StopPassThrough(); });
    ASSERT_EQ(stop.wait_for(5s), std::future_status::ready);
}

TEST_F(PassThroughTest, OnlyTheVirtualDeviceToPlayToMeansNothingIsPlayed)
{
    devices.outNames = {kVirtualOut};
    ASSERT_TRUE(passThrough.StartPassThrough());
    // The choosing function answers 0 here too, and device 0 is the virtual one: opening it would
    // feed the sound back into its own source. That no real device remains must therefore be
    // checked before the index is used.
    EXPECT_EQ(devices.LastOpened(false), nullptr);
    EXPECT_EQ(passThrough.GetPassThroughStats().outDevice, -1);
    EXPECT_NE(devices.LastOpened(true), nullptr);
}

TEST_F(PassThroughTest, ASecondStartChoosesAgainFromScratch)
{
    SaveName("Nothing like it");
    ASSERT_TRUE(passThrough.StartPassThrough());
    // An index holds for one start: 1 is the HDMI output here, the first real device because the
    // saved name matches nothing, and the built-in card after the list changes below.
    EXPECT_EQ(passThrough.GetPassThroughStats().outDevice, 1);
    passThrough.StopPassThrough();
    devices.outNames = {kVirtualOut, "Built-in Audio Analog Stereo"};
    ASSERT_TRUE(passThrough.StartPassThrough());
    EXPECT_EQ(passThrough.GetPassThroughStats().outDevice, 1);
}

} // namespace
} // namespace tarnwick
