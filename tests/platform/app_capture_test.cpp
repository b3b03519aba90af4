#include "platform/pulse_app_capture_driver.h"
#include "platform/sound_platform.h"
#include "tests/platform/collector.h"
#include "tests/support/background.h"
#include "tests/support/pcm_analysis.h"
#include "tests/support/pcm_files.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/sound_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::Pcm;

constexpr const char* kCardSink = "builtin_analog";
constexpr const char* kSecondSink = "second_card";

std::vector<int16_t> Left(const Pcm& pcm)
{
    std::vector<int16_t> left(pcm.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = pcm[2 * i];
    return left;
}

std::vector<std::string> PlayArgs(const std::string& app, const std::string& file, const std::string& sink)
{
    return {"paplay", "--latency-msec=50", "--client-name=" + app, "--device=" + sink, file};
}

// paplay under `parent`, which started a second paplay under `child` as its own child, as a
// browser plays from a helper process.
std::vector<std::string> ParentAndChild(const std::string& parent, const std::string& parentFile,
                                        const std::string& child, const std::string& childFile)
{
    const std::string command = "paplay --latency-msec=50 --client-name=" + child + " --device=" + kCardSink + " '"
        + childFile + "' & exec paplay --latency-msec=50 --client-name=" + parent + " --device=" + kCardSink + " '"
        + parentFile + "'";
    return {"sh", "-c", command};
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int StreamsOf(const std::string& app)
{
    int n = 0;
    for (const auto& input : test::SinkInputs())
        if (input.text.find("application.name = \"" + app + "\"") != std::string::npos)
            ++n;
    return n;
}

// How far below the played sound the recording strays from it, in dB (more negative is
// closer): everything of another application, lost or doubled sound shows here.
double ResidualDb(const std::vector<int16_t>& expected, const std::vector<int16_t>& actual, long offset)
{
    double signal = 0, residual = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const long at = offset + long(i);
        const double heard = at >= 0 && at < long(actual.size()) ? actual[size_t(at)] : 0.0;
        signal += double(expected[i]) * expected[i];
        residual += (heard - expected[i]) * (heard - expected[i]);
    }
    return 10 * std::log10(std::max(residual, 1e-9) / std::max(signal, 1e-9));
}

std::vector<double> Scaled(const std::vector<int16_t>& samples)
{
    std::vector<double> out(samples.begin(), samples.end());
    for (double& v : out)
        v /= 32768.0;
    return out;
}

// What one stream's recording must be: every sample it played, from the first, in order,
// once, and nothing else beside it.
void ExpectWhole(const char* what, const Pcm& played, const std::vector<int16_t>& heard, int rate)
{
    const auto expected = Left(played);
    ASSERT_FALSE(heard.empty()) << what << ": nothing recorded";
    const long offset = test::Align(expected, heard);
    // A stream that starts while we record may have its first few milliseconds rendered by
    // the sink before the server has attached our recording to it.
    const long slack = rate * 15 / 1000;
    EXPECT_GE(offset, -slack) << what << ": its beginning is missing";
    if (!test::OnPipeWire()) {
        // PulseAudio hands the stream's samples over untouched: from the first one heard to
        // the last, exactly what it played.
        const size_t from = size_t(std::max(-offset, 0L));
        const std::vector<int16_t> rest(expected.begin() + long(from), expected.end());
        EXPECT_LT(ResidualDb(rest, heard, offset + long(from)), -60.0) << what;
        EXPECT_LT(test::Rms(heard.data(), size_t(std::max(offset, 0L))), 2.0) << what << ": sound before it";
        const size_t after = size_t(std::max<long>(0, offset + long(expected.size())));
        if (after < heard.size()) {
            EXPECT_LT(test::Rms(heard.data() + after, heard.size() - after), 2.0) << what << ": sound after it";
        }
        return;
    }
    // PipeWire resamples the stream to its graph's rate and back, which blurs single samples
    // and shifts the sound by a few: compare the shape and the length.
    const size_t skip = size_t(std::max(-offset, 0L)) + size_t(slack);
    EXPECT_GE(test::CorrelationAt(expected, heard, offset, skip, expected.size() - skip), 0.9) << what;
    const auto span = test::LoudSpan(Scaled(heard), 0.02, rate);
    EXPECT_NEAR(double(span.second - span.first), double(expected.size()), double(2 * slack))
        << what << ": sound lost or doubled";
}

// How far the recording of a pure tone strays from a pure tone of that frequency, in dB,
// at its worst: a second application's tone or a notification shows here.
double WorstStrayDb(const std::vector<int16_t>& heard, double hz, int rate)
{
    const auto samples = Scaled(heard);
    const auto span = test::LoudSpan(samples, 0.05, rate);
    const size_t window = size_t(rate) / 10;
    double worst = -200;
    // The first and last 50 ms hold the tone's sharp edges.
    for (size_t at = span.first + size_t(rate) / 20; at + window + size_t(rate) / 20 <= span.second; at += window / 2) {
        const double c = test::ToneCorrelation(samples, at, at + window, hz, rate);
        worst = std::max(worst, 10 * std::log10(std::max(1 - c * c, 1e-12)));
    }
    return worst;
}

class AppCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform = SoundPlatform::CreatePulse();
        ASSERT_TRUE(platform->Connected()) << "these tests need a sound server (scripts/with-pulse.sh)";
        rate = test::SinkRate(kCardSink);
        ASSERT_GT(rate, 0);
        platform->SetCaptureRate(uint32_t(rate));
        defaultSink = test::DefaultSinkName();
        modules = test::RunCommand("pactl list short modules").out;
    }
    void TearDown() override
    {
        // Nothing was made or switched for the recording.
        EXPECT_EQ(test::DefaultSinkName(), defaultSink) << "the default device changed";
        EXPECT_EQ(test::RunCommand("pactl list short modules").out, modules) << "a module was loaded or unloaded";
    }

    DriverHandleType Begin(const QStringList& apps)
    {
        platform->SetRecordedApps(apps);
        return platform->appCaptureDriver().BeginDriverReadMode();
    }

    std::unique_ptr<SoundPlatform> platform;
    int rate = 0;
    std::string defaultSink;
    std::string modules;
};

TEST_F(AppCaptureTest, RecordsOnlyTheChosenApplicationAndNothingElse)
{
    const Pcm parentTone = test::TonePcm(rate * 2, rate, 440, 0.25);
    const Pcm childTone = test::TonePcm(rate * 2, rate, 1000, 0.25);
    const Pcm ping = test::NoisePcm(rate * 3 / 10, 3, 0.3);
    const std::string parentFile = test::WriteWav(parentTone, rate, "parent.wav");
    const std::string childFile = test::WriteWav(childTone, rate, "child.wav");
    const std::string pingFile = test::WriteWav(ping, rate, "ping.wav");

    // Either of the two, each time the other plays beside it.
    struct Case {
        const char* chosen;
        double hz;
    } cases[] = {{"TarnwickParent", 440}, {"TarnwickChild", 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        CaptureDriver& driver = platform->appCaptureDriver();
        const DriverHandleType handle = Begin({c.chosen});
        ASSERT_NE(handle, 0);
        test::Collector collector(driver, handle);
        {
            test::Background both(ParentAndChild("TarnwickParent", parentFile, "TarnwickChild", childFile), true);
            ASSERT_TRUE(WaitFor([] { return StreamsOf("TarnwickParent") == 1 && StreamsOf("TarnwickChild") == 1; }));
            std::this_thread::sleep_for(300ms);
            test::Background notification(PlayArgs("TarnwickNotifier", pingFile, kCardSink), true);
            ASSERT_TRUE(notification.WaitForExit(10000));
            ASSERT_TRUE(both.WaitForExit(10000));
            ASSERT_TRUE(WaitFor([] { return StreamsOf("TarnwickChild") == 0; }));
        }
        std::this_thread::sleep_for(400ms);
        collector.Stop();
        driver.EndDriverReadMode(handle);
        EXPECT_FALSE(collector.sawBadBlock());
        const auto streams = collector.LeftByStream();
        ASSERT_EQ(streams.size(), 1u) << "only the chosen application's one stream";
        const auto& heard = streams.begin()->second;
        const auto span = test::LoudSpan(Scaled(heard), 0.05, rate);
        EXPECT_NEAR(double(span.second - span.first) / rate, 2.0, 0.05) << "the tone is not whole";
        // The other application's tone and the notification are at least 60 dB down.
        EXPECT_LT(WorstStrayDb(heard, c.hz, rate), -60.0);
    }
}

TEST_F(AppCaptureTest, FollowsTheApplicationsStreamsAsTheyComeAndMove)
{
    const auto loaded = test::RunCommand(std::string("pactl load-module module-null-sink sink_name=") + kSecondSink
                                         + " rate=" + std::to_string(rate));
    ASSERT_EQ(loaded.status, 0);
    struct Unload {
        std::string module;
        ~Unload() { test::RunCommand("pactl unload-module " + module); }
    } unload{loaded.out};

    CaptureDriver& driver = platform->appCaptureDriver();
    const DriverHandleType handle = Begin({"TarnwickPlayer"});
    ASSERT_NE(handle, 0);
    test::Collector collector(driver, handle);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(collector.LeftByStream().empty()) << "sound while the application did not play";

    // A player that starts after the recording, with a new stream for each song; the last
    // song is moved to another device as it plays.
    const Pcm songs[] = {test::MusicLikePcm(rate, rate, 11), test::MusicLikePcm(rate * 8 / 10, rate, 12),
                         test::MusicLikePcm(rate * 3, rate, 13)};
    for (int i = 0; i < 3; ++i) {
        test::Background song(PlayArgs("TarnwickPlayer", test::WriteWav(songs[i], rate, "song" + std::to_string(i) + ".wav"),
                                       kCardSink), true);
        if (i == 2) {
            ASSERT_TRUE(WaitFor([] { return StreamsOf("TarnwickPlayer") == 1; }));
            std::this_thread::sleep_for(1200ms);
            int index = -1;
            for (const auto& input : test::SinkInputs())
                if (input.text.find("application.name = \"TarnwickPlayer\"") != std::string::npos)
                    index = input.index;
            ASSERT_GE(index, 0);
            ASSERT_EQ(test::RunCommand("pactl move-sink-input " + std::to_string(index) + " " + kSecondSink).status, 0);
        }
        ASSERT_TRUE(song.WaitForExit(15000));
        ASSERT_TRUE(song.exitedCleanly());
        ASSERT_TRUE(WaitFor([] { return StreamsOf("TarnwickPlayer") == 0; }));
    }
    std::this_thread::sleep_for(400ms);
    collector.Stop();
    driver.EndDriverReadMode(handle);

    const auto streams = collector.LeftByStream();
    const auto order = collector.StreamOrder();
    ASSERT_EQ(order.size(), 3u) << "one stream id per song, in the order played";
    ASSERT_EQ(streams.size(), 3u);
    const char* names[] = {"first song", "second song", "moved song"};
    for (int i = 0; i < 3; ++i)
        ExpectWhole(names[i], songs[i], streams.at(order[size_t(i)]), rate);
}

TEST_F(AppCaptureTest, MixesTwoStreamsOfTheChosenApplication)
{
    CaptureDriver& driver = platform->appCaptureDriver();
    const DriverHandleType handle = Begin({"TarnwickPlayer"});
    ASSERT_NE(handle, 0);
    test::Collector collector(driver, handle);
    const Pcm low = test::TonePcm(rate * 2, rate, 300, 0.2);
    const Pcm high = test::TonePcm(rate / 2, rate, 2000, 0.2);
    {
        test::Background first(PlayArgs("TarnwickPlayer", test::WriteWav(low, rate, "low.wav"), kCardSink), true);
        ASSERT_TRUE(WaitFor([] { return StreamsOf("TarnwickPlayer") == 1; }));
        std::this_thread::sleep_for(500ms);
        test::Background second(PlayArgs("TarnwickPlayer", test::WriteWav(high, rate, "high.wav"), kCardSink), true);
        ASSERT_TRUE(second.WaitForExit(10000));
        ASSERT_TRUE(first.WaitForExit(10000));
    }
    std::this_thread::sleep_for(400ms);
    collector.Stop();
    driver.EndDriverReadMode(handle);
    const auto streams = collector.LeftByStream();
    ASSERT_EQ(streams.size(), 1u) << "the stream connected longest owns the mix: one track";
    const auto& heard = streams.begin()->second;
    // Both tones are in it: the second one's half second lies within the first.
    std::vector<double> mono(heard.begin(), heard.end());
    for (double& v : mono)
        v /= 32768.0;
    const auto span = test::LoudSpan(mono, 0.05, rate);
    ASSERT_GT(span.second, span.first);
    EXPECT_GE(double(span.second - span.first) / rate, 1.9);
    double most = 0;
    for (size_t at = span.first; at + size_t(rate) / 10 < span.second; at += size_t(rate) / 20)
        most = std::max(most, test::ToneCorrelation(mono, at, at + size_t(rate) / 10, 2000, rate));
    EXPECT_GT(most, 0.5) << "the second stream's tone is not in the mix";
}

} // namespace
} // namespace tarnwick
