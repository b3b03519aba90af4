// End-to-end figures of the pass-through on a running sound server:
//   scripts/with-pulse.sh build/bench/tarnwick_routing_passthrough_bench [seconds]
// (or scripts/with-pipewire.sh). It makes the virtual device the default as the program does,
// starts the pass-through, and plays a quiet steady tone with a loud 10 ms burst every second
// into the virtual device. Two identical recorders listen: one on the virtual device's
// monitor, one on the card's monitor. The latency is the time between a burst's onset on the
// one and on the other (the recorders' own delays are alike and cancel). Over the whole run
// the pipe's dropped and repeated blocks are counted.
#include "platform/sound_platform.h"
#include "platform/virtual_device_identity.h"
#include "routing/playback_switch.h"
#include "routing/pass_through.h"
#include "routing/sound_in.h"
#include "routing/sound_out.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 44100;
constexpr double kBurstThreshold = 0.4;   // of full scale; the steady tone stays far below
constexpr int kQuietToRearm = kRate / 10; // 100 ms below the threshold before the next onset

// Finds burst onsets in what a wave-in device delivers. Runs on the recorder's worker.
struct OnsetProbe {
    std::mutex mutex;
    std::vector<double> onsetsMs; // on the steady clock
    bool armed = false;
    int quiet = 0;
    Clock::time_point origin;

    static int32_t Callback(CBuffer& buffer, void* user)
    {
        auto* probe = static_cast<OnsetProbe*>(user);
        const auto arrived = Clock::now();
        const auto* samples = reinterpret_cast<const int16_t*>(buffer.data);
        const int frames = buffer.size / 4;
        std::lock_guard lock(probe->mutex);
        for (int i = 0; i < frames; ++i) {
            const double left = std::abs(samples[2 * i]) / 32768.0;
            if (left < kBurstThreshold) {
                if (++probe->quiet >= kQuietToRearm)
                    probe->armed = true;
                continue;
            }
            probe->quiet = 0;
            if (probe->armed) {
                probe->armed = false;
                // The buffer's last frame arrived now; this one (frames - i) frames earlier.
                const double ms = std::chrono::duration<double, std::milli>(arrived - probe->origin).count()
                    - 1000.0 * (frames - i) / kRate;
                probe->onsetsMs.push_back(ms);
            }
        }
        return 1;
    }
};

// A quiet 440 Hz tone with a 10 ms, 2 kHz burst at the start of every second. Runs on the
// player's worker.
struct BurstPlayer {
    uint64_t frame = 0;

    static int32_t Callback(CBuffer& buffer, void* user)
    {
        auto* player = static_cast<BurstPlayer*>(user);
        auto* samples = reinterpret_cast<int16_t*>(buffer.data);
        const int frames = buffer.size / 4;
        for (int i = 0; i < frames; ++i, ++player->frame) {
            const double t = double(player->frame) / kRate;
            const bool burst = player->frame % kRate < kRate / 100;
            const double value = burst ? 0.8 * std::sin(2 * M_PI * 2000 * t) : 0.05 * std::sin(2 * M_PI * 440 * t);
            samples[2 * i] = samples[2 * i + 1] = int16_t(std::lround(value * 32767));
        }
        return 1;
    }
};

int FindDevice(WaveDevices& devices, bool input, const QString& a, const QString& b)
{
    const unsigned count = input ? devices.WaveInGetNumDevs() : devices.WaveOutGetNumDevs();
    for (unsigned i = 0; i < count; ++i) {
        QString name;
        const MMRESULT r = input ? devices.WaveInGetDevCaps(i, &name) : devices.WaveOutGetDevCaps(i, &name);
        if (r == MMSYSERR_NOERROR && name.contains(a) && name.contains(b))
            return int(i);
    }
    return -1;
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    // As in the programs: the sound threads ask RealtimeKit on the system bus for their priority.
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    QTemporaryDir dataHome; // PlayDev.ini goes here, not into the user's folder
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());

    auto platform = SoundPlatform::CreatePulse();
    if (!platform->Connected() || !platform->virtualDevice().Ensure()) {
        std::fprintf(stderr, "no sound server or no virtual device; run under scripts/with-pulse.sh\n");
        return 2;
    }
    WaveDevices& devices = platform->waveDevices();
    PlaybackSwitch playbackSwitch(&devices, &platform->endpoints());
    PassThrough passThrough(devices);
    playbackSwitch.SwitchToVirtualPlayback();
    if (!passThrough.StartPassThrough()) {
        std::fprintf(stderr, "the pass-through did not start\n");
        return 2;
    }

    // As a user starts the program and then plays something: a moment of silence first.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const int virtualOut = FindDevice(devices, false, kVirtualInputMarker, kVirtualPlaybackMarker);
    const int virtualMonitor = FindDevice(devices, true, "Monitor", kVirtualInputMarker);
    const int cardMonitor = FindDevice(devices, true, "Monitor", "Built-in Audio");
    if (virtualOut < 0 || virtualMonitor < 0 || cardMonitor < 0) {
        std::fprintf(stderr, "devices not found (virtual out %d, virtual monitor %d, card monitor %d)\n",
            virtualOut, virtualMonitor, cardMonitor);
        return 2;
    }

    const auto origin = Clock::now();
    OnsetProbe atVirtual, atCard;
    atVirtual.origin = atCard.origin = origin;
    BurstPlayer tone;
    CSoundIn virtualRecorder(devices), cardRecorder(devices);
    CSoundOut player(devices);
    for (auto [recorder, probe, index] : {std::tuple{&virtualRecorder, &atVirtual, virtualMonitor},
                                          std::tuple{&cardRecorder, &atCard, cardMonitor}}) {
        recorder->callback = &OnsetProbe::Callback;
        recorder->user = probe;
        recorder->deviceIndex = index;
        recorder->SetBufferSamples(256);
    }
    player.callback = &BurstPlayer::Callback;
    player.user = &tone;
    player.deviceIndex = virtualOut;
    player.SetBufferSamples(1024);
    if (!virtualRecorder.Start() || !cardRecorder.Start() || !player.Start()) {
        std::fprintf(stderr, "the probes did not start\n");
        return 2;
    }

    std::this_thread::sleep_for(std::chrono::seconds(2)); // past the pre-roll, settled
    const PassThroughStats first = passThrough.GetPassThroughStats();
    const auto measureFrom = Clock::now();
    // The latency held, every five seconds: it rises under a load and comes down after.
    std::vector<double> heldMs;
    for (int waited = 0; waited < seconds; waited += 5) {
        std::this_thread::sleep_for(std::chrono::seconds(std::min(5, seconds - waited)));
        heldMs.push_back(passThrough.GetPassThroughStats().latencyTargetUs / 1000.0);
    }
    const PassThroughStats last = passThrough.GetPassThroughStats();
    const double measuredSeconds = std::chrono::duration<double>(Clock::now() - measureFrom).count();

    player.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // the last burst's way through
    virtualRecorder.Stop();
    cardRecorder.Stop();
    passThrough.StopPassThrough();
    playbackSwitch.RestorePlayback();
    platform->virtualDevice().Release();

    // Pair each burst on the virtual device with the first one on the card after it.
    std::vector<double> latencies;
    for (double v : atVirtual.onsetsMs) {
        for (double c : atCard.onsetsMs) {
            if (c > v - 5 && c < v + 900) {
                latencies.push_back(c - v);
                break;
            }
        }
    }

    const uint64_t stored = last.storedBlocks - first.storedBlocks;
    const uint64_t played = last.playedBlocks - first.playedBlocks;
    const uint64_t dropped = last.droppedBlocks - first.droppedBlocks;
    const uint64_t repeated = last.repeatedBlocks - first.repeatedBlocks;
    std::printf("server: %s\n", qgetenv("TARNWICK_SOUND_SERVER").isEmpty() ? "?" : qgetenv("TARNWICK_SOUND_SERVER").constData());
    std::printf("steady playback: %.1f s, blocks stored %llu, played %llu (expected about %.0f)\n", measuredSeconds,
        (unsigned long long)stored, (unsigned long long)played, measuredSeconds * kRate / 512);
    std::printf("dropped blocks (ring full): %llu\nrepeated blocks (ring empty): %llu\n", (unsigned long long)dropped,
        (unsigned long long)repeated);
    std::printf("bursts: %zu sent through, %zu on the card\n", atVirtual.onsetsMs.size(), latencies.size());
    std::printf("latency held every 5 s (ms):");
    for (double held : heldMs)
        std::printf(" %.0f", held);
    std::printf("\n");
    std::printf("latency held by the pass-through (ring and card's stream, ms): target %.1f, measured %.1f; "
                "silent blocks dropped to come down to it: %llu\n",
        last.latencyTargetUs / 1000.0, last.latencyUs / 1000.0, (unsigned long long)last.skippedSilence);
    if (latencies.empty()) {
        std::printf("latency: no burst reached the card\n");
        return 1;
    }
    const double mean = std::accumulate(latencies.begin(), latencies.end(), 0.0) / double(latencies.size());
    std::printf("latency virtual device -> card (ms): median %.1f, mean %.1f, min %.1f, p90 %.1f, max %.1f\n",
        Percentile(latencies, 0.5), mean, Percentile(latencies, 0.0), Percentile(latencies, 0.9), Percentile(latencies, 1.0));
    return 0;
}
