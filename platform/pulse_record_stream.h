#pragma once

// Private to the platform layer: includes libpulse.

#include "platform/pulse_connection.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>

namespace tarnwick::pulse {

// The PipeWire node property that keeps the graph's quantum while the node runs.
inline constexpr const char* kLockQuantumProperty = "node.lock-quantum";

// What to record, and how.
struct RecordRequest {
    QByteArray source;          // source name; empty: the server's default source
    pa_sample_spec spec{};
    uint32_t fragmentBytes = 0; // deliveries of about this size (small: a low latency)
    const char* name = "Tarnwick recording";
    // On the named source for good: it never moves, and a change of the default leaves it.
    bool pinned = true;
    // Only the sound of this playback stream, on the monitor of its sink (`source`), rather
    // than everything the source carries.
    uint32_t sinkInput = PA_INVALID_INDEX;
    // Keep PipeWire's graph quantum while this stream runs (see Open).
    bool lockQuantum = true;
    // Connected corked: no sound is delivered, but its latency still counts on the source.
    bool corked = false;
};

// A recording stream on the sound server: the one way the platform layer records. Each
// delivery is handed to the reader as it comes, on the main loop thread under its lock;
// one wake-up reads only what had arrived when it began (a reader that falls behind must
// not keep the loop busy for ever), and `afterDeliveries` runs once after them.
class PulseRecordStream {
public:
    // `data` null: a hole (sound the server lost), `bytes` long.
    using Reader = std::function<void(const uint8_t* data, size_t bytes)>;

    // Under the lock, never from a pulse callback: connects and waits until the stream runs.
    // Nothing when it could not be set up.
    static std::unique_ptr<PulseRecordStream> Open(PulseConnection& connection, const RecordRequest& request,
        Reader reader, std::function<void()> afterDeliveries = {});
    // Under the lock, also from inside a pulse callback: connects without waiting, so that a
    // stream asked for as a playback stream appears is there for its first sound. `ended`
    // runs on the main loop thread once the server ended the stream or could not start it;
    // it may not free the stream. Nothing when the request could not be sent.
    static std::unique_ptr<PulseRecordStream> Start(PulseConnection& connection, const RecordRequest& request,
        Reader reader, std::function<void()> afterDeliveries, std::function<void()> ended);
    ~PulseRecordStream(); // under the lock
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Running; false once the server ended it (restart, source gone). Under the lock.
    bool Alive() const;
    // Ended for good (as opposed to still starting). Under the lock.
    bool Ended() const;
    // Deliveries of about `fragmentBytes` from now on, once the server gets to it; the sound
    // flows on meanwhile. Under the lock.
    void SetFragment(uint32_t fragmentBytes);
    uint32_t FragmentBytes() const { return fragmentBytes_; }

private:
    PulseRecordStream(PulseConnection& connection, Reader reader, std::function<void()> afterDeliveries);
    bool Connect(const RecordRequest& request);
    static void StateCallback(pa_stream* s, void* userdata);
    static void ReadCallback(pa_stream* s, size_t bytes, void* userdata);

    PulseConnection& connection_;
    Reader reader_;
    std::function<void()> afterDeliveries_;
    std::function<void()> ended_;
    StreamPtr stream_;
    uint32_t fragmentBytes_ = 0;
};

} // namespace tarnwick::pulse
