#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace tarnwick::test {

// Waits until `condition` holds or `timeoutMs` passes and returns whether it holds, handling
// the thread's events meanwhile when there is an application. The time-out only bounds a broken
// run; it measures nothing. Between looks it sleeps `pollMs`, so that a waiting test leaves the
// processor to the sound server on a loaded machine.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10'000, int pollMs = 10)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, pollMs);
        QThread::msleep(static_cast<unsigned long>(pollMs));
    }
    return true;
}

} // namespace tarnwick::test
