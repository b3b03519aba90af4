#pragma once

#include "tests/support/background.h"

#include <string>

namespace tarnwick::test {

// A playback client (paplay) playing a sound file into a sink (the default sink when empty).
class Player : public Background {
public:
    // `latencyMs`: the buffer it asks of the server (media players ask for 100 ms and more).
    Player(const std::string& file, const std::string& sink, int latencyMs = 50);
    bool Wait(int timeoutMs = 20000); // true when it played to the end
};

} // namespace tarnwick::test
