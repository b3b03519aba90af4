#pragma once

#include <QString>

#include <cstdint>

namespace tarnwick {

// Lets one recorder at a time (the window program or tarnwick-record) route the user's
// sound: two would both play the sound to the card, and the first to end would give the
// sound back under the other. The lock is flock(2) on a file in the user's runtime folder,
// so it ends with the process that holds it, however that process ends; the file names the
// holder's process id and program. Main thread.
class InstanceLock {
public:
    enum class Result {
        Acquired,
        Busy,        // another run holds it: holderPid() and holderProgram() name it
        Unavailable, // no safe place for the lock; problem() says why
    };

    InstanceLock() = default;
    ~InstanceLock(); // releases the lock
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Result Acquire(const QString& programName);
    bool held() const { return fd_ >= 0; }
    int64_t holderPid() const { return holderPid_; }
    QString holderProgram() const { return holderProgram_; }
    QString problem() const { return problem_; }

    // $XDG_RUNTIME_DIR/tarnwick, or /tmp/tarnwick-<uid> without a runtime folder; made
    // private to the user when missing. Empty (and `problem` set) when it is not safe: not a
    // folder of the user's own, or open to others.
    static QString Directory(QString* problem = nullptr);

private:
    void ReadHolder(int fd);

    int fd_ = -1;
    int64_t holderPid_ = 0;
    QString holderProgram_;
    QString problem_;
};

} // namespace tarnwick
