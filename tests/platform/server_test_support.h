#pragma once

#include "engine/capture_driver.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {

// Output of a shell command (stdout), with its exit status.
struct CommandResult {
    int status = -1;
    std::string out;
};
CommandResult Run(const std::string& command);

bool OnPipeWire();

// Sample rate of a sink, from `pactl list short sinks`; 0 when it is not there.
int SinkRate(const std::string& sinkName);
// The server's sink inputs as `pactl list sink-inputs` shows them.
struct SinkInputText {
    int index = -1;
    int sink = -1;
    std::string text; // the whole entry, properties included
};
std::vector<SinkInputText> SinkInputs();
int SinkIndex(const std::string& sinkName);
int CountLines(const std::string& command);

// Interleaved 16-bit stereo.
using Pcm = std::vector<int16_t>;
Pcm Noise(int frames, uint32_t seed, double level);
Pcm Tone(int frames, double hz, int rate, double level);
// Writes a WAV file into a fresh temporary folder; returns its path.
std::string WriteWav(const Pcm& pcm, int rate, const std::string& name);

// A playback client (paplay) playing a file into a sink.
class Player {
public:
    Player(const std::string& file, const std::string& sink);
    ~Player();
    bool Wait(int timeoutMs = 20000); // true when it played to the end
    int pid() const { return pid_; }

private:
    int pid_ = -1;
};

// Polls the capture library like the recording worker does and keeps every block.
class Collector {
public:
    Collector(CaptureDriver& driver, DriverHandleType handle, int intervalMs = 20);
    ~Collector();
    void Stop();
    int polls() const { return polls_; }
    int rate() const { return rate_; }
    // Left channel samples per stream id, and the stream ids in order of appearance.
    std::map<int32_t, std::vector<int16_t>> LeftByStream() const;
    std::vector<int32_t> StreamOrder() const;
    bool sawBadBlock() const { return badBlock_; }

private:
    CaptureDriver& driver_;
    DriverHandleType handle_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<int32_t, std::vector<int16_t>> left_;
    std::vector<int32_t> order_;
    std::atomic<int> polls_{0};
    std::atomic<int> rate_{0};
    std::atomic<bool> badBlock_{false};
    std::thread thread_;
};

// Where `expected` sits in `actual`: actual[i + offset] plays expected[i]. Found with a probe
// from the middle of `expected`, so a lost beginning or end does not hide the match.
long Align(const std::vector<int16_t>& expected, const std::vector<int16_t>& actual);
// Normalised correlation of expected[from, from + count) with the aligned part of `actual`;
// samples missing from `actual` count as silence.
double CorrelationAt(const std::vector<int16_t>& expected, const std::vector<int16_t>& actual, long offset,
    size_t from, size_t count);

double Rms(const int16_t* samples, size_t count, size_t stride = 1);
// Frequency estimate from rising zero crossings.
double Frequency(const int16_t* samples, size_t count, size_t stride, int rate);

// A private sound server of the kind the test runs under, for tests that kill it.
class PrivateServer {
public:
    PrivateServer();
    ~PrivateServer();
    bool ok() const { return !pulseServer_.empty(); }
    const std::string& pulseServer() const { return pulseServer_; }
    int serverPid() const { return serverPid_; }

private:
    int wrapperPid_ = -1;
    int wrapperStdin_ = -1;
    std::string pulseServer_;
    int serverPid_ = -1;
    std::string dir_;
};

} // namespace tarnwick::test
