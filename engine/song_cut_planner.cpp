#include "engine/song_cut_planner.h"

#include "engine/sound_edges.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcSongCuts, "tarnwick.capture.cuts", QtWarningMsg)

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
    if (!streamSoundFrame_ && block.startFrame - streamBeginFrame_ < kFirstSongLeadMs * Rate() / 1000) {
        const PcmFormat format = PcmFormat::Of(block);
        for (int64_t f = 0; f < frames && !streamSoundFrame_; ++f)
            for (int c = 0; c < format.channels; ++c)
                if (format.Sample16(block.data + f * format.frameBytes, c) != 0) {
                    streamSoundFrame_ = block.startFrame + f;
                    qCDebug(lcSongCuts).nospace() << "stream " << streamId_ << " sounds from "
                                                  << (*streamSoundFrame_ - streamBeginFrame_) * 1000.0 / Rate() << " ms on";
                    break;
                }
    }
    const bool noSong = playingSongId_ == 0 && pendingChanges_.empty() && songCuts_.empty() && !feed_->AnySongPlaying();
    // A new stream's first sound waits a moment for a first song announced late.
    const bool inLead = !songAtStreamStart_ && lastCutFrame_ == INT64_MIN
                        && block.startFrame - streamBeginFrame_ < kFirstSongLeadMs * Rate() / 1000;
    if (held_.empty() && noSong && !inLead) {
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
    // Sound held only for a late first announcement is not worth the disk.
    if (journal_ && !noSong)
        journal_->Append(block);
    polledEndFrame_ += frames;
    DecideChanges(false);
    int64_t until = polledEndFrame_ - kHoldBackMs * Rate() / 1000;
    if (noSong)
        until = inLead ? streamBeginFrame_ : polledEndFrame_;
    if (!pendingChanges_.empty())
        until = std::min(until, WindowOf(0).begin);
    Release(until);
}

void SongCutPlanner::TakeChanges(const PcmBlock& block, const std::function<std::optional<int64_t>()>& soundAtUs)
{
    const uint64_t songBefore = playingSongId_;
    const size_t pendingBefore = pendingChanges_.size();
    if (block.streamId != streamId_) {
        qCDebug(lcSongCuts).nospace() << "stream " << block.streamId << " begins at frame " << block.startFrame;
        streamId_ = block.streamId;
        streamBeginFrame_ = block.startFrame;
        pendingChanges_.clear();
        songCuts_.clear();
        lastCutFrame_ = lastCentreFrame_ = INT64_MIN;
        anchor_.reset();
        streamSoundFrame_.reset();
        playingSongId_ = feed_->CurrentSongId(streamId_);
        songAtStreamStart_ = playingSongId_ != 0;
        lastChangeId_ = std::max(lastChangeId_, playingSongId_);
        output_.SongHeard(playingSongId_, false);
        // A stream that begins with a song the player started about then begins at its first
        // sample: the next song's start is chained from there.
        if (playingSongId_ != 0)
            AnchorAtStreamStart(block, soundAtUs);
    }
    if (startCut_) {
        // The track begins where the song did, as at a change.
        songCuts_.push_back(*startCut_);
        songAtStreamStart_ = true;
        DescribeToJournal();
        lastChangeId_ = std::max(lastChangeId_, startCut_->songId);
        startCut_.reset();
    }
    lastBlockFrame_ = block.startFrame;
    lastBlockAtUs_ = soundAtUs();
    AddChanges(feed_->ChangesAfter(streamId_, lastChangeId_), block, [this] { return lastBlockAtUs_; });
    const int64_t rate = std::max<int64_t>(block.sampleRate, 1);
    if (playingSongId_ == 0 && pendingChanges_.empty() && songCuts_.empty()) {
        // The player (or which stream is its) may become known after its sound began: the
        // song it was playing already is the open track's song.
        playingSongId_ = feed_->CurrentSongId(streamId_);
        lastChangeId_ = std::max(lastChangeId_, playingSongId_);
        if (playingSongId_ != 0) {
            qCDebug(lcSongCuts).nospace() << "song " << playingSongId_ << " is known in stream " << streamId_
                                          << " from " << (block.startFrame - streamBeginFrame_) * 1000.0 / rate
                                          << " ms into it on";
            // Which stream a change came with may be decided a second after the stream began:
            // a song whose start the timing puts at the stream's start still began with it.
            if (lastCutFrame_ == INT64_MIN && songCuts_.empty() && streamBeginFrame_ >= releasedFrame_)
                AnchorAtStreamStart(block, soundAtUs);
        }
        output_.SongHeard(playingSongId_, true);
    }
    if (playingSongId_ != songBefore || pendingChanges_.size() != pendingBefore)
        DescribeToJournal();
}

// Queues the changes learned with `block`, each placed where its time falls in the stream.
void SongCutPlanner::AddChanges(const std::vector<SongChange>& changes, const PcmBlock& block,
                                const std::function<std::optional<int64_t>()>& soundAtUs)
{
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
        qCDebug(lcSongCuts).nospace() << "the change to song " << change.songId << " is learned "
                                      << (block.startFrame - streamBeginFrame_) * 1000.0 / rate
                                      << " ms into the stream and placed at " << (frame - streamBeginFrame_) * 1000.0 / rate
                                      << (blockAtUs ? "" : " (the block's time unknown)");
        pendingChanges_.push_back({change.songId, frame});
    }
}

void SongCutPlanner::TakeChangesAtStop()
{
    if (!feed_ || held_.empty())
        return;
    // Placed against the last block held, whose time was taken with it.
    PcmBlock last = held_.back().View();
    last.startFrame = lastBlockFrame_;
    const size_t pendingBefore = pendingChanges_.size();
    AddChanges(feed_->ChangesAtStop(streamId_, lastChangeId_), last, [this] { return lastBlockAtUs_; });
    if (pendingChanges_.size() != pendingBefore)
        DescribeToJournal();
}

// When the song heard in the stream began with the stream (the player started it since the
// recording did, and the timing puts its start close to the stream's first sound), the
// stream's start is the song's exact start.
void SongCutPlanner::AnchorAtStreamStart(const PcmBlock& block, const std::function<std::optional<int64_t>()>& soundAtUs)
{
    const std::optional<int64_t> startUs = feed_->SongStartUs(streamId_);
    const std::optional<int64_t> blockAtUs = startUs ? soundAtUs() : std::nullopt;
    if (!startUs || !blockAtUs) {
        qCDebug(lcSongCuts).nospace() << "song " << playingSongId_ << " is heard in stream " << streamId_
                                      << ", its start unknown";
        return;
    }
    const int64_t rate = std::max<int64_t>(block.sampleRate, 1);
    const int64_t streamAtUs = *blockAtUs - (block.startFrame - streamBeginFrame_) * 1'000'000 / rate;
    const int64_t offUs = *startUs - streamAtUs;
    // Not a song that was already playing when Record was pressed.
    const bool sinceStart = *startUs >= startedAtUs_ - kFirstSongLeadMs * 1000;
    const bool begins = sinceStart && std::llabs(offUs) <= kStreamStartsSongMs * 1000;
    qCDebug(lcSongCuts).nospace() << "song " << playingSongId_ << " started " << offUs / 1000.0
                                  << " ms after stream " << streamId_ << " began"
                                  << (sinceStart ? "" : ", before the recording")
                                  << (begins ? ": the stream begins with it" : "");
    // The player's word on a stream's first song says little of how it announces the
    // changes that follow: no offset is learned from it.
    if (begins)
        anchor_ = Anchor{playingSongId_, streamBeginFrame_, true};
}

// What the held sound belongs to, for the journal: the song heard now, and each change from
// where it is cut (or, not placed yet, announced).
void SongCutPlanner::DescribeToJournal()
{
    if (!journal_ || !journal_->isOpen() || !feed_)
        return;
    std::vector<HeldSoundJournal::Cut> cuts;
    for (const SongCut& cut : songCuts_)
        cuts.push_back({cut.frame, feed_->SongById(cut.songId)});
    const int64_t shift = MedianOffsetUs() * Rate() / 1'000'000;
    for (const AnnouncedChange& change : pendingChanges_)
        cuts.push_back({change.frame + shift, feed_->SongById(change.songId)});
    journal_->SetSongs(playingSongId_ != 0 ? feed_->SongById(playingSongId_) : std::nullopt, cuts);
}

// The median of the offsets this stream's changes were found at, at most kMaxShiftMs either way.
int64_t SongCutPlanner::MedianOffsetUs() const
{
    return std::clamp<int64_t>(offsets_->MedianUs(streamId_), -kMaxShiftMs * 1000, kMaxShiftMs * 1000);
}

// Where the cut for pendingChanges_[index] is searched. The first change of a stream that
// began without a song, placed near its first sound, is the stream's start. A change whose
// time is known well (the last song's length from its exact start, agreeing with the
// announcement; else the announcement moved by the stream's learned offset) is looked for
// only close to that time. Otherwise the search spans kSearchMs around the announced frame
// moved by the stream's usual offset. Never into sound already handed on or cut, and never
// past the middle to a neighbouring change.
SongCutPlanner::SearchWindow SongCutPlanner::WindowOf(size_t index) const
{
    const int64_t rate = Rate();
    const int64_t shift = MedianOffsetUs() * rate / 1'000'000;
    const bool learned = offsets_->CountOf(streamId_) > 0;
    SearchWindow window;
    window.announced = pendingChanges_[index].frame + shift;
    const int64_t floor = FloorOf(index);
    if (index == 0 && lastCutFrame_ == INT64_MIN && songCuts_.empty() && !songAtStreamStart_
        && streamBeginFrame_ >= releasedFrame_ && window.announced <= streamBeginFrame_ + kFirstSongLeadMs * rate / 1000) {
        window.firstSong = true;
        window.centre = window.begin = window.end = streamBeginFrame_;
        return window;
    }
    bool rounded = false;
    if (index == 0 && anchor_) {
        const std::optional<Song> song = feed_->SongById(anchor_->songId);
        const int64_t from = anchor_->streamStart && streamSoundFrame_ ? std::max(anchor_->frame, *streamSoundFrame_)
                                                                       : anchor_->frame;
        if (song && song->lengthUs > 0 && !song->lengthVaries) {
            window.chainedFrame = from + (song->lengthUs * rate + 500'000) / 1'000'000;
            // Some players give lengths in whole seconds (Audacious): such a length may be
            // up to a second off.
            rounded = song->lengthUs % 1'000'000 == 0;
        }
    }
    // A length that may be rounded counts only where a learned announcement confirms it.
    const int64_t agree = (learned ? kAgreeMs : kSearchMs) * rate / 1000;
    if (window.chainedFrame && (learned || !rounded) && std::llabs(*window.chainedFrame - window.announced) <= agree) {
        window.chained = true;
        window.centre = *window.chainedFrame;
        window.fromStreamStart = anchor_->streamStart;
        window.radius = (anchor_->streamStart ? kAnnouncedRefineMs : kChainedRefineMs) * rate / 1000;
    } else if (learned) {
        window.centre = window.announced;
        window.radius = kAnnouncedRefineMs * rate / 1000;
        // The length from an exact start is right to the sample unless the song was sought
        // in, while a loaded machine may deliver an announcement late by any amount: an edge
        // at the length's end is looked for first.
        if (window.chainedFrame && !rounded)
            window.chainedRadius = (anchor_->streamStart ? kAnnouncedRefineMs : kChainedRefineMs) * rate / 1000;
    }
    // The edge search looks a few milliseconds past the radius for its context.
    const int64_t context = 10 * rate / 1000;
    if (window.radius > 0) {
        window.begin = std::max(window.centre - window.radius - context, floor);
        window.end = std::max(window.centre + window.radius + context, window.begin);
    } else {
        window = WideWindowOf(index);
    }
    if (window.chainedRadius > 0)
        window.end = std::max(window.end, *window.chainedFrame + window.chainedRadius + context);
    return window;
}

// Where the search for pendingChanges_[index] may begin: after the sound handed on or cut,
// and a lead-in past the known start of the song playing, whose own start (the stream's
// first sound, often the strongest edge around) is never the next song's.
int64_t SongCutPlanner::FloorOf(size_t index) const
{
    int64_t floor = std::max(releasedFrame_, lastCutFrame_);
    if (index == 0 && anchor_)
        floor = std::max(floor, anchor_->frame + kLeadInMs * Rate() / 1000);
    return floor;
}

SongCutPlanner::SearchWindow SongCutPlanner::WideWindowOf(size_t index) const
{
    const int64_t rate = Rate();
    const int64_t shift = MedianOffsetUs() * rate / 1'000'000;
    const int64_t floor = FloorOf(index);
    SearchWindow window;
    window.announced = pendingChanges_[index].frame + shift;
    const int64_t half = kSearchMs * rate / 1000;
    window.centre = window.announced;
    window.begin = window.centre - half;
    window.end = window.centre + half;
    if (index + 1 < pendingChanges_.size())
        window.end = std::min(window.end, (window.centre + pendingChanges_[index + 1].frame + shift) / 2);
    if (lastCentreFrame_ != INT64_MIN)
        window.begin = std::max(window.begin, (lastCentreFrame_ + window.centre) / 2);
    window.begin = std::max(window.begin, floor);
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
        if (force && change.frame >= polledEndFrame_ && !window.firstSong)
            return; // its sound never came
        window.end = std::min(window.end, polledEndFrame_);
        window.begin = std::min(window.begin, window.end);
        const int64_t rate = std::max<int64_t>(held_.empty() ? 1 : held_.back().sampleRate, 1);
        auto ms = [rate](int64_t frames) { return static_cast<double>(frames) * 1000.0 / static_cast<double>(rate); };
        int64_t cut = 0;
        bool exact = false;
        bool learn = false;
        bool placed = false;
        if (!window.firstSong && window.chainedRadius > 0) {
            const int64_t chained = *window.chainedFrame;
            const int64_t context = 10 * rate / 1000;
            const int64_t from = std::max(chained - window.chainedRadius - context, FloorOf(0));
            const int64_t to = std::min(chained + window.chainedRadius + context, polledEndFrame_);
            if (const std::optional<int64_t> edge = EdgeNear(from, to, chained, window.chainedRadius, false)) {
                // The announcement was late or early this once: it teaches no offset.
                cut = *edge;
                exact = placed = true;
                window.centre = chained;
                window.chained = true;
            }
        }
        if (window.chainedFrame && loggedDisagreement_ != change.songId && (!window.chained || window.chainedRadius > 0)) {
            loggedDisagreement_ = change.songId;
            qCInfo(lcSongCuts).nospace() << "the change to song " << change.songId << " is announced "
                                         << ms(window.announced - *window.chainedFrame)
                                         << " ms off the last song's length; "
                                         << (window.chained ? "a sound edge at the length's end decides"
                                                            : "taking the announcement");
        }
        if (window.firstSong) {
            cut = streamBeginFrame_;
            exact = true;
            learn = true;
        } else if (!placed) {
            if (window.radius > 0) {
                // A chained time is exact but for the song's length as the player gives it:
                // the nearest edge. An announcement may miss by a short gap: an onset first.
                const std::optional<int64_t> edge =
                    EdgeNear(window.begin, window.end, window.centre, window.radius, !window.chained);
                cut = edge ? *edge : std::clamp(window.centre, window.begin, window.end);
                exact = placed = edge || (window.chained && !window.fromStreamStart);
                if (!placed) {
                    // No edge near a learned announcement, or near a time chained from a
                    // stream's start (whose first milliseconds the capture may have missed): a
                    // clear change of the sound close to it places the cut to a millisecond or two.
                    SearchWindow near = window;
                    const int64_t reach = 40 * rate / 1000;
                    near.begin = std::max(window.begin, window.centre - window.radius - reach);
                    near.end = std::min(polledEndFrame_, window.centre + window.radius + reach);
                    const BoundaryFinder::Cut found = SearchCut(near, window.centre);
                    if (found.method != BoundaryFinder::Method::Announced
                        && std::llabs(found.frame - window.centre) <= window.radius) {
                        cut = found.frame;
                        exact = placed = true;
                    }
                }
                if (!placed && window.chained)
                    exact = placed = true;
                learn = exact;
                if (edge && std::llabs(*edge - window.announced) > kAnnouncedRefineMs * rate / 1000
                    && offsets_->CountOf(streamId_) > 0)
                    qCInfo(lcSongCuts).nospace() << "the change to song " << change.songId << " is cut "
                                                 << ms(*edge - window.announced)
                                                 << " ms off its announcement, at the sound's edge";
                if (!placed) {
                    // Nothing there: this player's lateness has changed; search widely.
                    window = WideWindowOf(0);
                    if (!force && polledEndFrame_ < window.end)
                        return;
                    window.end = std::min(window.end, polledEndFrame_);
                    window.begin = std::min(window.begin, window.end);
                    qCInfo(lcSongCuts).nospace() << "the change to song " << change.songId
                                                 << " is not where its announcement puts it; searching around it";
                }
            }
            if (!placed) {
                BoundaryFinder::Cut found = SearchCut(window, change.frame);
                cut = found.frame;
                learn = found.method != BoundaryFinder::Method::Announced;
                if (learn) {
                    // The finder works in 20 ms steps; the edge it found is exact to the sample.
                    if (const std::optional<int64_t> edge = EdgeNear(window.begin, window.end, cut, 10 * rate / 1000, true))
                        cut = *edge;
                }
                // A first song placed within the stream's lead-in began with the stream: the
                // player's clock and the stream's latency put it a little off the first sound,
                // and the sliver before it would become a file of its own. Not when the stream
                // is known to have begun with a song of its own.
                if (lastCutFrame_ == INT64_MIN && songCuts_.empty() && streamBeginFrame_ >= releasedFrame_ && !anchor_
                    && cut > streamBeginFrame_ && cut - streamBeginFrame_ <= kLeadInMs * rate / 1000)
                    cut = streamBeginFrame_;
            }
        }
        qCDebug(lcSongCuts).nospace() << "song " << change.songId << " cut at " << ms(cut - streamBeginFrame_)
                                      << " ms into the stream: announced " << ms(change.frame - streamBeginFrame_)
                                      << ", expected " << ms(window.centre - streamBeginFrame_)
                                      << (window.firstSong ? " (first song)" : window.chained ? " (chained)" : "")
                                      << (exact ? ", exact" : "");
        if (learn)
            offsets_->Add(streamId_, (cut - change.frame) * 1'000'000 / rate);
        if (exact)
            anchor_ = Anchor{change.songId, cut, window.firstSong};
        else
            anchor_.reset();
        songCuts_.push_back({change.songId, cut});
        lastCutFrame_ = cut;
        lastCentreFrame_ = window.centre;
        pendingChanges_.pop_front();
        DescribeToJournal();
    }
}

// The sample-exact edge of the held sound nearest `centre`, within `radius` of it, looked
// for in frames [from, to).
std::optional<int64_t> SongCutPlanner::EdgeNear(int64_t from, int64_t to, int64_t centre, int64_t radius,
                                                bool onsetFirst)
{
    const int64_t frames = to - from;
    if (frames <= 0 || held_.empty())
        return std::nullopt;
    searchPcm_.resize(static_cast<size_t>(frames) * 2);
    held_.CopyStereo16(from, to, searchPcm_.data());
    const std::optional<int64_t> edge =
        SoundEdges::Nearest(searchPcm_.data(), frames, held_.back().sampleRate, centre - from, radius, onsetFirst);
    return edge ? std::optional<int64_t>(*edge + from) : std::nullopt;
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
        if (journal_)
            journal_->ReleasedUpTo(releasedFrame_);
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
    if (!releasedCuts_.empty())
        DescribeToJournal();
    output_.ReleaseSound(sound, releasedCuts_);
}

} // namespace tarnwick
