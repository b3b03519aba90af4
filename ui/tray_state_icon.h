#pragma once

#include "engine/recorder_listener.h"

#include <QIcon>

namespace tarnwick {

// The tray's picture of the recording's state: the program's icon, with a red recording dot
// in its lower right corner while recording, and two pause bars there while paused (and a
// grey cross after a failure). Idle is the plain icon.
QIcon TrayStateIcon(const QIcon& appIcon, RecordingState state);

} // namespace tarnwick
