#pragma once

#include "engine/capture_driver.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::test {

// Polls the capture library like the recording worker does and keeps every block.
class Collector {
public:
    Collector(CaptureDriver& driver, DriverHandleType handle, int intervalMs = 20);
    ~Collector();
    void Stop();
    int polls() const { return polls_; }
    int rate() const { return rate_; }
    // Left channel samples per stream id, and the stream ids in order of appearance.
    std::map<int32_t, std::vector<int16_t>> LeftByStream() const;
    std::vector<int32_t> StreamOrder() const;
    bool sawBadBlock() const { return badBlock_; }

private:
    CaptureDriver& driver_;
    DriverHandleType handle_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<int32_t, std::vector<int16_t>> left_;
    std::vector<int32_t> order_;
    std::atomic<int> polls_{0};
    std::atomic<int> rate_{0};
    std::atomic<bool> badBlock_{false};
    std::thread thread_;
};

} // namespace tarnwick::test
