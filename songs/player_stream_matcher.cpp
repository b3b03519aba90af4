/*
 * Ranks how firmly a player and a playback stream belong together, trying the surest evidence
 * first so that the first test to hold decides.
 */
#include "songs/player_stream_matcher.h"

namespace tarnwick {

PlayerStreamMatcher::Match PlayerStreamMatcher::MatchOf(const PlayerIdentity& player, const PlaybackStreamInfo& stream,
                                                        const ProcessTree::ParentOf& parentOf)
{
    // Both ids must be known: two unknown processes, each 0, must not pass for the same one.
    if (stream.processId > 0 && player.processId > 0
        && ProcessTree::IsWithin(stream.processId, player.processId, parentOf))
        return ByProcess;
    if (!player.binary.isEmpty() && player.binary == stream.processBinary)
        return ByBinary;
    if (!stream.applicationName.isEmpty()) {
        for (const QString& name : player.names)
            if (!name.isEmpty() && name.compare(stream.applicationName, Qt::CaseInsensitive) == 0)
                return ByName;
    }
    return None;
}

} // namespace tarnwick
