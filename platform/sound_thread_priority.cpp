#include "platform/sound_thread_priority.h"

#include "platform/system_priority_calls.h"

#include <QLoggingCategory>

#include <algorithm>

// Quiet unless asked for: a sound thread left as it is, is no fault.
Q_LOGGING_CATEGORY(lcPriority, "tarnwick.priority", QtWarningMsg)

namespace tarnwick {

PriorityOutcome RaiseSoundThreadPriority(ThreadPriorityCalls& calls, pid_t tid)
{
    using Kind = PriorityOutcome::Kind;
    if (calls.SetRealtime(tid, kSoundThreadRealtimePriority))
        return {Kind::Realtime, kSoundThreadRealtimePriority, false};

    const std::optional<RealtimeKitLimits> kit = calls.RealtimeKit();
    if (kit && kit->maxRealtimePriority > 0 && kit->rtTimeUSecMax > 0) {
        // RealtimeKit only grants realtime to a process whose RLIMIT_RTTIME it can trust to
        // stop a thread that never sleeps.
        const int priority = std::min(kSoundThreadRealtimePriority, kit->maxRealtimePriority);
        if (calls.CapRealtimeTime(kit->rtTimeUSecMax) && calls.RealtimeKitMakeRealtime(tid, priority))
            return {Kind::Realtime, priority, true};
    }

    // RLIMIT_NICE may allow less than we ask for; any step up helps.
    for (int nice = kSoundThreadNice; nice < 0; ++nice) {
        if (calls.SetNice(tid, nice))
            return {Kind::Nice, nice, false};
    }
    if (kit) {
        const int nice = std::min(std::max(kSoundThreadNice, kit->minNiceLevel), 0);
        if (nice < 0 && calls.RealtimeKitMakeHighPriority(tid, nice))
            return {Kind::Nice, nice, true};
    }
    return {};
}

PriorityOutcome RaiseSoundThreadPriority(pid_t tid)
{
    SystemPriorityCalls calls;
    const PriorityOutcome outcome = RaiseSoundThreadPriority(calls, tid);
    switch (outcome.kind) {
    case PriorityOutcome::Kind::Realtime:
        qCDebug(lcPriority) << "thread" << tid << "realtime priority" << outcome.level
                            << (outcome.viaRealtimeKit ? "from RealtimeKit" : "");
        break;
    case PriorityOutcome::Kind::Nice:
        qCDebug(lcPriority) << "thread" << tid << "nice" << outcome.level
                            << (outcome.viaRealtimeKit ? "from RealtimeKit" : "");
        break;
    case PriorityOutcome::Kind::Unchanged:
        qCDebug(lcPriority) << "thread" << tid << "keeps its priority: neither realtime nor nice allowed";
        break;
    }
    return outcome;
}

} // namespace tarnwick
