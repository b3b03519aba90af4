#pragma once

#include <QString>

#include <functional>

namespace tarnwick {

// Receives the warning texts of failed device calls. The window program hands the audio
// session one that shows a warning box on the GUI thread; it is passed on to the
// pass-through and its wave threads, and may be called from any of them.
using WarningHandler = std::function<void(const QString& text)>;

// Tells the user about a failed device call through `handler`; without one, the text goes
// to standard error. Returns once the handler has returned.
void ShowWarning(const WarningHandler& handler, const QString& text);

} // namespace tarnwick
