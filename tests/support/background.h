#pragma once

#include <string>
#include <vector>

namespace tarnwick::test {

// A program run in the background (no shell), stopped and reaped by its process id.
class Background {
public:
    // `quiet` sends its standard output to /dev/null.
    explicit Background(const std::vector<std::string>& argv, bool quiet = false);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    void Interrupt(); // SIGINT, then waits for it to end (SIGKILL after 3 s)
    bool WaitForExit(int timeoutMs); // true once it has ended
    bool exitedCleanly() const { return exitedCleanly_; } // ended with status 0
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    bool exitedCleanly_ = false;
};

} // namespace tarnwick::test
