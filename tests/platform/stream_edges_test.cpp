// Where the capture library places the start and the end of a playback stream in the sound it
// delivers, against the real sound server: a stream's first sample is the first sound of its
// track, and its last sample the last, however the recording of the device runs.

#include "platform/pulse_capture_driver.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_monitor_stream.h"
#include "platform/pulse_server_mirror.h"
#include "platform/pulse_virtual_device.h"
#include "tests/platform/collector.h"
#include "tests/support/pcm_analysis.h"
#include "tests/support/pcm_files.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/player.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace tarnwick {
namespace {

constexpr const char* kVirtualSink = "tarnwick_fennick";

std::vector<int16_t> Left(const test::Pcm& pcm)
{
    std::vector<int16_t> left(pcm.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = pcm[2 * i];
    return left;
}

// The loudest sample of samples [from, to).
int Peak(const std::vector<int16_t>& samples, long from, long to)
{
    int peak = 0;
    for (long i = std::max(0L, from); i < std::min(long(samples.size()), to); ++i)
        peak = std::max(peak, std::abs(int(samples[size_t(i)])));
    return peak;
}

// Whether `track` holds the last 50 ms of `expected`.
bool HoldsTheEnd(const std::vector<int16_t>& expected, const std::vector<int16_t>& track, int rate)
{
    if (track.size() < expected.size() / 2)
        return false;
    const size_t tail = size_t(rate) / 20;
    const long offset = test::Align(expected, track);
    return offset + long(expected.size()) <= long(track.size())
           && test::CorrelationAt(expected, track, offset, expected.size() - tail, tail) > 0.8;
}

class StreamEdgesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(connection.EnsureReady()) << "these tests need a sound server (scripts/with-pulse.sh)";
        ASSERT_TRUE(virtualDevice.Ensure());
        deviceRate = test::SinkRate(kVirtualSink);
        ASSERT_GT(deviceRate, 0);
    }
    void TearDown() override
    {
        driver.reset();
        virtualDevice.Release();
    }

    // The capture library on the shared recording of the device, as the program has it.
    pulse::PulseCaptureDriver& Driver(uint32_t rate = 0)
    {
        driver = std::make_unique<pulse::PulseCaptureDriver>(connection, mirror, &monitor);
        driver->SetRate(rate);
        return *driver;
    }
    bool Resting()
    {
        pulse::PulseConnection::Lock lock(connection);
        return monitor.Resting();
    }

    pulse::PulseConnection connection;
    pulse::PulseVirtualDevice virtualDevice{connection};
    pulse::PulseServerMirror mirror{connection};
    pulse::PulseMonitorStream monitor{connection, &mirror};
    std::unique_ptr<pulse::PulseCaptureDriver> driver;
    int deviceRate = 0;
};

// A player starts a loud sound after silence: its track begins with the sound's first
// sample, nothing of it lost or given to anything else, whether the device's recording is
// awake, resting, shared with a reader of small fragments (the pass-through), or converted to
// another rate, and whatever buffer the player asks for.
TEST_F(StreamEdgesTest, ANewStreamsFirstSampleIsTheFirstSoundOfItsTrack)
{
    struct Case {
        const char* what;
        bool rested;
        bool sharedWithSmallFragments;
        bool otherRate;
        int playerLatencyMs = 50;
    } cases[] = {
        {"after a short silence", false, false, false},
        {"after the recording rested", true, false, false},
        {"after the recording rested, from a player of long latency", true, false, false, 500},
        {"from a player of long latency", false, false, false, 500},
        {"beside the pass-through's reader", false, true, false},
        {"recorded at another rate", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Played and recorded at the same rate; a conversion happens inside the server.
        const int rate = c.otherRate ? (deviceRate == 44100 ? 48000 : 44100) : deviceRate;
        pulse::PulseCaptureDriver& capture = Driver(c.otherRate ? uint32_t(rate) : 0);
        const DriverHandleType handle = capture.BeginDriverReadMode();
        ASSERT_NE(handle, 0);
        std::unique_ptr<pulse::PulseMonitorStream::Tap> passThrough;
        if (c.sharedWithSmallFragments) {
            pulse::PulseConnection::Lock lock(connection);
            const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(deviceRate), 2};
            passThrough = monitor.Attach(QByteArray(kVirtualSink) + ".monitor", spec,
                                         uint32_t(pa_usec_to_bytes(10'000, &spec)), [](const uint8_t*, size_t) {});
            ASSERT_TRUE(passThrough);
        }
        test::Collector collector(capture, handle);
        if (c.rested) {
            ASSERT_TRUE(test::WaitUntil([&] { return Resting(); }, 20'000)) << "the recording never rested";
        }
        const int polls = collector.polls();
        ASSERT_TRUE(test::WaitUntil([&] { return collector.polls() >= polls + 5; }));

        const test::Pcm sound = test::SmoothNoisePcm(rate / 2, 11, 0.5);
        test::Player player(test::WriteWav(sound, rate, "start.wav"), kVirtualSink, c.playerLatencyMs);
        ASSERT_TRUE(player.Wait());
        const auto expected = Left(sound);
        ASSERT_TRUE(test::WaitUntil([&] {
            const auto streams = collector.LeftByStream();
            return !streams.empty() && HoldsTheEnd(expected, streams.begin()->second, rate);
        }, 10'000, 100)) << "the sound never arrived";
        collector.Stop();
        capture.EndDriverReadMode(handle);
        {
            pulse::PulseConnection::Lock lock(connection);
            passThrough.reset();
        }

        ASSERT_EQ(collector.StreamOrder().size(), 1u) << "one stream, one track";
        const auto streams = collector.LeftByStream();
        const auto& track = streams.begin()->second;
        const long offset = test::Align(expected, track);
        // Converted twice (into the device and out of it) the sound is blurred a little.
        const double bound = c.otherRate || test::OnPipeWire() ? 0.9 : 0.99;
        // PulseAudio's null sink rewinds to mix a starting stream in at once, but the stretch
        // it rewinds (as far as it renders ahead: the smallest latency asked of it) was already
        // handed to the monitor's recording, and that much of the stream's start reaches no
        // one. Awake, the capture's short fragment keeps it to 10 ms. A resting recording wakes
        // only once the server tells of the stream, after its first sound: its rest fragment
        // (10 ms) bounds the loss then, not the player's buffer (146 ms lost with 500 ms).
        const long lost = test::OnPipeWire() ? 0 : rate * 11 / 1000;
        EXPECT_GE(offset, -lost) << -offset << " samples of the sound's start are missing";
        EXPECT_GE(test::CorrelationAt(expected, track, offset, size_t(std::max(0L, -offset)), size_t(rate) / 200), bound)
            << "its first 5 ms";
        const size_t present = size_t(std::max(0L, -offset));
        EXPECT_GE(test::CorrelationAt(expected, track, offset, present, expected.size() - present), bound)
            << "the whole sound from there";
        // Before it, silence only (a converter's filter may ring faintly ahead of a loud start).
        EXPECT_LE(Peak(track, 0, offset - 16), c.otherRate || test::OnPipeWire() ? 200 : 0) << "sound ahead of its start";
    }
}

// A player ends one song's stream and at once opens the next song's, as VLC does: the first
// track holds the first sound to its last sample and nothing of the second, the second track
// begins with the second sound's first sample.
TEST_F(StreamEdgesTest, ANewStreamForTheNextSongStartsItsTrackWhereItsSoundBegins)
{
    pulse::PulseCaptureDriver& capture = Driver();
    const DriverHandleType handle = capture.BeginDriverReadMode();
    ASSERT_NE(handle, 0);
    test::Collector collector(capture, handle);
    const int polls = collector.polls();
    ASSERT_TRUE(test::WaitUntil([&] { return collector.polls() >= polls + 5; }));

    const int rate = deviceRate;
    const test::Pcm first = test::SmoothNoisePcm(rate / 2, 21, 0.5);
    const test::Pcm second = test::SmoothNoisePcm(rate / 2, 22, 0.5);
    const std::string firstFile = test::WriteWav(first, rate, "first.wav");
    const std::string secondFile = test::WriteWav(second, rate, "second.wav");
    {
        test::Player player(firstFile, kVirtualSink);
        ASSERT_TRUE(player.Wait());
    }
    test::Player next(secondFile, kVirtualSink);
    ASSERT_TRUE(next.Wait());
    const auto expected = Left(second);
    ASSERT_TRUE(test::WaitUntil([&] {
        const auto order = collector.StreamOrder();
        return order.size() >= 2 && HoldsTheEnd(expected, collector.LeftByStream().at(order.back()), rate);
    }, 10'000, 100)) << "the second sound never arrived";
    collector.Stop();
    capture.EndDriverReadMode(handle);

    const auto order = collector.StreamOrder();
    ASSERT_EQ(order.size(), 2u) << "one track per stream";
    const auto streams = collector.LeftByStream();
    const double bound = test::OnPipeWire() ? 0.9 : 0.99;
    const auto& one = streams.at(order[0]);
    const auto expectedOne = Left(first);
    const long offsetOne = test::Align(expectedOne, one);
    const size_t tail = size_t(rate) / 20;
    EXPECT_GE(test::CorrelationAt(expectedOne, one, offsetOne, expectedOne.size() - tail, tail), bound)
        << "the first sound's last 50 ms";
    EXPECT_LE(Peak(one, offsetOne + long(expectedOne.size()) + 16, long(one.size())), test::OnPipeWire() ? 200 : 0)
        << "sound after the first one's end in its track";

    const auto& two = streams.at(order[1]);
    const long offsetTwo = test::Align(expected, two);
    const long lost = test::OnPipeWire() ? 0 : rate * 11 / 1000; // as above: the server's loss
    EXPECT_GE(offsetTwo, -lost) << -offsetTwo << " samples of the second sound's start are missing";
    EXPECT_GE(test::CorrelationAt(expected, two, offsetTwo, size_t(std::max(0L, -offsetTwo)), size_t(rate) / 200), bound)
        << "the second sound's first 5 ms";
    EXPECT_LE(Peak(two, 0, offsetTwo - 16), test::OnPipeWire() ? 200 : 0) << "sound ahead of the second one's start";
}

} // namespace
} // namespace tarnwick
