#pragma once

#include <pthread.h>
#include <sys/types.h>

namespace tarnwick {

// Raises a thread to the highest scheduling priority this process may set: real-time FIFO
// scheduling when the process is allowed it, otherwise the lowest nice value its limits
// permit. False when neither could be raised; the thread then runs as before, which is not
// an error. `kernelTid` is the thread's id as gettid() reports it.
bool RaiseToHighestPriority(pthread_t thread, pid_t kernelTid);

} // namespace tarnwick
