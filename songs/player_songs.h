#pragma once

#include "songs/cover_store.h"
#include "songs/known_songs.h"
#include "songs/player_watcher.h"
#include "songs/song_track_finisher.h"
#include "songs/song_tracker.h"

class QNetworkAccessManager;

namespace tarnwick {

class CaptureLibrary;
class Settings;

// Everything that makes one file per song, for a program's life: the watcher of the players
// on the session bus, the tracker that places their songs in time for the capture job, the
// store of the songs' covers, the finisher that names and tags the tracks, and the songs the
// output folder holds. Hand feed() and finisher() to the recording controller; tracker()
// tells which song is heard. Main thread.
class PlayerSongs {
public:
    // `settings`, `capture` and `network` (the program's network manager, for covers named
    // by an http address; null: none is fetched) must outlive it.
    PlayerSongs(Settings& settings, CaptureLibrary& capture, QNetworkAccessManager* network = nullptr);

    SongFeed& feed() { return tracker_; }
    TrackFinisher& finisher() { return finisher_; }
    SongTracker& tracker() { return tracker_; }
    PlayerWatcher& watcher() { return watcher_; }
    CoverStore& covers() { return covers_; }
    // Starts reading the songs of `folder` (the output folder) on a worker thread.
    void LoadKnownSongs(const QString& folder) { knownSongs_.Load(folder); }

private:
    KnownSongs knownSongs_; // before the finisher, which uses it
    PlayerWatcher watcher_;
    SongTracker tracker_;
    CoverStore covers_;
    SongTrackFinisher finisher_; // uses the covers: goes before them
};

} // namespace tarnwick
