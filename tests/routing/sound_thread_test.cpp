#include "fake_wave_devices.h"
#include "warning_capture.h"

#include "routing/sound_in.h"
#include "routing/sound_out.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace tarnwick {
namespace {

using test::FakeWaveDevices;
using test::WarningCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the owner's callback saw, shared with the worker thread.
struct Owner {
    // Guards the vectors and the two write settings, which the test and the worker both use. calls
    // is atomic so that a test can read it without the lock.
    std::mutex mutex;
    std::vector<int32_t> sizes;
    std::vector<uint8_t> firstBytes;
    bool writeOutput = false;
    uint8_t writeValue = 0;
    std::atomic<int> calls{0};

    // Static so that it fits a plain function pointer; the Owner comes back through the user
    // pointer that Attach stored.
    static int32_t Callback(CBuffer& buffer, void* user)
    {
        auto* owner = static_cast<Owner*>(user);
        std::lock_guard lock(owner->mutex);
        owner->sizes.push_back(buffer.size);
        // An empty buffer is recorded as 0, since it has no first byte to read.
        owner->firstBytes.push_back(buffer.size > 0 ? buffer.data[0] : 0);
        // When writeOutput is off the buffer keeps the bytes it arrived with, which the replay
        // test relies on.
        if (owner->writeOutput)
            std::fill(buffer.data, buffer.data + buffer.size, owner->writeValue);
        ++owner->calls;
        return 1;
    }
};

// Must run before Start, which refuses to work without both callback and user. The sound keeps a
// bare pointer to the owner, so tests declare the Owner first and it is destroyed last.
template <typename Sound>
void Attach(Sound& sound, Owner& owner)
{
    sound.callback = &Owner::Callback;
    sound.user = &owner;
    sound.deviceIndex = 0;
}

TEST(SoundBaseTest, FormatFieldsAreDerivedAfterEveryChange)
{
    struct Case {
        uint32_t rate;
        uint16_t bits;
        uint16_t channels;
        uint16_t blockAlign;
        uint32_t avgBytes;
    };
    // Block align is whole bytes per sample times channels, and the byte rate is that times the
    // sample rate: 24 bits give 3 × 2 = 6, and 6 × 96000 = 576000. The 12-bit row fixes the order
    // of the division: 12 ÷ 8 = 1, times 2 channels is 2, whereas 12 × 2 ÷ 8 would give 3.
    const Case cases[] = {
        {44100, 16, 2, 4, 176400},
        {48000, 16, 1, 2, 96000},
        {22050, 8, 1, 1, 22050},
        {96000, 24, 2, 6, 576000},
        {44100, 12, 2, 2, 88200}, // bits ÷ 8 truncates
    };
    CSoundBase base;
    // The state before any setter runs: 176400 ÷ 4 means 44100 frames a second by default.
    EXPECT_EQ(base.format.formatTag, 1);
    EXPECT_EQ(base.format.blockAlign, 4);
    EXPECT_EQ(base.format.avgBytesPerSec, 176400u);
    EXPECT_EQ(base.bufferSamples, 1024);
    // One object goes through all the rows, so a derived field that a setter failed to refresh
    // would still hold the previous row's value.
    for (const Case& c : cases) {
        base.SetSampleRate(c.rate);
        base.SetBitsPerSample(c.bits);
        base.SetChannels(c.channels);
        EXPECT_EQ(base.format.blockAlign, c.blockAlign) << c.rate << "/" << c.bits << "/" << c.channels;
        EXPECT_EQ(base.format.avgBytesPerSec, c.avgBytes) << c.rate << "/" << c.bits << "/" << c.channels;
    }
}

TEST(SoundThreadTest, StartRefusesWithoutOwnerOrWhenActiveAndTouchesNothing)
{
    FakeWaveDevices devices;
    Owner owner;
    {
        CSoundIn in(devices);
        EXPECT_FALSE(in.Start()); // no callback, no user
        in.callback = &Owner::Callback;
        EXPECT_FALSE(in.Start()); // no user
        in.callback = nullptr;
        in.user = &owner;
        EXPECT_FALSE(in.Start()); // no callback
    }
    // Checked after the inner scope ends, so it covers the destructor of a sound that never
    // started as well as the three refused starts.
    EXPECT_THAT(devices.Calls(), IsEmpty());

    CSoundOut out(devices);
    Attach(out, owner);
    ASSERT_TRUE(out.Start());
    // No buffer is completed in between, so the log can grow only if the refused second Start
    // reaches the device.
    const size_t callsAfterStart = devices.Calls().size();
    EXPECT_FALSE(out.Start());
    EXPECT_EQ(devices.Calls().size(), callsAfterStart);
    out.Stop();
}

TEST(SoundThreadTest, StartOpensTheOwnersDeviceWithSixBuffersOfTheFormat)
{
    FakeWaveDevices devices;
    Owner owner;
    CSoundIn in(devices);
    Attach(in, owner);
    // Replaces the 0 that Attach set, so that the index check below cannot pass on a default.
    in.deviceIndex = 3;
    in.SetBufferSamples(512);
    ASSERT_TRUE(in.Start());
    EXPECT_TRUE(in.IsActive());

    HWAVE handle = devices.LastOpened(true);
    ASSERT_NE(handle, nullptr);
    auto* device = devices.Get(handle);
    EXPECT_EQ(device->index, 3);
    // The device must report to the worker's own thread id, because that thread handles the
    // returned buffers.
    EXPECT_EQ(device->receiver, in.threadId.load());
    EXPECT_TRUE(device->started);
    EXPECT_EQ(devices.Pending(handle), 6u);
    for (int i = 0; i < kWaveBufferCount; ++i) {
        ASSERT_NE(in.headers[i], nullptr);
        // 512 frames × 4 bytes of the default 16-bit stereo format.
        EXPECT_EQ(in.headers[i]->bufferLength, 2048u);
        // The header only points at the memory; data[i] owns it, so the two must be released
        // together.
        EXPECT_EQ(in.headers[i]->data, in.data[i].get());
    }
    const auto calls = devices.Calls();
    EXPECT_EQ(calls.front(), "WaveInOpen");
    EXPECT_EQ(calls.back(), "WaveInStart"); // recording begins after the buffers are queued
    in.Stop();
}

TEST(SoundThreadTest, AFormatRecordIsTakenAsGivenAndNoneKeepsTheCurrentFormat)
{
    FakeWaveDevices devices;
    Owner owner;
    CSoundOut out(devices);
    Attach(out, owner);

    // One channel of 16 bits at 8000 would derive a block align of 2 and a byte rate of 16000. The
    // record says 8 and 12345, so any recalculation inside Start would be noticed.
    WaveFormat odd;
    odd.channels = 1;
    odd.samplesPerSec = 8000;
    odd.bitsPerSample = 16;
    odd.blockAlign = 8;         // not what the other fields give
    odd.avgBytesPerSec = 12345; // nor this
    out.SetBufferSamples(10);
    ASSERT_TRUE(out.Start(&odd));
    auto* device = devices.Get(devices.LastOpened(false));
    EXPECT_EQ(device->format.blockAlign, 8);
    EXPECT_EQ(device->format.avgBytesPerSec, 12345u);
    EXPECT_EQ(out.headers[0]->bufferLength, 80u); // block align as given × 10 frames
    out.Stop();

    // Starting again without a record must keep the odd values from the first start, not derive
    // them afresh. It also shows that a stopped object can be started again.
    ASSERT_TRUE(out.Start());
    EXPECT_EQ(devices.Get(devices.LastOpened(false))->format.avgBytesPerSec, 12345u);
    out.Stop();
}

TEST(SoundThreadTest, InputBuffersGoToTheOwnerAtFullLengthAndBackToTheDevice)
{
    FakeWaveDevices devices;
    Owner owner;
    CSoundIn in(devices);
    Attach(in, owner);
    in.SetBufferSamples(512);
    ASSERT_TRUE(in.Start());
    HWAVE handle = devices.LastOpened(true);

    // Only 100 bytes are reported as recorded, yet the owner is expected to get the full 512 × 4 =
    // 2048 bytes each time.
    ASSERT_EQ(devices.Complete(handle, 3, /*bytesRecorded=*/100), 3);
    // Three buffers never left the queue, so six pending means that the worker has finished with
    // the other three and their callbacks have run.
    ASSERT_TRUE(devices.WaitForPending(handle, 6));
    // Declared after the sound and therefore released before it is destroyed, so the worker is not
    // blocked on this mutex while the destructor shuts it down.
    std::lock_guard lock(owner.mutex);
    EXPECT_THAT(owner.sizes, ElementsAre(2048, 2048, 2048));
    // The differing first bytes show that the buffers reach the owner in the order in which the
    // device completed them.
    EXPECT_THAT(owner.firstBytes, ElementsAre(0, 1, 2));
}

TEST(SoundThreadTest, OutputBuffersTheOwnerLeavesAlonePlayTheirBytesAgain)
{
    FakeWaveDevices devices;
    Owner owner;
    owner.writeOutput = true;
    owner.writeValue = 7;
    CSoundOut out(devices);
    Attach(out, owner);
    out.SetBufferSamples(4);
    ASSERT_TRUE(out.Start()); // the owner fills all six before they are first played
    // Checked with no wait: the six filling calls must be over by the time Start returns.
    EXPECT_EQ(owner.calls.load(), 6);
    HWAVE handle = devices.LastOpened(false);

    {
        // The worker's callback reads this flag, so it is changed under the same mutex.
        std::lock_guard lock(owner.mutex);
        owner.writeOutput = false;
    }
    devices.Complete(handle, 6); // played once: the worker gives them back untouched
    // All six must be queued again before the next Complete, or it could find fewer than six to
    // play.
    ASSERT_TRUE(devices.WaitForPending(handle, 6));
    devices.Complete(handle, 6); // played again
    ASSERT_TRUE(devices.WaitForPending(handle, 6));
    const auto played = devices.Played();
    // Two rounds of six. The second six are the point of the test, as the owner wrote nothing into
    // them.
    ASSERT_EQ(played.size(), 12u);
    for (const std::string& block : played)
        EXPECT_EQ(block, std::string(16, '\x07'));
    out.Stop();
}

// An output handed on where the device posts never blocks that thread: a buffer with no
// sound for it yet waits out of the device, and the ones filled later play in the order
// they were played out, none lost, none twice. A stop lets go of those still waiting.
TEST(SoundThreadTest, OutputBuffersLeftWaitingPlayInOrderOnceServedAndAStopLetsThemGo)
{
    struct Source {
        bool soundThere = true; // the test's thread alone runs the callback here
        uint8_t next = 1;
        int calls = 0;
        static int32_t Callback(CBuffer& buffer, void* user)
        {
            auto* source = static_cast<Source*>(user);
            ++source->calls;
            if (!source->soundThere)
                return CSoundThread::kBufferWaits;
            std::fill(buffer.data, buffer.data + buffer.size, source->next++);
            return 1;
        }
    };
    FakeWaveDevices devices;
    devices.outputWherePosted = true;
    WarningCapture warnings;
    Source source;
    CSoundOut out(devices, warnings.Handler());
    out.callback = &Source::Callback;
    out.user = &source;
    out.deviceIndex = 0;
    out.SetBufferSamples(4);
    ASSERT_TRUE(out.HandOnWhereDelivered());
    EXPECT_TRUE(out.MayLeaveWaiting());
    ASSERT_TRUE(out.Start()); // blocks 1..6
    HWAVE handle = devices.LastOpened(false);

    source.soundThere = false;
    devices.Complete(handle, 4); // handed on here, at once: all four wait
    EXPECT_EQ(devices.Pending(handle), 2u);
    EXPECT_TRUE(out.HasWaiting());
    out.ServeWaiting(); // still no sound: they stay, the first offered once more
    EXPECT_EQ(devices.Pending(handle), 2u);

    source.soundThere = true;
    out.ServeWaiting(); // blocks 7..10, in the order played out
    EXPECT_FALSE(out.HasWaiting());
    EXPECT_EQ(devices.Pending(handle), 6u);
    devices.Complete(handle, 6);
    EXPECT_EQ(devices.Pending(handle), 6u); // blocks 11..16
    std::string order;
    for (const std::string& block : devices.Played())
        order += char('0' + block.front());
    EXPECT_EQ(order, "123456789:");

    source.soundThere = false;
    devices.Complete(handle, 3);
    ASSERT_TRUE(out.HasWaiting());
    out.Stop();
    EXPECT_THAT(warnings.Texts(), IsEmpty());
    EXPECT_FALSE(out.HasWaiting());
    EXPECT_EQ(out.headers[0], nullptr);
    const int callsAtStop = source.calls;
    out.ServeWaiting();
    EXPECT_EQ(source.calls, callsAtStop);
    EXPECT_TRUE(devices.Get(handle)->closed);
}

TEST(SoundThreadTest, StopIsHarmlessWhenInactiveOrRepeated)
{
    FakeWaveDevices devices;
    Owner owner;
    CSoundIn in(devices);
    Attach(in, owner);
    in.Stop();
    EXPECT_THAT(devices.Calls(), IsEmpty());

    ASSERT_TRUE(in.Start());
    in.Stop();
    // The whole log is compared, so a repeated Stop may not make even one more device call.
    const auto calls = devices.Calls();
    in.Stop();
    EXPECT_EQ(devices.Calls(), calls);
    EXPECT_FALSE(in.IsActive());
    EXPECT_TRUE(devices.Get(devices.LastOpened(true))->closed);
    // Stop leaves every slot null, so no pointer to released memory remains for a later Start or
    // Stop.
    for (int i = 0; i < kWaveBufferCount; ++i) {
        EXPECT_EQ(in.headers[i], nullptr);
        EXPECT_EQ(in.data[i], nullptr);
    }
}

// A sound server hands buffers back some time after the reset. Unpreparing one it still
// holds fails; freeing it would let the server write into freed memory.
TEST(SoundThreadTest, StopFreesTheBuffersOnlyAfterTheDeviceHasReturnedEveryOne)
{
    for (const bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        FakeWaveDevices devices;
        // The buffers come back 40 ms after the reset, so a Stop that did not wait would try to
        // unprepare ones the device still holds.
        devices.resetReturnDelay = std::chrono::milliseconds(40);
        WarningCapture warnings;
        Owner owner;
        // Held by the base class so that one body tests both directions. It is declared after the
        // devices, warnings and owner it refers to, and so is destroyed before them.
        std::unique_ptr<CSoundThread> sound;
        if (input)
            sound = std::make_unique<CSoundIn>(devices, warnings.Handler());
        else
            sound = std::make_unique<CSoundOut>(devices, warnings.Handler());
        Attach(*sound, owner);
        ASSERT_TRUE(sound->Start());
        // An output has already called the owner six times during Start and an input not at all,
        // so the count is compared with this value and not with zero.
        const int callsBeforeStop = owner.calls.load();

        sound->Stop();
        // Unpreparing a buffer too early would fail and leave a warning here.
        EXPECT_THAT(warnings.Texts(), IsEmpty());
        EXPECT_TRUE(devices.Get(devices.LastOpened(input))->closed);
        EXPECT_EQ(sound->headers[0], nullptr);
        // Returned after the stop: neither handed to the owner nor queued again.
        EXPECT_EQ(owner.calls.load(), callsBeforeStop);
        EXPECT_EQ(devices.Pending(devices.LastOpened(input)), 0u);
    }
}

TEST(SoundThreadTest, BuffersArrivingAfterStopAreIgnored)
{
    FakeWaveDevices devices;
    Owner owner;
    CSoundIn in(devices);
    Attach(in, owner);
    ASSERT_TRUE(in.Start());
    HWAVE handle = devices.LastOpened(true);
    devices.Complete(handle, 2);
    // Both buffers must have made the full trip before Stop, or the exact counts below would
    // depend on timing.
    ASSERT_TRUE(devices.WaitForPending(handle, 6));
    in.Stop();
    // The six buffers that Stop takes back do not reach the owner, so the count stays at the two
    // completed earlier.
    EXPECT_EQ(owner.calls.load(), 2);
    const auto calls = devices.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "WaveInAddBuffer"), 8); // 6 + 2 given back
}

TEST(SoundThreadTest, FailedDeviceCallsShowTheirWarningTexts)
{
    struct Case {
        const char* name;
        bool input;
        std::string failingCall;
        MMRESULT code;
        bool startSucceeds;
        QStringList expected;
    };
    // The warning shows the error code twice, first in hexadecimal and then in decimal: 11 appears
    // as b and 11, 32 as 20 and 32. A failed open or start makes Start fail, while a buffer that
    // cannot be prepared or queued only gives a warning, one for each of the six.
    const std::vector<Case> cases = {
        {"in open", true, "WaveInOpen", MMSYSERR_ALLOCATED, false, {"WAVEIN:4:in error 4 in Start()"}},
        {"in start", true, "WaveInStart", MMSYSERR_NODRIVER, false, {"WAVEIN:6:in error 6 in Start()"}},
        {"out open", false, "WaveOutOpen", WAVERR_BADFORMAT, false, {"WAVEOUT:20:out error 32 in start()"}},
        {"in queue", true, "WaveInAddBuffer", MMSYSERR_INVALPARAM, true,
         QStringList(6, "WAVEIN:b:in error 11 in AddInputBufferToQueue()")},
        {"out prepare", false, "WaveOutPrepareHeader", MMSYSERR_NOMEM, true,
         QStringList(6, "WAVEOUT:7:out error 7 in AddOutputBufferToQueue()")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWaveDevices devices;
        // Set before Start, since all these calls are made while starting. The failure stays in
        // force until cleared, which is why the queue cases warn six times.
        devices.Fail(c.failingCall, c.code);
        WarningCapture warnings;
        Owner owner;
        std::unique_ptr<CSoundThread> sound;
        if (c.input)
            sound = std::make_unique<CSoundIn>(devices, warnings.Handler());
        else
            sound = std::make_unique<CSoundOut>(devices, warnings.Handler());
        Attach(*sound, owner);
        EXPECT_EQ(sound->Start(), c.startSucceeds);
        // A failed Start must leave the object inactive, even when the device had already been
        // opened.
        EXPECT_EQ(sound->IsActive(), c.startSucceeds);
        EXPECT_EQ(warnings.Texts(), c.expected);
    }
}

TEST(SoundThreadTest, StopFailuresLeaveTheDeviceOpenOrGoOnAsEachDirectionRequires)
{
    struct Case {
        const char* name;
        bool input;
        std::string failingCall;
        QStringList expected;
        // Whether Stop got as far as calling close at all; in the two close cases it did, and the
        // call itself failed.
        bool closeCalled;
    };
    // A failed reset ends an input's Stop at once, but an output goes on to the unprepare. There
    // the warning carries 33 and not the 5 set by the test, so it comes from the buffers still
    // being held. Close is reached only when reset and unprepare have both worked.
    const std::vector<Case> cases = {
        {"in reset", true, "WaveInReset", {"CSoundIn waveInReset failed!"}, false},
        // Stop goes on, but the device still holds its buffers and cannot let them go.
        {"out reset", false, "WaveOutReset", {"CSoundOut waveOutReset failed!", "WAVEOUT:21:out error 33 in Stop()"}, false},
        {"in unprepare", true, "WaveInUnprepareHeader", {"WAVEIN:5:in error 5 in OnWIM_DATA()"}, false},
        {"out unprepare", false, "WaveOutUnprepareHeader", {"WAVEOUT:5:out error 5 in Stop()"}, false},
        {"in close", true, "WaveInClose", {"CSoundIn waveinClose failed!"}, true},
        {"out close", false, "WaveOutClose", {"CSoundOut waveoutClose failed!"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWaveDevices devices;
        WarningCapture warnings;
        Owner owner;
        std::unique_ptr<CSoundThread> sound;
        if (c.input)
            sound = std::make_unique<CSoundIn>(devices, warnings.Handler());
        else
            sound = std::make_unique<CSoundOut>(devices, warnings.Handler());
        Attach(*sound, owner);
        ASSERT_TRUE(sound->Start());
        // Set after Start so that the device opens normally and only the stopping meets the
        // failure.
        devices.Fail(c.failingCall, MMSYSERR_INVALHANDLE);
        sound->Stop();
        // The object counts as stopped even if the device could not be released.
        EXPECT_FALSE(sound->IsActive());
        EXPECT_EQ(warnings.Texts(), c.expected);
        const auto calls = devices.Calls();
        const std::string close = c.input ? "WaveInClose" : "WaveOutClose";
        EXPECT_EQ(std::count(calls.begin(), calls.end(), close) > 0, c.closeCalled);
        // A later Stop does not touch what was left.
        const size_t callCount = calls.size();
        sound->Stop();
        EXPECT_EQ(devices.Calls().size(), callCount);
        // Once the device works again, destruction releases whatever was left open.
        devices.failures.clear();
        // The failures are cleared first because the destructor makes the same device calls again
        // and needs them to succeed.
        sound.reset();
        for (auto* device : devices.Opened())
            EXPECT_TRUE(device->closed);
    }
}

TEST(SoundThreadTest, AStartAfterAFailedStartReleasesTheDeviceLeftOpen)
{
    FakeWaveDevices devices;
    WarningCapture warnings;
    Owner owner;
    CSoundIn in(devices, warnings.Handler());
    Attach(in, owner);
    // WaveInStart comes after the open and the queuing, so this failure leaves an opened device
    // behind.
    devices.Fail("WaveInStart", MMSYSERR_ERROR);
    ASSERT_FALSE(in.Start());
    HWAVE first = devices.LastOpened(true);
    // The failed Start does not close it; the handle is kept for the next Start to release.
    EXPECT_FALSE(devices.Get(first)->closed);

    devices.failures.clear();
    ASSERT_TRUE(in.Start());
    EXPECT_TRUE(devices.Get(first)->closed);
    // A new handle shows that the second Start opened the device afresh instead of reusing the one
    // left over.
    EXPECT_NE(devices.LastOpened(true), first);
    in.Stop();
}

TEST(BufferTest, WrappingANullAddressGivesAnEmptyBuffer)
{
    uint8_t bytes[4] = {};
    const CBuffer wrapped(bytes, 4);
    EXPECT_EQ(wrapped.size, 4);
    // The array lives on the stack, so a buffer wrapped around it must not count itself as the
    // owner.
    EXPECT_FALSE(wrapped.owns);
    const CBuffer none(nullptr, 4);
    // The size given is ignored when the address is null, so code that loops up to size never
    // touches the null pointer.
    EXPECT_EQ(none.size, 0);
    const CBuffer owned(16, true);
    EXPECT_EQ(owned.size, 16);
    EXPECT_EQ(owned.filled, 0);
    // A buffer that allocates its own memory starts zeroed, with nothing counted as filled.
    EXPECT_TRUE(std::all_of(owned.data, owned.data + 16, [](uint8_t b) { return b == 0; }));
}

} // namespace
} // namespace tarnwick
