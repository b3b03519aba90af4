#pragma once

#include "engine/boundary_finder.h"
#include "engine/cut_offsets.h"
#include "engine/held_sound.h"
#include "engine/held_sound_journal.h"
#include "engine/pcm_block.h"
#include "engine/song_feed.h"

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

// Where a song begins in the sound: its first frame, counted from the job's start.
struct SongCut {
    uint64_t songId = 0;
    int64_t frame = 0;
};

// Follows the songs of the player whose sound is being recorded and places each change on a
// frame. While a song plays, the sound is held back kHoldBackMs, so that the search for a
// change announced early or late can reach it; sound that no cut may still fall in is handed
// on with the cuts placed in it. Capture worker only (and the owner thread after it ended).
class SongCutPlanner {
public:
    class Output {
    public:
        virtual ~Output() = default;
        // Sound leaves the planner, oldest first, with the cuts that fall before its end.
        virtual void ReleaseSound(const PcmBlock& sound, const std::vector<SongCut>& cuts) = 0;
        // The song heard now in the stream (0: none) became known; `late` when the stream's
        // sound began before.
        virtual void SongHeard(uint64_t songId, bool late) = 0;
    };

    // The search for a song's end: this far either side of the announced time, moved by the
    // median of the stream's last offsets (see CutOffsets), which counts at most
    // kMaxShiftMs. The sound held back covers the window at the largest shift.
    static constexpr int64_t kSearchMs = 3'000;
    static constexpr int64_t kMaxShiftMs = 2'500;
    static constexpr int64_t kHoldBackMs = kSearchMs + kMaxShiftMs + 500;
    // A stream's first song placed this close after its first sound began with it.
    static constexpr int64_t kLeadInMs = 250;
    // A stream that began with no song known: a first song that the timing places within
    // this much of its first sound began with it, and so much of its sound is held back
    // for a late announcement even while no player has a song.
    static constexpr int64_t kFirstSongLeadMs = 1'000;
    // A stream that begins with a song whose start the player's announcement or position
    // puts this close to the stream's first sound begins with that song.
    static constexpr int64_t kStreamStartsSongMs = 3'000;
    // Once a cut's time is known well (the last song's length chained from an exact start,
    // or the announcement moved by the stream's learned offset), the sound decides only
    // within this much of it: a sample-exact edge there is the cut.
    static constexpr int64_t kChainedRefineMs = 30;
    static constexpr int64_t kAnnouncedRefineMs = 60;
    // A chained time and a learned announcement that differ by more than this disagree.
    static constexpr int64_t kAgreeMs = 150;

    // `feed` (null: songs are never followed, only passed on) and `output` must outlive the
    // planner.
    SongCutPlanner(SongFeed* feed, Output& output) : feed_(feed), output_(output) {}

    // Where the offsets of earlier recordings are kept and this one's go; must outlive the
    // planner. Null: the planner keeps its own.
    void SetOffsets(CutOffsets* offsets) { offsets_ = offsets ? offsets : &ownOffsets_; }
    // Where the held sound is kept on disk as it comes, or null; must outlive the planner.
    void SetJournal(HeldSoundJournal* journal) { journal_ = journal; }
    // When the recording started (monotonic clock): a song that began before it was not
    // recorded from its start.
    void SetStartedAtUs(int64_t atUs) { startedAtUs_ = atUs; }
    // The frame the next block begins at.
    int64_t nextFrame() const { return polledEndFrame_; }
    // The next sound held begins the song `songId`, as at a change.
    void StartWithSong(uint64_t songId) { startCut_ = SongCut{songId, polledEndFrame_}; }

    // Songs are followed: takes the block's song changes and holds it back while a song
    // plays. Needs a feed. `soundAtUs` tells when the block's first frame was heard (see CapturePoller).
    void Hold(const PcmBlock& block, const std::function<std::optional<int64_t>()>& soundAtUs);
    // Songs are not followed: what is held goes first, then the block, with no cut.
    void PassOn(const PcmBlock& block);
    // The recording stops: takes the changes that still waited for their player's word.
    void TakeChangesAtStop();
    // Places every change whose sound was heard and hands on all that is held.
    void ReleaseAll();

private:
    struct AnnouncedChange {
        uint64_t songId = 0;
        int64_t frame = 0; // where the announcement puts it
    };
    struct SearchWindow {
        int64_t centre = 0;
        int64_t begin = 0;
        int64_t end = 0;
        int64_t radius = 0;        // > 0: only an edge this close to the centre counts
        bool chained = false;      // the centre is the last song's length from its start
        bool fromStreamStart = false; // chained from a stream's first sound
        bool firstSong = false;    // the stream's first song: it begins with the stream
        int64_t announced = 0;     // the announcement moved by the learned offset
        std::optional<int64_t> chainedFrame;
        // Where the announcement and a length chained from an exact start disagree: how
        // close to the chained time an edge of the sound says the length was right (0: not
        // looked at).
        int64_t chainedRadius = 0;
    };
    // A song's start known to the sample, which the next start is chained from.
    struct Anchor {
        uint64_t songId = 0;
        int64_t frame = 0;
        // The song began with its stream: from the stream's first sound, which may follow a
        // few milliseconds of the server's digital zero, and known less exactly.
        bool streamStart = false;
    };
    void TakeChanges(const PcmBlock& block, const std::function<std::optional<int64_t>()>& soundAtUs);
    void AddChanges(const std::vector<SongChange>& changes, const PcmBlock& block,
                    const std::function<std::optional<int64_t>()>& soundAtUs);
    void AnchorAtStreamStart(const PcmBlock& block, const std::function<std::optional<int64_t>()>& soundAtUs);
    SearchWindow WindowOf(size_t pendingIndex) const;
    SearchWindow WideWindowOf(size_t pendingIndex) const;
    int64_t FloorOf(size_t pendingIndex) const;
    BoundaryFinder::Cut SearchCut(const SearchWindow& window, int64_t announcedFrame);
    std::optional<int64_t> EdgeNear(int64_t from, int64_t to, int64_t centre, int64_t radius, bool onsetFirst);
    int64_t MedianOffsetUs() const;
    void DecideChanges(bool force);
    void Release(int64_t untilFrame);
    void HandOn(const PcmBlock& sound);
    int64_t Rate() const;
    void DescribeToJournal();

    SongFeed* feed_;
    Output& output_;
    CutOffsets ownOffsets_;
    CutOffsets* offsets_ = &ownOffsets_;
    HeldSoundJournal* journal_ = nullptr;
    BoundaryFinder boundaryFinder_;
    std::vector<int16_t> searchPcm_;          // the window's sound as 16-bit stereo
    std::vector<SongCut> releasedCuts_;       // the cuts handed on with one block

    HeldSound held_;
    int64_t polledEndFrame_ = 0;              // the frame after the last one polled
    int64_t releasedFrame_ = 0;               // the first frame not yet handed on
    int32_t lastRate_ = 44'100;               // the rate of the last block polled
    int32_t streamId_ = -1;                   // the stream of the last block polled
    int64_t lastBlockFrame_ = 0;              // where the last block held begins
    std::optional<int64_t> lastBlockAtUs_;    // and when it was heard
    int64_t streamBeginFrame_ = 0;            // that stream's first frame
    uint64_t lastChangeId_ = 0;               // changes up to this id have been taken from the feed
    uint64_t playingSongId_ = 0;              // the song heard now in the stream; 0: none
    std::deque<AnnouncedChange> pendingChanges_; // taken, not yet placed
    std::deque<SongCut> songCuts_;            // placed, their sound not yet handed on
    int64_t lastCutFrame_ = INT64_MIN;
    int64_t lastCentreFrame_ = INT64_MIN;
    std::optional<SongCut> startCut_;         // the song the first track begins with, from its start
    std::optional<Anchor> anchor_;            // the last song's exact start, in this stream
    bool songAtStreamStart_ = false;          // a song was known when the stream began
    std::optional<int64_t> streamSoundFrame_; // the stream's first frame that is not digital zero
    int64_t startedAtUs_ = INT64_MIN;
    uint64_t loggedDisagreement_ = 0;         // the change whose length and announcement disagree, said once
};

} // namespace tarnwick
