/*
 * Helpers for tests that run against a live sound server: they query sinks and streams through
 * pactl, run programs in the background, and make and measure PCM sound. The queries go through
 * RunCommand and parse its text, so a failed pactl shows up as an empty name, -1 or an empty list.
 * The audio half works on interleaved 16-bit stereo held in raw files, which LeftChannel turns
 * into doubles for LoudSpan, RmsOf and ToneCorrelation to measure.
 */
#include "server_tools.h"

#include <QFile>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::testing {

// The exit status is dropped, so a command that fails and one that prints nothing look the same to
// the caller.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    pclose(pipe);
    return out;
}

std::string DefaultSinkName()
{
    std::string name = RunCommand("pactl get-default-sink 2>/dev/null");
    // pactl ends the name with a newline, which would defeat the exact comparison in
    // SinkIndexByName.
    while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
        name.pop_back();
    return name;
}

int SinkIndexByName(const std::string& name)
{
    std::istringstream lines(RunCommand("pactl list short sinks 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int index = -1;
        std::string sinkName;
        fields >> index >> sinkName;
        if (sinkName == name)
            return index;
    }
    return -1;
}

std::vector<std::pair<int, int>> SinkInputs()
{
    std::vector<std::pair<int, int>> inputs;
    std::istringstream lines(RunCommand("pactl list short sink-inputs 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int index = -1;
        int sink = -1;
        // A line that does not begin with two integers is skipped instead of being stored with -1
        // in it.
        if (fields >> index >> sink)
            inputs.emplace_back(index, sink);
    }
    return inputs;
}

// argv must hold at least the program name, which is looked up in PATH. If the spawn fails, pid_
// stays -1 and the other methods have nothing to do.
Background::Background(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0)
        pid_ = pid;
}

Background::~Background()
{
    Interrupt();
}

void Background::Interrupt()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGINT);
    // A successful wait has already reaped the child. Otherwise SIGKILL cannot be ignored, so the
    // blocking waitpid after it collects the process and leaves no zombie.
    if (!WaitForExit(3000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

// Polls every 10 ms, so 3000 gives up to 301 checks and 0 still gives one. Returns true when there
// is no child to wait for.
bool Background::WaitForExit(int timeoutMs)
{
    if (pid_ <= 0)
        return true;
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // Once reaped, the id may be reused by the system, so it is forgotten here and no
            // later signal can reach a stranger.
            pid_ = -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<int16_t> StereoTone(double hz, double seconds, double amplitude, int rate)
{
    // Half a second at 44100 gives 22050 frames and so 44100 samples, left and right alike.
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        // Amplitude is a fraction of full scale: 1.0 peaks at 32767, the largest value int16_t
        // holds.
        const auto value = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * double(i) / rate)));
        pcm[2 * i] = value;
        pcm[2 * i + 1] = value;
    }
    return pcm;
}

bool WriteRaw(const QString& path, const std::vector<int16_t>& pcm)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const auto bytes = static_cast<qint64>(pcm.size() * sizeof(int16_t));
    return file.write(reinterpret_cast<const char*>(pcm.data()), bytes) == bytes;
}

std::vector<int16_t> ReadRaw(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Halving the byte count drops an odd last byte, and the copy below uses the same rounded
    // size.
    std::vector<int16_t> pcm(static_cast<size_t>(bytes.size()) / 2);
    std::memcpy(pcm.data(), bytes.constData(), pcm.size() * 2);
    return pcm;
}

std::vector<double> LeftChannel(const std::vector<int16_t>& stereo)
{
    std::vector<double> left(stereo.size() / 2);
    // Dividing by 32768 maps the lowest sample, -32768, to exactly -1.0.
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = stereo[2 * i] / 32768.0;
    return left;
}

std::pair<size_t, size_t> LoudSpan(const std::vector<double>& samples, double threshold, int rate)
{
    // 441 samples at 44100. With only windows 2 and 5 loud the span is [882, 2646); a last piece
    // shorter than a window is not examined.
    const size_t window = static_cast<size_t>(rate / 100);
    size_t first = samples.size();
    size_t last = 0;
    for (size_t start = 0; start + window <= samples.size(); start += window) {
        if (RmsOf(samples, start, start + window) > threshold) {
            first = std::min(first, start);
            last = start + window;
        }
    }
    // With no loud window, first is still samples.size() and last still 0, so the test fails and
    // the span is empty.
    return first < last ? std::make_pair(first, last) : std::make_pair(size_t(0), size_t(0));
}

double RmsOf(const std::vector<double>& samples, size_t begin, size_t end)
{
    if (end <= begin)
        return 0;
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / double(end - begin));
}

double ToneCorrelation(const std::vector<double>& samples, size_t begin, size_t end, double hz, int rate)
{
    double sinDot = 0, cosDot = 0, energy = 0, sinEnergy = 0, cosEnergy = 0;
    for (size_t i = begin; i < end; ++i) {
        const double phase = 2 * M_PI * hz * double(i) / rate;
        const double s = std::sin(phase);
        const double c = std::cos(phase);
        // Using both sine and cosine makes the result independent of the tone's phase. For A·sin
        // over N samples of whole periods, sinDot is A·N/2 and sinEnergy N/2, so the projection
        // A²·N/2 equals the energy and the result is 1.
        sinDot += samples[i] * s;
        cosDot += samples[i] * c;
        sinEnergy += s * s;
        cosEnergy += c * c;
        energy += samples[i] * samples[i];
    }
    // Silence and an empty range have no energy to divide by and count as no correlation.
    if (energy <= 0)
        return 0;
    // Projection onto the plane of the two quadrature sines, over the signal's energy.
    const double projected = sinDot * sinDot / sinEnergy + cosDot * cosDot / cosEnergy;
    return std::sqrt(projected / energy);
}

} // namespace tarnwick::testing
