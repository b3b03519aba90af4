#include "engine/track_writer.h"

#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcTracks, "tarnwick.capture")

TrackWriter::TrackWriter(Settings& settings, RecorderListener& listener, TrackEncoderFactory makeEncoder,
                         SongFeed* feed, TrackFinisher* finisher)
    : settings_(settings), listener_(listener), makeEncoder_(std::move(makeEncoder)), feed_(feed),
      finisher_(finisher), stereo_(kEncodePieceFrames * 2, 0)
{
}

TrackWriter::~TrackWriter() = default;

bool TrackWriter::SongsFollowed() const { return feed_ && settings_.IsPlayerTracks.load() != 0; }

bool TrackWriter::BeginBlock(const PcmBlock& block)
{
    // A new rate needs a new encoder; what the old one still holds belongs to the sound
    // before the change, so it goes into the track that sound went to.
    if (encoder_ && block.sampleRate != inputSampleRate_) {
        if (encoder_->spansFiles()) {
            FlushIntoTrack();
            encoder_.reset();
            // The track goes on in a second stream: the first one's header would end it early.
            trackHeader_ = false;
        } else {
            // A FLAC or Ogg Opus file holds one stream: the sound at the new rate begins a
            // track of its own.
            CloseTrack();
            trackWanted_ = true;
            encoder_.reset();
        }
    }
    const bool newStream = block.streamId != streamId_;
    if (newStream) {
        CloseTrack();
        streamId_ = block.streamId;
        trackWanted_ = true;
    }
    if (!encoder_) {
        inputSampleRate_ = block.sampleRate;
        encoder_ = makeEncoder_(inputSampleRate_, false);
        extension_ = QString::fromLatin1(encoder_->fileExtension());
    }
    return newStream;
}

void TrackWriter::WriteSound(const PcmBlock& sound)
{
    const PcmFormat format = PcmFormat::Of(sound);
    const auto frames = static_cast<size_t>(format.FramesIn(sound.bytes));
    if (frames == 0)
        return;
    if (!trackFile_ || trackWanted_)
        OpenTrack();
    if (trackFirstFrame_ < 0) {
        trackFirstFrame_ = sound.startFrame;
        if (journal_)
            journal_->TrackBegins(trackFirstFrame_);
    }
    trackEndFrame_ = sound.startFrame + static_cast<int64_t>(frames);
    if (!trackHasSound_)
        trackHasSound_ = HasSound(sound, format);
    const bool direct = format.IsStereo16() && reinterpret_cast<uintptr_t>(sound.data) % alignof(int16_t) == 0;
    if (measuring_ && sound.sampleRate != meter_.sampleRate())
        measuring_ = false;
    const auto frameBytes = static_cast<size_t>(format.frameBytes);
    for (size_t done = 0; done < frames;) {
        const size_t take = std::min(kEncodePieceFrames, frames - done);
        const uint8_t* piece = sound.data + done * frameBytes;
        const int16_t* samples = reinterpret_cast<const int16_t*>(piece);
        if (!direct) {
            format.ToStereo16(piece, take, stereo_.data());
            samples = stereo_.data();
        }
        encoder_->Encode(samples, take, &encoded_);
        WriteToTrack(encoded_);
        if (measuring_)
            meter_.Add(samples, take);
        done += take;
    }
    if (sound.sampleRate != trackRate_) {
        trackMicrosBefore_ = TrackSoundMicros();
        trackFramesAtRate_ = 0;
        trackRate_ = sound.sampleRate;
    }
    trackFramesAtRate_ += static_cast<int64_t>(frames);
}

bool TrackWriter::HasSound(const PcmBlock& sound, const PcmFormat& format) const
{
    const int32_t levelDb = settings_.SilenceDb();
    const int32_t limit = levelDb != 0 ? SilenceSplitter::SilenceLimit(levelDb) : 1;
    const int64_t frames = format.FramesIn(sound.bytes);
    for (int64_t f = 0; f < frames; ++f) {
        const uint8_t* at = sound.data + f * format.frameBytes;
        for (int c = 0; c < format.channels; ++c) {
            const int32_t sample = format.Sample16(at, c);
            if (sample >= limit || sample <= -limit)
                return true;
        }
    }
    return false;
}

void TrackWriter::EndTrackAtSilence(int64_t silenceFrames, int32_t sampleRate)
{
    // While the player's song is known the song cuts decide the files: a silence inside a
    // song, or where two meet, makes no file of its own.
    if (SongsFollowed() && playingSongId_ != 0)
        return;
    // An encoder that runs on into the next track holds back its look-ahead. After a silence
    // at least that long it holds only zeros, which may go into the next track; after a
    // shorter one it still holds the end of this track's sound, which belongs here and would
    // be lost if the recording stopped before the next track began. A stream that ends with
    // its file is finished at the close instead: zeros pushed into it would lengthen the track.
    if (encoder_ && encoder_->spansFiles() && trackFile_ && !trackWanted_ && sampleRate > 0) {
        const int64_t silenceOutFrames = silenceFrames * encoder_->outputSampleRate() / sampleRate;
        const int64_t missingOutFrames = encoder_->BufferedFrames() - silenceOutFrames;
        if (missingOutFrames > 0) {
            // More of the silence, which the split would drop, pushes that sound out.
            const int64_t frames = missingOutFrames * sampleRate / encoder_->outputSampleRate() + 1;
            std::fill(stereo_.begin(), stereo_.end(), int16_t{0});
            for (int64_t done = 0; done < frames;) {
                const auto take = static_cast<size_t>(std::min<int64_t>(kEncodePieceFrames, frames - done));
                encoder_->Encode(stereo_.data(), take, &encoded_);
                WriteToTrack(encoded_);
                done += static_cast<int64_t>(take);
            }
        }
    }
    CloseTrack();
    trackWanted_ = true;
}

// The track ends with every sample before the change and the next one begins with the
// first sample after it: the encoder is flushed into the ending track and a fresh one
// begins the next, instead of carrying the last frames of one song into the other's file.
void TrackWriter::CutForSong(uint64_t songId, int64_t frame)
{
    if (trackFile_ && !trackWanted_ && encoder_) {
        FlushIntoTrack();
        trackEndsAtChange_ = true;
        trackEndFrame_ = std::max(trackEndFrame_, frame);
        CloseTrack();
        // The next track's opening makes the encoder it needs (a song's has a header).
        encoder_.reset();
    }
    trackWanted_ = true;
    playingSongId_ = songId;
    nextTrackAtChange_ = true;
    nextCutFrame_ = frame;
}

void TrackWriter::SongHeard(uint64_t songId, bool late)
{
    playingSongId_ = songId;
    if (late && trackFile_ && !trackWanted_ && trackSongId_ == 0)
        trackSongId_ = songId;
}

void TrackWriter::SoundLostBefore(int64_t frame)
{
    // Only the open track's stretch and what follows can hold it; a few suffice.
    if (lostBefore_.empty() || lostBefore_.back() != frame)
        lostBefore_.push_back(frame);
    while (lostBefore_.size() > 64)
        lostBefore_.pop_front();
}

void TrackWriter::Flush() { FlushIntoTrack(); }

void TrackWriter::Finish(bool afterFailure)
{
    if (afterFailure)
        encoder_.reset(); // nothing more goes into the file, not even a header
    CloseTrack();
    encoder_.reset();
    if (finisher_)
        finisher_->WaitFinished();
}

void TrackWriter::OpenTrack()
{
    CloseTrack();
    trackWanted_ = false;
    trackFailure_.clear();
    bool replaced = false;
    const QString folder = ResolveOutputFolder(settings_.SavedFold, &replaced);
    if (replaced)
        listener_.OnFolderChanged(folder);
    const QDateTime now = QDateTime::currentDateTime();
    QString error;
    std::optional<TrackFile> file = TrackFile::Create(folder, now, &error, extension_);
    if (!file) {
        // Once more in the folder the program picks itself, which is made when missing.
        const QString fallback = DefaultOutputFolder();
        QString fallbackError;
        if (!fallback.isEmpty()) {
            QDir().mkpath(fallback);
            if (fallback != folder && settings_.SavedFold.replaceIf(folder, fallback))
                listener_.OnFolderChanged(fallback);
            file = TrackFile::Create(fallback, now, &fallbackError, extension_);
        }
        if (!file) {
            QString message = error;
            if (!fallbackError.isEmpty() && fallbackError != error)
                message += u' ' + fallbackError;
            throw TrackWriteError(message + QStringLiteral(" The recording was stopped."));
        }
    }
    trackFile_ = std::move(file);
    trackMicrosBefore_ = 0;
    trackFramesAtRate_ = 0;
    trackOpenedAt_ = now;
    // The song heard when the track begins is the track's song.
    const bool songs = SongsFollowed();
    trackSongId_ = songs ? playingSongId_ : 0;
    // A track named after a song gets its header patched (MP3: an Info frame), so players know
    // its exact length and songs play gaplessly one after the other; that needs a stream of
    // its own.
    std::optional<Song> song = trackSongId_ != 0 ? feed_->SongById(trackSongId_) : std::nullopt;
    trackHeader_ = song && song->IsSong();
    const bool freshWithHeader = encoder_ && encoder_->patchesHeader() && !encoder_->used();
    if (trackHeader_ ? !freshWithHeader : !encoder_ || !encoder_->spansFiles())
        encoder_ = makeEncoder_(inputSampleRate_, trackHeader_);
    // A stream that is one file is finished at the track's end, with or without a song.
    trackHeader_ = trackHeader_ || !encoder_->spansFiles();
    measuring_ = settings_.IsLoudnessTags.load() != 0;
    if (measuring_)
        meter_.Reset(inputSampleRate_);
    trackStartedAtChange_ = songs && nextTrackAtChange_;
    trackCutFrame_ = nextCutFrame_;
    trackFirstFrame_ = -1;
    trackHasSound_ = false;
    trackEndsAtChange_ = false;
    nextTrackAtChange_ = false;
    if (journal_)
        journal_->SetTrack(trackFile_->path(), trackOpenedAt_);
    listener_.OnTrackOpened(trackFile_->path());
}

void TrackWriter::WriteToTrack(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty() || !trackFile_ || !trackFailure_.isEmpty())
        return;
    QString error;
    if (!trackFile_->Write(bytes.data(), bytes.size(), &error)) {
        trackFailure_ = error;
        throw TrackWriteError(error + QStringLiteral(" The recording was stopped."));
    }
}

void TrackWriter::FlushIntoTrack()
{
    if (!encoder_)
        return;
    encoder_->Finish(&encoded_);
    // Between tracks the encoder only holds the silence that ended the last one.
    if (trackFile_ && !trackWanted_)
        WriteToTrack(encoded_);
}

// Ends the track's stream and writes its header patch over the start of the file. The
// stream is done: the next track gets an encoder of its own.
void TrackWriter::WriteHeaderPatch()
{
    trackHeader_ = false;
    if (!encoder_)
        return;
    try {
        if (!encoder_->finished()) {
            encoder_->Finish(&encoded_);
            WriteToTrack(encoded_);
        }
        encoder_->HeaderPatch(&encoded_);
        QString error;
        if (!encoded_.empty() && trackFailure_.isEmpty()
            && !trackFile_->WriteAt(0, encoded_.data(), encoded_.size(), &error))
            trackFailure_ = error;
    } catch (const CaptureError& error) {
        // A write that failed has noted why the track is not whole; an encoder's error has not.
        if (trackFailure_.isEmpty())
            trackFailure_ = error.text();
    }
    encoder_.reset();
}

int64_t TrackWriter::TrackSoundMicros() const
{
    return trackMicrosBefore_ + (trackRate_ > 0 ? trackFramesAtRate_ * 1'000'000 / trackRate_ : 0);
}

int64_t TrackWriter::TrackSpanMicros() const
{
    const int64_t sound = TrackSoundMicros();
    // Across a change of rate only the sound is counted.
    if (trackRate_ <= 0 || trackMicrosBefore_ != 0 || trackFirstFrame_ < 0)
        return sound;
    const int64_t from = trackStartedAtChange_ ? std::min(trackCutFrame_, trackFirstFrame_) : trackFirstFrame_;
    return std::max(sound, (trackEndFrame_ - from) * 1'000'000 / trackRate_);
}

bool TrackWriter::IsWholeSong(int64_t soundMicros, int64_t songLengthMicros, bool startedAtChange, bool endedAtChange)
{
    if (songLengthMicros > 0)
        return soundMicros + kWholeSongToleranceUs >= songLengthMicros;
    return startedAtChange && endedAtChange;
}

void TrackWriter::CloseTrack()
{
    if (!trackFile_)
        return;
    if (trackHeader_)
        WriteHeaderPatch();
    ClosedTrack closed;
    closed.path = trackFile_->path();
    closed.fileBytes = trackFile_->bytesWritten();
    const int64_t soundMicros = TrackSoundMicros();
    closed.seconds = static_cast<double>(soundMicros) / 1e6;
    closed.failure = trackFailure_;
    // A folder deleted under the track: what the open file holds is saved again.
    if (closed.failure.isEmpty() && !trackFile_->StillAtPath())
        trackFile_->Restore(DefaultOutputFolder(), &closed.failure);
    closed.path = trackFile_->path();
    if (!trackFile_->Close() && closed.failure.isEmpty())
        closed.failure = QStringLiteral("Cannot close the track file \"%1\": %2.")
                             .arg(closed.path, QString::fromLocal8Bit(std::strerror(errno)));
    trackFile_.reset();
    trackFailure_.clear();
    if (journal_)
        journal_->SetTrack(QString(), QDateTime());
    // A track without a sample above the silence level goes whatever the short-track rule says.
    const bool wanted = trackHasSound_ && KeepTrack(settings_.IsAutoNoSave.load() != 0, soundMicros,
                                                    settings_.MinTrackSeconds(), closed.fileBytes);
    // A failed track is never reported as kept; what it holds stays on disk unless the
    // short-track rule would have deleted it anyway.
    closed.kept = wanted && closed.failure.isEmpty();
    if (!closed.failure.isEmpty())
        qCWarning(lcTracks).noquote() << closed.failure;
    bool remove = !wanted;
    const std::optional<Song> announced = trackSongId_ != 0 && feed_ ? feed_->SongById(trackSongId_) : std::nullopt;
    if (announced && announced->IsSong())
        closed.song = announced;
    if (closed.song) {
        // A failed track lacks what could not be written, and a track that sound was lost
        // in (or at either end of) lacks that.
        const bool lost = trackFirstFrame_ >= 0
                          && std::any_of(lostBefore_.begin(), lostBefore_.end(), [this](int64_t frame) {
                                 return frame >= trackFirstFrame_ && frame <= trackEndFrame_;
                             });
        closed.wholeSong = closed.failure.isEmpty() && !lost
                           && IsWholeSong(TrackSpanMicros(), closed.song->lengthUs, trackStartedAtChange_,
                                          trackEndsAtChange_);
        if (!closed.wholeSong && settings_.IsWholeSongsOnly.load() != 0) {
            closed.kept = false;
            remove = true;
        }
    }
    trackSongId_ = 0;
    // A loss at the end of this track is at the start of the next one too.
    while (!lostBefore_.empty() && lostBefore_.front() < trackEndFrame_)
        lostBefore_.pop_front();
    if (remove && ::unlink(QFile::encodeName(closed.path).constData()) != 0 && closed.failure.isEmpty())
        qCWarning(lcTracks) << "cannot delete the short track" << closed.path;
    const std::optional<Loudness> loudness = measuring_ ? meter_.Result() : std::nullopt;
    measuring_ = false;
    trackMicrosBefore_ = 0;
    trackFramesAtRate_ = 0;
    // An advertisement, or a song the folder holds already, is refused there; the rest is
    // named and tagged, on the finisher's thread where it has one.
    if (finisher_)
        finisher_->TrackClosed(std::move(closed), announced, trackOpenedAt_, loudness, listener_);
    else
        listener_.OnTrackClosed(closed);
}

} // namespace tarnwick
