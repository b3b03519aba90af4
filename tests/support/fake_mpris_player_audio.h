#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct pa_simple;
class QProcess;

namespace tarnwick::test {

// Makes the audio child that `child` starts die with this process: a player killed by a test
// must not leave its sound playing into the next test.
void EndWithThisProcess(QProcess& child);

// The sound of a fake media player's audio child: a "music" playback stream of 16-bit stereo
// at 44.1 kHz with a short buffer, so that what is written is heard at once, written with
// blocking writes, so that nothing waits anywhere but in the server's own buffer.
class FakePlayerStream {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChunkFrames = kRate / 100; // 10 ms

    explicit FakePlayerStream(const char* applicationName) : name_(applicationName) {}
    ~FakePlayerStream(); // drains and closes
    FakePlayerStream(const FakePlayerStream&) = delete;
    FakePlayerStream& operator=(const FakePlayerStream&) = delete;

    // Opens the stream (again, after Close); false, with the reason on the standard error.
    bool Open();
    // Frames [from, from + count) of a steady tone of `hz` at a third of full scale.
    bool WriteTone(double hz, int64_t from, int64_t count);
    bool Write(const void* data, size_t bytes);
    // Waits until what was written has played.
    void Drain();
    // Drains, then ends the stream.
    void Close();
    // Forgets a stream whose server went away, without waiting on it.
    void Drop();
    // How long the stream still holds before it is heard (what was written less what was
    // played), in seconds; -1 if the server cannot say.
    double LatencySeconds() const;

private:
    const char* name_;
    pa_simple* stream_ = nullptr;
    std::vector<int16_t> pcm_;
};

} // namespace tarnwick::test
