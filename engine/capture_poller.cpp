#include "engine/capture_poller.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarnwick {

CapturePoller::CapturePoller(CaptureLibrary& capture, int pollIntervalMs)
    : capture_(capture), pollIntervalMs_(std::max(0, pollIntervalMs))
{
}

void CapturePoller::Wait() const
{
    if (pollIntervalMs_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pollIntervalMs_));
}

std::optional<PcmBlock> CapturePoller::Poll()
{
    DriverAudioBlock polled{};
    if (!capture_.GetDriverAudioData(&polled) || polled.byteCount <= 0 || !polled.data)
        return std::nullopt;
    PcmBlock block;
    block.data = polled.data;
    block.bytes = static_cast<size_t>(polled.byteCount);
    block.channels = polled.channels;
    block.bitsPerSample = polled.bitsPerSample;
    block.sampleRate = polled.sampleRate;
    block.streamId = polled.streamId;
    return block;
}

} // namespace tarnwick
