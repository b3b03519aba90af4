#include "engine/capture_job.h"

#include "settings/settings.h"
#include "engine/monotonic_clock.h"
#include "engine/flac_track_encoder.h"
#include "engine/mp3_encoder.h"
#include "engine/opus_track_encoder.h"
#include "engine/track_files.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcCapture, "tarnwick.capture")

CaptureJob::CaptureJob(Settings& settings, CaptureLibrary& capture, int32_t bitRateKbps, int32_t outputSampleRate,
                       RecorderListener* listener, int pollIntervalMs)
    : settings(settings), capture(capture), listener(listener), bitRateKbps(bitRateKbps),
      outputSampleRate(outputSampleRate), poller_(capture, pollIntervalMs)
{
}

CaptureJob::~CaptureJob() { Stop(); }

void CaptureJob::SetSongs(SongFeed* feed, TrackFinisher* finisher)
{
    songFeed = feed;
    trackFinisher = finisher;
}

bool CaptureJob::SongsFollowed() const { return songFeed && settings.IsPlayerTracks.load() != 0; }

bool CaptureJob::Start()
{
    // Cleared here rather than on the worker, so a pause ticked right after the start counts.
    paused = false;
    const int32_t bitRate = bitRateKbps;
    const int32_t outputRate = outputSampleRate;
    // The format is read when a recording starts, like the rates.
    const TrackFormat format = FormatOf(settings.FormatStr.get());
    TrackEncoderFactory makeEncoder = [format, bitRate, outputRate](int32_t inputRate, bool patchHeader) {
        std::unique_ptr<TrackEncoder> encoder;
        switch (format) {
        case TrackFormat::Flac:
            encoder = std::make_unique<FlacTrackEncoder>(inputRate, outputRate);
            break;
        case TrackFormat::Opus:
            encoder = std::make_unique<OpusTrackEncoder>(bitRate, inputRate);
            break;
        case TrackFormat::Mp3:
            encoder = std::make_unique<Mp3Encoder>(bitRate, inputRate, outputRate, patchHeader);
            break;
        }
        return encoder;
    };
    writer_ = std::make_unique<TrackWriter>(settings, *listener, makeEncoder, songFeed, trackFinisher);
    splitter_ = std::make_unique<SilenceSplitter>(settings, *writer_);
    planner_ = std::make_unique<SongCutPlanner>(songFeed, static_cast<SongCutPlanner::Output&>(*this));
    planner_->SetOffsets(cutOffsets_);
    planner_->SetStartedAtUs(MonotonicNowUs());
    trimmer_ = std::make_unique<KeptSoundTrimmer>(songFeed);
    // What a killed recording held back goes into its tracks first, whether this one follows
    // songs or not; this one's held sound is kept beside its tracks as it comes.
    const QString folder = settings.SavedFold.get();
    if (CanWriteFolder(folder)) {
        HeldSoundJournal::Recover(folder, makeEncoder, trackFinisher);
        if (SongsFollowed() && journal_.Open(folder, bitRateKbps)) {
            planner_->SetJournal(&journal_);
            writer_->SetJournal(&journal_);
        }
    }
    // Read mode runs for the program's life: what the library holds played before Record.
    // It is kept only to begin at the start of the song heard now; the worker drops the rest.
    const int32_t keptSeconds = SongsFollowed() ? settings.PreRecordSecondsUsed() : 0;
    if (keptSeconds > 0) {
        const int64_t pressAtUs = MonotonicNowUs();
        trimmer_->Begin(pressAtUs, pressAtUs - int64_t{keptSeconds} * 1'000'000);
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
    if (!writer_)
        return; // never started
    // The worker has ended: what it owned is ours now, the sound held back included.
    const bool workerFailed = failure_.has_value();
    if (!workerFailed) {
        try {
            planner_->ReleaseAll();
            writer_->Flush();
        } catch (const CaptureError& error) {
            failure_ = Failure{QStringLiteral("The end of the recording was lost: %1").arg(error.text()), true};
            qCWarning(lcCapture).noquote() << failure_->message;
        }
    }
    writer_->Finish(workerFailed);
    // Sound that could not be written stays in the journal for the next start.
    if (!failure_)
        journal_.Discard();
    else
        journal_.Close();
}

void CaptureJob::WorkerLoop()
{
    try {
        if (stopRequested)
            return;
        // The song's start is placed once the players have said where they are.
        for (int waited = 0; trimmer_->active() && !stopRequested && waited < kSongStartWaitMs
                             && !songFeed->SongStartsSettled();
             waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        do {
            poller_.Wait();
            if (paused)
                continue;
            if (std::optional<PcmBlock> block = poller_.Poll()) {
                // Sound lost before this block: the track it fell in lacks it. What was passed
                // over before the first block is sound from before the recording.
                const uint64_t lost = capture.LostFrames();
                if (lostFrames_ && lost > *lostFrames_)
                    writer_->SoundLostBefore(planner_->nextFrame());
                lostFrames_ = lost;
                TakeBlock(*block);
            }
        } while (!stopRequested);
        // What reached the library before the stop belongs to the recording: a server that
        // went away leaves it there, and so does a stop between two polls.
        if (!paused) {
            for (int pieces = 0; pieces < kDrainPieces; ++pieces) {
                std::optional<PcmBlock> block = poller_.Poll();
                if (!block)
                    break;
                TakeBlock(*block);
            }
            // A song change announced just before the stop waits for no more word.
            if (SongsFollowed())
                planner_->TakeChangesAtStop();
        }
    } catch (const CaptureError& error) {
        Fail(error.text());
    } catch (const std::exception& error) {
        Fail(QStringLiteral("The recording stopped: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

void CaptureJob::Fail(const QString& message)
{
    failure_ = Failure{message, false};
    qCWarning(lcCapture) << message;
    listener->OnRecordingError(message);
}

void CaptureJob::TakeBlock(PcmBlock block)
{
    if (trimmer_->active()) {
        const KeptSoundTrimmer::Result trimmed = trimmer_->Trim(&block, poller_.SoundAtUs());
        if (trimmed.unknownTime)
            capture.DiscardPendingAudio();
        if (trimmed.startSongId != 0)
            planner_->StartWithSong(trimmed.startSongId);
        if (!trimmed.keep)
            return;
    }
    AudioBlockNotice notice;
    notice.channels = block.channels;
    notice.bitsPerSample = block.bitsPerSample;
    notice.sampleRate = block.sampleRate;
    notice.streamId = block.streamId;
    notice.byteCount = static_cast<int32_t>(block.bytes);
    notice.pcm = QByteArray(reinterpret_cast<const char*>(block.data),
                            static_cast<qsizetype>(std::min(block.bytes, kDisplayCopyBytes)));
    listener->OnAudioBlock(notice);

    if (!SongsFollowed()) {
        planner_->PassOn(block);
        return;
    }
    // While the song's player is paused the device plays silence: none of it is written, and
    // it never ends the song.
    if (const std::optional<int64_t> atUs = poller_.SoundAtUs(); atUs && block.sampleRate > 0) {
        const int64_t untilUs = *atUs + PcmFormat::Of(block).FramesIn(block.bytes) * 1'000'000 / block.sampleRate;
        if (songFeed->PausedThrough(block.streamId, *atUs, untilUs))
            return;
    }
    planner_->Hold(block, [this] { return poller_.SoundAtUs(); });
}

// Writes the sound the planner hands on, ending the track at each song cut in it.
void CaptureJob::ReleaseSound(const PcmBlock& sound, const std::vector<SongCut>& cuts)
{
    const bool newStream = writer_->BeginBlock(sound);
    if (newStream)
        splitter_->Reset();
    const PcmFormat format = PcmFormat::Of(sound);
    auto part = [&](size_t begin, size_t end) {
        PcmBlock piece = sound;
        piece.data = sound.data + begin;
        piece.bytes = end > begin ? end - begin : 0;
        piece.startFrame = sound.startFrame + format.FramesIn(begin);
        return piece;
    };
    size_t begin = 0;
    bool first = true;
    for (const SongCut& cut : cuts) {
        const int64_t inBlock = std::max<int64_t>(cut.frame - sound.startFrame, 0);
        const size_t at = std::max(begin, static_cast<size_t>(inBlock) * static_cast<size_t>(format.frameBytes));
        splitter_->Take(part(begin, at), first && newStream);
        writer_->CutForSong(cut.songId, cut.frame);
        begin = at;
        first = false;
    }
    splitter_->Take(part(begin, sound.bytes), first && newStream);
}

void CaptureJob::SongHeard(uint64_t songId, bool late) { writer_->SongHeard(songId, late); }

} // namespace tarnwick
