#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Standard output of a shell command run to its end.
std::string RunCommand(const std::string& command);
std::string DefaultSinkName();
// Index of the sink named `name` in `pactl list short sinks`; -1 when absent.
int SinkIndexByName(const std::string& name);
// Sink index of every playback stream, by stream index.
std::vector<std::pair<int, int>> SinkInputs();

// A program run in the background (no shell), stopped and reaped by its process id.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv);
    ~Background();
    void Interrupt(); // SIGINT, then waits for it to end
    bool WaitForExit(int timeoutMs);
    int pid() const { return pid_; }

private:
    int pid_ = -1;
};

// Interleaved 16-bit stereo PCM.
std::vector<int16_t> StereoTone(double hz, double seconds, double amplitude, int rate = 44100);
bool WriteRaw(const QString& path, const std::vector<int16_t>& pcm);
std::vector<int16_t> ReadRaw(const QString& path);

// Left channel of interleaved stereo.
std::vector<double> LeftChannel(const std::vector<int16_t>& stereo);
// Span [begin, end) of 10 ms windows whose level is above `threshold` (full scale 1.0):
// from the first such window to the last. Empty when there is none.
std::pair<size_t, size_t> LoudSpan(const std::vector<double>& samples, double threshold, int rate = 44100);
double RmsOf(const std::vector<double>& samples, size_t begin, size_t end);
// Normalised correlation of the samples with a sine of `hz` at its best phase (1.0 for a pure
// tone of that frequency, whatever its level).
double ToneCorrelation(const std::vector<double>& samples, size_t begin, size_t end, double hz, int rate = 44100);

} // namespace tarnwick::testing
