#include "engine/capture_job.h"

#include "settings/settings.h"
#include "engine/encoder_error.h"
#include "engine/monotonic_clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcCapture, "tarnwick.capture")

class CaptureJob::Failure {
public:
    explicit Failure(QString text) : text(std::move(text)) {}
    QString text;
};

CaptureJob::CaptureJob(Settings& settings, CaptureLibrary& capture, int32_t bitRateKbps, int32_t outputSampleRate,
                       RecorderListener* listener, int pollIntervalMs)
    : bitRateKbps(bitRateKbps), outputSampleRate(outputSampleRate), settings(settings), capture(capture),
      listener(listener),
      pollIntervalMs(std::max(0, pollIntervalMs))
{
}

CaptureJob::~CaptureJob() { Stop(); }

bool CaptureJob::Start()
{
    // Cleared here rather than on the worker, so a pause ticked right after the start counts.
    paused = false;
    convertBuffer.assign(kEncodePieceFrames * 2, 0);
    mp3Buffer.assign(Mp3Encoder::MaxOutputBytes(kEncodePieceFrames), 0);
    // Read mode runs for the program's life: what the library holds played before Record.
    // It is kept only to begin at the start of the song heard now; the worker drops the rest.
    const int32_t keptSeconds = songFeed && settings.IsPlayerTracks.load() != 0 ? settings.PreRecordSecondsUsed() : 0;
    keptSound = keptSeconds > 0;
    if (keptSound) {
        pressAtUs = MonotonicNowUs();
        keptFromUs = pressAtUs - int64_t{keptSeconds} * 1'000'000;
        songFeed->RefreshSongStarts();
    } else {
        capture.DiscardPendingAudio();
    }
    try {
        workerThread = std::thread([this] { WorkerLoop(); });
    } catch (const std::system_error& error) {
        qCWarning(lcCapture) << "cannot start the capture worker:" << error.what();
        return false;
    }
    return true;
}

void CaptureJob::Stop()
{
    if (stopped)
        return;
    stopped = true;
    stopRequested = true;
    if (workerThread.joinable())
        workerThread.join();
    // The worker has ended: what it owned is ours now, the sound held back included.
    if (!failed) {
        try {
            ReleaseAll();
            FlushEncoderIntoTrack();
        } catch (const EncoderError& error) {
            lostAtStop = error.text();
        } catch (const Failure& failure) {
            lostAtStop = failure.text;
        }
        if (!lostAtStop.isEmpty()) {
            lostAtStop = QStringLiteral("The end of the recording was lost: %1").arg(lostAtStop);
            qCWarning(lcCapture).noquote() << lostAtStop;
        }
    }
    CloseTrack();
    encoder.reset();
}

CaptureJob::PcmFormat CaptureJob::FormatOf(const DriverAudioBlock& block)
{
    PcmFormat format;
    // A block in a form the encoder cannot be given is treated as 16-bit stereo.
    const bool known = (block.channels == 1 || block.channels == 2)
                       && (block.bitsPerSample == 8 || block.bitsPerSample == 16);
    if (known) {
        format.channels = block.channels;
        format.bitsPerSample = block.bitsPerSample;
    }
    format.frameBytes = format.channels * format.bitsPerSample / 8;
    // In 64 bits: a wild rate from the library must not overflow (the encoder refuses it).
    format.byteRatePerMs = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{format.channels} * format.bitsPerSample / 8 * block.sampleRate / 1000,
                            INT32_MIN, INT32_MAX));
    return format;
}

void CaptureJob::WorkerLoop()
{
    try {
        if (stopRequested)
            return;
        // The song's start is placed once the players have said where they are.
        for (int waited = 0; keptSound && !stopRequested && waited < kSongStartWaitMs && !songFeed->SongStartsSettled();
             waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        do {
            if (pollIntervalMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pollIntervalMs));
            if (paused)
                continue;
            block = DriverAudioBlock{};
            if (!capture.GetDriverAudioData(&block) || block.byteCount <= 0 || !block.data)
                continue;
            TakeBlock();
        } while (!stopRequested);
    } catch (const EncoderError& error) {
        Fail(error.text());
    } catch (const Failure& failure) {
        Fail(failure.text);
    } catch (const std::exception& error) {
        Fail(QStringLiteral("The recording stopped: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

void CaptureJob::Fail(const QString& message)
{
    failed = true;
    qCWarning(lcCapture) << message;
    listener->OnRecordingError(message);
}

void CaptureJob::TakeBlock()
{
    if (keptSound && !TrimKeptSound())
        return;
    AudioBlockNotice notice;
    notice.channels = block.channels;
    notice.bitsPerSample = block.bitsPerSample;
    notice.sampleRate = block.sampleRate;
    notice.streamId = block.streamId;
    notice.byteCount = block.byteCount;
    notice.pcm = QByteArray(reinterpret_cast<const char*>(block.data),
                            static_cast<qsizetype>(std::min<size_t>(block.byteCount, kDisplayCopyBytes)));
    listener->OnAudioBlock(notice);

    if (songFeed && settings.IsPlayerTracks.load() != 0) {
        // While the song's player is paused the device plays silence: none of it is written,
        // and it never ends the song.
        if (const std::optional<int64_t> atUs = capture.LastBlockSoundAtUs(); atUs && block.sampleRate > 0
            && songFeed->PausedThrough(block.streamId, *atUs,
                                       *atUs + int64_t(block.byteCount) / FormatOf(block).frameBytes * 1'000'000
                                                   / block.sampleRate)) {
            pauseGap = true;
            return;
        }
        HoldBlock();
        return;
    }
    // Without songs nothing is held back: what is still held goes first.
    if (!held.empty()) {
        const DriverAudioBlock polled = block;
        ReleaseAll();
        block = polled;
    }
    songCuts.clear();
    ProcessBlock(heldEndFrame);
    heldEndFrame += static_cast<int64_t>(block.byteCount) / FormatOf(block).frameBytes;
    releasedFrame = heldEndFrame;
}

// Drops the part of the block that played before the recording begins: before the press,
// or, in the stream of a song that began within the kept sound, before the song's start.
// false when nothing of it is left.
bool CaptureJob::TrimKeptSound()
{
    const std::optional<int64_t> atUs = capture.LastBlockSoundAtUs();
    if (!atUs) {
        // The library cannot tell when its sound played: begin at the press, as without it.
        keptSound = false;
        capture.DiscardPendingAudio();
        return false;
    }
    if (!firstKeptAtUs)
        firstKeptAtUs = *atUs;
    const PcmFormat format = FormatOf(block);
    const int64_t rate = std::max<int64_t>(block.sampleRate, 1);
    const int64_t frames = static_cast<int64_t>(block.byteCount) / format.frameBytes;
    const int64_t endUs = *atUs + frames * 1'000'000 / rate;

    auto found = keptStreams.find(block.streamId);
    if (found == keptStreams.end()) {
        KeptStream kept;
        kept.beginUs = pressAtUs;
        if (const uint64_t songId = songFeed->CurrentSongId(block.streamId); songId != 0) {
            const std::optional<int64_t> startUs = songFeed->SongStartUs(block.streamId);
            // Only a song whose first frame is in the kept sound can be recorded whole.
            if (startUs && *startUs >= std::max(*firstKeptAtUs, keptFromUs) && *startUs < pressAtUs) {
                kept.beginUs = *startUs;
                kept.songId = songId;
            }
        }
        found = keptStreams.emplace(block.streamId, kept).first;
    }
    KeptStream& kept = found->second;
    if (endUs >= pressAtUs)
        keptSound = false; // the sound from here on plays after the press
    const int64_t skipUs = kept.beginUs - *atUs;
    const int64_t skip = std::clamp<int64_t>((skipUs * rate + 500'000) / 1'000'000, 0, frames);
    if (skip >= frames)
        return false;
    block.data += skip * format.frameBytes;
    block.byteCount -= static_cast<int32_t>(skip * format.frameBytes);
    if (!kept.begun) {
        kept.begun = true;
        if (kept.songId != 0)
            startCut = SongCut{kept.songId, heldEndFrame};
    }
    return true;
}

// Takes the song changes of the player whose sound the block is and, while a song plays,
// keeps the block back; sound older than kHoldBackMs is encoded, unless a change still to be
// placed may fall in it.
void CaptureJob::HoldBlock()
{
    const PcmFormat format = FormatOf(block);
    if (!held.empty()) {
        const HeldBlock& last = held.back();
        if (last.streamId != block.streamId || last.sampleRate != block.sampleRate
            || last.channels != block.channels || last.bitsPerSample != block.bitsPerSample) {
            const DriverAudioBlock polled = block;
            ReleaseAll();
            block = polled;
        }
    }
    const int64_t startFrame = heldEndFrame;
    const int64_t frames = static_cast<int64_t>(block.byteCount) / format.frameBytes;

    if (block.streamId != pollStreamId) {
        pollStreamId = block.streamId;
        streamBeginFrame = startFrame;
        pendingChanges.clear();
        songCuts.clear();
        lastCutFrame = lastCentreFrame = INT64_MIN;
        playingSongId = songFeed->CurrentSongId(pollStreamId);
        lastChangeId = std::max(lastChangeId, playingSongId);
    }
    if (startCut) {
        // The track begins where the song did, as at a change.
        songCuts.push_back(*startCut);
        lastChangeId = std::max(lastChangeId, startCut->songId);
        startCut.reset();
    }
    const std::vector<SongChange> changes = songFeed->ChangesAfter(pollStreamId, lastChangeId);
    const std::optional<int64_t> blockAtUs = changes.empty() ? std::nullopt : capture.LastBlockSoundAtUs();
    const int64_t rate = std::max<int64_t>(block.sampleRate, 1);
    for (const SongChange& change : changes) {
        lastChangeId = std::max(lastChangeId, change.songId);
        // Without the block's time the change is placed where it was learned.
        int64_t frame = startFrame;
        if (blockAtUs) {
            const int64_t offsetUs = change.soundAtUs - *blockAtUs;
            frame += (offsetUs * rate + (offsetUs >= 0 ? 500'000 : -500'000)) / 1'000'000;
        }
        pendingChanges.push_back({change.songId, frame});
    }
    if (playingSongId == 0 && pendingChanges.empty() && songCuts.empty()) {
        // The player (or which stream is its) may become known after its sound began: the
        // song it was playing already is the open track's song.
        playingSongId = songFeed->CurrentSongId(pollStreamId);
        lastChangeId = std::max(lastChangeId, playingSongId);
        if (trackFile && !trackWanted && trackSongId == 0)
            trackSongId = playingSongId;
    }

    // A player often announces its first song with its first sound: a stream's lead-in is
    // held, so that the song still begins with the stream.
    const bool inLeadIn = startFrame - streamBeginFrame < kLeadInMs * rate / 1000;
    const bool nothingToCut = playingSongId == 0 && pendingChanges.empty() && songCuts.empty()
                              && !songFeed->AnySongPlaying();
    if (nothingToCut && !inLeadIn && heldForLeadIn && !held.empty()) {
        // The lead-in passed without a song: what it held goes now, as if never held.
        const DriverAudioBlock polled = block;
        ReleaseAll();
        block = polled;
    }
    heldForLeadIn = held.empty() ? nothingToCut : heldForLeadIn && nothingToCut;
    if (held.empty() && nothingToCut && !inLeadIn) {
        // No song plays anywhere: there is nothing to cut, so nothing is held back (and a
        // recording that is killed loses nothing held). While some player has a song, the
        // sound is held even before this stream is known to be that player's: that may
        // become known only seconds after its sound began, and the search for the next
        // change must still reach back that far.
        if (pauseGap) {
            pauseGap = false;
            silenceRun = 0;
            silenceSplit = false;
        }
        ProcessBlock(startFrame);
        heldEndFrame += frames;
        releasedFrame = heldEndFrame;
        return;
    }

    HeldBlock kept;
    if (!spareBuffers.empty()) {
        kept.bytes = std::move(spareBuffers.back());
        spareBuffers.pop_back();
    }
    kept.bytes.assign(block.data, block.data + block.byteCount);
    kept.startFrame = startFrame;
    kept.frames = frames;
    kept.channels = block.channels;
    kept.bitsPerSample = block.bitsPerSample;
    kept.sampleRate = block.sampleRate;
    kept.streamId = block.streamId;
    kept.afterPause = pauseGap;
    pauseGap = false;
    held.push_back(std::move(kept));
    heldEndFrame += frames;

    DecideChanges(false);
    int64_t until = heldEndFrame - kHoldBackMs * rate / 1000;
    if (!pendingChanges.empty())
        until = std::min(until, WindowOf(0).begin);
    Release(until);
}

// The median of the offsets this player's changes were found at, at most kMaxShiftMs either way.
int64_t CaptureJob::MedianOffsetUs() const
{
    return std::clamp<int64_t>(playerOffsets->MedianUs(pollStreamId), -kMaxShiftMs * 1000, kMaxShiftMs * 1000);
}

// Where the cut for pendingChanges[index] is searched: around the announced frame moved by
// the player's usual offset, never into sound already encoded or cut, and never past the
// middle to a neighbouring change.
CaptureJob::SearchWindow CaptureJob::WindowOf(size_t index) const
{
    const int64_t rate = std::max<int64_t>(held.empty() ? block.sampleRate : held.back().sampleRate, 1);
    const int64_t shift = MedianOffsetUs() * rate / 1'000'000;
    const int64_t half = kSearchMs * rate / 1000;
    SearchWindow window;
    window.centre = pendingChanges[index].frame + shift;
    window.begin = window.centre - half;
    window.end = window.centre + half;
    if (index + 1 < pendingChanges.size())
        window.end = std::min(window.end, (window.centre + pendingChanges[index + 1].frame + shift) / 2);
    if (lastCentreFrame != INT64_MIN)
        window.begin = std::max(window.begin, (lastCentreFrame + window.centre) / 2);
    // The quiet while a stream starts (PipeWire begins some streams with silence) is no
    // place where songs meet: a change found there goes to the stream's start anyway.
    const int64_t leadInEnd = streamBeginFrame + kLeadInMs * rate / 1000;
    window.begin = std::max({window.begin, releasedFrame, lastCutFrame, leadInEnd});
    window.end = std::max(window.end, window.begin);
    return window;
}

// Places the changes whose whole window has been heard; `force` places those whose sound has
// begun with what there is (the recording stops or the stream ends).
void CaptureJob::DecideChanges(bool force)
{
    while (!pendingChanges.empty()) {
        SearchWindow window = WindowOf(0);
        const AnnouncedChange change = pendingChanges.front();
        if (!force && heldEndFrame < window.end)
            return;
        if (force && change.frame >= heldEndFrame)
            return; // its sound never came
        window.end = std::min(window.end, heldEndFrame);
        window.begin = std::min(window.begin, window.end);
        BoundaryFinder::Cut cut = SearchCut(window, change.frame);
        const int64_t rate = std::max<int64_t>(held.empty() ? 1 : held.back().sampleRate, 1);
        if (cut.method != BoundaryFinder::Method::Announced)
            playerOffsets->Add(pollStreamId, (cut.frame - change.frame) * 1'000'000 / rate);
        // A first song placed within the stream's lead-in began with the stream: the player's
        // clock and the stream's latency put it a little off the first sound, and the sliver
        // before it would become a file of its own.
        if (lastCutFrame == INT64_MIN && songCuts.empty() && streamBeginFrame >= releasedFrame
            && cut.frame > streamBeginFrame && cut.frame - streamBeginFrame <= kLeadInMs * rate / 1000)
            cut.frame = streamBeginFrame;
        songCuts.push_back({change.songId, cut.frame});
        lastCutFrame = cut.frame;
        lastCentreFrame = window.centre;
        pendingChanges.pop_front();
    }
}

// Copies the window's held sound into 16-bit stereo and asks the finder.
BoundaryFinder::Cut CaptureJob::SearchCut(const SearchWindow& window, int64_t announcedFrame)
{
    BoundaryFinder::Cut cut;
    cut.frame = std::clamp(announcedFrame, window.begin, window.end);
    const int64_t frames = window.end - window.begin;
    if (frames <= 0 || held.empty())
        return cut;
    searchPcm.resize(static_cast<size_t>(frames) * 2);
    for (const HeldBlock& kept : held) {
        const int64_t from = std::max(kept.startFrame, window.begin);
        const int64_t to = std::min(kept.startFrame + kept.frames, window.end);
        const int frameBytes = kept.channels * kept.bitsPerSample / 8;
        for (int64_t f = from; f < to; ++f) {
            const uint8_t* at = kept.bytes.data() + (f - kept.startFrame) * frameBytes;
            int16_t left, right;
            if (kept.bitsPerSample == 16) {
                std::memcpy(&left, at, 2);
                if (kept.channels == 2)
                    std::memcpy(&right, at + 2, 2);
                else
                    right = left;
            } else {
                left = static_cast<int16_t>((at[0] - 128) * 256);
                right = kept.channels == 2 ? static_cast<int16_t>((at[1] - 128) * 256) : left;
            }
            searchPcm[static_cast<size_t>(f - window.begin) * 2] = left;
            searchPcm[static_cast<size_t>(f - window.begin) * 2 + 1] = right;
        }
    }
    cut = boundaryFinder.Find(searchPcm.data(), frames, held.back().sampleRate, announcedFrame - window.begin,
                              window.centre - window.begin);
    cut.frame += window.begin;
    return cut;
}

// Encodes the held blocks that end at `untilFrame` or before.
void CaptureJob::Release(int64_t untilFrame)
{
    while (!held.empty() && held.front().startFrame + held.front().frames <= untilFrame) {
        HeldBlock kept = std::move(held.front());
        held.pop_front();
        block = DriverAudioBlock{};
        block.channels = kept.channels;
        block.bitsPerSample = kept.bitsPerSample;
        block.sampleRate = kept.sampleRate;
        block.streamId = kept.streamId;
        block.byteCount = static_cast<int32_t>(kept.bytes.size());
        block.data = kept.bytes.data();
        releasedFrame = kept.startFrame + kept.frames;
        if (kept.afterPause) {
            // The silence before a pause and after it are not one run.
            silenceRun = 0;
            silenceSplit = false;
        }
        ProcessBlock(kept.startFrame);
        block.data = nullptr;
        spareBuffers.push_back(std::move(kept.bytes));
    }
}

// Places every change whose sound was heard and encodes all that is held.
void CaptureJob::ReleaseAll()
{
    DecideChanges(true);
    Release(INT64_MAX);
}

// Encodes the block, which begins at `startFrame`, ending the track at each song cut in it.
void CaptureJob::ProcessBlock(int64_t startFrame)
{
    const PcmFormat format = FormatOf(block);

    // A new rate needs a new encoder; what the old one still holds belongs to the sound
    // before the change, so it goes into the track that sound went to.
    if (encoder && block.sampleRate != inputSampleRate) {
        FlushEncoderIntoTrack();
        encoder.reset();
        // The track goes on in a second MP3 stream: the first one's Info frame would end it early.
        trackInfoFrame = false;
    }

    const bool newStream = block.streamId != streamId;
    if (newStream) {
        silenceRun = 0;
        silenceSplit = false;
        CloseTrack();
        streamId = block.streamId;
        trackWanted = true;
    }

    if (!encoder) {
        inputSampleRate = block.sampleRate;
        encoder = std::make_unique<Mp3Encoder>(bitRateKbps, inputSampleRate, outputSampleRate);
    }

    const size_t size = static_cast<size_t>(block.byteCount);
    const int64_t frames = static_cast<int64_t>(size) / format.frameBytes;
    size_t begin = 0;
    bool first = true;
    while (!songCuts.empty() && songCuts.front().frame < startFrame + frames) {
        const int64_t inBlock = std::max<int64_t>(songCuts.front().frame - startFrame, 0);
        const size_t at = std::max(begin, static_cast<size_t>(inBlock) * static_cast<size_t>(format.frameBytes));
        ProcessSegment(begin, at, first && newStream, format);
        CutForSong(songCuts.front().songId);
        songCuts.pop_front();
        begin = at;
        first = false;
    }
    ProcessSegment(begin, size, first && newStream, format);
}

// The track ends with every sample before the change and the next one begins with the
// first sample after it: the encoder is flushed into the ending track and a fresh one
// begins the next, instead of carrying the last frames of one song into the other's file.
void CaptureJob::CutForSong(uint64_t songId)
{
    if (trackFile && !trackWanted && encoder) {
        FlushEncoderIntoTrack();
        trackEndsAtChange = true;
        CloseTrack();
        encoder = std::make_unique<Mp3Encoder>(bitRateKbps, inputSampleRate, outputSampleRate);
    }
    trackWanted = true;
    playingSongId = songId;
    nextTrackAtChange = true;
}

void CaptureJob::ProcessSegment(size_t begin, size_t end, bool wholeSegment, const PcmFormat& format)
{
    if (end <= begin)
        return;
    if (wholeSegment || settings.IsAutoSplitTime.load() == 0)
        EncodeBytes(begin, end, format);
    else
        FilterSilence(format, begin, end);
}

bool CaptureJob::IsWholeSong(int64_t soundMicros, int64_t songLengthMicros, bool startedAtChange, bool endedAtChange)
{
    if (songLengthMicros > 0)
        return soundMicros + kWholeSongToleranceUs >= songLengthMicros;
    return startedAtChange && endedAtChange;
}

// Zero bytes up to the threshold are sound like any other. The first zero byte past it ends
// the track; the rest of that run is dropped, and the sound after it opens the next track.
// Cuts fall on frame boundaries, so the encoder never sees a half sample or swapped channels.
// With a silence level set, whole frames whose channels all stay below it count instead of
// zero bytes, a frame's bytes at a time.
void CaptureJob::FilterSilence(const PcmFormat& format, size_t begin, size_t end)
{
    const uint8_t* data = block.data;
    const int64_t threshold = static_cast<int64_t>(format.byteRatePerMs) * settings.SplitTimeMs();
    const size_t frame = static_cast<size_t>(format.frameBytes);
    const int32_t levelDb = settings.SilenceDb();
    // The unit of the run: a byte, or a frame when the level decides.
    const size_t unit = levelDb != 0 ? frame : 1;
    const size_t size = levelDb != 0 ? begin + (end - begin) / frame * frame : end;
    const int32_t limit = levelDb != 0 ? SilenceLimit(levelDb) : 0;
    auto frameStart = [frame](size_t at) { return at - at % frame; };
    auto silent = [&](size_t at) {
        if (levelDb == 0)
            return data[at] == 0;
        for (int c = 0; c < format.channels; ++c) {
            int32_t sample;
            if (format.bitsPerSample == 16) {
                int16_t value;
                std::memcpy(&value, data + at + 2 * c, 2);
                sample = value;
            } else {
                sample = (data[at + c] - 128) * 256;
            }
            if (sample >= limit || sample <= -limit)
                return false;
        }
        return true;
    };
    auto firstSound = [&](size_t from) {
        while (from < size && silent(from))
            from += unit;
        return from;
    };
    const auto unitBytes = static_cast<int64_t>(unit);

    size_t i = begin;
    size_t segment = begin;
    if (silenceRun > threshold || silenceSplit) {
        // The run passed the threshold before this block: it split the track then (and the
        // rest of it is dropped even if the threshold has since been raised), or the
        // threshold has since been lowered (the option, or a lower rate) and it splits now.
        if (!silenceSplit)
            SplitAtSilence(threshold, format);
        // A silence that split the track goes on: drop it up to the next sound.
        const size_t sound = firstSound(begin);
        silenceRun += static_cast<int64_t>(sound - begin);
        if (sound == size)
            return;
        segment = frameStart(sound);
        i = sound;
    }
    while (i < size) {
        if (silenceRun + static_cast<int64_t>(size - i) <= threshold) {
            // The run cannot pass the threshold in this block: only its length matters.
            size_t last = size;
            while (last > i && silent(last - unit))
                last -= unit;
            if (last == i) {
                silenceRun += static_cast<int64_t>(size - i);
            } else {
                silenceRun = static_cast<int64_t>(size - last);
                silenceSplit = false;
            }
            break;
        }
        if (!silent(i)) {
            silenceRun = 0;
            silenceSplit = false;
            i += unit;
            continue;
        }
        silenceRun += unitBytes;
        if (silenceRun <= threshold) {
            i += unit;
            continue;
        }
        // Split: what came before belongs to the track that is ending.
        EncodeBytes(segment, frameStart(i), format);
        SplitAtSilence(threshold, format);
        const size_t sound = firstSound(i + unit);
        silenceRun += static_cast<int64_t>(sound - i - unit);
        if (sound == size)
            return;
        segment = std::max(frameStart(sound), frameStart(i));
        i = sound;
    }
    EncodeBytes(segment, size, format);
}

// The 16-bit amplitude `levelDb` below full scale; a sample whose size reaches it is sound.
int32_t CaptureJob::SilenceLimit(int32_t levelDb)
{
    return static_cast<int32_t>(std::lround(32768.0 * std::pow(10.0, levelDb / 20.0)));
}

void CaptureJob::SplitAtSilence(int64_t thresholdBytes, const PcmFormat& format)
{
    // LAME holds back its look-ahead. After a silence at least that long it holds only zeros,
    // which may go into the next track; after a shorter one it still holds the end of this
    // track's sound, which belongs here and would be lost if the recording stopped before
    // the next track began.
    if (encoder && trackFile && !trackWanted && format.frameBytes > 0 && block.sampleRate > 0) {
        const int64_t silenceFrames = thresholdBytes / format.frameBytes;
        const int64_t silenceOutFrames = silenceFrames * encoder->outputSampleRate() / block.sampleRate;
        const int64_t missingOutFrames = encoder->HeldFrames() - silenceOutFrames;
        if (missingOutFrames > 0) {
            // More of the silence, which the split would drop, pushes that sound out.
            const int64_t frames = missingOutFrames * block.sampleRate / encoder->outputSampleRate() + 1;
            std::fill(convertBuffer.begin(), convertBuffer.end(), int16_t{0});
            for (int64_t done = 0; done < frames;) {
                const size_t take = static_cast<size_t>(std::min<int64_t>(kEncodePieceFrames, frames - done));
                const size_t written = encoder->Encode(convertBuffer.data(), take, mp3Buffer.data(), mp3Buffer.size());
                WriteToTrack(mp3Buffer.data(), written);
                done += static_cast<int64_t>(take);
            }
        }
    }
    CloseTrack();
    trackWanted = true;
    silenceSplit = true;
}

void CaptureJob::EncodeBytes(size_t begin, size_t end, const PcmFormat& format)
{
    const size_t frameBytes = static_cast<size_t>(format.frameBytes);
    const size_t frames = end > begin ? (end - begin) / frameBytes : 0; // a trailing part-frame is not passed
    if (frames == 0)
        return;
    if (!trackFile || trackWanted)
        OpenTrack();
    const uint8_t* pcm = block.data + begin;
    const bool direct = format.channels == 2 && format.bitsPerSample == 16
                        && reinterpret_cast<uintptr_t>(pcm) % alignof(int16_t) == 0;
    for (size_t done = 0; done < frames;) {
        const size_t take = std::min(kEncodePieceFrames, frames - done);
        const uint8_t* piece = pcm + done * frameBytes;
        const int16_t* samples;
        if (direct) {
            samples = reinterpret_cast<const int16_t*>(piece);
        } else {
            int16_t* out = convertBuffer.data();
            for (size_t f = 0; f < take; ++f) {
                int16_t left, right;
                if (format.bitsPerSample == 16) {
                    std::memcpy(&left, piece + f * frameBytes, 2);
                    if (format.channels == 2)
                        std::memcpy(&right, piece + f * frameBytes + 2, 2);
                    else
                        right = left;
                } else {
                    left = static_cast<int16_t>((piece[f * frameBytes] - 128) * 256);
                    right = format.channels == 2 ? static_cast<int16_t>((piece[f * frameBytes + 1] - 128) * 256) : left;
                }
                out[2 * f] = left;
                out[2 * f + 1] = right;
            }
            samples = out;
        }
        const size_t written = encoder->Encode(samples, take, mp3Buffer.data(), mp3Buffer.size());
        WriteToTrack(mp3Buffer.data(), written);
        done += take;
    }
    if (block.sampleRate != trackRate) {
        trackMicrosBefore = TrackSoundMicros();
        trackFramesAtRate = 0;
        trackRate = block.sampleRate;
    }
    trackFramesAtRate += static_cast<int64_t>(frames);
}

void CaptureJob::OpenTrack()
{
    CloseTrack();
    trackWanted = false;
    trackWriteFailed = false;
    trackFailure.clear();
    bool replaced = false;
    const QString folder = ResolveOutputFolder(settings.SavedFold, &replaced);
    if (replaced)
        listener->OnFolderChanged(folder);
    const QDateTime now = QDateTime::currentDateTime();
    QString error;
    std::optional<TrackFile> file = TrackFile::Create(folder, now, &error);
    if (!file) {
        // Once more in the folder the program picks itself, which is made when missing.
        const QString fallback = DefaultOutputFolder();
        QString fallbackError;
        if (!fallback.isEmpty()) {
            QDir().mkpath(fallback);
            if (fallback != folder && settings.SavedFold.replaceIf(folder, fallback))
                listener->OnFolderChanged(fallback);
            file = TrackFile::Create(fallback, now, &fallbackError);
        }
        if (!file) {
            QString message = error;
            if (!fallbackError.isEmpty() && fallbackError != error)
                message += u' ' + fallbackError;
            throw Failure(message + QStringLiteral(" The recording was stopped."));
        }
    }
    trackFile = std::move(file);
    trackMicrosBefore = 0;
    trackFramesAtRate = 0;
    trackOpenedAt = now;
    // The song heard when the track begins is the track's song.
    const bool songs = songFeed && settings.IsPlayerTracks.load() != 0;
    trackSongId = songs ? playingSongId : 0;
    // A track named after a song gets an Info frame, so players know its exact length and
    // songs play gaplessly one after the other; that needs an MP3 stream of its own.
    std::optional<Song> song = trackSongId != 0 ? songFeed->SongById(trackSongId) : std::nullopt;
    trackInfoFrame = song && song->IsSong();
    const bool freshWithInfo = encoder && encoder->hasInfoFrame() && !encoder->used();
    if (trackInfoFrame ? !freshWithInfo : !encoder || encoder->hasInfoFrame())
        encoder = std::make_unique<Mp3Encoder>(bitRateKbps, inputSampleRate, outputSampleRate, trackInfoFrame);
    trackStartedAtChange = songs && nextTrackAtChange;
    trackEndsAtChange = false;
    nextTrackAtChange = false;
    listener->OnTrackOpened(trackFile->path());
}

void CaptureJob::WriteToTrack(const uint8_t* data, size_t size)
{
    if (size == 0 || !trackFile || trackWriteFailed)
        return;
    QString error;
    if (!trackFile->Write(data, size, &error)) {
        trackWriteFailed = true;
        trackFailure = error;
        throw Failure(error + QStringLiteral(" The recording was stopped."));
    }
}

void CaptureJob::FlushEncoderIntoTrack()
{
    if (!encoder)
        return;
    std::vector<uint8_t>& out = mp3Buffer;
    if (out.size() < Mp3Encoder::kFlushOutputBytes)
        out.resize(Mp3Encoder::kFlushOutputBytes);
    const size_t written = encoder->Flush(out.data(), out.size());
    // Between tracks the encoder only holds the silence that ended the last one.
    if (trackFile && !trackWanted)
        WriteToTrack(out.data(), written);
}

// Ends the track's MP3 stream and writes its Info frame over the placeholder that began it.
// The stream is done: the next track gets an encoder of its own.
void CaptureJob::WriteInfoFrame()
{
    trackInfoFrame = false;
    if (!encoder || failed)
        return;
    try {
        if (!encoder->flushed()) {
            if (mp3Buffer.size() < Mp3Encoder::kFlushOutputBytes)
                mp3Buffer.resize(Mp3Encoder::kFlushOutputBytes);
            WriteToTrack(mp3Buffer.data(), encoder->Flush(mp3Buffer.data(), mp3Buffer.size()));
        }
        std::array<uint8_t, Mp3Encoder::kInfoFrameBytes> frame{};
        const size_t size = encoder->InfoFrame(frame.data(), frame.size());
        QString error;
        if (size > 0 && !trackWriteFailed && !trackFile->WriteAt(0, frame.data(), size, &error)) {
            trackWriteFailed = true;
            trackFailure = error;
        }
    } catch (const EncoderError& error) {
        trackFailure = error.text();
    } catch (const Failure&) {
        // WriteToTrack has noted why the track is not whole.
    }
    encoder.reset();
}

int64_t CaptureJob::TrackSoundMicros() const
{
    return trackMicrosBefore + (trackRate > 0 ? trackFramesAtRate * 1'000'000 / trackRate : 0);
}

void CaptureJob::CloseTrack()
{
    if (!trackFile)
        return;
    if (trackInfoFrame)
        WriteInfoFrame();
    ClosedTrack closed;
    closed.path = trackFile->path();
    closed.fileBytes = trackFile->bytesWritten();
    const int64_t soundMicros = TrackSoundMicros();
    closed.seconds = static_cast<double>(soundMicros) / 1e6;
    closed.failure = trackFailure;
    if (closed.failure.isEmpty() && !trackFile->StillAtPath())
        closed.failure = QStringLiteral("The track file \"%1\" is gone (was its folder deleted?).").arg(closed.path);
    if (!trackFile->Close() && closed.failure.isEmpty())
        closed.failure = QStringLiteral("Cannot close the track file \"%1\": %2.")
                             .arg(closed.path, QString::fromLocal8Bit(std::strerror(errno)));
    trackFile.reset();
    trackFailure.clear();
    const bool wanted = KeepTrack(settings.IsAutoNoSave.load() != 0, soundMicros, settings.MinTrackSeconds(), closed.fileBytes);
    // A failed track is never reported as kept; what it holds stays on disk unless the
    // short-track rule would have deleted it anyway.
    closed.kept = wanted && closed.failure.isEmpty();
    if (!closed.failure.isEmpty())
        qCWarning(lcCapture).noquote() << closed.failure;
    bool remove = !wanted;
    if (trackSongId != 0 && songFeed) {
        closed.song = songFeed->SongById(trackSongId);
        if (closed.song && !closed.song->IsSong())
            closed.song.reset();
    }
    if (closed.song) {
        closed.wholeSong = IsWholeSong(soundMicros, closed.song->lengthUs, trackStartedAtChange, trackEndsAtChange);
        if (!closed.wholeSong && settings.IsWholeSongsOnly.load() != 0) {
            closed.kept = false;
            remove = true;
        }
    }
    trackSongId = 0;
    if (remove && ::unlink(QFile::encodeName(closed.path).constData()) != 0 && closed.failure.isEmpty())
        qCWarning(lcCapture) << "cannot delete the short track" << closed.path;
    if (closed.kept && closed.song && trackFinisher)
        closed.path = trackFinisher->FinishTrack(closed.path, *closed.song, trackOpenedAt, closed.seconds);
    trackMicrosBefore = 0;
    trackFramesAtRate = 0;
    listener->OnTrackClosed(closed);
}

} // namespace tarnwick
