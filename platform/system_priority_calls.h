#pragma once

#include "platform/sound_thread_priority.h"

namespace tarnwick {

// The real calls behind RaiseSoundThreadPriority: the kernel's scheduler and resource
// limits, and RealtimeKit (org.freedesktop.RealtimeKit1) on the system bus. Any thread.
class SystemPriorityCalls : public ThreadPriorityCalls {
public:
    bool SetRealtime(pid_t tid, int priority) override;
    bool SetNice(pid_t tid, int nice) override;
    std::optional<RealtimeKitLimits> RealtimeKit() override;
    bool CapRealtimeTime(int64_t usec) override;
    bool RealtimeKitMakeRealtime(pid_t tid, int priority) override;
    bool RealtimeKitMakeHighPriority(pid_t tid, int nice) override;
};

} // namespace tarnwick
