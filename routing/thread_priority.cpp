#include "routing/thread_priority.h"

#include <algorithm>
#include <sched.h>
#include <sys/resource.h>

namespace tarnwick {

bool RaiseToHighestPriority(pthread_t thread, pid_t kernelTid)
{
    // Real-time FIFO scheduling: at its top when the process has the right to it (root or
    // CAP_SYS_NICE), otherwise at the top its RLIMIT_RTPRIO allows.
    const int top = sched_get_priority_max(SCHED_FIFO);
    int allowed = 0;
    rlimit rtLimit{};
    if (getrlimit(RLIMIT_RTPRIO, &rtLimit) == 0)
        allowed = rtLimit.rlim_cur == RLIM_INFINITY ? top : std::min<int>(top, static_cast<int>(rtLimit.rlim_cur));
    for (const int priority : {top, allowed}) {
        if (priority < sched_get_priority_min(SCHED_FIFO) || priority <= 0)
            continue;
        sched_param param{};
        param.sched_priority = priority;
        if (pthread_setschedparam(thread, SCHED_FIFO, &param) == 0)
            return true;
    }

    // Without real-time rights the best left is the lowest nice value RLIMIT_NICE allows
    // (its soft limit n means nice down to 20 - n). Linux applies it to the single thread.
    int lowestNice = 0;
    rlimit niceLimit{};
    if (getrlimit(RLIMIT_NICE, &niceLimit) == 0) {
        if (niceLimit.rlim_cur == RLIM_INFINITY)
            lowestNice = -20;
        else
            lowestNice = std::clamp(20 - static_cast<int>(niceLimit.rlim_cur), -20, 19);
    }
    for (int nice = -20; nice < 0; ++nice) {
        if (nice < lowestNice)
            continue;
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid), nice) == 0)
            return true;
    }
    return false;
}

} // namespace tarnwick
