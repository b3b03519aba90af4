#include "songs/player_songs.h"

namespace tarnwick {

PlayerSongs::PlayerSongs(Settings& settings, CaptureLibrary& capture)
    : tracker_(watcher_, SongTracker::StreamsOf(capture)), finisher_(settings, &knownSongs_)
{
}

} // namespace tarnwick
