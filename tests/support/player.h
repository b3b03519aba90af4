#pragma once

#include "tests/support/background.h"

#include <string>

namespace tarnwick::test {

// A playback client (paplay) playing a sound file into a sink (the default sink when empty).
class Player : public Background {
public:
    Player(const std::string& file, const std::string& sink);
    bool Wait(int timeoutMs = 20000); // true when it played to the end
};

} // namespace tarnwick::test
