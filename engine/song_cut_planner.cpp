#include "engine/song_cut_planner.h"

#include <algorithm>

namespace tarnwick {

int64_t SongCutPlanner::Rate() const { return std::max<int64_t>(held_.empty() ? lastRate_ : held_.back().sampleRate, 1); }

void SongCutPlanner::PassOn(const PcmBlock& block)
{
    if (!held_.empty())
        ReleaseAll();
    songCuts_.clear();
    PcmBlock sound = block;
    sound.startFrame = polledEndFrame_;
    lastRate_ = block.sampleRate;
    HandOn(sound);
    polledEndFrame_ += PcmFormat::Of(block).FramesIn(block.bytes);
    releasedFrame_ = polledEndFrame_;
}

// Takes the song changes of the player whose sound the block is and, while a song plays,
// keeps the block back; sound older than kHoldBackMs is handed on, unless a change still to
// be placed may fall in it.
void SongCutPlanner::Hold(const PcmBlock& polled, const std::function<std::optional<int64_t>()>& soundAtUs)
{
    if (held_.Differs(polled))
        ReleaseAll();
    PcmBlock block = polled;
    block.startFrame = polledEndFrame_;
    lastRate_ = block.sampleRate;
    const int64_t frames = PcmFormat::Of(block).FramesIn(block.bytes);

    TakeChanges(block, soundAtUs);
    if (held_.empty() && playingSongId_ == 0 && pendingChanges_.empty() && songCuts_.empty()
        && !feed_->AnySongPlaying()) {
        // No song plays anywhere: there is nothing to cut, so nothing is held back (and a
        // recording that is killed loses nothing held). While some player has a song, the
        // sound is held even before this stream is known to be that player's: that may
        // become known only seconds after its sound began, and the search for the next
        // change must still reach back that far.
        HandOn(block);
        polledEndFrame_ += frames;
        releasedFrame_ = polledEndFrame_;
        return;
    }

    held_.Append(block);
    polledEndFrame_ += frames;
    DecideChanges(false);
    int64_t until = polledEndFrame_ - kHoldBackMs * Rate() / 1000;
    if (!pendingChanges_.empty())
        until = std::min(until, WindowOf(0).begin);
    Release(until);
}

void SongCutPlanner::TakeChanges(const PcmBlock& block, const std::function<std::optional<int64_t>()>& soundAtUs)
{
    if (block.streamId != streamId_) {
        streamId_ = block.streamId;
        streamBeginFrame_ = block.startFrame;
        pendingChanges_.clear();
        songCuts_.clear();
        lastCutFrame_ = lastCentreFrame_ = INT64_MIN;
        playingSongId_ = feed_->CurrentSongId(streamId_);
        lastChangeId_ = std::max(lastChangeId_, playingSongId_);
        output_.SongHeard(playingSongId_, false);
    }
    if (startCut_) {
        // The track begins where the song did, as at a change.
        songCuts_.push_back(*startCut_);
        lastChangeId_ = std::max(lastChangeId_, startCut_->songId);
        startCut_.reset();
    }
    const std::vector<SongChange> changes = feed_->ChangesAfter(streamId_, lastChangeId_);
    const std::optional<int64_t> blockAtUs = changes.empty() ? std::nullopt : soundAtUs();
    const int64_t rate = std::max<int64_t>(block.sampleRate, 1);
    for (const SongChange& change : changes) {
        lastChangeId_ = std::max(lastChangeId_, change.songId);
        // Without the block's time the change is placed where it was learned.
        int64_t frame = block.startFrame;
        if (blockAtUs) {
            const int64_t offsetUs = change.soundAtUs - *blockAtUs;
            frame += (offsetUs * rate + (offsetUs >= 0 ? 500'000 : -500'000)) / 1'000'000;
        }
        pendingChanges_.push_back({change.songId, frame});
    }
    if (playingSongId_ == 0 && pendingChanges_.empty() && songCuts_.empty()) {
        // The player (or which stream is its) may become known after its sound began: the
        // song it was playing already is the open track's song.
        playingSongId_ = feed_->CurrentSongId(streamId_);
        lastChangeId_ = std::max(lastChangeId_, playingSongId_);
        output_.SongHeard(playingSongId_, true);
    }
}

// The median of the offsets this stream's changes were found at, at most kMaxShiftMs either way.
int64_t SongCutPlanner::MedianOffsetUs() const
{
    return std::clamp<int64_t>(offsets_->MedianUs(streamId_), -kMaxShiftMs * 1000, kMaxShiftMs * 1000);
}

// Where the cut for pendingChanges_[index] is searched: around the announced frame moved by
// the stream's usual offset, never into sound already handed on or cut, and never past the
// middle to a neighbouring change.
SongCutPlanner::SearchWindow SongCutPlanner::WindowOf(size_t index) const
{
    const int64_t rate = Rate();
    const int64_t shift = MedianOffsetUs() * rate / 1'000'000;
    const int64_t half = kSearchMs * rate / 1000;
    SearchWindow window;
    window.centre = pendingChanges_[index].frame + shift;
    window.begin = window.centre - half;
    window.end = window.centre + half;
    if (index + 1 < pendingChanges_.size())
        window.end = std::min(window.end, (window.centre + pendingChanges_[index + 1].frame + shift) / 2);
    if (lastCentreFrame_ != INT64_MIN)
        window.begin = std::max(window.begin, (lastCentreFrame_ + window.centre) / 2);
    window.begin = std::max({window.begin, releasedFrame_, lastCutFrame_});
    window.end = std::max(window.end, window.begin);
    return window;
}

// Places the changes whose whole window has been heard; `force` places those whose sound has
// begun with what there is (the recording stops or the stream ends).
void SongCutPlanner::DecideChanges(bool force)
{
    while (!pendingChanges_.empty()) {
        SearchWindow window = WindowOf(0);
        const AnnouncedChange change = pendingChanges_.front();
        if (!force && polledEndFrame_ < window.end)
            return;
        if (force && change.frame >= polledEndFrame_)
            return; // its sound never came
        window.end = std::min(window.end, polledEndFrame_);
        window.begin = std::min(window.begin, window.end);
        BoundaryFinder::Cut cut = SearchCut(window, change.frame);
        const int64_t rate = std::max<int64_t>(held_.empty() ? 1 : held_.back().sampleRate, 1);
        if (cut.method != BoundaryFinder::Method::Announced)
            offsets_->Add(streamId_, (cut.frame - change.frame) * 1'000'000 / rate);
        // A first song placed within the stream's lead-in began with the stream: the player's
        // clock and the stream's latency put it a little off the first sound, and the sliver
        // before it would become a file of its own.
        if (lastCutFrame_ == INT64_MIN && songCuts_.empty() && streamBeginFrame_ >= releasedFrame_
            && cut.frame > streamBeginFrame_ && cut.frame - streamBeginFrame_ <= kLeadInMs * rate / 1000)
            cut.frame = streamBeginFrame_;
        songCuts_.push_back({change.songId, cut.frame});
        lastCutFrame_ = cut.frame;
        lastCentreFrame_ = window.centre;
        pendingChanges_.pop_front();
    }
}

// Copies the window's held sound into 16-bit stereo and asks the finder.
BoundaryFinder::Cut SongCutPlanner::SearchCut(const SearchWindow& window, int64_t announcedFrame)
{
    BoundaryFinder::Cut cut;
    cut.frame = std::clamp(announcedFrame, window.begin, window.end);
    const int64_t frames = window.end - window.begin;
    if (frames <= 0 || held_.empty())
        return cut;
    searchPcm_.resize(static_cast<size_t>(frames) * 2);
    held_.CopyStereo16(window.begin, window.end, searchPcm_.data());
    cut = boundaryFinder_.Find(searchPcm_.data(), frames, held_.back().sampleRate, announcedFrame - window.begin,
                               window.centre - window.begin);
    cut.frame += window.begin;
    return cut;
}

// Hands on the held blocks that end at `untilFrame` or before.
void SongCutPlanner::Release(int64_t untilFrame)
{
    while (!held_.empty() && held_.front().endFrame() <= untilFrame) {
        HeldSound::Block block = held_.TakeFront();
        releasedFrame_ = block.endFrame();
        HandOn(block.View());
        held_.Recycle(std::move(block));
    }
}

void SongCutPlanner::ReleaseAll()
{
    DecideChanges(true);
    Release(INT64_MAX);
}

void SongCutPlanner::HandOn(const PcmBlock& sound)
{
    const int64_t end = sound.startFrame + PcmFormat::Of(sound).FramesIn(sound.bytes);
    releasedCuts_.clear();
    while (!songCuts_.empty() && songCuts_.front().frame < end) {
        releasedCuts_.push_back(songCuts_.front());
        playingSongId_ = songCuts_.front().songId;
        songCuts_.pop_front();
    }
    output_.ReleaseSound(sound, releasedCuts_);
}

} // namespace tarnwick
