#include "routing/show_warning.h"

#include <cstdio>
#include <mutex>

namespace tarnwick {

namespace {

std::mutex handlerMutex;
WarningHandler installedHandler;

void WriteToStandardError(const QString& text)
{
    std::fprintf(stderr, "Tarnwick: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

WarningHandler SetWarningHandler(WarningHandler handler)
{
    std::lock_guard lock(handlerMutex);
    std::swap(installedHandler, handler);
    return handler;
}

void ShowWarning(const QString& text)
{
    WarningHandler handler;
    {
        // Call outside the lock: a modal box may take as long as the user likes.
        std::lock_guard lock(handlerMutex);
        handler = installedHandler;
    }
    if (handler)
        handler(text);
    else
        WriteToStandardError(text);
}

} // namespace tarnwick
