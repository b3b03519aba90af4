#include "songs/player_songs.h"

namespace tarnwick {

PlayerSongs::PlayerSongs(Settings& settings, CaptureLibrary& capture, QNetworkAccessManager* network)
    : tracker_(watcher_, SongTracker::StreamsOf(capture)), covers_(settings, network),
      finisher_(settings, &knownSongs_, &covers_)
{
    // A player replaces its picture at the next song: the cover is had as the song begins.
    QObject::connect(&watcher_, &PlayerWatcher::songStarted, &covers_,
                     [this](const QString&, const Song& song) { covers_.SongAnnounced(song); });
    QObject::connect(&watcher_, &PlayerWatcher::songUpdated, &covers_,
                     [this](const QString&, const Song& song) { covers_.SongAnnounced(song); });
}

} // namespace tarnwick
