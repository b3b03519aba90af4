/*
 * Runs shell commands through popen and picks sinks and playback streams out of pactl's text
 * output. The sink and stream lookups go through RunCommand and ignore its exit status, so a pactl
 * that fails without output gives the same answer as a missing item: an empty name, -1, 0 or an
 * empty list. Nothing is cached; each lookup starts pactl again and sees the server as it is then.
 */
#include "tests/support/sound_server.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <sys/wait.h>

namespace tarnwick::test {

CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    // Without a pipe the result keeps its defaults, status -1 and empty output.
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    // Reads to end of file before pclose, so a command with much output is neither blocked on a
    // full pipe nor cut short.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    // A shell killed by a signal has no exit code and reports -1, like a failed start.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool OnPipeWire()
{
    const char* server = std::getenv("TARNWICK_SOUND_SERVER");
    // getenv gives null for an unset variable, so the pointer is tested before a string is built
    // from it.
    return server && std::string(server) == "pipewire";
}

std::string DefaultSinkName()
{
    std::string name = RunCommand("pactl get-default-sink 2>/dev/null").out;
    // pactl ends the name with a newline, which would defeat the exact comparisons in SinkIndex
    // and SinkRate.
    while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
        name.pop_back();
    return name;
}

int SinkIndex(const std::string& sinkName)
{
    std::istringstream lines(RunCommand("pactl list short sinks 2>/dev/null").out);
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

int SinkRate(const std::string& sinkName)
{
    std::istringstream lines(RunCommand("pactl list short sinks 2>/dev/null").out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name, driver, format, channels, rate;
        // The sample specification is itself split by spaces, as in "s16le 2ch 48000Hz", so the
        // rate is the sixth word; atoi stops at "Hz" and gives 48000.
        fields >> index >> name >> driver >> format >> channels >> rate;
        if (name == sinkName)
            return std::atoi(rate.c_str());
    }
    return 0;
}

std::vector<SinkInputText> SinkInputs()
{
    std::vector<SinkInputText> inputs;
    // The C locale keeps pactl's headings in English, which the patterns below match literally.
    std::istringstream lines(RunCommand("LC_ALL=C pactl list sink-inputs 2>/dev/null").out);
    std::string line;
    while (std::getline(lines, line)) {
        int number = -1;
        if (std::sscanf(line.c_str(), "Sink Input #%d", &number) == 1) {
            inputs.push_back({number, -1, {}});
            continue;
        }
        if (inputs.empty())
            continue;
        // Lines belong to the latest heading; the heading itself is not stored in the text.
        inputs.back().text += line + "\n";
        // The leading blank in the pattern matches any indentation, tabs included.
        if (std::sscanf(line.c_str(), " Sink: %d", &number) == 1)
            inputs.back().sink = number;
    }
    return inputs;
}

std::vector<std::pair<int, int>> SinkInputSinks()
{
    std::vector<std::pair<int, int>> pairs;
    for (const SinkInputText& input : SinkInputs())
        pairs.emplace_back(input.index, input.sink);
    return pairs;
}

int CountLines(const std::string& command)
{
    const std::string out = RunCommand(command).out;
    int lines = 0;
    // Counts newlines, so a last line without one is left out: "a\nb" gives 1.
    for (char c : out)
        lines += c == '\n';
    return lines;
}

} // namespace tarnwick::test
