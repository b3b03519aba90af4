#include "engine/recording_controller.h"

#include "app/settings.h"
#include "engine/capture_driver.h"
#include "engine/capture_job.h"

namespace tarnwick {

RecordingController::RecordingController(RecorderListener* listener, int pollIntervalMs)
    : listener_(listener), pollIntervalMs_(pollIntervalMs)
{
}

RecordingController::~RecordingController() { StopRecording(); }

bool RecordingController::StartRecording()
{
    if (job_) {
        StopRecording();
        return true;
    }
    auto job = std::make_unique<CaptureJob>(LeadingInt(BitRateStr), LeadingInt(SampleRateStr), listener_,
                                            pollIntervalMs_);
    if (DriverHandle.load() == 0 || !job->Start())
        return false;
    job_ = std::move(job);
    return true;
}

void RecordingController::StopRecording()
{
    if (!job_)
        return;
    // Cleared before the job stops, so that a listener asking recording() from within the
    // last OnTrackClosed already sees the recording as ended.
    std::unique_ptr<CaptureJob> job = std::move(job_);
    job->Stop();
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

} // namespace tarnwick
