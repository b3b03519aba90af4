#include "tests/support/fake_mpris_player_audio.h"

#include <QProcess>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace tarnwick::test {

void EndWithThisProcess(QProcess& child)
{
    const pid_t parent = ::getpid();
    child.setChildProcessModifier([parent] {
        // A parent gone before the signal was asked for is seen as a new parent.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
    });
}

FakePlayerStream::~FakePlayerStream()
{
    Close();
}

bool FakePlayerStream::Open()
{
    Close();
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(50'000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, name_, PA_STREAM_PLAYBACK, nullptr, "music", &spec, nullptr, &attr, &error);
    if (!stream_)
        std::fprintf(stderr, "%s: no sound: %s\n", name_, pa_strerror(error));
    return stream_ != nullptr;
}

bool FakePlayerStream::WriteTone(double hz, int64_t from, int64_t count)
{
    pcm_.resize(size_t(2 * count));
    for (int64_t f = 0; f < count; ++f) {
        const double t = double(from + f) / kRate;
        const auto v = static_cast<int16_t>(std::lround(0.3 * 32767 * std::sin(2 * M_PI * hz * t)));
        pcm_[size_t(2 * f)] = v;
        pcm_[size_t(2 * f + 1)] = v;
    }
    return Write(pcm_.data(), pcm_.size() * sizeof(int16_t));
}

bool FakePlayerStream::Write(const void* data, size_t bytes)
{
    int error = 0;
    return stream_ && pa_simple_write(stream_, data, bytes, &error) >= 0;
}

void FakePlayerStream::Drain()
{
    if (stream_)
        pa_simple_drain(stream_, nullptr);
}

void FakePlayerStream::Drop()
{
    if (stream_)
        pa_simple_free(stream_);
    stream_ = nullptr;
}

double FakePlayerStream::LatencySeconds() const
{
    int error = 0;
    const pa_usec_t latency = stream_ ? pa_simple_get_latency(stream_, &error) : pa_usec_t(-1);
    return latency == pa_usec_t(-1) ? -1 : double(latency) / 1e6;
}

void FakePlayerStream::Close()
{
    if (!stream_)
        return;
    pa_simple_drain(stream_, nullptr);
    pa_simple_free(stream_);
    stream_ = nullptr;
}

} // namespace tarnwick::test
