#pragma once

#include "engine/capture_library.h"

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick::test {

// One answer of the scripted capture library.
struct ScriptedBlock {
    bool result = true;      // what GetDriverAudioData returns
    int32_t channels = 2;
    int32_t bitsPerSample = 16;
    int32_t sampleRate = 44'100;
    int32_t streamId = 1;
    QByteArray pcm;          // the bytes at `data`
    std::optional<int32_t> byteCount; // reported count; default pcm.size()
    bool pending = false;    // arrived before the recording started: DiscardPendingAudio drops it
};

// A capture library that plays a script: each poll takes the next block (a poll past the end
// returns false). The bytes of a block stay readable until the next poll, as with the real
// library. Thread-safe: the test thread scripts and waits while the capture worker polls.
class ScriptedCaptureDriver : public CaptureDriver {
public:
    static constexpr int32_t kBlockFrames44k = 3'528; // 80 ms at 44.1 kHz

    explicit ScriptedCaptureDriver(DriverHandleType handle = 1) : handle_(handle) {}

    void Add(ScriptedBlock block);
    // Adds `pcm` (16-bit stereo samples) cut into blocks of `framesPerBlock` frames.
    void AddPcm(int32_t streamId, int32_t sampleRate, const std::vector<int16_t>& pcm, int64_t framesPerBlock = 0);
    // Adds polls that return false.
    void AddNothing(int count = 1);

    // Waits until every scripted block has been taken (false on time-out).
    bool WaitUntilDrained(int timeoutMs = 30'000);
    // Blocks the next poll until Release(); lets a test act between two polls.
    void HoldPolls(bool hold);

    int64_t pollCount() const;
    size_t remaining() const;
    int endCalls() const;

    // Enters read mode on the driver's own capture library, which the code under test is
    // given; the destructor leaves it.
    void Install();
    CaptureLibrary& library() { return library_; }
    ~ScriptedCaptureDriver() override;

    DriverHandleType BeginDriverReadMode() override { return handle_; }
    bool GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block) override;
    void EndDriverReadMode(DriverHandleType handle) override;
    // Drops the blocks marked pending from the front of the script.
    void DiscardPendingAudio(DriverHandleType handle) override;

private:
    DriverHandleType handle_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ScriptedBlock> script_;
    std::optional<ScriptedBlock> current_; // keeps the bytes of the last poll alive
    int64_t polls_ = 0;
    int endCalls_ = 0;
    bool hold_ = false;
    CaptureLibrary library_{this};
};

} // namespace tarnwick::test
