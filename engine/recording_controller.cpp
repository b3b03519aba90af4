#include "engine/recording_controller.h"

#include "engine/capture_job.h"
#include "engine/capture_library.h"
#include "engine/flac_track_encoder.h"
#include "engine/mp3_encoder.h"
#include "engine/opus_track_encoder.h"
#include "settings/settings.h"

namespace tarnwick {

RecordingController::RecordingController(Settings& settings, CaptureLibrary& capture, RecorderListener* listener,
                                         int pollIntervalMs)
    : settings_(settings), capture_(capture), listener_(listener), pollIntervalMs_(pollIntervalMs)
{
}

RecordingController::~RecordingController() { StopRecording(); }

bool RecordingController::StartRecording()
{
    if (job_) {
        StopRecording();
        return true;
    }
    return Start();
}

bool RecordingController::Start()
{
    if (state() == RecordingState::Failed)
        StopRecording(); // its last track is closed first
    if (job_)
        return true;
    const RecordingFormat format = FormatFor(settings_);
    auto job = std::make_unique<CaptureJob>(settings_, capture_, format.askedBitRateKbps, format.askedSampleRateHz,
                                            &jobNews_, pollIntervalMs_);
    job->SetSongs(songFeed_, trackFinisher_);
    job->SetCutOffsets(&cutOffsets_);
    failed_ = false;
    paused_ = false;
    if (!capture_.InReadMode())
        return false;
    jobNews_.Hold();
    if (!job->Start()) {
        jobNews_.Release();
        return false;
    }
    job_ = std::move(job);
    format_ = format;
    if (listener_)
        listener_->OnRecordingStarted(format_);
    jobNews_.Release();
    return true;
}

QString RecordingController::StopRecording()
{
    if (!job_)
        return {};
    // Cleared before the job stops, so that a listener asking recording() from within the
    // last OnTrackClosed already sees the recording as ended.
    std::unique_ptr<CaptureJob> job = std::move(job_);
    job->Stop();
    failed_ = false;
    paused_ = false;
    format_ = {};
    StoppedRecording stopped{job->LostAtStop()};
    job.reset();
    if (listener_)
        listener_->OnRecordingStopped(stopped);
    return stopped.lostAtStop;
}

RecordingState RecordingController::state() const
{
    if (!job_)
        return RecordingState::Idle;
    if (failed_.load())
        return RecordingState::Failed;
    return paused_ ? RecordingState::Paused : RecordingState::Recording;
}

RecordingFormat RecordingController::FormatFor(const Settings& settings)
{
    RecordingFormat format;
    format.trackFormat = FormatOf(settings.FormatStr.get());
    format.channelMode = QStringLiteral("Stereo");
    format.askedBitRateKbps = LeadingInt(settings.BitRateStr);
    format.askedSampleRateHz = LeadingInt(settings.SampleRateStr);
    format.sampleRateHz = WrittenSampleRate(settings);
    switch (format.trackFormat) {
    case TrackFormat::Flac:
        format.type = QStringLiteral("FLAC");
        format.bitRateKbps = 0; // lossless: as the sound needs
        break;
    case TrackFormat::Opus:
        format.type = QStringLiteral("Opus");
        format.bitRateKbps = OpusBitRateKbps(format.askedBitRateKbps);
        break;
    case TrackFormat::Mp3:
        format.type = QStringLiteral("MP3");
        format.bitRateKbps = Mp3WrittenBitRate(format.askedBitRateKbps, format.askedSampleRateHz)
                                 .value_or(format.askedBitRateKbps);
        break;
    }
    return format;
}

void RecordingController::JobNews::OnAudioBlock(const AudioBlockNotice& notice)
{
    if (owner_.listener_)
        owner_.listener_->OnAudioBlock(notice);
}

void RecordingController::JobNews::Hold()
{
    std::lock_guard lock(mutex_);
    held_ = true;
}

void RecordingController::JobNews::Release()
{
    std::unique_lock lock(mutex_);
    // News that comes while the waiting news goes waits behind it.
    while (!waiting_.empty()) {
        std::vector<std::function<void(RecorderListener&)>> batch;
        batch.swap(waiting_);
        lock.unlock();
        if (owner_.listener_)
            for (const auto& news : batch)
                news(*owner_.listener_);
        lock.lock();
    }
    held_ = false;
}

void RecordingController::JobNews::Deliver(std::function<void(RecorderListener&)> news)
{
    {
        std::lock_guard lock(mutex_);
        if (held_) {
            waiting_.push_back(std::move(news));
            return;
        }
    }
    if (owner_.listener_)
        news(*owner_.listener_);
}

void RecordingController::JobNews::OnFolderChanged(const QString& folder)
{
    Deliver([folder](RecorderListener& listener) { listener.OnFolderChanged(folder); });
}

void RecordingController::JobNews::OnRecordingError(const QString& message)
{
    // Before the news leaves: whoever hears it finds the state failed.
    owner_.failed_ = true;
    Deliver([message](RecorderListener& listener) { listener.OnRecordingError(message); });
}

void RecordingController::JobNews::OnTrackOpened(const QString& path)
{
    Deliver([path](RecorderListener& listener) { listener.OnTrackOpened(path); });
}

void RecordingController::JobNews::OnTrackClosed(const ClosedTrack& track)
{
    Deliver([track](RecorderListener& listener) { listener.OnTrackClosed(track); });
}

bool RecordingController::RestartRecording()
{
    // Must come first: StartRecording is a toggle and would only stop a running job.
    StopRecording();
    return StartRecording();
}

void RecordingController::SetPaused(bool paused)
{
    if (!job_ || state() == RecordingState::Failed || paused == paused_)
        return;
    job_->SetPaused(paused);
    paused_ = paused;
    if (listener_)
        listener_->OnRecordingPaused(paused);
}

int32_t RecordingController::KeptSeconds(const Settings& settings)
{
    return settings.IsPlayerTracks.load() != 0 ? settings.PreRecordSecondsUsed() : 0;
}

int32_t RecordingController::WrittenSampleRate(const Settings& settings)
{
    const int32_t requested = LeadingInt(settings.SampleRateStr);
    switch (FormatOf(settings.FormatStr.get())) {
    case TrackFormat::Flac:
        return FlacTrackEncoder::OutputSampleRate(requested);
    case TrackFormat::Opus:
        return OpusTrackEncoder::kOutputSampleRate;
    case TrackFormat::Mp3:
        break;
    }
    return Mp3OutputSampleRate(requested);
}

} // namespace tarnwick
