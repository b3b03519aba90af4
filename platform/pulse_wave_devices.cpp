#include "platform/pulse_wave_devices.h"

#include "platform/device_names.h"
#include "platform/pulse_diagnostics.h"
#include "platform/pulse_queries.h"
#include "platform/pulse_record_stream.h"
#include "platform/virtual_device_identity.h"

#include "platform/growable_ring.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace tarnwick {

namespace {
std::atomic<int> liveWaveHandles{0};
}

int LiveWaveHandles() { return liveWaveHandles.load(); }

// One open wave device: its stream and the caller's buffers it holds. Guarded by the main
// loop lock.
struct WaveDeviceHandle {
    pulse::PulseConnection* connection = nullptr;
    bool output = false;
    QByteArray deviceName; // empty: the server's default device
    pa_sample_spec spec{};
    ThreadMessageQueue* receiver = nullptr;
    std::mutex* queueMutex = nullptr; // the devices' queueMutex_
    pulse::StreamPtr stream; // output
    // Input: its recording, or instead a place on the shared recording of the same source.
    std::unique_ptr<pulse::PulseRecordStream> recording;
    std::unique_ptr<pulse::PulseMonitorStream::Tap> tap;
    bool started = false; // input: recording was started
    // Output: moved onto the virtual device (the default changed, or its own device went
    // away): held corked there, as playing the recording back into it would loop the sound,
    // and moved back to its device when that is still there. corkedByOwner: the owner paused
    // it, so a move back does not resume it.
    bool onVirtualDevice = false;
    bool corkedByOwner = false;

    // Input: buffers waiting to be filled, the front one filling.
    // Output: buffers waiting to be written, the front one partly written.
    // Room for every prepared buffer is taken when it is prepared, so that the main loop's
    // thread never allocates for them.
    uint32_t prepared = 0;
    GrowableRing<WaveHeader*> queue;
    // Input: sound that came while no buffer was queued, handed to the next ones in order;
    // its room is reserved when the recording starts.
    std::vector<uint8_t> held;
    size_t heldOffset = 0;
    size_t writeOffset = 0;
    // Output: buffers handed to the server, with the stream offset at which each ends.
    GrowableRing<std::pair<WaveHeader*, uint64_t>> playing;
    uint64_t totalWritten = 0;
    uint64_t targetLength = 0;
    // Output: what the server asked for that the queue could not give, and the buffers handed
    // back to the owner that it has not queued again. The owner refills a batch of buffers
    // one by one; the main loop is woken once the batch is back or covers the request, and
    // not at all when the last request was met (the next one takes the queue as it stands).
    uint64_t unmetBytes = 0;
    uint32_t handedBack = 0;
    // Output: what the server held after the last write and its device's delay then, for a
    // latency reading that need not wait for the main loop. Under queueMutex.
    uint64_t serverBytes = 0;
    pa_usec_t deviceUsec = 0;
    bool timingKnown = false;

    WaveDeviceHandle() { ++liveWaveHandles; }
    ~WaveDeviceHandle() { --liveWaveHandles; }

    // Output: the stream is up, so a buffer given back only needs queueing; the main loop
    // writes it when woken. Under queueMutex.
    bool streamLive = false;
    // Buffers done, queued for the owner by PostDone, which wakes it once queueMutex is
    // released (the owner's worker, woken, takes that lock at once). Under queueMutex.
    std::vector<WaveHeader*> filled;
    std::vector<ThreadMessage> outgoing; // reused, so a batch post allocates nothing

    void Finish(WaveHeader* header)
    {
        header->flags = (header->flags & ~WHDR_INQUEUE) | WHDR_DONE;
        Post(header);
    }

    void MarkDone(WaveHeader* header)
    {
        header->flags = (header->flags & ~WHDR_INQUEUE) | WHDR_DONE;
        filled.push_back(header);
        ++handedBack;
    }

    // Output: a new stream, or none: nothing asked for, and no latency known yet.
    void ForgetServer()
    {
        unmetBytes = 0;
        serverBytes = 0;
        timingKnown = false;
    }

    uint64_t QueuedBytes() const
    {
        uint64_t queued = 0;
        for (const WaveHeader* header : queue)
            queued += header->bufferLength;
        return queued - std::min<uint64_t>(queued, writeOffset);
    }

    void PostDone()
    {
        {
            // Queued under queueMutex, as QueueInput queues the buffers it fills itself: the
            // owner gets them in the order they were filled.
            std::lock_guard guard(*queueMutex);
            if (filled.empty())
                return;
            if (receiver) {
                outgoing.clear();
                for (WaveHeader* header : filled)
                    outgoing.push_back({output ? MM_WOM_DONE : MM_WIM_DATA, this, header});
                receiver->Enqueue(outgoing);
            }
            filled.clear();
        }
        if (receiver)
            receiver->Wake();
    }

    void Post(WaveHeader* header)
    {
        if (receiver)
            receiver->Post({output ? MM_WOM_DONE : MM_WIM_DATA, this, header});
    }
};

} // namespace tarnwick

namespace tarnwick::pulse {

namespace {

bool FormatSupported(const WaveFormat& f)
{
    return f.formatTag == 1 && f.channels >= 1 && f.channels <= PA_CHANNELS_MAX
        && (f.bitsPerSample == 8 || f.bitsPerSample == 16) && f.samplesPerSec > 0
        && f.samplesPerSec <= PA_RATE_MAX && f.blockAlign == f.channels * (f.bitsPerSample / 8);
}

} // namespace

PulseWaveDevices::PulseWaveDevices(PulseConnection& connection, PulseServerMirror* mirror, PulseMonitorStream* sharedMonitor)
    : connection_(connection)
    , ownMirror_(mirror ? nullptr : std::make_unique<PulseServerMirror>(connection))
    , mirror_(mirror ? *mirror : *ownMirror_)
    , sharedMonitor_(sharedMonitor)
{
}

PulseWaveDevices::~PulseWaveDevices()
{
    // Devices left open by their owner: take their streams down while the loop still runs.
    PulseConnection::Lock lock(connection_);
    {
        std::lock_guard guard(queueMutex_);
        for (HWAVE handle : handles_)
            delete handle;
        handles_.clear();
    }
    if (wakeEvent_) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.mainloop());
        api->io_free(wakeEvent_);
    }
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

bool PulseWaveDevices::EnsureWakeEvent()
{
    if (wakeEvent_)
        return true;
    if (wakeFd_ < 0)
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0 || !connection_.mainloop())
        return false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.mainloop());
    wakeEvent_ = api->io_new(api, wakeFd_, PA_IO_EVENT_INPUT, &WakeCallback, this);
    return wakeEvent_ != nullptr;
}

void PulseWaveDevices::WakeCallback(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* userdata)
{
    auto* self = static_cast<PulseWaveDevices*>(userdata);
    uint64_t count = 0;
    while (read(fd, &count, sizeof count) > 0) {
    }
    std::vector<HWAVE>& written = self->woken_;
    {
        std::lock_guard guard(self->queueMutex_);
        written.clear();
        self->wakePending_ = false;
        for (HWAVE handle : self->handles_) {
            if (!handle->output || !handle->streamLive || handle->queue.empty() || !handle->stream)
                continue;
            const size_t writable = pa_stream_writable_size(handle->stream.get());
            if (writable != size_t(-1) && writable > 0)
                WriteLocked(handle->stream.get(), writable, handle);
            if (!handle->filled.empty())
                written.push_back(handle);
        }
    }
    for (HWAVE handle : written)
        handle->PostDone();
}

std::optional<std::vector<PulseWaveDevices::DeviceName>> PulseWaveDevices::ListDevices(bool output, bool sync)
{
    if (!mirror_.StartLocked() || (sync && !mirror_.SyncLocked()))
        return std::nullopt;
    std::vector<DeviceName> names;
    auto collect = [&names](const auto& devices) {
        for (const auto& device : devices)
            names.push_back({device.name, device.description});
    };
    if (output)
        collect(mirror_.Sinks());
    else
        collect(mirror_.Sources());
    return names;
}

unsigned PulseWaveDevices::NumDevs(bool output)
{
    PulseConnection::Lock lock(connection_);
    const auto devices = ListDevices(output, true);
    return devices ? unsigned(devices->size()) : 0;
}

MMRESULT PulseWaveDevices::DevCaps(unsigned index, QString* name, bool output)
{
    PulseConnection::Lock lock(connection_);
    const auto devices = ListDevices(output);
    if (!devices)
        return MMSYSERR_NODRIVER;
    if (index >= devices->size())
        return MMSYSERR_BADDEVICEID;
    if (name)
        *name = CutDeviceName((*devices)[index].description, (*devices)[index].name);
    return MMSYSERR_NOERROR;
}

MMRESULT PulseWaveDevices::Open(HWAVE* handle, int deviceIndex, const WaveFormat& format, ThreadMessageQueue* receiver, bool output)
{
    if (!handle)
        return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    if (!FormatSupported(format))
        return WAVERR_BADFORMAT;
    PulseConnection::Lock lock(connection_);
    QByteArray deviceName;
    if (deviceIndex != WAVE_MAPPER) {
        const auto devices = ListDevices(output);
        if (!devices)
            return MMSYSERR_NODRIVER;
        if (deviceIndex < 0 || size_t(deviceIndex) >= devices->size())
            return MMSYSERR_BADDEVICEID;
        deviceName = (*devices)[size_t(deviceIndex)].name.toUtf8();
    } else if (!connection_.EnsureReadyLocked()) {
        return MMSYSERR_NODRIVER;
    }

    auto* device = new WaveDeviceHandle;
    device->connection = &connection_;
    device->output = output;
    device->deviceName = deviceName;
    device->spec.format = format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    device->spec.rate = format.samplesPerSec;
    device->spec.channels = uint8_t(format.channels);
    device->receiver = receiver;
    device->queueMutex = &queueMutex_;
    std::lock_guard guard(queueMutex_);
    handles_.insert(device);
    woken_.reserve(handles_.size());
    *handle = device;
    return MMSYSERR_NOERROR;
}

bool PulseWaveDevices::Valid(HWAVE handle, bool output) const
{
    return handle && handles_.count(handle) && handle->output == output;
}

bool PulseWaveDevices::Connect(HWAVE handle, uint32_t bufferBytes)
{
    if (!connection_.EnsureReadyLocked())
        return false;
    const size_t frame = pa_frame_size(&handle->spec);
    if (frame == 0)
        return false; // no valid format was opened
    uint32_t fragmentBytes = kFragmentBuffers * bufferBytes;
    if (bufferBytes < frame)
        bufferBytes = fragmentBytes = uint32_t(pa_usec_to_bytes(kDefaultWaveFragmentMs * PA_USEC_PER_MSEC, &handle->spec));
    bufferBytes -= bufferBytes % frame;
    fragmentBytes -= fragmentBytes % frame;

    if (!handle->output)
        return ConnectInput(handle, bufferBytes, fragmentBytes);

    ProplistPtr props(pa_proplist_new());
    // The program chose this device on purpose: a change of the default must not take it away.
    pa_proplist_sets(props.get(), kPinnedProperty, "1");
    StreamPtr stream = NewStream(connection_.context(), "Tarnwick output", handle->spec, props.get());
    if (!stream)
        return false;
    pa_stream_set_state_callback(stream.get(), &StreamStateCallback, handle);

    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    const char* device = handle->deviceName.isEmpty() ? nullptr : handle->deviceName.constData();
    // Not pinned with PA_STREAM_DONT_MOVE: the user may move a playback in the desktop's mixer.
    int result;
    {
        pa_stream_set_write_callback(stream.get(), &WriteCallback, handle);
        pa_stream_set_underflow_callback(stream.get(), &UnderflowCallback, handle);
        pa_stream_set_moved_callback(stream.get(), &MovedCallback, handle);
        // The server may hold as many buffers as an owner circulates, and asks for more only
        // once several have played: one request (and one wake-up of this process) per buffer
        // cost more than the sound itself, and two buffers in the server ran dry under load.
        // Buffers waiting here hold the same sound either way, so this adds no latency.
        attr.tlength = kServerBuffers * bufferBytes;
        attr.minreq = bufferBytes / kRequestDivisor;
        attr.prebuf = bufferBytes;
        // Requests as the buffers play, and the card run with as much of its own buffer as
        // one request covers. Latency adjustment would split the buffers' time between the
        // card and the stream, and the six buffers leave nothing for the card: PulseAudio
        // then runs it at half a millisecond, and the request cycle it forces on this process
        // doubles its wake-ups.
        const auto requestFlags = PA_STREAM_EARLY_REQUESTS;
        // A variable rate, so that the owner can follow the card's clock, and the device's
        // delay kept current for its latency.
        const auto rateFlags = PA_STREAM_VARIABLE_RATE | PA_STREAM_AUTO_TIMING_UPDATE;
        // Always the level set here: the server must not bring back one it remembered.
        pa_cvolume volume;
        pa_cvolume_set(&volume, handle->spec.channels, outputVolume_);
        const auto playFlags = pa_stream_flags_t(requestFlags | rateFlags | (outputMuted_ ? PA_STREAM_START_MUTED : PA_STREAM_START_UNMUTED));
        result = pa_stream_connect_playback(stream.get(), device, &attr, playFlags, &volume, nullptr);
    }
    if (result < 0)
        return false;
    pa_stream* s = stream.get();
    if (!connection_.WaitUntilStreamReady(s))
        return false;
    {
        const pa_buffer_attr* actual = pa_stream_get_buffer_attr(s);
        handle->targetLength = actual ? actual->tlength : attr.tlength;
        handle->totalWritten = 0;
        handle->writeOffset = 0;
        std::lock_guard guard(queueMutex_);
        handle->ForgetServer();
    }
    handle->onVirtualDevice = false;
    handle->corkedByOwner = false;
    handle->stream = std::move(stream);
    return true;
}

bool PulseWaveDevices::ConnectInput(HWAVE handle, uint32_t bufferBytes, uint32_t fragmentBytes)
{
    {
        // Room for the held sound and the delivery that overflows it, so that the loop's
        // thread never grows it.
        std::lock_guard guard(queueMutex_);
        const size_t bound = pa_usec_to_bytes(pa_usec_t(kHeldInputMs) * PA_USEC_PER_MSEC, &handle->spec);
        handle->held.reserve(2 * bound + 4 * std::max(fragmentBytes, bufferBytes));
    }
    if (ConnectShared(handle, fragmentBytes))
        return true;
    RecordRequest request;
    request.source = handle->deviceName;
    request.spec = handle->spec;
    // Several buffers per delivery: each delivery wakes this process and the owner's worker,
    // and the buffers are still handed out one by one, at the stream's pace.
    request.fragmentBytes = fragmentBytes;
    request.name = "Tarnwick input";
    handle->recording = PulseRecordStream::Open(
        connection_, request,
        [handle](const uint8_t* data, size_t bytes) {
            std::lock_guard guard(*handle->queueMutex);
            TakeRecorded(handle, data, bytes);
        },
        [handle] { handle->PostDone(); });
    return handle->recording != nullptr;
}

MMRESULT PulseWaveDevices::Prepare(HWAVE handle, WaveHeader* header, bool output)
{
    PulseConnection::Lock lock(connection_);
    if (!Valid(handle, output))
        return MMSYSERR_INVALHANDLE;
    if (!header || !header->data)
        return MMSYSERR_INVALPARAM;
    std::lock_guard guard(queueMutex_);
    if (!(header->flags & WHDR_PREPARED)) {
        header->flags |= WHDR_PREPARED;
        ++handle->prepared;
        handle->queue.Reserve(handle->prepared);
        handle->playing.Reserve(handle->prepared);
        handle->filled.reserve(handle->prepared);
        handle->outgoing.reserve(handle->prepared);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT PulseWaveDevices::Unprepare(HWAVE handle, WaveHeader* header, bool output)
{
    PulseConnection::Lock lock(connection_);
    if (!Valid(handle, output))
        return MMSYSERR_INVALHANDLE;
    if (!header)
        return MMSYSERR_INVALPARAM;
    std::lock_guard guard(queueMutex_);
    if (header->flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    if (header->flags & WHDR_PREPARED)
        handle->prepared -= handle->prepared > 0 ? 1 : 0;
    header->flags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT PulseWaveDevices::QueueInput(HWAVE handle, WaveHeader* header)
{
    std::lock_guard guard(queueMutex_);
    if (!Valid(handle, false))
        return MMSYSERR_INVALHANDLE;
    if (!header || !header->data || header->bufferLength == 0)
        return MMSYSERR_INVALPARAM;
    if (!(header->flags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header->flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->flags = (header->flags & ~WHDR_DONE) | WHDR_INQUEUE;
    header->bytesRecorded = 0;
    handle->queue.push_back(header);
    // Sound held while the owner had no buffer with us goes in first.
    for (WaveHeader* queued : handle->queue) {
        if (handle->heldOffset == handle->held.size())
            break;
        handle->heldOffset += FillFrom(queued, handle->held.data() + handle->heldOffset, handle->held.size() - handle->heldOffset);
    }
    if (handle->heldOffset == handle->held.size()) {
        handle->held.clear();
        handle->heldOffset = 0;
    }
    // Filled buffers go back at once: the owner's worker posts them to itself, so that its one
    // wake-up takes in all the held sound. Behind any the main loop has marked done and not
    // yet posted, with them.
    while (!handle->queue.empty() && handle->queue.front()->bytesRecorded == handle->queue.front()->bufferLength) {
        WaveHeader* header = handle->queue.front();
        handle->queue.pop_front();
        if (handle->filled.empty())
            handle->Finish(header);
        else
            handle->MarkDone(header);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT PulseWaveDevices::Queue(HWAVE handle, WaveHeader* header, bool output)
{
    if (!output)
        return QueueInput(handle, header);
    // On the main loop's own thread (an owner that hands its buffers on where they are
    // delivered) the buffer is written at once: waking the loop for it costs another turn.
    const bool inLoop = connection_.mainloop() && pa_threaded_mainloop_in_thread(connection_.mainloop());
    bool written = false;
    {
        // A live stream: queue the buffer and wake the main loop, which writes it. Taking the
        // main loop lock here would wait for the loop's own turn each time.
        std::unique_lock guard(queueMutex_);
        if (Valid(handle, true) && handle->streamLive && header && header->data && header->bufferLength > 0
            && (header->flags & WHDR_PREPARED) && !(header->flags & WHDR_INQUEUE)) {
            header->flags = (header->flags & ~WHDR_DONE) | WHDR_INQUEUE;
            header->bytesRecorded = 0;
            handle->queue.push_back(header);
            if (handle->handedBack > 0)
                --handle->handedBack;
            // Due once the owner's batch is back, or it covers the request, or the server has
            // nothing of ours left to play (an owner at the end of its sound sends no more).
            const bool due = handle->unmetBytes > 0
                && (handle->handedBack == 0 || handle->playing.empty()
                    || handle->QueuedBytes() >= handle->unmetBytes);
            if (due && inLoop && handle->stream) {
                const size_t writable = pa_stream_writable_size(handle->stream.get());
                if (writable != size_t(-1) && writable > 0)
                    WriteLocked(handle->stream.get(), writable, handle);
                written = true;
            } else if (due && !wakePending_) {
                wakePending_ = true;
                const uint64_t one = 1;
                [[maybe_unused]] const auto sent = write(wakeFd_, &one, sizeof one);
            }
            guard.unlock();
            if (written)
                handle->PostDone();
            return MMSYSERR_NOERROR;
        }
    }
    PulseConnection::Lock lock(connection_);
    if (!Valid(handle, output))
        return MMSYSERR_INVALHANDLE;
    if (!header || !header->data || header->bufferLength == 0)
        return MMSYSERR_INVALPARAM;
    if (!(header->flags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header->flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;

    if (handle->stream && pa_stream_get_state(handle->stream.get()) != PA_STREAM_READY) {
        // The server dropped the stream (restart, device gone): what it held is lost anyway.
        // Buffers it had are done; start over on a new stream.
        UnderflowCallback(handle->stream.get(), handle);
        handle->stream.reset();
        std::lock_guard guard(queueMutex_);
        handle->streamLive = false;
        handle->writeOffset = 0;
    }
    if (!handle->stream && !Connect(handle, header->bufferLength))
        return MMSYSERR_ERROR;
    {
        std::lock_guard guard(queueMutex_);
        header->flags = (header->flags & ~WHDR_DONE) | WHDR_INQUEUE;
        header->bytesRecorded = 0;
        handle->queue.push_back(header);
        handle->streamLive = EnsureWakeEvent();
        // The server may have asked for data already; its request will not come again.
        const size_t writable = pa_stream_writable_size(handle->stream.get());
        if (writable != size_t(-1) && writable > 0)
            WriteLocked(handle->stream.get(), writable, handle);
    }
    handle->PostDone();
    return MMSYSERR_NOERROR;
}

MMRESULT PulseWaveDevices::Reset(HWAVE handle, bool output)
{
    PulseConnection::Lock lock(connection_);
    if (!Valid(handle, output))
        return MMSYSERR_INVALHANDLE;
    // Dropping the stream discards what the server still holds; the next buffer starts afresh.
    handle->stream.reset();
    handle->recording.reset();
    handle->tap.reset();
    handle->started = false;
    std::lock_guard guard(queueMutex_);
    handle->held.clear();
    handle->heldOffset = 0;
    handle->streamLive = false;
    for (auto& [header, end] : handle->playing)
        handle->Finish(header);
    handle->playing.clear();
    for (WaveHeader* header : handle->queue)
        handle->Finish(header);
    handle->queue.clear();
    handle->writeOffset = 0;
    handle->totalWritten = 0;
    handle->handedBack = 0;
    handle->ForgetServer();
    return MMSYSERR_NOERROR;
}

MMRESULT PulseWaveDevices::Close(HWAVE handle, bool output)
{
    PulseConnection::Lock lock(connection_);
    std::lock_guard guard(queueMutex_);
    if (!Valid(handle, output))
        return MMSYSERR_INVALHANDLE;
    if (!handle->queue.empty() || !handle->playing.empty())
        return WAVERR_STILLPLAYING;
    handles_.erase(handle);
    delete handle;
    return MMSYSERR_NOERROR;
}

MMRESULT PulseWaveDevices::WaveInStart(HWAVE handle)
{
    PulseConnection::Lock lock(connection_);
    if (!Valid(handle, false))
        return MMSYSERR_INVALHANDLE;
    if (handle->started)
        return MMSYSERR_NOERROR;
    uint32_t bufferBytes = 0;
    {
        std::lock_guard guard(queueMutex_);
        if (!handle->queue.empty())
            bufferBytes = handle->queue.front()->bufferLength;
    }
    if (!Connect(handle, bufferBytes))
        return MMSYSERR_ERROR;
    handle->started = true;
    return MMSYSERR_NOERROR;
}

void PulseWaveDevices::StreamStateCallback(pa_stream* s, void* userdata)
{
    auto* handle = static_cast<HWAVE>(userdata);
    if (handle->output && !PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
        // The next buffer takes the slow way, which starts a new stream.
        std::lock_guard guard(*handle->queueMutex);
        handle->streamLive = false;
    }
    handle->connection->Signal();
}

size_t PulseWaveDevices::FillFrom(WaveHeader* header, const uint8_t* data, size_t bytes)
{
    const size_t take = std::min<size_t>(bytes, header->bufferLength - header->bytesRecorded);
    std::memcpy(header->data + header->bytesRecorded, data, take);
    header->bytesRecorded += uint32_t(take);
    return take;
}

void PulseWaveDevices::TakeRecorded(HWAVE handle, const void* data, size_t bytes)
{
    // A hole (sound the server lost) is played as silence, a piece at a time.
    if (!data) {
        static constexpr std::array<uint8_t, 4096> zeros{};
        static constexpr auto unsignedZeros = [] {
            std::array<uint8_t, 4096> bytes{};
            bytes.fill(0x80);
            return bytes;
        }();
        const auto& silence = handle->spec.format == PA_SAMPLE_U8 ? unsignedZeros : zeros;
        for (size_t done = 0; done < bytes;) {
            const size_t piece = std::min(bytes - done, silence.size());
            TakeRecorded(handle, silence.data(), piece);
            done += piece;
        }
        return;
    }
    const auto* from = static_cast<const uint8_t*>(data);
    size_t offset = 0;
    // Buffers already filled from held sound go back first.
    while (!handle->queue.empty() && handle->queue.front()->bytesRecorded == handle->queue.front()->bufferLength) {
        handle->MarkDone(handle->queue.front());
        handle->queue.pop_front();
    }
    // Straight into the queued buffers, unless older sound is still held: order first.
    while (handle->heldOffset == handle->held.size() && offset < bytes && !handle->queue.empty()) {
        WaveHeader* header = handle->queue.front();
        offset += FillFrom(header, from + offset, bytes - offset);
        if (header->bytesRecorded == header->bufferLength) {
            handle->queue.pop_front();
            handle->MarkDone(header);
        }
    }
    if (offset == bytes)
        return;
    // No buffer free: the owner is late (a loaded machine) or the delivery was larger than
    // its buffers. Hold the sound for its next buffers, up to a bound; beyond it the oldest
    // goes, as on a device nobody reads.
    const size_t frame = pa_frame_size(&handle->spec);
    size_t bound = pa_usec_to_bytes(pa_usec_t(kHeldInputMs) * PA_USEC_PER_MSEC, &handle->spec);
    bound -= bound % frame;
    if (handle->heldOffset > 0) {
        handle->held.erase(handle->held.begin(), handle->held.begin() + long(handle->heldOffset));
        handle->heldOffset = 0;
    }
    handle->held.insert(handle->held.end(), from + offset, from + bytes);
    if (handle->held.size() > bound) {
        size_t excess = handle->held.size() - bound;
        excess += (frame - excess % frame) % frame;
        handle->held.erase(handle->held.begin(), handle->held.begin() + long(std::min(excess, handle->held.size())));
    }
}

bool PulseWaveDevices::ConnectShared(HWAVE handle, uint32_t fragmentBytes)
{
    if (!sharedMonitor_ || handle->deviceName.isEmpty())
        return false;
    handle->tap = sharedMonitor_->Attach(handle->deviceName, handle->spec, fragmentBytes,
        [handle](const uint8_t* data, size_t bytes) {
            {
                std::lock_guard guard(*handle->queueMutex);
                TakeRecorded(handle, data, bytes);
            }
            handle->PostDone();
        });
    return handle->tap != nullptr;
}

void PulseWaveDevices::WriteCallback(pa_stream* s, size_t bytes, void* userdata)
{
    auto* handle = static_cast<HWAVE>(userdata);
    {
        std::lock_guard guard(*handle->queueMutex);
        WriteLocked(s, bytes, handle);
    }
    handle->PostDone();
}

void PulseWaveDevices::WriteLocked(pa_stream* s, size_t bytes, HWAVE handle)
{
    // The server asks for as much as it consumed beyond the target fill, so what it holds is
    // target - writable: everything written before that has been played.
    const uint64_t held = handle->targetLength > bytes ? handle->targetLength - bytes : 0;
    const uint64_t consumed = handle->totalWritten > held ? handle->totalWritten - held : 0;
    while (!handle->playing.empty() && handle->playing.front().second <= consumed) {
        WaveHeader* header = handle->playing.front().first;
        handle->playing.pop_front();
        handle->MarkDone(header);
    }
    // The buffers that meet the request go to the server in one write: each write is a
    // message that wakes the server, which then takes the processor from this thread.
    const size_t frame = pa_frame_size(&handle->spec);
    while (bytes > 0 && !handle->queue.empty()) {
        size_t chunk = std::min<uint64_t>(bytes, handle->QueuedBytes());
        void* data = nullptr;
        if (pa_stream_begin_write(s, &data, &chunk) < 0 || !data)
            return;
        chunk -= chunk % frame;
        if (chunk == 0) {
            pa_stream_cancel_write(s);
            return;
        }
        size_t copied = 0;
        size_t offset = handle->writeOffset;
        for (auto it = handle->queue.begin(); copied < chunk; ++it, offset = 0) {
            const size_t take = std::min<size_t>(chunk - copied, (*it)->bufferLength - offset);
            std::memcpy(static_cast<uint8_t*>(data) + copied, (*it)->data + offset, take);
            copied += take;
        }
        if (pa_stream_write(s, data, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= chunk;
        while (chunk > 0) {
            WaveHeader* header = handle->queue.front();
            const size_t take = std::min<size_t>(chunk, header->bufferLength - handle->writeOffset);
            chunk -= take;
            handle->writeOffset += take;
            handle->totalWritten += take;
            if (handle->writeOffset == header->bufferLength) {
                handle->queue.pop_front();
                handle->writeOffset = 0;
                handle->playing.emplace_back(header, handle->totalWritten);
            }
        }
    }
    handle->unmetBytes = bytes;
    handle->serverBytes = handle->targetLength > bytes ? handle->targetLength - bytes : 0;
    if (const pa_timing_info* timing = pa_stream_get_timing_info(s)) {
        handle->deviceUsec = timing->sink_usec;
        handle->timingKnown = true;
    }
}

void PulseWaveDevices::UnderflowCallback(pa_stream*, void* userdata)
{
    // The server ran dry: everything written so far has been played out.
    auto* handle = static_cast<HWAVE>(userdata);
    {
        std::lock_guard guard(*handle->queueMutex);
        while (!handle->playing.empty()) {
            WaveHeader* header = handle->playing.front().first;
            handle->playing.pop_front();
            handle->MarkDone(header);
        }
    }
    handle->PostDone();
}

void PulseWaveDevices::MovedCallback(pa_stream* s, void* userdata)
{
    auto* handle = static_cast<HWAVE>(userdata);
    const char* sink = pa_stream_get_device_name(s);
    const bool wasOnVirtual = handle->onVirtualDevice;
    handle->onVirtualDevice = sink && std::strcmp(sink, kVirtualSinkName) == 0;
    if (handle->onVirtualDevice) {
        // At once, on this thread: not one delivery of the recording may play back into it.
        if (pa_operation* op = pa_stream_cork(s, 1, nullptr, nullptr))
            pa_operation_unref(op);
        // A change of the default carries along streams that did not choose a device; this
        // one did. When its device is gone the move fails and it stays silent here until
        // its owner plays elsewhere.
        if (!handle->deviceName.isEmpty()) {
            if (pa_operation* op = pa_context_move_sink_input_by_name(pa_stream_get_context(s),
                    pa_stream_get_index(s), handle->deviceName.constData(), nullptr, nullptr))
                pa_operation_unref(op);
        }
    } else if (sink) {
        // Moved by the user: its device from now on, a new stream's too.
        handle->deviceName = QByteArray(sink);
        if (wasOnVirtual && !handle->corkedByOwner) {
            if (pa_operation* op = pa_stream_cork(s, 0, nullptr, nullptr))
                pa_operation_unref(op);
        }
    }
    handle->connection->NoteDeviceChange();
}

MMRESULT PulseWaveDevices::WaveOutGetPlayingName(HWAVE handle, QString* name)
{
    PulseConnection::Lock lock(connection_);
    pa_stream* s = nullptr;
    if (const MMRESULT ready = ReadyOutputStream(handle, &s); ready != MMSYSERR_NOERROR)
        return ready;
    const char* sink = pa_stream_get_device_name(s);
    const auto devices = ListDevices(true);
    if (!sink || !devices)
        return MMSYSERR_NODRIVER;
    for (const DeviceName& device : *devices) {
        if (device.name == QString::fromUtf8(sink)) {
            if (name)
                *name = device.description.isEmpty() ? device.name : device.description;
            return MMSYSERR_NOERROR;
        }
    }
    return MMSYSERR_BADDEVICEID;
}

namespace {

struct LevelRequest {
    PulseConnection* connection;
    std::optional<std::pair<pa_volume_t, bool>> level;
};

void LevelCallback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    auto* request = static_cast<LevelRequest*>(userdata);
    if (!eol && info && !request->level)
        request->level.emplace(pa_cvolume_avg(&info->volume), info->mute != 0);
    request->connection->Signal();
}

} // namespace

std::pair<pa_volume_t, bool> PulseWaveDevices::CurrentOutputVolume()
{
    uint32_t index = PA_INVALID_INDEX;
    {
        std::lock_guard guard(queueMutex_);
        for (HWAVE handle : handles_) {
            if (handle->output && handle->stream && pa_stream_get_state(handle->stream.get()) == PA_STREAM_READY) {
                index = pa_stream_get_index(handle->stream.get());
                break;
            }
        }
    }
    if (index != PA_INVALID_INDEX) {
        LevelRequest request{&connection_, std::nullopt};
        if (connection_.Wait(pa_context_get_sink_input_info(connection_.context(), index, &LevelCallback, &request))
            && request.level)
            return *request.level;
    }
    return {outputVolume_, outputMuted_};
}

void PulseWaveDevices::SetOutputVolume(pa_volume_t volume, bool muted)
{
    outputVolume_ = volume;
    outputMuted_ = muted;
    std::vector<std::pair<uint32_t, uint8_t>> streams;
    {
        std::lock_guard guard(queueMutex_);
        for (HWAVE handle : handles_) {
            if (handle->output && handle->stream && pa_stream_get_state(handle->stream.get()) == PA_STREAM_READY)
                streams.emplace_back(pa_stream_get_index(handle->stream.get()), handle->spec.channels);
        }
    }
    pa_context* context = connection_.context();
    for (const auto& [index, channels] : streams) {
        pa_cvolume level;
        pa_cvolume_set(&level, channels, volume);
        connection_.Wait(pa_context_set_sink_input_volume(context, index, &level, nullptr, nullptr));
        connection_.Wait(pa_context_set_sink_input_mute(context, index, muted, nullptr, nullptr));
    }
}

unsigned PulseWaveDevices::WaveInGetNumDevs() { return NumDevs(false); }
MMRESULT PulseWaveDevices::WaveInGetDevCaps(unsigned index, QString* name) { return DevCaps(index, name, false); }
MMRESULT PulseWaveDevices::WaveInOpen(HWAVE* handle, int deviceIndex, const WaveFormat& format, ThreadMessageQueue* receiver)
{
    return Open(handle, deviceIndex, format, receiver, false);
}
MMRESULT PulseWaveDevices::WaveInPrepareHeader(HWAVE handle, WaveHeader* header) { return Prepare(handle, header, false); }
MMRESULT PulseWaveDevices::WaveInUnprepareHeader(HWAVE handle, WaveHeader* header) { return Unprepare(handle, header, false); }
MMRESULT PulseWaveDevices::WaveInAddBuffer(HWAVE handle, WaveHeader* header) { return Queue(handle, header, false); }
MMRESULT PulseWaveDevices::WaveInReset(HWAVE handle) { return Reset(handle, false); }
MMRESULT PulseWaveDevices::WaveInClose(HWAVE handle) { return Close(handle, false); }
QString PulseWaveDevices::WaveInGetErrorText(MMRESULT error) { return ErrorText(error); }

unsigned PulseWaveDevices::WaveOutGetNumDevs() { return NumDevs(true); }
MMRESULT PulseWaveDevices::WaveOutGetDevCaps(unsigned index, QString* name) { return DevCaps(index, name, true); }
MMRESULT PulseWaveDevices::WaveOutGetFullName(unsigned index, QString* name)
{
    PulseConnection::Lock lock(connection_);
    const auto devices = ListDevices(true);
    if (!devices)
        return MMSYSERR_NODRIVER;
    if (index >= devices->size())
        return MMSYSERR_BADDEVICEID;
    if (name) {
        const DeviceName& device = (*devices)[index];
        // The friendly name PlayDev.ini holds: the description, or the name without one.
        *name = device.description.isEmpty() ? device.name : device.description;
    }
    return MMSYSERR_NOERROR;
}
MMRESULT PulseWaveDevices::WaveOutOpen(HWAVE* handle, int deviceIndex, const WaveFormat& format, ThreadMessageQueue* receiver)
{
    return Open(handle, deviceIndex, format, receiver, true);
}
MMRESULT PulseWaveDevices::WaveOutPrepareHeader(HWAVE handle, WaveHeader* header) { return Prepare(handle, header, true); }
MMRESULT PulseWaveDevices::WaveOutUnprepareHeader(HWAVE handle, WaveHeader* header) { return Unprepare(handle, header, true); }
MMRESULT PulseWaveDevices::WaveOutWrite(HWAVE handle, WaveHeader* header) { return Queue(handle, header, true); }
MMRESULT PulseWaveDevices::WaveOutReset(HWAVE handle) { return Reset(handle, true); }
MMRESULT PulseWaveDevices::WaveOutClose(HWAVE handle) { return Close(handle, true); }
QString PulseWaveDevices::WaveOutGetErrorText(MMRESULT error) { return ErrorText(error); }

MMRESULT PulseWaveDevices::WaveOutGetLatency(HWAVE handle, uint32_t* microseconds)
{
    if (!microseconds)
        return MMSYSERR_INVALPARAM;
    // Read from what the main loop noted at its last write, under the queue lock only: the
    // worker that asks does so on every other buffer, and waiting for the main loop's own
    // lock each time cost both threads a wake-up. Counted in bytes, not by the server's
    // clock: the library turns its whole stream position into time at the current rate,
    // which after a change of rate is off by more the longer the stream has run. The server
    // holds the target fill less what it asked for; its device adds its own delay; buffers
    // handed over but not yet written wait as well.
    std::lock_guard guard(queueMutex_);
    if (!Valid(handle, true))
        return MMSYSERR_INVALHANDLE;
    if (!handle->streamLive || !handle->timingKnown)
        return MMSYSERR_ERROR; // no stream, or before the server's first timing report
    const uint64_t waiting = handle->serverBytes + handle->QueuedBytes();
    *microseconds = uint32_t(std::min<pa_usec_t>(pa_bytes_to_usec(waiting, &handle->spec) + handle->deviceUsec, UINT32_MAX));
    return MMSYSERR_NOERROR;
}

MMRESULT PulseWaveDevices::WaveOutPause(HWAVE handle) { return Cork(handle, true); }
MMRESULT PulseWaveDevices::WaveOutRestart(HWAVE handle) { return Cork(handle, false); }

MMRESULT PulseWaveDevices::ReadyOutputStream(HWAVE handle, pa_stream** stream) const
{
    if (!Valid(handle, true))
        return MMSYSERR_INVALHANDLE;
    pa_stream* s = handle->stream.get();
    if (!s || pa_stream_get_state(s) != PA_STREAM_READY)
        return MMSYSERR_ERROR;
    *stream = s;
    return MMSYSERR_NOERROR;
}

// Not waited for: the worker that asked plays on meanwhile.
MMRESULT PulseWaveDevices::Unwaited(pa_operation* op)
{
    const OperationGuard guard(op);
    return guard ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT PulseWaveDevices::Cork(HWAVE handle, bool corked)
{
    PulseConnection::Lock lock(connection_);
    pa_stream* s = nullptr;
    if (const MMRESULT ready = ReadyOutputStream(handle, &s); ready != MMSYSERR_NOERROR)
        return ready;
    handle->corkedByOwner = corked;
    if (!corked && handle->onVirtualDevice)
        return MMSYSERR_ERROR; // stays silent there until it is back on its device
    const MMRESULT result = Unwaited(pa_stream_cork(s, corked ? 1 : 0, nullptr, nullptr));
    if (!corked || result != MMSYSERR_NOERROR)
        return result;
    // What the stream holds is the silence that led to the pause: dropped with its buffers,
    // so that the sound that resumes it is the first to play, with no silence before it.
    Unwaited(pa_stream_flush(s, nullptr, nullptr));
    {
        std::lock_guard guard(queueMutex_);
        for (auto& [header, end] : handle->playing)
            handle->MarkDone(header);
        handle->playing.clear();
        for (WaveHeader* header : handle->queue)
            handle->MarkDone(header);
        handle->queue.clear();
        handle->writeOffset = 0;
        handle->unmetBytes = 0;
        handle->serverBytes = 0;
    }
    handle->PostDone();
    return result;
}

MMRESULT PulseWaveDevices::WaveOutSetPlaybackRate(HWAVE handle, uint32_t samplesPerSec)
{
    if (samplesPerSec == 0 || samplesPerSec > PA_RATE_MAX)
        return MMSYSERR_INVALPARAM;
    PulseConnection::Lock lock(connection_);
    pa_stream* s = nullptr;
    if (const MMRESULT ready = ReadyOutputStream(handle, &s); ready != MMSYSERR_NOERROR)
        return ready;
    return Unwaited(pa_stream_update_sample_rate(s, samplesPerSec, nullptr, nullptr));
}

QString PulseWaveDevices::ErrorText(MMRESULT error)
{
    switch (error) {
    case MMSYSERR_NOERROR:
        return QStringLiteral("The specified command was carried out.");
    case MMSYSERR_ERROR:
        return QStringLiteral("Undefined external error.");
    case MMSYSERR_BADDEVICEID:
        return QStringLiteral("A device ID has been used that is out of range for your system.");
    case MMSYSERR_ALLOCATED:
        return QStringLiteral("The specified device is already in use. Wait until it is free, and then try again.");
    case MMSYSERR_INVALHANDLE:
        return QStringLiteral("The specified device handle is invalid.");
    case MMSYSERR_NODRIVER:
        return QStringLiteral("There is no driver installed on your system.");
    case MMSYSERR_NOMEM:
        return QStringLiteral("There is not enough memory available for this task.");
    case MMSYSERR_INVALPARAM:
        return QStringLiteral("An invalid parameter was passed to a system function.");
    case WAVERR_BADFORMAT:
        return QStringLiteral("The specified format is not supported or cannot be translated.");
    case WAVERR_STILLPLAYING:
        return QStringLiteral("Cannot perform this operation while media data is still playing.");
    case WAVERR_UNPREPARED:
        return QStringLiteral("The wave header was not prepared.");
    default:
        return QStringLiteral("Unknown error.");
    }
}

} // namespace tarnwick::pulse
