#pragma once

// Private to the platform layer: includes libpulse.

#include "platform/pulse_connection.h"
#include "platform/pulse_record_stream.h"
#include "platform/pulse_server_mirror.h"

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
//
// While no playback stream plays into the monitored device (none is on it, or only paused
// ones) the monitor carries nothing but silence, and the stream rests: it asks for
// kRestFragmentMs fragments, so that an idle program is not woken every few milliseconds for
// it. Any playback stream that appears or changes wakes it at once, before its sound reaches
// the device; readers get every byte either way, a resting delivery is only larger.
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

    // Whether something plays into the device is read from `mirror` (one of its own when
    // none is given).
    explicit PulseMonitorStream(PulseConnection& connection, PulseServerMirror* mirror = nullptr);
    ~PulseMonitorStream(); // not under the lock, after every tap is gone
    PulseMonitorStream(const PulseMonitorStream&) = delete;
    PulseMonitorStream& operator=(const PulseMonitorStream&) = delete;

    // Under the lock; never from a pulse callback. Adds a reader of `source` in `spec` that
    // wants deliveries of about `fragmentBytes`, and, resting, of at most `restBytes` (0: any
    // rest fragment will do). Nothing when the stream records another source or format (the
    // caller then records on its own) or cannot be started.
    std::unique_ptr<Tap> Attach(const QByteArray& source, const pa_sample_spec& spec, uint32_t fragmentBytes, Reader reader,
        uint32_t restBytes = 0);

    // Without a stream playing into the device this long. Longer than a relay of the sound
    // plays on after its last sound (the pass-through pauses the card after 2 s of silence):
    // a relay still playing would run dry between resting deliveries.
    static constexpr int kRestAfterMs = 4000;
    static constexpr int kRestFragmentMs = 250;

    size_t Readers() const { return readers_.size(); }
    bool Resting() const { return resting_; }
    // The fragment the stream was asked for; 0 while it does not run.
    uint32_t FragmentBytes() const { return fragmentBytes_; }

private:
    struct Entry {
        uint64_t id;
        uint32_t fragmentBytes;
        Reader reader;
        uint32_t restBytes;
    };
    bool Start(const QByteArray& source, const pa_sample_spec& spec, uint32_t fragmentBytes);
    void Stop();
    void Detach(uint64_t id);
    uint32_t ReadersFragment() const;
    uint32_t RestFragment() const;
    void AskForFragment(uint32_t fragmentBytes);
    void OnServerEvent();
    void CheckForRestLater();
    void CheckForRest();
    void Deliver(const uint8_t* data, size_t bytes);
    static void RestTimerCallback(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);

    PulseConnection& connection_;
    std::unique_ptr<PulseServerMirror> ownMirror_;
    PulseServerMirror& mirror_;
    std::unique_ptr<PulseRecordStream> stream_;
    QByteArray source_;
    pa_sample_spec spec_{};
    uint32_t fragmentBytes_ = 0;
    std::vector<Entry> readers_;
    uint64_t nextId_ = 1;

    uint32_t sinkIndex_ = PA_INVALID_INDEX; // the device whose monitor is recorded
    uint64_t mirrorKey_ = 0;                // our listener for playback streams
    pa_time_event* restTimer_ = nullptr;
    bool resting_ = false;
};

} // namespace tarnwick::pulse
