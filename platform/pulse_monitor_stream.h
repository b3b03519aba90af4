#pragma once

// Private to the platform layer: includes libpulse.

#include "platform/pulse_connection.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick::pulse {

// One recording of a source that several readers share: the capture library and the
// pass-through's wave-in device both read the virtual device's monitor, and two streams
// would wake this process twice as often for the same sound. Each reader gets every byte,
// in order, from the same delivery; the stream's fragment is the smallest any reader asks for
// (a reader that wants fewer wake-ups gains nothing from a larger one: the delivery wakes the
// process for the other reader anyway). The stream starts with the first reader and ends
// with the last. Everything here runs under the main loop lock; readers are called on the
// main loop thread.
class PulseMonitorStream {
public:
    // A delivery: `data` null means a hole (sound the server lost), `bytes` long.
    using Reader = std::function<void(const uint8_t* data, size_t bytes)>;

    // A reader's place on the stream; destroying it (under the lock) detaches the reader.
    class Tap {
    public:
        ~Tap();
        Tap(const Tap&) = delete;
        Tap& operator=(const Tap&) = delete;
        // False once the server has ended the stream (restart, source gone).
        bool Alive() const;

    private:
        friend class PulseMonitorStream;
        Tap(PulseMonitorStream& owner, uint64_t id) : owner_(owner), id_(id) {}
        PulseMonitorStream& owner_;
        uint64_t id_;
    };

    explicit PulseMonitorStream(PulseConnection& connection) : connection_(connection) {}
    ~PulseMonitorStream(); // not under the lock, after every tap is gone
    PulseMonitorStream(const PulseMonitorStream&) = delete;
    PulseMonitorStream& operator=(const PulseMonitorStream&) = delete;

    // Under the lock; never from a pulse callback. Adds a reader of `source` in `spec` that
    // wants deliveries of about `fragmentBytes`. Nothing when the stream records another
    // source or format (the caller then records on its own) or cannot be started.
    std::unique_ptr<Tap> Attach(const QByteArray& source, const pa_sample_spec& spec, uint32_t fragmentBytes, Reader reader);

    size_t Readers() const { return readers_.size(); }
    // The fragment the stream was asked for; 0 while it does not run.
    uint32_t FragmentBytes() const { return fragmentBytes_; }

private:
    struct Entry {
        uint64_t id;
        uint32_t fragmentBytes;
        Reader reader;
    };
    bool Start(const QByteArray& source, const pa_sample_spec& spec, uint32_t fragmentBytes);
    void Detach(uint64_t id);
    void AskForFragment(uint32_t fragmentBytes);
    static void StateCallback(pa_stream* s, void* userdata);
    static void ReadCallback(pa_stream* s, size_t bytes, void* userdata);

    PulseConnection& connection_;
    StreamPtr stream_;
    QByteArray source_;
    pa_sample_spec spec_{};
    uint32_t fragmentBytes_ = 0;
    std::vector<Entry> readers_;
    uint64_t nextId_ = 1;
};

} // namespace tarnwick::pulse
