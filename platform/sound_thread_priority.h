#pragma once

#include <cstdint>
#include <optional>

#include <sys/types.h>

namespace tarnwick {

// The priority a thread that moves sound asks for. Below the sound server's own threads
// (PulseAudio runs at realtime priority 5, PipeWire higher), so that the server that feeds and
// drains our streams is never held up by them; far below the top (99), which belongs to the
// kernel's own watchdogs and would let a runaway loop lock up the desktop.
inline constexpr int kSoundThreadRealtimePriority = 4;
// Without realtime scheduling: the nice level PulseAudio's own daemon takes by default,
// one step gentler.
inline constexpr int kSoundThreadNice = -10;

// What RealtimeKit (the desktop's arbiter of realtime priority) allows.
struct RealtimeKitLimits {
    int maxRealtimePriority = 0;
    int minNiceLevel = 0;
    int64_t rtTimeUSecMax = 0; // a realtime process's RLIMIT_RTTIME must not exceed this
};

// The system calls RaiseSoundThreadPriority makes, so that its choices can be tested.
class ThreadPriorityCalls {
public:
    virtual ~ThreadPriorityCalls() = default;
    // Round-robin realtime scheduling for one thread, dropped again in forked children.
    virtual bool SetRealtime(pid_t tid, int priority) = 0;
    virtual bool SetNice(pid_t tid, int nice) = 0;
    // Nothing when RealtimeKit does not answer.
    virtual std::optional<RealtimeKitLimits> RealtimeKit() = 0;
    // Caps the process's RLIMIT_RTTIME (soft and hard) at `usec`, as RealtimeKit requires.
    virtual bool CapRealtimeTime(int64_t usec) = 0;
    virtual bool RealtimeKitMakeRealtime(pid_t tid, int priority) = 0;
    virtual bool RealtimeKitMakeHighPriority(pid_t tid, int nice) = 0;
};

struct PriorityOutcome {
    enum class Kind { Unchanged, Realtime, Nice };
    Kind kind = Kind::Unchanged;
    int level = 0;          // realtime priority or nice level
    bool viaRealtimeKit = false;
    bool operator==(const PriorityOutcome&) const = default;
};

// Raises a thread that moves sound the way Linux sound programs do: realtime scheduling at a
// modest priority when the process may set it itself (RLIMIT_RTPRIO, CAP_SYS_NICE), else from
// RealtimeKit; failing both, a lower nice level, set directly or granted by RealtimeKit.
// Failing all, the thread runs as before, which is not an error. `tid` is the kernel's id.
PriorityOutcome RaiseSoundThreadPriority(ThreadPriorityCalls& calls, pid_t tid);
// The same with the real system calls and the system bus's RealtimeKit.
PriorityOutcome RaiseSoundThreadPriority(pid_t tid);

} // namespace tarnwick
