/*
 * A background thread polls the capture driver at a fixed interval and files the left channel of
 * each block under its stream id, until Stop sets the flag and joins. The sample map and the order
 * list are shared under one mutex, while flags and counters are atomics.
 */
#include "tests/platform/collector.h"

#include <chrono>
#include <cstring>

namespace tarnwick::test {

Collector::Collector(CaptureDriver& driver, DriverHandleType handle, int intervalMs)
    : driver_(driver)
    , handle_(handle)
{
    thread_ = std::thread([this, intervalMs] {
        while (!stop_) {
            DriverAudioBlock block;
            std::memset(&block, 0, sizeof block);
            if (driver_.GetDriverAudioData(handle_, &block) && block.byteCount > 0) {
                if (block.channels != 2 || block.bitsPerSample != 16 || block.sampleRate <= 0 || !block.data
                    || block.byteCount % 4 != 0)
                    badBlock_ = true;
                rate_ = block.sampleRate;
                const auto* samples = reinterpret_cast<const int16_t*>(block.data);
                std::lock_guard lock(mutex_);
                auto& left = left_[block.streamId];
                // Only a change of id is recorded, so an id that returns after another shows up
                // twice: blocks 1, 1, 2, 1 give 1, 2, 1.
                if (order_.empty() || order_.back() != block.streamId)
                    order_.push_back(block.streamId);
                for (int i = 0; i < block.byteCount / 4; ++i)
                    left.push_back(samples[2 * i]);
            }
            ++polls_;
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        }
    });
}

Collector::~Collector() { Stop(); }

void Collector::Stop()
{
    stop_ = true;
    // After the first join the thread is no longer joinable, so the destructor can call Stop
    // again.
    if (thread_.joinable())
        thread_.join();
}

std::map<int32_t, std::vector<int16_t>> Collector::LeftByStream() const
{
    std::lock_guard lock(mutex_);
    return left_;
}

std::vector<int32_t> Collector::StreamOrder() const
{
    std::lock_guard lock(mutex_);
    return order_;
}

} // namespace tarnwick::test
