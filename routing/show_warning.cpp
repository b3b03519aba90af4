/*
 * Runs the warning handler on the calling thread; an empty one would throw, so stderr serves
 * instead.
 */
#include "routing/show_warning.h"

#include <cstdio>

namespace tarnwick {

void ShowWarning(const WarningHandler& handler, const QString& text)
{
    if (handler) {
        handler(text);
        return;
    }
    std::fprintf(stderr, "Tarnwick: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace tarnwick
