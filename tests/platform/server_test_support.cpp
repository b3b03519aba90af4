/*
 * Helpers for tests that run against a real sound server. They run pactl and read its text, make
 * PCM signals and store them as WAV files, play those through paplay, and gather what a capture
 * driver delivers. A signal from Noise or Tone can go through WriteWav to Player while a Collector
 * polls on its own thread; Align then finds the offset at which CorrelationAt compares the two.
 * Collector shares its sample maps with readers under a mutex. PrivateServer keeps a script's
 * stdin open for as long as its server should live.
 */
#include "server_test_support.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::test {

// Blocks until the command closes its stdout. Only stdout is captured; stderr goes wherever the
// test's own does.
CommandResult Run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    // A command ended by a signal gives -1, the same status as when popen could not start it.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool OnPipeWire()
{
    const char* server = std::getenv("TARNWICK_SOUND_SERVER");
    return server && std::string(server) == "pipewire";
}

int SinkRate(const std::string& sinkName)
{
    std::istringstream lines(Run("pactl list short sinks").out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name, driver, format, channels, rate;
        // A short line splits at whitespace, with the sample format as three words such as "s16le
        // 2ch 48000Hz". atoi stops at the "Hz", which gives 48000.
        fields >> index >> name >> driver >> format >> channels >> rate;
        if (name == sinkName)
            return std::atoi(rate.c_str());
    }
    return 0;
}

std::vector<SinkInputText> SinkInputs()
{
    std::vector<SinkInputText> inputs;
    // LC_ALL=C keeps pactl's labels in English; the patterns below match those words literally.
    std::istringstream lines(Run("LC_ALL=C pactl list sink-inputs").out);
    std::string line;
    while (std::getline(lines, line)) {
        int number = -1;
        // A header line such as "Sink Input #42" opens a new entry, and the lines after it belong
        // to that entry until the next header. The header itself is not kept in the text.
        if (std::sscanf(line.c_str(), "Sink Input #%d", &number) == 1) {
            inputs.push_back({number, -1, {}});
            continue;
        }
        if (inputs.empty())
            continue;
        inputs.back().text += line + "\n";
        // The leading space in the pattern matches any run of whitespace, so the indented line is
        // found whatever its indentation. Without such a line the entry's sink stays -1.
        if (std::sscanf(line.c_str(), " Sink: %d", &number) == 1)
            inputs.back().sink = number;
    }
    return inputs;
}

// Returns -1 for a sink that is not listed, since 0 is a valid index.
int SinkIndex(const std::string& sinkName)
{
    std::istringstream lines(Run("pactl list short sinks").out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int index = -1;
        std::string name;
        fields >> index >> name;
        if (name == sinkName)
            return index;
    }
    return -1;
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1.
int CountLines(const std::string& command)
{
    const std::string out = Run(command).out;
    int lines = 0;
    for (char c : out)
        lines += c == '\n';
    return lines;
}

// The seed fixes the sequence, so a test can make the same noise again. The level is a fraction of
// full scale and must stay within 0 to 1 for the samples to fit 16 bits.
Pcm Noise(int frames, uint32_t seed, double level)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-level, level);
    Pcm pcm(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(uniform(random) * 32767));
        pcm[2 * i] = v;
        // The right channel is the left one negated, so mixing the two to mono cancels to silence.
        // Scaling by 32767 keeps the negated value in range, which -32768 would not be.
        pcm[2 * i + 1] = int16_t(-v);
    }
    return pcm;
}

// Both channels carry the same sine, starting at phase 0. A level of 0.5 peaks at about 16384, and
// 1000 Hz at a rate of 48000 repeats every 48 frames.
Pcm Tone(int frames, double hz, int rate, double level)
{
    Pcm pcm(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(std::sin(2 * M_PI * hz * i / rate) * level * 32767));
        pcm[2 * i] = v;
        pcm[2 * i + 1] = v;
    }
    return pcm;
}

namespace {
// Folders of the generated sound files, removed when the test program ends.
struct ScratchFolders {
    std::vector<std::string> paths;
    ~ScratchFolders()
    {
        for (const auto& path : paths)
            std::filesystem::remove_all(path);
    }
};
// Static, so the files outlive the WriteWav call that made them and go at normal program exit. The
// list has no lock, so WriteWav must not run on two threads at once.
ScratchFolders scratchFolders;
} // namespace

std::string WriteWav(const Pcm& pcm, int rate, const std::string& name)
{
    char dir[] = "/tmp/tarnwick-wav.XXXXXX";
    scratchFolders.paths.push_back(mkdtemp(dir));
    const std::string path = scratchFolders.paths.back() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    // Numbers are written in the machine's byte order, which matches the little-endian WAV format
    // on little-endian machines.
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(pcm.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 more header bytes plus the data. One
    // second of stereo at 48000 is 192000 data bytes, so 192036 is written.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
    return path;
}

Player::Player(const std::string& file, const std::string& sink)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"paplay", "--latency-msec=50"};
    if (!sink.empty())
        args.push_back("--device=" + sink);
    args.push_back(file);
    // These pointers lead into the strings of args, which must stay unchanged until the spawn call
    // is over.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // If the spawn fails, pid_ stays -1; Wait then returns false at once and the destructor has
    // nothing to stop.
    if (posix_spawnp(&pid, "paplay", &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

Player::~Player()
{
    // Wait resets pid_ once it has reaped the process, so a number the system may have reused is
    // never signalled here. The waitpid after the signal keeps a zombie from staying behind.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

// Checks every 10 ms without blocking. After a timeout the player is still running, and Wait can
// be called again or the destructor left to end it.
bool Player::Wait(int timeoutMs)
{
    for (int waited = 0; pid_ > 0 && waited < timeoutMs; waited += 10) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        usleep(10000);
    }
    return false;
}

Collector::Collector(CaptureDriver& driver, DriverHandleType handle, int intervalMs)
    : driver_(driver)
    , handle_(handle)
{
    // Started in the constructor body, when all members are initialised, because the thread uses
    // them at once.
    thread_ = std::thread([this, intervalMs] {
        while (!stop_) {
            DriverAudioBlock block;
            std::memset(&block, 0, sizeof block);
            if (driver_.GetDriverAudioData(handle_, &block) && block.byteCount > 0) {
                if (block.channels != 2 || block.bitsPerSample != 16 || block.sampleRate <= 0 || !block.data
                    || block.byteCount % 4 != 0)
                    badBlock_ = true;
                rate_ = block.sampleRate;
                const auto* samples = reinterpret_cast<const int16_t*>(block.data);
                std::lock_guard lock(mutex_);
                auto& left = left_[block.streamId];
                // An id is added only when it differs from the last one, so blocks from streams 1,
                // 1, 2, 1 are recorded as 1, 2, 1.
                if (order_.empty() || order_.back() != block.streamId)
                    order_.push_back(block.streamId);
                for (int i = 0; i < block.byteCount / 4; ++i)
                    left.push_back(samples[2 * i]);
            }
            // Counts polls that brought no data too, so a growing number shows that the thread is
            // running.
            ++polls_;
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        }
    });
}

Collector::~Collector() { Stop(); }

// Can be called repeatedly, as joinable is false after the first join. The join waits for the
// current driver call and sleep to finish, and the destructor relies on it before the members go
// away.
void Collector::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::map<int32_t, std::vector<int16_t>> Collector::LeftByStream() const
{
    // The copy is made under the lock, so the caller gets a consistent snapshot while collecting
    // goes on.
    std::lock_guard lock(mutex_);
    return left_;
}

std::vector<int32_t> Collector::StreamOrder() const
{
    std::lock_guard lock(mutex_);
    return order_;
}

double CorrelationAt(const std::vector<int16_t>& expected, const std::vector<int16_t>& actual, long offset,
    size_t from, size_t count)
{
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = from; i < from + count && i < expected.size(); ++i) {
        const double x = expected[i];
        const long j = long(i) + offset;
        const double y = j >= 0 && size_t(j) < actual.size() ? actual[size_t(j)] : 0.0;
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    // Dividing by both energies makes the result independent of volume: a copy at half level still
    // gives about 1, an inverted one about -1. Silence on either side gives 0 instead of a
    // division by zero.
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

long Align(const std::vector<int16_t>& expected, const std::vector<int16_t>& actual)
{
    const size_t probe = std::min<size_t>(expected.size(), 2048);
    // With 10000 expected samples the probe is 2048 long and starts at 3976. If it matches best at
    // position 4076 of actual, the offset is 100.
    const size_t middle = (expected.size() - probe) / 2;
    // Below any possible correlation, so the first position is always taken; later ones must be
    // strictly better. If actual is shorter than the probe, the loop does not run and the offset
    // is 0.
    double best = -2;
    long bestOffset = 0;
    for (size_t at = 0; at + probe <= actual.size(); ++at) {
        const long offset = long(at) - long(middle);
        const double c = CorrelationAt(expected, actual, offset, middle, probe);
        if (c > best) {
            best = c;
            bestOffset = offset;
        }
    }
    return bestOffset;
}

// The count is in samples, skipped ones included. For one channel of interleaved stereo, pass both
// channels' samples and a stride of 2.
double Rms(const int16_t* samples, size_t count, size_t stride)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < count; i += stride, ++n)
        sum += double(samples[i]) * samples[i];
    return n ? std::sqrt(sum / n) : 0;
}

double Frequency(const int16_t* samples, size_t count, size_t stride, int rate)
{
    int crossings = 0;
    size_t frames = 0;
    // Starts one stride in because each sample is compared with the one before it. 100 rising
    // crossings over 4800 steps at a rate of 48000 give 1000 Hz.
    for (size_t i = stride; i < count; i += stride, ++frames)
        crossings += samples[i - stride] < 0 && samples[i] >= 0;
    return frames ? double(crossings) * rate / frames : 0;
}

PrivateServer::PrivateServer()
{
    char dir[] = "/tmp/tarnwick-private.XXXXXX";
    dir_ = mkdtemp(dir);
    const std::string script = std::string(TARNWICK_SCRIPTS) + (OnPipeWire() ? "/with-pipewire.sh" : "/with-pulse.sh");
    // The inner command writes a temporary name and renames it, so the polling loop below never
    // reads a half-written file.
    const std::string envFile = dir_ + "/env";
    // The inner command reports where the server is, then waits until the test closes its
    // stdin; the script then stops the server and cleans up.
    const std::string inner = "echo \"$PULSE_SERVER $TARNWICK_SERVER_PID\" > " + envFile + ".tmp && mv " + envFile
        + ".tmp " + envFile + " && read _";
    int fds[2];
    if (pipe(fds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // The child must not keep the write end, or its read would never see end of file when the test
    // closes its own copy.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"bash", script, "sh", "-c", inner};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), environ) == 0)
        wrapperPid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    wrapperStdin_ = fds[1];
    // Waits up to 300 times 50 ms, about 15 seconds, and not at all if the spawn failed. Without
    // an answer pulseServer_ stays empty and ok() is false.
    for (int i = 0; i < 300 && wrapperPid_ > 0; ++i) {
        std::ifstream in(envFile);
        std::string server;
        int serverPid = -1;
        if (in >> server >> serverPid) {
            pulseServer_ = server;
            serverPid_ = serverPid;
            break;
        }
        usleep(50000);
    }
}

PrivateServer::~PrivateServer()
{
    // Closing the pipe ends the inner command's read, which lets the script finish. Waiting first
    // keeps the folder in place until the script is gone.
    if (wrapperStdin_ >= 0)
        close(wrapperStdin_);
    if (wrapperPid_ > 0)
        waitpid(wrapperPid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
}

} // namespace tarnwick::test
