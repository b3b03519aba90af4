// Read mode on a real sound server: CPU time per second while idle (awake, then resting)
// and per second of captured audio while one stream plays, and the memory the capture
// buffer holds once a stalled poller lets it fill.
// Run under scripts/with-pulse.sh or scripts/with-pipewire.sh (bench/platform_capture_cost.sh).
//   tarnwick_platform_capture_cost [seconds of audio, default 30]
#include "platform/pulse_diagnostics.h"
#include "platform/sound_platform.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The measurement runs in three phases on one read-mode handle: polling with nothing playing,
// polling while a child process plays a generated tone, and six seconds of playback with no poll.
// The virtual device has to exist before its sink rate is looked up, because that rate shapes the
// tone file and later turns captured bytes into seconds. CPU figures are differences of this
// process's own clock, so the player and the sound server are not counted in them.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// The process clock sums all threads, so work on background threads counts as well as the polling
// loop.
double CpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The kernel reports VmRSS in KiB; atol skips the padding before the number. The result is 0 if
// the line is not found.
long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

int SinkRate(const char* sink)
{
    FILE* pipe = popen("pactl list short sinks", "r");
    if (!pipe)
        return 0;
    char line[512];
    int rate = 0;
    while (fgets(line, sizeof line, pipe)) {
        char name[256], format[64], channels[16];
        int index, r;
        char driver[256];
        // %s stops at whitespace, so the sample specification splits into three fields: "s16le 2ch
        // 44100Hz" gives format, channels and r = 44100.
        if (std::sscanf(line, "%d %255s %255s %63s %15s %dHz", &index, name, driver, format, channels, &r) == 6
            && std::strcmp(name, sink) == 0)
            rate = r;
    }
    pclose(pipe);
    return rate;
}

std::string WriteTone(int seconds, int rate)
{
    const std::string path = "/tmp/tarnwick-capture-cost-" + std::to_string(getpid()) + ".wav";
    std::ofstream out(path, std::ios::binary);
    // A frame is two 16-bit samples, 4 bytes: 30 s at 44100 Hz makes 1323000 frames and 5292000
    // data bytes.
    const uint32_t frames = uint32_t(seconds) * uint32_t(rate);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data header make 36.
    u32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(std::sin(2 * M_PI * 440.0 * i / rate) * 8000));
        u16(uint16_t(v));
        u16(uint16_t(v));
    }
    return path;
}

pid_t Play(const std::string& file)
{
    std::vector<std::string> args{"paplay", "--latency-msec=50", "--device=tarnwick_fennick", file};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn returns.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnp(&pid, "paplay", nullptr, nullptr, argv.data(), environ);
    return pid;
}

// With WNOHANG, waitpid gives 0 while the child lives. The first call after its exit reaps it, so
// that pid must not be waited for again.
bool Running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const char* server = std::getenv("TARNWICK_SOUND_SERVER");
    auto platform = tarnwick::SoundPlatform::CreatePulse();
    if (!platform->Connected() || !platform->virtualDevice().Ensure()) {
        std::fprintf(stderr, "no sound server or no virtual device\n");
        return 1;
    }
    const int rate = SinkRate("tarnwick_fennick");
    const std::string tone = WriteTone(seconds, rate);
    const long rssBefore = RssKiB();
    tarnwick::CaptureDriver& driver = platform->captureDriver();
    const tarnwick::DriverHandleType handle = driver.BeginDriverReadMode();
    if (handle == 0) {
        std::fprintf(stderr, "read mode failed\n");
        return 1;
    }

    // Idle: read mode on, nothing playing.
    double cpu = CpuSeconds();
    auto wall = std::chrono::steady_clock::now();
    for (int i = 0; i < 3000 / 80; ++i) {
        std::this_thread::sleep_for(80ms);
        tarnwick::DriverAudioBlock block{};
        driver.GetDriverAudioData(handle, &block);
    }
    const double idleCpu = CpuSeconds() - cpu;
    const double idleWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();

    // Idle long enough for the device's recording to rest, then measured the same way.
    const auto poll = [&](int ms) {
        for (int i = 0; i < ms / 80; ++i) {
            std::this_thread::sleep_for(80ms);
            tarnwick::DriverAudioBlock block{};
            driver.GetDriverAudioData(handle, &block);
        }
    };
    poll(2500);
    cpu = CpuSeconds();
    wall = std::chrono::steady_clock::now();
    poll(5000);
    const double restCpu = CpuSeconds() - cpu;
    const double restWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();

    // One stream playing, polled every 80 ms as the recorder does.
    uint64_t bytes = 0;
    pid_t player = Play(tone);
    cpu = CpuSeconds();
    wall = std::chrono::steady_clock::now();
    while (Running(player)) {
        std::this_thread::sleep_for(80ms);
        tarnwick::DriverAudioBlock block{};
        while (driver.GetDriverAudioData(handle, &block) && block.byteCount > 0) {
            bytes += uint64_t(block.byteCount);
            block = {};
        }
    }
    const double playCpu = CpuSeconds() - cpu;
    const double playWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    const double audioSeconds = double(bytes) / (double(rate) * 4);

    // A stalled poller: 6 s of audio and no poll.
    player = Play(tone);
    std::this_thread::sleep_for(6s);
    const tarnwick::CaptureBufferStats stats = tarnwick::CaptureStats(driver);
    const long rssAtBound = RssKiB();
    kill(player, SIGTERM);
    waitpid(player, nullptr, 0);
    driver.EndDriverReadMode(handle);
    platform->virtualDevice().Release();
    std::remove(tone.c_str());

    std::printf("server: %s, sink rate %d Hz\n", server ? server : "unknown", rate);
    std::printf("read mode idle: %.2f ms CPU per second (%.1f s)\n", idleCpu * 1000 / idleWall, idleWall);
    std::printf("read mode idle and resting: %.2f ms CPU per second (%.1f s)\n", restCpu * 1000 / restWall, restWall);
    std::printf("read mode with one stream: %.2f ms CPU per second of audio (%.1f s audio in %.1f s; %.3f %% of one core)\n",
        playCpu * 1000 / audioSeconds, audioSeconds, playWall, playCpu * 100 / playWall);
    std::printf("capture buffer at its bound: %zu bytes reserved (%.2f s of audio), %zu held, %llu dropped; "
                "RSS %ld KiB before read mode, %ld KiB at the bound\n",
        stats.capacityBytes, double(stats.capacityBytes) / (double(rate) * 4), stats.heldBytes,
        static_cast<unsigned long long>(stats.droppedBytes), rssBefore, rssAtBound);
    return 0;
}
