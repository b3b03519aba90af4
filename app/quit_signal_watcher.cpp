/*
 * Carries quit signals out of handler context through a pipe: the handler writes the signal number
 * as one byte, the notifier wakes the event loop, and ReadPipe emits quitRequested. The pipe and
 * the first signal are file-wide because a plain C handler has no object to reach, so two watchers
 * would overwrite each other's state.
 */
#include "app/quit_signal_watcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

int pipeFds[2] = {-1, -1};
volatile std::sig_atomic_t firstSignal = 0;

extern "C" void OnQuitSignal(int signalNumber)
{
    // write() may change errno under the code that was interrupted.
    const int savedErrno = errno;
    if (firstSignal == 0)
        firstSignal = signalNumber;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe means the main loop has plenty to read already; losing this byte is fine.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignalWatcher::QuitSignalWatcher(Repeat repeat, QObject* parent) : QObject(parent)
{
    firstSignal = 0;
    // Non-blocking ends keep the handler from stalling on a full pipe and let ReadPipe stop once
    // it is drained.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return; // the default handlers stay: a signal then ends the process the usual way
    }
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignalWatcher::ReadPipe);

    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND works per signal: after a first SIGINT the next SIGINT takes the default
    // action, while SIGTERM still reaches the handler.
    action.sa_flags = SA_RESTART | (repeat == Repeat::EndProcess ? SA_RESETHAND : 0);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
    sigaction(SIGHUP, &action, &oldHup_);
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    if (pipeFds[0] < 0)
        return;
    // Handlers go back before the pipe closes, or a late signal would write to a closed
    // descriptor.
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGHUP, &oldHup_, nullptr);
    delete notifier_;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

bool QuitSignalWatcher::Pending() const
{
    return firstSignal != 0;
}

int QuitSignalWatcher::FirstSignal() const
{
    return firstSignal;
}

QString QuitSignalWatcher::SignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QStringLiteral("signal %1").arg(signalNumber);
    }
}

void QuitSignalWatcher::ReadPipe()
{
    unsigned char bytes[16];
    ssize_t count;
    while ((count = ::read(pipeFds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit quitRequested(bytes[i]);
    }
}

} // namespace tarnwick
