#include "tests/support/player.h"

#include <string>
#include <vector>

namespace tarnwick::test {

namespace {
std::vector<std::string> PaplayArguments(const std::string& file, const std::string& sink, int latencyMs)
{
    std::vector<std::string> args{"paplay", "--latency-msec=" + std::to_string(latencyMs)};
    if (!sink.empty())
        args.push_back("--device=" + sink);
    args.push_back(file);
    return args;
}
} // namespace

Player::Player(const std::string& file, const std::string& sink, int latencyMs)
    : Background(PaplayArguments(file, sink, latencyMs), true)
{
}

bool Player::Wait(int timeoutMs)
{
    // Without a process there is nothing to wait for, so a failed start returns false at once.
    return pid() > 0 && WaitForExit(timeoutMs) && exitedCleanly();
}

} // namespace tarnwick::test
