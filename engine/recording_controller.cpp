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
    auto job = std::make_unique<CaptureJob>(settings_, capture_, LeadingInt(settings_.BitRateStr),
                                            LeadingInt(settings_.SampleRateStr), listener_, pollIntervalMs_);
    job->SetSongs(songFeed_, trackFinisher_);
    job->SetCutOffsets(&cutOffsets_);
    if (!capture_.InReadMode() || !job->Start())
        return false;
    job_ = std::move(job);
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
    return job->LostAtStop();
}

bool RecordingController::RestartRecording()
{
    StopRecording();
    return StartRecording();
}

void RecordingController::SetPaused(bool paused)
{
    if (job_)
        job_->SetPaused(paused);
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
