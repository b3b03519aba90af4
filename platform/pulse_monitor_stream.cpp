#include "platform/pulse_monitor_stream.h"

#include <algorithm>

namespace tarnwick::pulse {

PulseMonitorStream::Tap::~Tap() { owner_.Detach(id_); }

bool PulseMonitorStream::Tap::Alive() const
{
    return owner_.stream_ && pa_stream_get_state(owner_.stream_.get()) == PA_STREAM_READY;
}

PulseMonitorStream::~PulseMonitorStream()
{
    readers_.clear();
    if (stream_) {
        PulseConnection::Lock lock(connection_);
        stream_.reset();
    }
}

std::unique_ptr<PulseMonitorStream::Tap> PulseMonitorStream::Attach(
    const QByteArray& source, const pa_sample_spec& spec, uint32_t fragmentBytes, Reader reader)
{
    if (stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) {
        // The server ended it: its readers learn that from Alive and come back; start afresh.
        stream_.reset();
        fragmentBytes_ = 0;
    }
    if (stream_) {
        if (source != source_ || !pa_sample_spec_equal(&spec, &spec_))
            return nullptr;
        if (fragmentBytes < fragmentBytes_)
            AskForFragment(fragmentBytes);
    } else if (!Start(source, spec, fragmentBytes)) {
        return nullptr;
    }
    const uint64_t id = nextId_++;
    readers_.push_back({id, fragmentBytes, std::move(reader)});
    return std::unique_ptr<Tap>(new Tap(*this, id));
}

bool PulseMonitorStream::Start(const QByteArray& source, const pa_sample_spec& spec, uint32_t fragmentBytes)
{
    if (!connection_.EnsureReadyLocked())
        return false;
    ProplistPtr props(pa_proplist_new());
    // The program chose this device on purpose: a change of the default must not take it away.
    pa_proplist_sets(props.get(), kPinnedProperty, "1");
    StreamPtr stream = NewStream(connection_.context(), "Tarnwick recording", spec, props.get());
    if (!stream)
        return false;
    pa_stream_set_state_callback(stream.get(), &StateCallback, this);
    pa_stream_set_read_callback(stream.get(), &ReadCallback, this);
    const pa_buffer_attr attr = RecordBufferAttr(fragmentBytes);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream.get(), source.constData(), &attr, flags) < 0)
        return false;
    if (!connection_.WaitUntilStreamReady(stream.get()))
        return false;
    stream_ = std::move(stream);
    source_ = source;
    spec_ = spec;
    fragmentBytes_ = fragmentBytes;
    return true;
}

void PulseMonitorStream::Detach(uint64_t id)
{
    readers_.erase(std::remove_if(readers_.begin(), readers_.end(), [id](const Entry& e) { return e.id == id; }),
        readers_.end());
    if (readers_.empty()) {
        stream_.reset();
        fragmentBytes_ = 0;
        return;
    }
    // The reader that wanted the smallest fragment may be the one that left.
    const uint32_t smallest = std::min_element(readers_.begin(), readers_.end(), [](const Entry& a, const Entry& b) {
        return a.fragmentBytes < b.fragmentBytes;
    })->fragmentBytes;
    if (smallest != fragmentBytes_)
        AskForFragment(smallest);
}

void PulseMonitorStream::AskForFragment(uint32_t fragmentBytes)
{
    fragmentBytes_ = fragmentBytes;
    if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY)
        return;
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = fragmentBytes;
    // Takes effect when the server gets to it; the sound flows on meanwhile.
    if (pa_operation* op = pa_stream_set_buffer_attr(stream_.get(), &attr, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseMonitorStream::StateCallback(pa_stream*, void* userdata)
{
    static_cast<PulseMonitorStream*>(userdata)->connection_.Signal();
}

void PulseMonitorStream::ReadCallback(pa_stream* s, size_t, void* userdata)
{
    auto* self = static_cast<PulseMonitorStream*>(userdata);
    // Only what is there now: with a reader that falls behind, sound arriving meanwhile would
    // keep this loop, and the main loop's lock, busy for ever. The rest comes next time.
    size_t left = pa_stream_readable_size(s);
    while (left > 0 && left != size_t(-1)) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            return;
        for (const Entry& entry : self->readers_)
            entry.reader(static_cast<const uint8_t*>(data), bytes);
        pa_stream_drop(s);
        left -= std::min(left, bytes);
    }
}

} // namespace tarnwick::pulse
