#include "engine/recorder_relay.h"

#include <QObject>
#include <QThread>

namespace tarnwick {

RecorderRelay::RecorderRelay(QObject* context, RecorderListener& owner) : context_(context), owner_(owner) {}

void RecorderRelay::OnAudioBlock(const AudioBlockNotice& notice)
{
    Relay([this, notice] { owner_.OnAudioBlock(notice); }, collectAudioLimit_ == 0);
}

void RecorderRelay::OnFolderChanged(const QString& folder)
{
    Relay([this, folder] { owner_.OnFolderChanged(folder); });
}

void RecorderRelay::OnRecordingError(const QString& message)
{
    Relay([this, message] { owner_.OnRecordingError(message); });
}

void RecorderRelay::OnTrackOpened(const QString& path)
{
    Relay([this, path] { owner_.OnTrackOpened(path); });
}

void RecorderRelay::OnTrackClosed(const ClosedTrack& track)
{
    Relay([this, track] { owner_.OnTrackClosed(track); });
}

void RecorderRelay::OnRecordingStarted(const RecordingFormat& format)
{
    Relay([this, format] { owner_.OnRecordingStarted(format); });
}

void RecorderRelay::OnRecordingPaused(bool paused)
{
    Relay([this, paused] { owner_.OnRecordingPaused(paused); });
}

void RecorderRelay::OnRecordingStopped(const StoppedRecording& stopped)
{
    Relay([this, stopped] { owner_.OnRecordingStopped(stopped); });
}

void RecorderRelay::Relay(std::function<void()> call, bool wake)
{
    QObject* context = context_.data();
    if (!context)
        return;
    if (QThread::currentThread() == context->thread()) {
        DeliverPending();
        call();
        return;
    }
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(call));
    // With a limit of 3, two waiting audio blocks post nothing and the third does.
    if (deliveryPosted_ || (!wake && pending_.size() < collectAudioLimit_))
        return;
    deliveryPosted_ = true;
    QMetaObject::invokeMethod(context, [this] { DeliverPending(); }, Qt::QueuedConnection);
}

void RecorderRelay::DeliverPending()
{
    std::vector<std::function<void()>> calls;
    {
        // The calls run after the lock is released: a listener that relays again on this thread
        // would otherwise deadlock.
        std::lock_guard lock(mutex_);
        calls.swap(pending_);
        deliveryPosted_ = false;
    }
    for (const auto& call : calls)
        call();
}

} // namespace tarnwick
