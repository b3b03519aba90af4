// tarnwick-record --app against the sound server (scripts/with-pulse.sh,
// scripts/with-pipewire.sh): only the chosen application's sound lands in the file, and the
// desktop's sound is left alone, even when the recorder is killed.

#include "tests/support/background.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_files.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/sound_server.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <thread>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCard = "builtin_analog";

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

int StreamsOf(const std::string& app)
{
    int n = 0;
    for (const auto& input : SinkInputs())
        if (input.text.find("application.name = \"" + app + "\"") != std::string::npos)
            ++n;
    return n;
}

// Goertzel power of `hz` over the left channel of frames [from, from + count).
double Power(const std::vector<int16_t>& pcm, int64_t from, int64_t count, double hz, int rate)
{
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (int64_t i = from; i < from + count; ++i) {
        const double s = pcm[size_t(2 * i)] / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(count * count);
}

double Energy(const std::vector<int16_t>& pcm, int64_t from, int64_t count)
{
    double sum = 0;
    for (int64_t i = from; i < from + count; ++i)
        sum += std::pow(pcm[size_t(2 * i)] / 32768.0, 2);
    return sum / double(count);
}

class AppRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "needs the sound server of scripts/with-pulse.sh or scripts/with-pipewire.sh";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        folder = dir.filePath("music");
        defaultSink = DefaultSinkName();
        modules = RunCommand("pactl list short modules").out;
        rate = SinkRate(kCard);
        ASSERT_GT(rate, 0);
    }

    // The desktop's sound as it was: the same default device, no module loaded or unloaded,
    // every stream still on the card.
    void ExpectSoundLeftAlone(const char* when)
    {
        EXPECT_EQ(DefaultSinkName(), defaultSink) << when << ": the default device changed";
        EXPECT_EQ(RunCommand("pactl list short modules").out, modules) << when << ": a module was loaded or unloaded";
        const int card = SinkIndex(kCard);
        for (const auto& [stream, sink] : SinkInputSinks())
            EXPECT_EQ(sink, card) << when << ": stream " << stream << " was moved";
    }

    void StartRecorder(QProcess& recorder, const QStringList& extra)
    {
        recorder.setProcessEnvironment(environment);
        recorder.setProcessChannelMode(QProcess::MergedChannels);
        recorder.start(TARNWICK_RECORD_BIN, QStringList{"--folder", folder, "--min-seconds", "0", "--split-ms", "0",
                                                        "--no-player-tracks"} + extra);
        ASSERT_TRUE(recorder.waitForStarted(5000));
        // Once the recording runs it says whether the application plays.
        QByteArray seen;
        const auto running = [&seen] { return seen.contains("Waiting for ") || seen.contains("Recording TarnwickChosen."); };
        while (!running() && recorder.waitForReadyRead(10'000))
            seen += recorder.readAll();
        transcript = QString::fromUtf8(seen);
        ASSERT_TRUE(running()) << transcript.toStdString();
        EXPECT_TRUE(seen.contains("Recording only TarnwickChosen")) << transcript.toStdString();
    }

    QTemporaryDir dir;
    QProcessEnvironment environment;
    QString folder;
    std::string defaultSink;
    std::string modules;
    QString transcript;
    int rate = 0;
};

// Two applications play different tones at once, one started by the other (as a browser plays
// from a helper process), and a third one plays a notification: only the chosen one's tone
// is in the file, and nothing was rerouted.
TEST_F(AppRecordingTest, OnlyTheChosenApplicationIsRecordedAndNothingIsRerouted)
{
    const std::string chosen = WriteWav(TonePcm(rate * 3, rate, 440, 0.3), rate, "chosen.wav");
    const std::string other = WriteWav(TonePcm(rate * 3, rate, 1000, 0.3), rate, "other.wav");
    const std::string ping = WriteWav(NoisePcm(rate / 2, 7, 0.3), rate, "ping.wav");

    QProcess recorder;
    StartRecorder(recorder, {"--app", "TarnwickChosen", "--duration", "6s"});
    {
        Background both({"sh", "-c",
                         "paplay --client-name=TarnwickOther '" + other + "' & exec paplay --client-name=TarnwickChosen '"
                             + chosen + "'"},
                        true);
        ASSERT_TRUE(WaitFor([] { return StreamsOf("TarnwickChosen") == 1 && StreamsOf("TarnwickOther") == 1; }));
        std::this_thread::sleep_for(1s);
        ExpectSoundLeftAlone("while recording");
        Background notification({"paplay", "--client-name=TarnwickNotifier", ping}, true);
        EXPECT_TRUE(notification.WaitForExit(10'000));
        EXPECT_TRUE(both.WaitForExit(15'000));
    }
    ASSERT_TRUE(recorder.waitForFinished(20'000));
    transcript += QString::fromUtf8(recorder.readAll());
    EXPECT_EQ(recorder.exitCode(), 0) << transcript.toStdString();
    ExpectSoundLeftAlone("after the recording");

    const QStringList files = QDir(folder).entryList({"*.mp3"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << transcript.toStdString();
    const DecodedMp3 decoded = DecodeMp3File(QDir(folder).filePath(files[0]));
    ASSERT_TRUE(decoded.ok);
    const int fileRate = 44100;
    // The tone's length is in the file; in every 100 ms of it the other application's tone
    // is at least 60 dB down, and the notification's noise is not there either. The first
    // and last window, where the tone starts and stops sharply, are left out.
    const int64_t window = fileRate / 10;
    std::vector<int64_t> loudWindows;
    for (int64_t at = 0; at + window <= decoded.sampleFrames(); at += window)
        if (Power(decoded.pcm, at, window, 440, fileRate) > 1e-3)
            loudWindows.push_back(at);
    const double loud = 0.1 * double(loudWindows.size());
    double worstOther = -200, worstNoise = -200;
    for (size_t i = 1; i + 1 < loudWindows.size(); ++i) {
        const int64_t at = loudWindows[i];
        const double mine = Power(decoded.pcm, at, window, 440, fileRate);
        const double theirs = Power(decoded.pcm, at, window, 1000, fileRate);
        worstOther = std::max(worstOther, 10 * std::log10(std::max(theirs, 1e-15) / mine));
        // A pure tone's energy is twice its Goertzel power; the rest is anything else.
        const double rest = std::max(Energy(decoded.pcm, at, window) - 2 * mine, 1e-15);
        worstNoise = std::max(worstNoise, 10 * std::log10(rest / (2 * mine)));
    }
    std::printf("tone %.1f s; the other tone at worst %.1f dB, anything else %.1f dB\n", loud, worstOther, worstNoise);
    EXPECT_NEAR(loud, 3.0, 0.25) << transcript.toStdString();
    EXPECT_LT(worstOther, -60.0);
    EXPECT_LT(worstNoise, -30.0) << "the notification is in the file";
}

// A recorder of chosen applications killed mid-recording leaves nothing to put back: the
// player goes on playing on the card, the default device is the user's.
TEST_F(AppRecordingTest, AKilledRecorderLeavesTheSoundAsItWas)
{
    const std::string song = WriteWav(TonePcm(rate * 6, rate, 440, 0.3), rate, "song.wav");
    Background player({"paplay", "--client-name=TarnwickChosen", song}, true);
    ASSERT_TRUE(WaitFor([] { return StreamsOf("TarnwickChosen") == 1; }));
    QProcess recorder;
    StartRecorder(recorder, {"--app", "TarnwickChosen"});
    std::this_thread::sleep_for(1s);
    ::kill(pid_t(recorder.processId()), SIGKILL);
    ASSERT_TRUE(recorder.waitForFinished(10'000));
    ExpectSoundLeftAlone("after the kill");
    EXPECT_EQ(StreamsOf("TarnwickChosen"), 1) << "the player stopped";
    EXPECT_TRUE(player.WaitForExit(15'000));
    EXPECT_TRUE(player.exitedCleanly());
    // Whatever the killed run wrote can be decoded.
    for (const QString& file : QDir(folder).entryList({"*.mp3"}, QDir::Files))
        EXPECT_TRUE(DecodeMp3File(QDir(folder).filePath(file)).ok) << file.toStdString();
}

} // namespace
} // namespace tarnwick::test
