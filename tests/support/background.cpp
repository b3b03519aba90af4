/*
 * Spawns a child program and sees to it that it is ended and reaped. A pid_ of -1 means there is
 * nothing to signal or wait for, either because the spawn failed or because the child was already
 * reaped. Resetting it after each reaping keeps later calls away from a process id the system may
 * have reused.
 */
#include "tests/support/background.h"

#include <chrono>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tarnwick::test {

Background::Background(const std::vector<std::string>& argv, bool quiet)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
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
    if (!WaitForExit(3000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

bool Background::WaitForExit(int timeoutMs)
{
    if (pid_ <= 0)
        return true;
    // Checks before it sleeps, so a timeout of 0 still notices a child that has ended.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitedCleanly_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace tarnwick::test
