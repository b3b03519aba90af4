#pragma once

#include "engine/capture_driver.h"
#include "songs/process_tree.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tarnwick {

// What is known of a player on the bus, for finding the stream that carries its sound.
struct PlayerIdentity {
    int64_t processId = 0;  // of the connection that owns the player's bus name
    QString binary;         // that process's program file name
    QStringList names;      // its Identity and the last part of its bus name ("vlc")
};

// How surely a player's sound is in a stream: by process (the player's own, or a child's),
// else by program file, else by application name.
class PlayerStreamMatcher {
public:
    enum Match : int { None = 0, ByName = 1, ByBinary = 2, ByProcess = 3 };

    static Match MatchOf(const PlayerIdentity& player, const PlaybackStreamInfo& stream,
                         const ProcessTree::ParentOf& parentOf);
};

} // namespace tarnwick
