/*
 * Plays a queue of prepared audio blocks to the code under test through the capture driver
 * interface. The test thread queues blocks with Add and its helpers, while the polling thread
 * takes one per call in GetDriverAudioData. One mutex guards the queue, the counters and the hold
 * flag, and changed_ wakes waiters when the queue or the flag changes. Install enters read mode on
 * the driver's own library, and the destructor leaves it.
 */
#include "tests/support/scripted_capture_driver.h"

#include "tests/support/pcm_generators.h"

#include <chrono>

namespace tarnwick::test {

void ScriptedCaptureDriver::Add(ScriptedBlock block)
{
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(block));
    changed_.notify_all();
}

void ScriptedCaptureDriver::AddPcm(int32_t streamId, int32_t sampleRate, const std::vector<int16_t>& pcm,
                                   int64_t framesPerBlock)
{
    // 80 ms by default, 3528 frames at 44100; 8000 frames then make blocks of 3528, 3528 and 944.
    if (framesPerBlock <= 0)
        framesPerBlock = sampleRate * 80 / 1000;
    const int64_t frames = static_cast<int64_t>(pcm.size() / 2);
    for (int64_t at = 0; at < frames; at += framesPerBlock) {
        const int64_t take = std::min(framesPerBlock, frames - at);
        std::vector<int16_t> part(pcm.begin() + 2 * at, pcm.begin() + 2 * (at + take));
        ScriptedBlock block;
        block.streamId = streamId;
        block.sampleRate = sampleRate;
        block.pcm = PcmBytes(part);
        // Add locks for each block separately, so polling may take early blocks while later ones
        // are still being queued.
        Add(std::move(block));
    }
}

void ScriptedCaptureDriver::AddNothing(int count)
{
    for (int i = 0; i < count; ++i) {
        ScriptedBlock block;
        block.result = false;
        Add(std::move(block));
    }
}

bool ScriptedCaptureDriver::WaitUntilDrained(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    // An empty script means the last block was handed out, not that the poller has finished with
    // it.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return script_.empty(); });
}

void ScriptedCaptureDriver::HoldPolls(bool hold)
{
    std::lock_guard lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
}

int64_t ScriptedCaptureDriver::pollCount() const
{
    std::lock_guard lock(mutex_);
    return polls_;
}

size_t ScriptedCaptureDriver::remaining() const
{
    std::lock_guard lock(mutex_);
    return script_.size();
}

int ScriptedCaptureDriver::endCalls() const
{
    std::lock_guard lock(mutex_);
    return endCalls_;
}

void ScriptedCaptureDriver::Install()
{
    library_.BeginDriverReadMode();
}

ScriptedCaptureDriver::~ScriptedCaptureDriver()
{
    // library_ was given this driver, so read mode ends in the destructor body, while the members
    // and overrides are still in place.
    library_.EndDriverReadMode();
}

bool ScriptedCaptureDriver::GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block)
{
    std::unique_lock lock(mutex_);
    // A held poll waits a little and then answers "nothing", so a stop is never blocked.
    if (hold_ && !changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !hold_; }))
        return false;
    // Polls turned away by the hold are not counted; those with a foreign handle or an empty
    // script are.
    ++polls_;
    if (handle != handle_ || script_.empty()) {
        changed_.notify_all();
        return false;
    }
    // The block moves into current_ before its address is given out, so the data stays readable
    // until a later poll takes another block.
    current_ = std::move(script_.front());
    script_.pop_front();
    changed_.notify_all();
    // A scripted "nothing" uses up its place in the queue and leaves the caller's block untouched.
    if (!current_->result)
        return false;
    block->channels = current_->channels;
    block->bitsPerSample = current_->bitsPerSample;
    block->sampleRate = current_->sampleRate;
    block->streamId = current_->streamId;
    // A scripted count can differ from the real number of bytes, to imitate a driver that reports
    // another size.
    block->byteCount = current_->byteCount.value_or(static_cast<int32_t>(current_->pcm.size()));
    block->data = reinterpret_cast<const uint8_t*>(current_->pcm.constData());
    return true;
}

void ScriptedCaptureDriver::DiscardPendingAudio(DriverHandleType handle)
{
    std::lock_guard lock(mutex_);
    // Stops at the first block not marked pending: of pending, pending, normal, pending, the first
    // two go and the last stays.
    while (handle == handle_ && !script_.empty() && script_.front().pending)
        script_.pop_front();
    changed_.notify_all();
}

void ScriptedCaptureDriver::EndDriverReadMode(DriverHandleType handle)
{
    std::lock_guard lock(mutex_);
    ++endCalls_;
}

} // namespace tarnwick::test
