#pragma once

#include <QString>

#include <functional>

namespace tarnwick {

// Receives the warning texts of failed device calls. The window program installs one that
// shows a modal warning box on the GUI thread and returns when the user has closed it.
using WarningHandler = std::function<void(const QString& text)>;

// Installs the handler; an empty one restores the default, which writes to standard error.
// Returns the handler that was installed before.
WarningHandler SetWarningHandler(WarningHandler handler);

// Tells the user about a failed device call and returns once the handler has returned.
// Any thread; the handler decides how to reach the user from there.
void ShowWarning(const QString& text);

} // namespace tarnwick
