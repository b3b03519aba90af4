#pragma once

#include "engine/song.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

// A song change of a player, placed on the monotonic clock (CLOCK_MONOTONIC, microseconds)
// at the moment its sound reaches the virtual device: the announcement plus the playback
// latency of the player's stream.
struct SongChange {
    uint64_t songId = 0;  // what SongById() knows it by; ids only grow
    int64_t soundAtUs = 0;
};

// Where the capture job learns which songs the players announce. Implemented above the
// engine (the player watcher); every method is safe from any thread and never blocks long.
class SongFeed {
public:
    virtual ~SongFeed() = default;
    // Capture worker: the id of the song the player whose sound is in `streamId` plays now;
    // 0 when no player of a song plays into that stream.
    virtual uint64_t CurrentSongId(int32_t streamId) = 0;
    // Capture worker: the song changes of the player whose sound is in `streamId`, with ids
    // above `afterId`, oldest first. A change to "no song" (stop, a player that quits) is
    // not a change here.
    virtual std::vector<SongChange> ChangesAfter(int32_t streamId, uint64_t afterId) = 0;
    // Capture worker, as the recording stops: as ChangesAfter, and also the changes that
    // still wait to be placed or to have their stream decided, as they stand now, since no
    // later word can reach this recording.
    virtual std::vector<SongChange> ChangesAtStop(int32_t streamId, uint64_t afterId)
    {
        return ChangesAfter(streamId, afterId);
    }
    // The song under `id` as known now (a player may complete its announcement a moment
    // later); nullopt for an unknown id.
    virtual std::optional<Song> SongById(uint64_t id) = 0;

    // Capture worker: whether any player has a song now. Its sound may be in a stream before
    // the stream is known to be that player's.
    virtual bool AnySongPlaying() { return false; }
    // Owner thread, as a recording starts: asks the players afresh how far into their songs
    // they are (the answers come a moment later).
    virtual void RefreshSongStarts() {}
    // Capture worker: false while answers asked for by RefreshSongStarts may still come.
    virtual bool SongStartsSettled() { return true; }
    // Capture worker: when the sound of the song that plays now in `streamId` began at the
    // virtual device, placed like the changes; nullopt when no song plays there or its start
    // is not known.
    virtual std::optional<int64_t> SongStartUs(int32_t streamId) { return std::nullopt; }
    // Capture worker: whether the player whose sound is in `streamId` was paused all through
    // [fromUs, untilUs), times at the virtual device: what the device heard then is no part
    // of the song, and the song goes on after it.
    virtual bool PausedThrough(int32_t streamId, int64_t fromUs, int64_t untilUs) { return false; }
};

} // namespace tarnwick
