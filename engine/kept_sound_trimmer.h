#pragma once

#include "engine/pcm_block.h"
#include "engine/song_feed.h"

#include <cstdint>
#include <map>
#include <optional>

namespace tarnwick {

// Sound kept from before Record was pressed (PreRecordSeconds): it is dropped up to the
// press, or, in the stream of a song that began within the kept sound, up to that song's
// start. Capture worker only.
class KeptSoundTrimmer {
public:
    // `feed` tells where the songs playing at the press began; it must outlive the trimmer.
    explicit KeptSoundTrimmer(SongFeed* feed) : feed_(feed) {}

    // The recording was started at `pressAtUs` (monotonic clock) and may begin with sound
    // from `keptFromUs` on.
    void Begin(int64_t pressAtUs, int64_t keptFromUs);
    // Whether blocks from before the press may still come.
    bool active() const { return active_; }

    struct Result {
        bool keep = false;        // what is left of the block is recorded
        bool unknownTime = false; // the library cannot tell when its sound played: trimming
                                  // ends, and the sound not read yet should be dropped
        uint64_t startSongId = 0; // the track begins with this song, from its start
    };
    // Trims `block`, whose first frame played at `soundAtUs`.
    Result Trim(PcmBlock* block, std::optional<int64_t> soundAtUs);

private:
    struct KeptStream {
        int64_t beginUs = 0;   // sound of the stream before this is dropped
        uint64_t songId = 0;   // the song it begins with; 0: it begins at the press
        bool begun = false;
    };
    SongFeed* feed_;
    bool active_ = false;
    int64_t pressAtUs_ = 0;
    int64_t keptFromUs_ = 0;               // the earliest sound the setting lets the track begin with
    std::optional<int64_t> firstKeptAtUs_; // the first block's time: the kept sound begins there
    std::map<int32_t, KeptStream> streams_;
};

} // namespace tarnwick
