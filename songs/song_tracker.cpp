#include "songs/song_tracker.h"

#include "engine/capture_library.h"
#include "engine/monotonic_clock.h"
#include "songs/player_watcher.h"

#include <algorithm>

namespace tarnwick {

SongTracker::SongTracker(PlayerWatcher& watcher, StreamLister streams, QObject* parent)
    : QObject(parent), watcher_(watcher), streams_(std::move(streams))
{
    displayTimer_.setSingleShot(true);
    displayTimer_.setInterval(kDisplayDebounceMs);
    connect(&displayTimer_, &QTimer::timeout, this, &SongTracker::UpdateDisplay);
    connect(&watcher, &PlayerWatcher::songStarted, this, &SongTracker::OnSongStarted);
    connect(&watcher, &PlayerWatcher::songUpdated, this, &SongTracker::OnSongUpdated);
    connect(&watcher, &PlayerWatcher::songEnded, this, &SongTracker::OnSongEnded);
    connect(&watcher, &PlayerWatcher::positionRead, this, &SongTracker::OnPositionRead);
    connect(&watcher, &PlayerWatcher::changePlaced, this, &SongTracker::OnChangePlaced);
    connect(&watcher, &PlayerWatcher::playerAdded, this, &SongTracker::OnPlayersChanged);
    connect(&watcher, &PlayerWatcher::playerRemoved, this, &SongTracker::OnPlayersChanged);
    connect(&watcher, &PlayerWatcher::playbackStatusChanged, this, &SongTracker::OnStatus);
    OnPlayersChanged();
}

void SongTracker::OnStatus(const QString& service, const QString& status)
{
    const bool paused = status == u"Paused";
    // A pause reaches the device after the sound the stream still holds.
    const int64_t latency = paused ? LatencyOf(service) : 0;
    {
        std::lock_guard lock(mutex_);
        PlayerState& player = players_[service];
        const int64_t now = MonotonicNowUs();
        const bool wasPaused = !player.pauses.empty() && player.pauses.back().second == INT64_MAX;
        if (paused && !wasPaused && player.hasSong) {
            player.pauses.emplace_back(PlayerWatcher::SaturatingAdd(now, latency), INT64_MAX);
            while (player.pauses.size() > kPausesKept)
                player.pauses.pop_front();
        } else if (!paused && wasPaused) {
            player.pauses.back().second = std::max(now, player.pauses.back().first);
        }
        player.playing = status == u"Playing";
        if (player.playing)
            player.lastActiveUs = now;
    }
    ScheduleDisplay();
}

bool SongTracker::PausedThrough(int32_t streamId, int64_t fromUs, int64_t untilUs)
{
    std::unique_lock lock(mutex_);
    const QString owner = OwnerOf(streamId, lock);
    const auto it = players_.find(owner);
    if (owner.isEmpty() || it == players_.end())
        return false;
    return std::any_of(it->second.pauses.begin(), it->second.pauses.end(),
                       [&](const auto& pause) { return pause.first <= fromUs && untilUs <= pause.second; });
}

size_t SongTracker::BytesOf(const Song& song)
{
    size_t bytes = sizeof(Song);
    for (const QString* text : {&song.trackId, &song.title, &song.album, &song.date, &song.artUrl, &song.station})
        bytes += size_t(text->size()) * sizeof(QChar);
    for (const QStringList* list : {&song.artists, &song.albumArtists})
        for (const QString& text : *list)
            bytes += sizeof(QString) + size_t(text.size()) * sizeof(QChar);
    return bytes;
}

void SongTracker::KeepSong(uint64_t id, const Song& song)
{
    if (const auto it = songs_.find(id); it != songs_.end()) {
        songBytes_ -= BytesOf(it->second);
        it->second = song;
    } else {
        songs_.emplace(id, song);
    }
    songBytes_ += BytesOf(song);
    // The newest song stays, whatever its size.
    while (songs_.size() > 1 && (songs_.size() > kSongsKept || songBytes_ > kSongBytesKept)) {
        songBytes_ -= BytesOf(songs_.begin()->second);
        songs_.erase(songs_.begin());
    }
}

// The returned function holds a reference, so `capture` must outlive it.
SongTracker::StreamLister SongTracker::StreamsOf(CaptureLibrary& capture)
{
    return [&capture] { return capture.PlaybackStreams(); };
}

void SongTracker::SetParentLookup(ProcessTree::ParentOf parentOf)
{
    std::lock_guard lock(mutex_);
    parentOf_ = std::move(parentOf);
    // Owners found with the old lookup may be wrong under the new one.
    streamOwners_.clear();
}

void SongTracker::OnPlayersChanged()
{
    std::lock_guard lock(mutex_);
    // Identities come from the watcher; a player that went keeps its songs for the tracks
    // that hold them, but owns no stream any more.
    std::map<QString, PlayerIdentity> present;
    for (const PlayerWatcher::Player& player : watcher_.players())
        present[player.service] = player.identity;
    for (auto it = players_.begin(); it != players_.end();) {
        if (!present.count(it->first))
            it = players_.erase(it);
        else
            ++it;
    }
    for (const auto& [service, identity] : present)
        players_[service].identity = identity;
    // A new or departed player can change the best match for any stream, so each owner is worked
    // out afresh when next asked for.
    streamOwners_.clear();
    ScheduleDisplay();
}

// The caller holds mutex_. The strongest match wins, and a stronger one cancels an earlier tie:
// two players matching by name followed by one matching by process gives the third. In a tie at
// process level or above, the first one met is kept.
QString SongTracker::ChooseOwner(const PlaybackStreamInfo& stream) const
{
    QString best;
    int bestMatch = PlayerStreamMatcher::None;
    bool tie = false;
    for (const auto& [service, player] : players_) {
        const int match = PlayerStreamMatcher::MatchOf(player.identity, stream, parentOf_);
        if (match > bestMatch) {
            best = service;
            bestMatch = match;
            tie = false;
        } else if (match == bestMatch && match != PlayerStreamMatcher::None) {
            tie = true;
        }
    }
    // Two players that match only by program or name: the sound is not surely either's.
    if (tie && bestMatch < PlayerStreamMatcher::ByProcess)
        return {};
    return best;
}

QString SongTracker::OwnerOf(int32_t streamId, std::unique_lock<std::mutex>& lock)
{
    const int64_t now = MonotonicNowUs();
    if (const auto it = streamOwners_.find(streamId); it != streamOwners_.end()
        && (!it->second.service.isEmpty() || now - it->second.foundAtUs < kRetryUnownedUs))
        return it->second.service;
    if (players_.empty())
        return {};
    // Asking the server takes its own lock; never while holding ours.
    lock.unlock();
    const std::vector<PlaybackStreamInfo> streams = streams_ ? streams_() : std::vector<PlaybackStreamInfo>{};
    lock.lock();
    NoteStreams(streams);
    QString owner;
    for (const PlaybackStreamInfo& stream : streams)
        if (stream.streamId == streamId)
            owner = ChooseOwner(stream);
    streamOwners_[streamId] = {owner, now};
    return owner;
}

int64_t SongTracker::LatencyOf(const QString& service)
{
    const std::vector<PlaybackStreamInfo> streams = streams_ ? streams_() : std::vector<PlaybackStreamInfo>{};
    std::lock_guard lock(mutex_);
    NoteStreams(streams);
    std::optional<int64_t> latency;
    for (const PlaybackStreamInfo& stream : streams) {
        if (ChooseOwner(stream) != service)
            continue;
        // The recorded stream's latency is the one that places the cut.
        if (!latency || stream.streamId == recordedStream_)
            latency = stream.latencyUs;
    }
    return latency.value_or(0);
}

void SongTracker::OnSongStarted(const QString& service, const Song& song, qint64 atUs, bool isChange)
{
    const int64_t latency = LatencyOf(service);
    {
        std::lock_guard lock(mutex_);
        PlayerState& player = players_[service];
        const uint64_t id = ++nextId_;
        KeepSong(id, song);
        const int64_t soundAtUs = PlayerWatcher::SaturatingAdd(atUs, latency);
        Entry entry{id, soundAtUs, isChange, atUs, !isChange};
        entry.decided = !isChange;
        player.entries.push_back(entry);
        if (isChange)
            QTimer::singleShot(int(kNewStreamWindowUs / 1000), this, [this, service, id] { DecideStream(service, id); });
        while (player.entries.size() > kChangesKept)
            player.entries.pop_front();
        player.hasSong = true;
        player.songStartUs = soundAtUs;
        player.lastActiveUs = MonotonicNowUs();
    }
    ScheduleDisplay();
}

void SongTracker::NoteStreams(const std::vector<PlaybackStreamInfo>& streams)
{
    const int64_t now = MonotonicNowUs();
    std::map<int32_t, int64_t> seen;
    for (const PlaybackStreamInfo& stream : streams) {
        const auto it = streamSeenUs_.find(stream.streamId);
        seen[stream.streamId] = it == streamSeenUs_.end() ? now : it->second;
    }
    streamSeenUs_ = std::move(seen); // the streams gone are forgotten
}

void SongTracker::DecideStream(const QString& service, uint64_t id)
{
    const std::vector<PlaybackStreamInfo> streams = streams_ ? streams_() : std::vector<PlaybackStreamInfo>{};
    std::lock_guard lock(mutex_);
    NoteStreams(streams);
    const auto it = players_.find(service);
    if (it == players_.end())
        return;
    for (Entry& entry : it->second.entries) {
        if (entry.id != id)
            continue;
        DecideEntryStream(service, entry, streams);
        return;
    }
}

void SongTracker::DecideEntryStream(const QString& service, Entry& entry, const std::vector<PlaybackStreamInfo>& streams)
{
    // The streams are listed as the change is learned, and now.
    for (const PlaybackStreamInfo& stream : streams) {
        const int64_t seenUs = streamSeenUs_[stream.streamId];
        if (seenUs >= PlayerWatcher::SaturatingSub(entry.announcedAtUs, kNewStreamWindowUs)
            && ChooseOwner(stream) == service && stream.streamId > entry.streamId)
            entry.streamId = stream.streamId;
    }
    entry.decided = true;
}

const SongTracker::Entry* SongTracker::LastEntryFor(const PlayerState& player, int32_t streamId)
{
    for (auto it = player.entries.rbegin(); it != player.entries.rend(); ++it)
        if (it->decided && it->For(streamId))
            return &*it;
    return nullptr;
}

void SongTracker::OnChangePlaced(const QString& service, qint64 atUs, qint64 placedAtUs)
{
    std::lock_guard lock(mutex_);
    const auto it = players_.find(service);
    if (it == players_.end())
        return;
    PlayerState& player = it->second;
    for (Entry& entry : player.entries) {
        if (entry.placed || entry.announcedAtUs != atUs)
            continue;
        // The song's start moves with it, unless a fresh position has placed that since.
        const int64_t shift = PlayerWatcher::SaturatingSub(placedAtUs, atUs);
        if (&entry == &player.entries.back() && player.songStartUs == entry.soundAtUs)
            player.songStartUs = PlayerWatcher::SaturatingAdd(entry.soundAtUs, shift);
        entry.soundAtUs = PlayerWatcher::SaturatingAdd(entry.soundAtUs, shift);
        entry.placed = true;
        break;
    }
}

void SongTracker::OnSongUpdated(const QString& service, const Song& song)
{
    {
        std::lock_guard lock(mutex_);
        const auto it = players_.find(service);
        if (it == players_.end() || it->second.entries.empty())
            return;
        KeepSong(it->second.entries.back().id, song);
    }
    ScheduleDisplay();
}

void SongTracker::OnSongEnded(const QString& service)
{
    {
        std::lock_guard lock(mutex_);
        if (const auto it = players_.find(service); it != players_.end()) {
            // The entries stay, so ChangesAfter can still report changes that nobody has fetched
            // yet.
            it->second.hasSong = false;
            it->second.songStartUs.reset();
        }
    }
    ScheduleDisplay();
}

void SongTracker::RefreshSongStarts()
{
    {
        std::lock_guard lock(mutex_);
        // Counts as one outstanding answer, so that SongStartsSettled can't report true before the
        // request has reached the watcher.
        ++positionsAwaited_; // until the players have been asked
    }
    QMetaObject::invokeMethod(this, [this] {
        const int asked = watcher_.ReadPositions();
        std::lock_guard lock(mutex_);
        // Swaps the placeholder for the real number: with two players asked, 1 becomes 2 and two
        // answers bring it to 0; with none asked it drops to 0 at once.
        positionsAwaited_ += asked - 1;
    });
}

bool SongTracker::SongStartsSettled()
{
    std::lock_guard lock(mutex_);
    return positionsAwaited_ <= 0;
}

void SongTracker::OnPositionRead(const QString& service, bool known, qint64 songAtUs)
{
    const int64_t latency = known ? LatencyOf(service) : 0;
    std::lock_guard lock(mutex_);
    positionsAwaited_ = std::max(positionsAwaited_ - 1, 0);
    const auto it = players_.find(service);
    if (known && it != players_.end() && it->second.hasSong)
        it->second.songStartUs = PlayerWatcher::SaturatingAdd(songAtUs, latency);
}

std::optional<int64_t> SongTracker::SongStartUs(int32_t streamId)
{
    std::unique_lock lock(mutex_);
    const QString owner = OwnerOf(streamId, lock);
    const auto it = players_.find(owner);
    if (owner.isEmpty() || it == players_.end() || !it->second.hasSong)
        return std::nullopt;
    return it->second.songStartUs;
}

uint64_t SongTracker::CurrentSongId(int32_t streamId)
{
    std::unique_lock lock(mutex_);
    if (recordedStream_ != streamId) {
        recordedStream_ = streamId;
        QMetaObject::invokeMethod(this, &SongTracker::ScheduleDisplay, Qt::QueuedConnection);
    }
    const QString owner = OwnerOf(streamId, lock);
    const auto it = players_.find(owner);
    if (owner.isEmpty() || it == players_.end() || !it->second.hasSong)
        return 0;
    // A stream that began with a change not yet decided on may be that change's.
    if (const auto seen = streamSeenUs_.find(streamId); seen != streamSeenUs_.end())
        for (const Entry& entry : it->second.entries)
            if (!entry.decided
                && std::abs(PlayerWatcher::SaturatingSub(seen->second, entry.announcedAtUs)) <= kNewStreamWindowUs)
                return 0;
    const Entry* entry = LastEntryFor(it->second, streamId);
    return entry ? entry->id : 0;
}

std::vector<SongChange> SongTracker::ChangesAfter(int32_t streamId, uint64_t afterId)
{
    return Changes(streamId, afterId, false);
}

std::vector<SongChange> SongTracker::ChangesAtStop(int32_t streamId, uint64_t afterId)
{
    return Changes(streamId, afterId, true);
}

std::vector<SongChange> SongTracker::Changes(int32_t streamId, uint64_t afterId, bool atStop)
{
    // At a stop, which stream each undecided change came with is decided on what is known now.
    const std::vector<PlaybackStreamInfo> streams = atStop && streams_ ? streams_() : std::vector<PlaybackStreamInfo>{};
    std::unique_lock lock(mutex_);
    std::vector<SongChange> changes;
    const QString owner = OwnerOf(streamId, lock);
    const auto it = players_.find(owner);
    if (owner.isEmpty() || it == players_.end())
        return changes;
    if (atStop)
        NoteStreams(streams);
    for (Entry& entry : it->second.entries) {
        if (atStop && !entry.decided && entry.id > afterId && entry.isChange)
            DecideEntryStream(owner, entry, streams);
        // A change that came with a new stream is that stream's first song: the stream's
        // start is its cut.
        if (entry.id <= afterId || !entry.isChange || (entry.decided && entry.streamId >= 0))
            continue;
        // In order: nothing after a change still being placed, unless nothing more will come.
        if (!atStop && (!entry.placed || !entry.decided) && MonotonicNowUs() - entry.announcedAtUs < kPlacingWaitUs)
            break;
        changes.push_back({entry.id, entry.soundAtUs});
    }
    return changes;
}

// Looks at hasSong, not at the playback status, so a paused player counts until its song ends.
bool SongTracker::AnySongPlaying()
{
    std::lock_guard lock(mutex_);
    return std::any_of(players_.begin(), players_.end(),
        [](const auto& player) { return player.second.hasSong; });
}

std::optional<Song> SongTracker::SongById(uint64_t id)
{
    std::lock_guard lock(mutex_);
    const auto it = songs_.find(id);
    return it == songs_.end() ? std::nullopt : std::optional<Song>(it->second);
}

Song SongTracker::CurrentSong() const
{
    std::lock_guard lock(mutex_);
    auto songOf = [this](const PlayerState& player) {
        const auto it = player.entries.empty() ? songs_.end() : songs_.find(player.entries.back().id);
        return it == songs_.end() ? Song{} : it->second;
    };
    // Uses only the remembered owner and does not ask the server. If that is unknown or has no
    // song, the playing player that was active last is shown instead.
    if (const auto owner = streamOwners_.find(recordedStream_); owner != streamOwners_.end()) {
        const auto it = players_.find(owner->second.service);
        if (it != players_.end() && it->second.hasSong)
            return songOf(it->second);
    }
    const PlayerState* latest = nullptr;
    for (const auto& [service, player] : players_)
        if (player.playing && player.hasSong && (!latest || player.lastActiveUs > latest->lastActiveUs))
            latest = &player;
    return latest ? songOf(*latest) : Song{};
}

void SongTracker::ScheduleDisplay()
{
    // Starting a running timer restarts it, so the text is updated only once kDisplayDebounceMs
    // have passed without another call.
    displayTimer_.start();
}

void SongTracker::UpdateDisplay()
{
    const QString text = CurrentSong().DisplayText();
    if (text == shownText_)
        return;
    shownText_ = text;
    // CurrentSong has released mutex_ by now, so a receiver may call back into the tracker.
    emit currentSongChanged(text);
}

} // namespace tarnwick
