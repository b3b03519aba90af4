#include "platform/pulse_connection.h"
#include "platform/pulse_diagnostics.h"
#include "platform/pulse_monitor_stream.h"
#include "platform/pulse_virtual_device.h"
#include "platform/sound_platform.h"
#include "platform/virtual_device_identity.h"
#include "tests/support/pcm_analysis.h"
#include "tests/support/pcm_files.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/player.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

constexpr const char* kVirtualSink = "tarnwick_fennick";

std::vector<int16_t> LeftOf(const std::vector<uint8_t>& bytes)
{
    // A stereo frame is two 16-bit samples, 4 bytes, so 4096 bytes give 1024 left samples; the
    // division drops an incomplete last frame.
    std::vector<int16_t> left(bytes.size() / 4);
    // The low byte comes first: bytes 0x34 0x12 become 0x1234. The two bytes after them belong to
    // the right channel and are skipped.
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = int16_t(bytes[4 * i] | (bytes[4 * i + 1] << 8));
    return left;
}

// Whether a sound has come and gone in what arrived: a loud stretch with 200 ms of quiet after it.
bool PlayedOutIn(const std::vector<uint8_t>& bytes, int rate)
{
    std::vector<double> left;
    for (int16_t sample : LeftOf(bytes))
        left.push_back(sample / 32768.0);
    const auto span = test::LoudSpan(left, 0.05, rate);
    return span.second > 0 && left.size() >= span.second + size_t(rate) / 5;
}

class MonitorStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on a
        // connection, a device and a positive rate.
        ASSERT_TRUE(connection.EnsureReady()) << "these tests need a sound server (scripts/with-pulse.sh)";
        ASSERT_TRUE(virtualDevice.Ensure());
        rate = test::SinkRate(kVirtualSink);
        ASSERT_GT(rate, 0);
        spec = {PA_SAMPLE_S16LE, uint32_t(rate), 2};
    }
    void TearDown() override { virtualDevice.Release(); }

    pulse::PulseConnection connection;
    // Built from the connection, so it has to be declared after it; members are destroyed in
    // reverse order and the device goes first.
    pulse::PulseVirtualDevice virtualDevice{connection};
    int rate = 0;
    pa_sample_spec spec{};
    const QByteArray monitor = QByteArray(kVirtualSink) + ".monitor";
};

TEST_F(MonitorStreamTest, BothReadersGetEveryByteInOrderWhenOneIsSlow)
{
    const int streamsBefore = LivePulseStreams();
    pulse::PulseMonitorStream shared(connection);
    std::vector<uint8_t> quick, slow;
    int slowDeliveries = 0;
    std::unique_ptr<pulse::PulseMonitorStream::Tap> quickTap, slowTap, otherTap;
    {
        pulse::PulseConnection::Lock lock(connection);
        const uint32_t fragment35 = uint32_t(pa_usec_to_bytes(35000, &spec));
        const uint32_t fragment10 = uint32_t(pa_usec_to_bytes(10000, &spec));
        quickTap = shared.Attach(monitor, spec, fragment35, [&](const uint8_t* data, size_t bytes) {
            if (data)
                quick.insert(quick.end(), data, data + bytes);
            else
                quick.insert(quick.end(), bytes, 0);
        });
        ASSERT_TRUE(quickTap);
        EXPECT_EQ(shared.FragmentBytes(), fragment35);
        // The slow reader holds up every delivery for half the time its sound lasts.
        slowTap = shared.Attach(monitor, spec, fragment10, [&](const uint8_t* data, size_t bytes) {
            std::this_thread::sleep_for(std::chrono::microseconds(pa_bytes_to_usec(bytes, &spec) / 2));
            ++slowDeliveries;
            if (data)
                slow.insert(slow.end(), data, data + bytes);
            else
                slow.insert(slow.end(), bytes, 0);
        });
        ASSERT_TRUE(slowTap);
        EXPECT_EQ(shared.FragmentBytes(), fragment10) << "the stream serves the reader that wants the smallest fragment";
        EXPECT_EQ(shared.Readers(), 2u);

        // Another format or another source cannot share this recording.
        pa_sample_spec mono = spec;
        mono.channels = 1;
        EXPECT_FALSE(shared.Attach(monitor, mono, fragment10, [](const uint8_t*, size_t) {}));
        EXPECT_FALSE(shared.Attach("builtin_analog.monitor", spec, fragment10, [](const uint8_t*, size_t) {}));
    }
    EXPECT_EQ(LivePulseStreams(), streamsBefore + 1) << "one stream for both readers";

    const test::Pcm noise = test::NoisePcm(rate * 2, 7, 0.3);
    {
        test::Player player(test::WriteWav(noise, rate, "noise.wav"), kVirtualSink);
        ASSERT_TRUE(player.Wait());
    }
    // The slow reader lags the quick one.
    test::WaitUntil([&] {
        pulse::PulseConnection::Lock lock(connection);
        return PlayedOutIn(slow, rate);
    }, 10'000, 50);

    std::vector<uint8_t> quickBytes, slowBytes;
    {
        pulse::PulseConnection::Lock lock(connection);
        slowTap.reset();
        EXPECT_EQ(shared.Readers(), 1u);
        quickBytes = quick;
        slowBytes = slow;
        quickTap.reset();
        EXPECT_EQ(shared.Readers(), 0u);
        EXPECT_EQ(shared.FragmentBytes(), 0u);
    }
    EXPECT_EQ(LivePulseStreams(), streamsBefore) << "the last reader ends the stream";
    EXPECT_GT(slowDeliveries, 10);

    // The same bytes in the same order: the slow reader left early, so its bytes are the
    // quick reader's beginning.
    ASSERT_GE(quickBytes.size(), slowBytes.size());
    ASSERT_GT(slowBytes.size(), size_t(rate) * 4 * 2);
    EXPECT_TRUE(std::equal(slowBytes.begin(), slowBytes.end(), quickBytes.begin()));

    // And they are the sound that was played, whole. PipeWire converts through floating
    // point; garbage or misplaced sound scores near 0.
    EXPECT_GT(test::WholeSoundCorrelation(noise, LeftOf(slowBytes), rate), test::OnPipeWire() ? 0.9 : 0.99);
}

// With nothing playing into the device the stream rests on long fragments, also while another
// device plays; a stream that starts on the device wakes it, and its sound arrives whole.
TEST_F(MonitorStreamTest, NothingPlayingLetsTheStreamRestAndAStreamWakesItBeforeItsSound)
{
    pulse::PulseMonitorStream shared(connection);
    std::mutex gotMutex;
    std::vector<uint8_t> got;
    std::unique_ptr<pulse::PulseMonitorStream::Tap> tap;
    const uint32_t fragment35 = uint32_t(pa_usec_to_bytes(35000, &spec));
    const uint32_t restFragment
        = uint32_t(pa_usec_to_bytes(pa_usec_t(pulse::PulseMonitorStream::kRestFragmentMs) * PA_USEC_PER_MSEC, &spec));
    {
        pulse::PulseConnection::Lock lock(connection);
        tap = shared.Attach(monitor, spec, fragment35, [&](const uint8_t* data, size_t bytes) {
            std::lock_guard guard(gotMutex);
            if (data)
                got.insert(got.end(), data, data + bytes);
            else
                got.insert(got.end(), bytes, 0);
        });
        ASSERT_TRUE(tap);
        EXPECT_FALSE(shared.Resting());
    }
    const auto state = [&] {
        pulse::PulseConnection::Lock lock(connection);
        return std::make_pair(shared.Resting(), shared.FragmentBytes());
    };
    const auto waitForRest = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pulse::PulseMonitorStream::kRestAfterMs + 3000);
        while (!state().first && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return state();
    };
    ASSERT_EQ(waitForRest(), std::make_pair(true, restFragment)) << "no rest while nothing plays";
    {
        // A reader that bounds the rest (the capture on PulseAudio) shortens it while it reads,
        // joining a resting stream too; when it leaves, the stream rests as before.
        const uint32_t bound = uint32_t(pa_usec_to_bytes(10'000, &spec));
        pulse::PulseConnection::Lock lock(connection);
        auto bounded = shared.Attach(monitor, spec, fragment35, [](const uint8_t*, size_t) {}, bound);
        ASSERT_TRUE(bounded);
        EXPECT_TRUE(shared.Resting());
        EXPECT_EQ(shared.FragmentBytes(), fragment35) << "resting, never shorter than a reader's fragment";
        bounded.reset();
        bounded = shared.Attach(monitor, spec, bound / 2, [](const uint8_t*, size_t) {}, bound);
        ASSERT_TRUE(bounded);
        EXPECT_EQ(shared.FragmentBytes(), bound) << "the bounded rest";
        bounded.reset();
        EXPECT_EQ(std::make_pair(shared.Resting(), shared.FragmentBytes()), std::make_pair(true, restFragment));
    }

    {
        // Sound on the card is not sound on the device.
        test::Player elsewhere(test::WriteWav(test::NoisePcm(rate * 5, 3, 0.3), rate, "elsewhere.wav"), "builtin_analog");
        std::this_thread::sleep_for(std::chrono::milliseconds(pulse::PulseMonitorStream::kRestAfterMs + 1000));
        EXPECT_EQ(state(), std::make_pair(true, restFragment)) << "a stream on another device kept it awake";
        EXPECT_TRUE(elsewhere.Wait());
    }
    ASSERT_EQ(waitForRest().first, true);

    const test::Pcm noise = test::NoisePcm(rate * 2, 5, 0.3);
    {
        test::Player player(test::WriteWav(noise, rate, "after-rest.wav"), kVirtualSink);
        ASSERT_TRUE(player.Wait());
    }
    EXPECT_EQ(state(), std::make_pair(false, fragment35)) << "the stream did not wake";
    test::WaitUntil([&] {
        std::lock_guard guard(gotMutex);
        return PlayedOutIn(got, rate);
    }, 10'000, 50);
    std::vector<uint8_t> bytes;
    {
        pulse::PulseConnection::Lock lock(connection);
        tap.reset();
        std::lock_guard guard(gotMutex);
        bytes = got;
    }
    EXPECT_GT(test::WholeSoundCorrelation(noise, LeftOf(bytes), rate), test::OnPipeWire() ? 0.9 : 0.99);
}

// In the program, the capture library and the pass-through's wave-in device read the virtual
// device's monitor through one stream when they ask for the same format: recording at the
// rate tracks are written at (44.1 kHz here) shares it even where the device runs at another
// rate (PipeWire's 48 kHz).
TEST_F(MonitorStreamTest, CaptureLibraryAndWaveInShareOneRecordingOfTheMonitor)
{
    auto platform = SoundPlatform::CreatePulse();
    ASSERT_TRUE(platform->Connected());
    // The same rate as the default WaveFormat opened below. Sharing needs equal formats, so a
    // different rate here would give two recordings.
    platform->SetCaptureRate(44100);

    WaveDevices& devices = platform->waveDevices();
    int monitorIndex = -1;
    for (unsigned i = 0; i < devices.WaveInGetNumDevs(); ++i) {
        QString name;
        if (devices.WaveInGetDevCaps(i, &name) == MMSYSERR_NOERROR && name.contains(kVirtualInputMarker)
            && name.startsWith("Monitor"))
            monitorIndex = int(i);
    }
    ASSERT_GE(monitorIndex, 0);

    const int outputsBefore = test::CountLines("pactl list short source-outputs");
    ThreadMessageQueue queue;
    HWAVE in = nullptr;
    ASSERT_EQ(devices.WaveInOpen(&in, monitorIndex, WaveFormat{}, &queue), MMSYSERR_NOERROR);
    // One block is cut into six buffers; the third starts at byte 4096. It has to outlive the
    // headers' use by the device.
    std::vector<uint8_t> memory(6 * 2048);
    std::vector<WaveHeader> headers(6);
    for (int i = 0; i < 6; ++i) {
        headers[i].data = memory.data() + i * 2048;
        headers[i].bufferLength = 2048;
        ASSERT_EQ(devices.WaveInPrepareHeader(in, &headers[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(devices.WaveInAddBuffer(in, &headers[i]), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(devices.WaveInStart(in), MMSYSERR_NOERROR);
    const DriverHandleType handle = platform->captureDriver().BeginDriverReadMode();
    ASSERT_NE(handle, 0);

    // Two readers are open by now, the wave-in device and the capture driver, yet the server may
    // list only one more recording.
    EXPECT_EQ(test::CountLines("pactl list short source-outputs"), outputsBefore + 1);
    // The wave-in device's buffers keep coming back while the capture library reads too.
    std::atomic<int> returned{0};
    std::atomic<bool> stopping{false};
    std::thread worker([&] {
        for (;;) {
            const ThreadMessage message = queue.Take();
            if (message.message == WM_SOUNDTHREAD_QUIT)
                return;
            if (!stopping) {
                ++returned;
                devices.WaveInAddBuffer(in, message.header);
            }
        }
    });
    {
        // The monitor carries sound only while something plays.
        test::Player player(test::WriteWav(test::TonePcm(rate, rate, 440, 0.3), rate, "tone.wav"), kVirtualSink);
        ASSERT_TRUE(player.Wait());
    }
    EXPECT_GE(returned.load(), 40) << "a second holds about 86 buffers of 2048 bytes";
    // And the capture library got the second of sound at the rate asked for.
    int64_t capturedFrames = 0;
    // Nobody polled during the playback, so this loop drains what the driver held back; it ends at
    // the first failed or empty poll.
    DriverAudioBlock block{};
    while (platform->captureDriver().GetDriverAudioData(handle, &block) && block.byteCount > 0) {
        EXPECT_EQ(block.sampleRate, 44100);
        capturedFrames += block.byteCount / 4;
    }
    // That is 39690 frames, so up to a tenth of the second may be missing.
    EXPECT_GE(capturedFrames, 44100 * 9 / 10);

    platform->captureDriver().EndDriverReadMode(handle);
    // Set before the reset, so that the worker leaves the buffers handed back by it out of the
    // device's queue. The worker is joined before the headers are unprepared and the handle is
    // closed.
    stopping = true;
    EXPECT_EQ(devices.WaveInReset(in), MMSYSERR_NOERROR);
    queue.Post({WM_SOUNDTHREAD_QUIT, nullptr, nullptr});
    worker.join();
    for (auto& header : headers)
        devices.WaveInUnprepareHeader(in, &header);
    EXPECT_EQ(devices.WaveInClose(in), MMSYSERR_NOERROR);
    // The server may drop the recording from its list a little after the close, so the count gets
    // up to 50 times 20 ms, one second, to settle.
    for (int i = 0; i < 50 && test::CountLines("pactl list short source-outputs") != outputsBefore; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(test::CountLines("pactl list short source-outputs"), outputsBefore);
}

} // namespace
} // namespace tarnwick
