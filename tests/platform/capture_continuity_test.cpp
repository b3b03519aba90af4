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
#include <cstdlib>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr int kPollMs = 80;

// Five minutes; TARNWICK_CONTINUITY_SECONDS shortens a run by hand.
int PlaySeconds()
{
    const char* seconds = std::getenv("TARNWICK_CONTINUITY_SECONDS");
    return seconds && std::atoi(seconds) > 0 ? std::atoi(seconds) : 300;
}

// Reads the virtual device's monitor as the pass-through does, beside the capture library:
// six buffers of 2048 bytes handed back as they come.
class MonitorReader {
public:
    explicit MonitorReader(WaveDevices& devices) : devices_(devices), memory_(6 * 2048), headers_(6) {}
    ~MonitorReader() { Stop(); }

    bool Start()
    {
        int monitorIndex = -1;
        for (unsigned i = 0; i < devices_.WaveInGetNumDevs(); ++i) {
            QString name;
            if (devices_.WaveInGetDevCaps(i, &name) == MMSYSERR_NOERROR && name.contains(kVirtualInputMarker)
                && name.startsWith("Monitor"))
                monitorIndex = int(i);
        }
        if (monitorIndex < 0 || devices_.WaveInOpen(&in_, monitorIndex, WaveFormat{}, &queue_) != MMSYSERR_NOERROR)
            return false;
        for (size_t i = 0; i < headers_.size(); ++i) {
            headers_[i].data = memory_.data() + i * 2048;
            headers_[i].bufferLength = 2048;
            devices_.WaveInPrepareHeader(in_, &headers_[i]);
            devices_.WaveInAddBuffer(in_, &headers_[i]);
        }
        worker_ = std::thread([this] {
            for (;;) {
                const ThreadMessage message = queue_.Take();
                if (message.message == WM_SOUNDTHREAD_QUIT)
                    return;
                if (!stopping_)
                    devices_.WaveInAddBuffer(in_, message.header);
            }
        });
        return devices_.WaveInStart(in_) == MMSYSERR_NOERROR;
    }

    void Stop()
    {
        if (!in_)
            return;
        stopping_ = true;
        devices_.WaveInReset(in_);
        queue_.Post({WM_SOUNDTHREAD_QUIT, nullptr, nullptr});
        if (worker_.joinable())
            worker_.join();
        for (auto& header : headers_)
            devices_.WaveInUnprepareHeader(in_, &header);
        devices_.WaveInClose(in_);
        in_ = nullptr;
    }

private:
    WaveDevices& devices_;
    std::vector<uint8_t> memory_;
    std::vector<WaveHeader> headers_;
    ThreadMessageQueue queue_;
    HWAVE in_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

// Short streams of silence that start and end on the device beside the sound, each asking
// for another latency than the player, as notification sounds and players' next songs do:
// on PipeWire each changes the quantum the device runs at.
class LatencyChanger {
public:
    explicit LatencyChanger(const std::string& silenceFile)
        : thread_([this, silenceFile] {
            while (!stop_) {
                test::RunCommand("paplay --latency-msec=20 --device=" + std::string(kVirtualSinkName) + " " + silenceFile);
                ++streams_;
                std::this_thread::sleep_for(1s); // the pace of the stimulus
            }
        })
    {
    }
    ~LatencyChanger()
    {
        stop_ = true;
        thread_.join();
    }
    int Streams() const { return streams_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> streams_{0};
    std::thread thread_;
};

// Where the device runs at another rate than the recording (PipeWire's 48 kHz against
// 44.1 kHz), the server converts every quantum: over minutes of sound, with streams coming
// and going beside it, not one block of the recording may be lost or come twice.
TEST(CaptureContinuityTest, MinutesOfSoundArriveWithoutALostOrRepeatedBlock)
{
    if (!test::OnPipeWire())
        GTEST_SKIP() << "the rates differ on PipeWire only";
    auto platform = SoundPlatform::CreatePulse();
    ASSERT_TRUE(platform->Connected());
    ASSERT_TRUE(platform->virtualDevice().Ensure());
    platform->SetCaptureRate(kRate);
    MonitorReader reader(platform->waveDevices());
    ASSERT_TRUE(reader.Start());
    CaptureDriver& driver = platform->captureDriver();
    const DriverHandleType handle = driver.BeginDriverReadMode();
    ASSERT_NE(handle, 0);

    const int seconds = PlaySeconds();
    const std::vector<int16_t> played = test::SmoothNoisePcm(int64_t(seconds) * kRate, 29, 0.5);
    std::vector<int16_t> recorded;
    recorded.reserve(played.size() / 2 + size_t(kRate) * 20);
    std::atomic<size_t> recordedFrames{0};
    std::atomic<bool> done{false};
    std::thread poller([&] {
        // As the capture worker polls.
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            DriverAudioBlock block{};
            while (driver.GetDriverAudioData(handle, &block) && block.byteCount > 0) {
                EXPECT_EQ(block.sampleRate, kRate);
                for (int32_t i = 0; i + 3 < block.byteCount; i += 4)
                    recorded.push_back(int16_t(block.data[i] | (block.data[i + 1] << 8)));
                recordedFrames = recorded.size();
                block = {};
            }
        }
    });
    {
        test::Player player(test::WriteWav(played, kRate, "continuity.wav"), kVirtualSinkName);
        LatencyChanger changer(test::WriteWav(test::SilencePcm(kRate / 4), kRate, "silence.wav"));
        EXPECT_TRUE(player.Wait((seconds + 60) * 1000));
        EXPECT_GE(changer.Streams(), seconds / 3) << "too few streams came and went to tell";
    }
    // The last fragments of the monitor (the null sink drops a new stream's first few ms).
    test::WaitUntil([&] { return recordedFrames.load() + size_t(kRate) / 20 >= played.size() / 2; }, 5000);
    done = true;
    poller.join();
    driver.EndDriverReadMode(handle);
    reader.Stop();
    platform->virtualDevice().Release();

    std::vector<int16_t> playedLeft(played.size() / 2);
    for (size_t i = 0; i < playedLeft.size(); ++i)
        playedLeft[i] = played[2 * i];
    const test::SlipReport report = test::FindSlips(playedLeft, recorded, 10 * kRate, 4096);
    ASSERT_TRUE(report.aligned) << "the played sound was not found in the recording";
    for (const test::Slip& slip : report.slips)
        ADD_FAILURE() << "at " << double(slip.recordedAt) / kRate << " s the recording slips by " << slip.shift
                      << " samples";
    EXPECT_EQ(report.unmatchedWindows, 0u);
    EXPECT_GE(report.comparedSamples, playedLeft.size() * 98 / 100);
}

} // namespace
} // namespace tarnwick
