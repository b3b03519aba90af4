#include "platform/device_names.h"
#include "platform/pulse_diagnostics.h"
#include "platform/pulse_queries.h"
#include "platform/sound_platform.h"
#include "platform/stream_attribution.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>

namespace tarnwick {
namespace {

TEST(CutDeviceName, KeepsAtMost31UnitsAndWholeCharacters)
{
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // one character, two UTF-16 units
    struct Case {
        QString description;
        QString fallback;
        QString expected;
    } cases[] = {
        {"Built-in Audio Analog Stereo", "", "Built-in Audio Analog Stereo"},
        {"Monitor of Fennick Brellmoor Virtual Audio", "", "Monitor of Fennick Brellmoor Vi"},
        {QString(31, 'a'), "", QString(31, 'a')},
        {QString(32, 'a'), "", QString(31, 'a')},
        {"", "alsa_output.pci", "alsa_output.pci"},
        // The 31st unit would be the first half of a pair: the whole character goes.
        {QString(30, 'a') + clef, "", QString(30, 'a')},
        {QString(29, 'a') + clef, "", QString(29, 'a') + clef},
    };
    for (const Case& c : cases) {
        const QString name = CutDeviceName(c.description, c.fallback);
        EXPECT_EQ(name, c.expected) << c.description.toStdString();
        EXPECT_LE(name.size(), 31);
    }
}

TEST(PickStreamId, ChoosesTheStreamConnectedLongestOnTheSink)
{
    constexpr uint32_t kSink = 3;
    struct Case {
        const char* what;
        std::vector<SinkInputRecord> records;
        std::optional<uint32_t> expected;
    } cases[] = {
        {"nothing plays", {}, std::nullopt},
        {"only other sinks", {{10, 1, 1}, {11, 2, 2}}, std::nullopt},
        {"one stream", {{10, kSink, 5}}, 10},
        {"song and a short sound over it", {{12, kSink, 9}, {10, kSink, 4}}, 10},
        {"older stream elsewhere does not count", {{8, 1, 1}, {12, kSink, 9}}, 12},
        {"tie broken by index", {{12, kSink, 4}, {11, kSink, 4}}, 11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickStreamId(c.records, kSink), c.expected) << c.what;
}

TEST(SinkInputTracker, CountsAStreamFromWhenItsSinkIsKnown)
{
    constexpr uint32_t kSink = 3;
    constexpr uint32_t kUnknown = 0xFFFFFFFFu;
    SinkInputTracker tracker;
    tracker.Update(20, kSink); // a song plays
    // PipeWire: the notification sound appears first without its sink...
    tracker.Update(21, kUnknown);
    EXPECT_EQ(tracker.Pick(kSink), 20u);
    tracker.Update(21, kSink); // ...and is named on the sink later; the song stays first
    tracker.Update(20, kSink); // a repeated change of the song does not make it younger
    EXPECT_EQ(tracker.Pick(kSink), 20u);
    tracker.Remove(20);
    EXPECT_EQ(tracker.Pick(kSink), 21u);
    // A stream moved away and back is as young as its return.
    tracker.Update(22, kSink);
    tracker.Update(21, 1);
    tracker.Update(21, kSink);
    EXPECT_EQ(tracker.Pick(kSink), 22u);
    tracker.Clear();
    EXPECT_EQ(tracker.Pick(kSink), std::nullopt);
}

// The server's record of a playback stream, asked for again after each of its changes, taken
// into the one held: what changed is taken, names that stayed keep their storage (no copy).
TEST(UpdateSinkInput, TakesWhatChangedAndKeepsTheNamesThatStayed)
{
    struct Facts {
        uint32_t sink = 2;
        int corked = 0;
        pa_usec_t bufferUs = 20000;
        const char* application = "Fennick Player";
        const char* processId = "4321";
        const char* media = "Song One";
    };
    struct Case {
        const char* what;
        Facts facts;
        bool changed;
        bool namesKept; // the application's and binary's names share the held storage
        int64_t processId;
        int64_t latencyUs;
    } cases[] = {
        {"the same record again", {}, false, true, 4321, 20000},
        {"the buffer as the rate steps", {.bufferUs = 30000}, true, true, 4321, 30000},
        {"moved to another device", {.sink = 3}, true, true, 4321, 20000},
        {"corked", {.corked = 1}, true, true, 4321, 20000},
        {"a new song's name", {.media = "Song Two"}, true, true, 4321, 20000},
        {"a new application name", {.application = "Brellmoor"}, true, false, 4321, 20000},
        {"no application name", {.application = nullptr}, true, false, 4321, 20000},
        {"a process id that is no number", {.processId = "43x"}, true, true, 0, 20000},
        {"no process id", {.processId = nullptr}, true, true, 0, 20000},
    };
    const auto record = [](const Facts& facts, pa_proplist* properties) {
        pa_proplist_clear(properties);
        if (facts.application)
            pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, facts.application);
        if (facts.processId)
            pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_ID, facts.processId);
        pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_BINARY, "fennick");
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, facts.media);
        pa_sink_input_info info{};
        info.index = 7;
        info.sink = facts.sink;
        info.corked = facts.corked;
        info.buffer_usec = facts.bufferUs;
        info.sample_spec = {PA_SAMPLE_S16LE, 44100, 2};
        info.proplist = properties;
        return info;
    };
    pa_proplist* properties = pa_proplist_new();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pulse::SinkInputInfo held = pulse::CopySinkInput(record(Facts{}, properties));
        const QChar* application = held.applicationName.constData();
        const QChar* binary = held.processBinary.constData();
        const pa_sink_input_info info = record(c.facts, properties);
        EXPECT_EQ(pulse::UpdateSinkInput(held, info), c.changed);
        // Whatever was taken, the record is the one a fresh copy makes.
        const pulse::SinkInputInfo fresh = pulse::CopySinkInput(info);
        EXPECT_EQ(held.sink, fresh.sink);
        EXPECT_EQ(held.corked, fresh.corked);
        EXPECT_EQ(held.applicationName, fresh.applicationName);
        EXPECT_EQ(held.processBinary, fresh.processBinary);
        EXPECT_EQ(held.mediaName, fresh.mediaName);
        EXPECT_EQ(held.processId, c.processId);
        EXPECT_EQ(held.latencyUs, c.latencyUs);
        EXPECT_EQ(held.processBinary.constData(), binary);
        EXPECT_EQ(held.applicationName.constData() == application, c.namesKept);
    }
    pa_proplist_free(properties);
}

// The owner of each frame, with the frame where the owner changes next.
struct Owned {
    std::optional<uint32_t> owner;
    int64_t nextChange;
    bool operator==(const Owned&) const = default;
};
Owned OwnerOf(StreamAttribution& a, int64_t frame)
{
    int64_t next = 0;
    const auto owner = a.Owner(frame, &next);
    return {owner, next};
}

TEST(StreamAttribution, EachStreamOwnsTheFramesPlayedWhileItWasChosen)
{
    constexpr int64_t kNone = INT64_MAX;
    StreamAttribution a;
    EXPECT_EQ(OwnerOf(a, 0), (Owned{std::nullopt, kNone}));
    a.OnPick(1000, 5);
    EXPECT_EQ(OwnerOf(a, 900), (Owned{5u, kNone})) << "a start from silence owns the sound at once";
    a.OnPick(2000, std::nullopt); // the last stream goes while its last frames are on their way
    EXPECT_EQ(OwnerOf(a, 1500), (Owned{5u, 2000}));
    EXPECT_EQ(OwnerOf(a, 1999), (Owned{5u, 2000}));
    EXPECT_EQ(OwnerOf(a, 2000), (Owned{std::nullopt, kNone})) << "to the frame, not a moment later";

    a.OnPick(3000, 6);
    a.OnPick(4000, 7); // the player's stream for the next song replaces the old one
    EXPECT_EQ(OwnerOf(a, 3999), (Owned{6u, 4000}));
    EXPECT_EQ(OwnerOf(a, 4000), (Owned{7u, kNone}));

    a.OnPick(5000, std::nullopt);
    a.OnPick(5000, 7); // back at the same frame: nothing changes hands
    EXPECT_EQ(OwnerOf(a, 5300), (Owned{7u, kNone}));

    a.OnPick(6000, std::nullopt);
    a.OnPick(6050, 8); // gone, then the next: the frames between belong to no stream
    EXPECT_EQ(OwnerOf(a, 5999), (Owned{7u, 6000}));
    EXPECT_EQ(OwnerOf(a, 6000), (Owned{std::nullopt, 6050}));
    EXPECT_EQ(OwnerOf(a, 6050), (Owned{8u, kNone}));

    a.OnPick(7000, 9);
    a.OnPick(6900, 10); // reported later but placed before: frames never go back
    EXPECT_EQ(OwnerOf(a, 6999), (Owned{8u, 7000}));
    EXPECT_EQ(OwnerOf(a, 7000), (Owned{10u, kNone}));

    a.Reset();
    EXPECT_EQ(OwnerOf(a, 8000), (Owned{std::nullopt, kNone}));
}

// More changes than it keeps waiting (a flood of streams): the oldest take effect early, the
// newest still at their frames.
TEST(StreamAttribution, AFloodOfChangesKeepsTheNewestInPlace)
{
    StreamAttribution a;
    a.OnPick(0, 1);
    for (uint32_t k = 0; k < 40; ++k)
        a.OnPick(100 + k, 100 + k);
    int64_t next = 0;
    EXPECT_EQ(a.Owner(138, &next), 138u);
    EXPECT_EQ(next, 139);
    EXPECT_EQ(a.Owner(139, &next), 139u);
    EXPECT_EQ(next, INT64_MAX);
}

// No server at all: every part fails at once, softly.
TEST(SoundPlatformWithoutServer, FailsSoftlyAndQuickly)
{
    setenv("PULSE_SERVER", "unix:/nonexistent/tarnwick-no-server", 1);
    const auto start = std::chrono::steady_clock::now();
    {
        auto platform = SoundPlatform::CreatePulse();
        EXPECT_FALSE(platform->Connected());
        EXPECT_EQ(platform->captureDriver().BeginDriverReadMode(), 0);
        DriverAudioBlock block{};
        EXPECT_FALSE(platform->captureDriver().GetDriverAudioData(1, &block));
        platform->captureDriver().EndDriverReadMode(1);
        EXPECT_FALSE(platform->virtualDevice().Ensure());
        EXPECT_FALSE(platform->virtualDevice().LoadedByUs());
        platform->virtualDevice().Release();

        std::vector<EndpointInfo> endpoints{{"x", "y"}};
        EXPECT_FALSE(platform->endpoints().EnumActivePlayback(&endpoints));
        EXPECT_TRUE(endpoints.empty());
        EXPECT_EQ(platform->endpoints().DefaultEndpointId(0), std::nullopt);
        EXPECT_FALSE(platform->endpoints().SetDefaultEndpoint("builtin_analog", 0));

        WaveDevices& waves = platform->waveDevices();
        EXPECT_EQ(waves.WaveInGetNumDevs(), 0u);
        EXPECT_EQ(waves.WaveOutGetNumDevs(), 0u);
        QString name;
        EXPECT_NE(waves.WaveInGetDevCaps(0, &name), MMSYSERR_NOERROR);
        HWAVE handle = nullptr;
        EXPECT_NE(waves.WaveOutOpen(&handle, 0, WaveFormat{}, nullptr), MMSYSERR_NOERROR);
        EXPECT_NE(waves.WaveInOpen(&handle, WAVE_MAPPER, WaveFormat{}, nullptr), MMSYSERR_NOERROR);
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(LivePulseStreams(), 0);
    EXPECT_EQ(LiveWaveHandles(), 0);
}

TEST(WaveErrorText, NamesEveryCodeTheWaveClassesMeet)
{
    auto platform = (setenv("PULSE_SERVER", "unix:/nonexistent/tarnwick-no-server", 1), SoundPlatform::CreatePulse());
    WaveDevices& waves = platform->waveDevices();
    const MMRESULT codes[] = {MMSYSERR_ERROR, MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED, MMSYSERR_INVALHANDLE,
        MMSYSERR_NODRIVER, MMSYSERR_NOMEM, MMSYSERR_INVALPARAM, WAVERR_BADFORMAT, WAVERR_STILLPLAYING, WAVERR_UNPREPARED};
    std::set<QString> texts;
    for (MMRESULT code : codes) {
        const QString text = waves.WaveInGetErrorText(code);
        EXPECT_FALSE(text.isEmpty()) << code;
        EXPECT_LT(text.size(), 100) << "the wave classes read at most 100 characters";
        EXPECT_EQ(text, waves.WaveOutGetErrorText(code));
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(codes)) << "two codes share a text";
}

} // namespace
} // namespace tarnwick
