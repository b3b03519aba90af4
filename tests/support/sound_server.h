#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarnwick::test {

// pactl and shell helpers against the sound server the test program runs under (PULSE_SERVER).

// Standard output of a shell command run to its end, with its exit status.
struct CommandResult {
    int status = -1;
    std::string out;
};
CommandResult RunCommand(const std::string& command);

// Whether the test runs under scripts/with-pipewire.sh rather than scripts/with-pulse.sh.
bool OnPipeWire();

std::string DefaultSinkName();
// Index of the sink named `sinkName` in `pactl list short sinks`; -1 when absent.
int SinkIndex(const std::string& sinkName);
// Sample rate of a sink, from `pactl list short sinks`; 0 when it is not there.
int SinkRate(const std::string& sinkName);

// The server's playback streams as `pactl list sink-inputs` shows them.
struct SinkInputText {
    int index = -1;
    int sink = -1;
    std::string text; // the whole entry, properties included
};
std::vector<SinkInputText> SinkInputs();
// (stream index, sink index) of every playback stream.
std::vector<std::pair<int, int>> SinkInputSinks();

// Lines a shell command prints.
int CountLines(const std::string& command);

} // namespace tarnwick::test
