#include "platform/pulse_connection.h"
#include "platform/pulse_diagnostics.h"
#include "platform/pulse_record_stream.h"
#include "platform/pulse_server_mirror.h"
#include "platform/pulse_virtual_device.h"
#include "platform/sound_platform.h"
#include "tests/support/pcm_analysis.h"
#include "tests/support/pcm_files.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/player.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

constexpr const char* kVirtualSink = "tarnwick_fennick";

class ServerMirrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform = SoundPlatform::CreatePulse();
        ASSERT_TRUE(platform->Connected()) << "these tests need a sound server (scripts/with-pulse.sh)";
        ASSERT_TRUE(platform->virtualDevice().Ensure());
        rate = test::SinkRate(kVirtualSink);
        ASSERT_GT(rate, 0);
    }
    void TearDown() override
    {
        if (platform)
            platform->virtualDevice().Release();
    }

    std::unique_ptr<SoundPlatform> platform;
    int rate = 0;
};

// The song feed asks for the playback streams with every block it places: the answer comes
// from what the server's events left, not from a question to the server.
TEST_F(ServerMirrorTest, ThePlaybackStreamsComeWithoutARoundTripAndFollowTheServer)
{
    CaptureDriver& driver = platform->captureDriver();
    const DriverHandleType handle = driver.BeginDriverReadMode();
    ASSERT_NE(handle, 0);
    EXPECT_TRUE(driver.PlaybackStreams(handle).empty());
    {
        test::Player player(test::WriteWav(test::TonePcm(rate * 3, rate, 440, 0.3), rate, "tone.wav"), kVirtualSink);
        ASSERT_TRUE(test::WaitUntil([&] { return !driver.PlaybackStreams(handle).empty(); }));
        const uint64_t before = PulseRoundTrips();
        std::vector<PlaybackStreamInfo> streams;
        for (int i = 0; i < 100; ++i)
            streams = driver.PlaybackStreams(handle);
        EXPECT_EQ(PulseRoundTrips(), before);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_TRUE(streams[0].processBinary == u"pacat" || streams[0].processBinary == u"paplay") << streams[0].processBinary.toStdString();
        EXPECT_EQ(streams[0].processId, int64_t(player.pid()));
        EXPECT_FALSE(streams[0].applicationName.isEmpty());
        EXPECT_GT(streams[0].latencyUs, 0);
        ASSERT_TRUE(player.Wait());
    }
    EXPECT_TRUE(test::WaitUntil([&] { return driver.PlaybackStreams(handle).empty(); })) << "a stream that went is still listed";
    driver.EndDriverReadMode(handle);
}

// Looking for an output device asks the server once, not once per device and name; and the
// count that begins the search sees a device that came a moment before.
TEST_F(ServerMirrorTest, ChoosingAnOutputDeviceCostsOneRoundTripAndSeesANewDevice)
{
    WaveDevices& waves = platform->waveDevices();
    const uint64_t before = PulseRoundTrips();
    const unsigned count = waves.WaveOutGetNumDevs();
    for (unsigned i = 0; i < count; ++i) {
        QString name, fullName;
        EXPECT_EQ(waves.WaveOutGetDevCaps(i, &name), MMSYSERR_NOERROR);
        EXPECT_EQ(waves.WaveOutGetFullName(i, &fullName), MMSYSERR_NOERROR);
    }
    EXPECT_LE(PulseRoundTrips() - before, 1u);

    const auto loaded = test::RunCommand("pactl load-module module-null-sink sink_name=tarnwick_mirror_probe");
    ASSERT_EQ(loaded.status, 0);
    // PipeWire's pulse server answers the load before the new sink's node is up; what counts is
    // that our count sees the device as soon as the server lists it.
    ASSERT_TRUE(test::WaitUntil([] { return test::SinkIndex("tarnwick_mirror_probe") >= 0; }, 20'000));
    EXPECT_EQ(waves.WaveOutGetNumDevs(), count + 1);
    test::RunCommand("pactl unload-module " + loaded.out);
    ASSERT_TRUE(test::WaitUntil([] { return test::SinkIndex("tarnwick_mirror_probe") < 0; }, 20'000));
    EXPECT_EQ(waves.WaveOutGetNumDevs(), count);
}

// What recording one application needs: each playback stream with its application, and a
// recording of that stream's own sound on the monitor of its sink.
TEST_F(ServerMirrorTest, OneStreamsOwnSoundCanBeRecordedFromWhatTheMirrorShows)
{
    pulse::PulseConnection connection;
    pulse::PulseServerMirror mirror(connection);
    {
        pulse::PulseConnection::Lock lock(connection);
        ASSERT_TRUE(mirror.StartLocked());
    }
    test::Player low(test::WriteWav(test::TonePcm(rate * 4, rate, 440, 0.3), rate, "low.wav"), kVirtualSink);
    test::Player high(test::WriteWav(test::TonePcm(rate * 4, rate, 1500, 0.3), rate, "high.wav"), kVirtualSink);
    pulse::SinkInputInfo lowInput;
    QByteArray monitor;
    ASSERT_TRUE(test::WaitUntil([&] {
        pulse::PulseConnection::Lock lock(connection);
        for (const pulse::SinkInputInfo& input : mirror.SinkInputs()) {
            const pulse::SinkInfo* sink = mirror.Sink(input.sink);
            if (input.processId == low.pid() && sink && sink->name == kVirtualSink) {
                lowInput = input;
                monitor = sink->monitorSourceName.toUtf8();
                return true;
            }
        }
        return false;
    }));
    EXPECT_TRUE(lowInput.processBinary == u"pacat" || lowInput.processBinary == u"paplay");
    EXPECT_FALSE(lowInput.applicationName.isEmpty());
    EXPECT_TRUE(lowInput.mediaName.contains("low")) << lowInput.mediaName.toStdString();
    EXPECT_FALSE(lowInput.pinned);

    std::mutex gotMutex;
    std::vector<int16_t> got;
    std::unique_ptr<pulse::PulseRecordStream> stream;
    {
        pulse::PulseConnection::Lock lock(connection);
        pulse::RecordRequest request;
        request.source = monitor;
        request.spec = {PA_SAMPLE_S16LE, uint32_t(rate), 2};
        request.fragmentBytes = uint32_t(rate) * 4 / 50;
        request.pinned = false;
        request.sinkInput = lowInput.index;
        stream = pulse::PulseRecordStream::Open(connection, request, [&](const uint8_t* data, size_t bytes) {
            std::lock_guard guard(gotMutex);
            for (size_t i = 0; data && i + 3 < bytes; i += 4)
                got.push_back(int16_t(data[i] | (data[i + 1] << 8)));
        });
        ASSERT_TRUE(stream);
    }
    ASSERT_TRUE(test::WaitUntil([&] {
        std::lock_guard guard(gotMutex);
        return got.size() > size_t(rate) * 3 / 2;
    }));
    {
        pulse::PulseConnection::Lock lock(connection);
        stream.reset();
    }
    std::vector<double> left;
    for (int16_t s : got)
        left.push_back(s / 32768.0);
    // The middle second: the other tone is not in it.
    const size_t from = size_t(rate) / 4;
    EXPECT_GT(test::ToneCorrelation(left, from, from + size_t(rate), 440, rate), 0.95);
    EXPECT_LT(test::ToneCorrelation(left, from, from + size_t(rate), 1500, rate), 0.2);
    low.Wait();
    high.Wait();
}

// The mirror fills snapshots again once no reader holds them: one a reader holds stays as it
// was, however often the streams change meanwhile, while the current one follows the server.
TEST_F(ServerMirrorTest, ASnapshotAReaderHoldsStaysAsItWasWhileTheStreamsChange)
{
    pulse::PulseConnection connection;
    pulse::PulseServerMirror mirror(connection);
    {
        pulse::PulseConnection::Lock lock(connection);
        ASSERT_TRUE(mirror.StartLocked());
    }
    test::Player player(test::WriteWav(test::TonePcm(rate * 8, rate, 440, 0.3), rate, "tone.wav"), kVirtualSink);
    const auto playerStream = [&]() -> std::optional<pulse::SinkInputInfo> {
        for (const pulse::SinkInputInfo& input : mirror.CurrentSnapshot()->sinkInputs)
            if (input.processId == player.pid() && input.sink != PA_INVALID_INDEX)
                return input;
        return std::nullopt;
    };
    ASSERT_TRUE(test::WaitUntil([&] { return playerStream().has_value(); }));
    const pulse::SinkInputInfo first = *playerStream();
    uint32_t card = PA_INVALID_INDEX;
    {
        pulse::PulseConnection::Lock lock(connection);
        for (const pulse::SinkInfo& sink : mirror.Sinks())
            if (sink.name == u"builtin_analog")
                card = sink.index;
    }
    ASSERT_NE(card, PA_INVALID_INDEX);

    const std::shared_ptr<const pulse::PulseServerMirror::Snapshot> held = mirror.CurrentSnapshot();
    const std::vector<pulse::SinkInputInfo> seen = held->sinkInputs;
    // The device the server itself lists the stream on.
    const auto serverSink = [&] {
        std::istringstream lines(test::RunCommand("pactl list short sink-inputs").out);
        uint32_t index = 0, sink = 0;
        std::string rest;
        while (lines >> index >> sink && std::getline(lines, rest))
            if (index == first.index)
                return sink;
        return PA_INVALID_INDEX;
    };
    for (const uint32_t to : {card, first.sink, card, first.sink, card}) {
        const std::string move = "pactl move-sink-input " + std::to_string(first.index) + " " + std::to_string(to);
        // PipeWire now and then drops a move that follows another closely: asked again until
        // the server has made it.
        ASSERT_TRUE(test::WaitUntil([&] {
            if (serverSink() == to)
                return true;
            test::RunCommand(move);
            return false;
        })) << move;
        ASSERT_TRUE(test::WaitUntil([&] {
            const auto now = playerStream();
            return now && now->sink == to;
        })) << "the mirror did not follow the move to " << to;
    }
    ASSERT_EQ(held->sinkInputs.size(), seen.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(held->sinkInputs[i].index, seen[i].index);
        EXPECT_EQ(held->sinkInputs[i].sink, seen[i].sink);
        EXPECT_EQ(held->sinkInputs[i].applicationName, seen[i].applicationName);
        EXPECT_EQ(held->sinkInputs[i].mediaName, seen[i].mediaName);
        EXPECT_EQ(held->sinkInputs[i].latencyUs, seen[i].latencyUs);
    }
    player.Wait();
}

} // namespace
} // namespace tarnwick
