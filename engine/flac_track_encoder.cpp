#include "engine/flac_track_encoder.h"

#include "engine/encoder_error.h"
#include "engine/pcm_resampler.h"

#include <FLAC++/encoder.h>

#include <algorithm>
#include <cstring>

namespace tarnwick {

// libFLAC writes through callbacks; they collect into the buffer of the current call and
// remember the stream's first bytes (the marker and the STREAMINFO header).
class FlacTrackEncoder::Stream : public FLAC::Encoder::Stream {
public:
    std::vector<uint8_t>* sink = nullptr;
    std::vector<uint8_t> pending;   // written outside a call (the header, at init)
    std::vector<uint8_t> start;     // the stream's first kStartBytes bytes
    FLAC__StreamMetadata_StreamInfo info{};
    bool gotInfo = false;
    int64_t framesWritten = 0;      // samples per channel in FLAC frames written
    static constexpr size_t kStartBytes = 8; // "fLaC" and the first block's header

protected:
    FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t bytes, uint32_t samples,
                                                  uint32_t) override
    {
        if (start.size() < kStartBytes)
            start.insert(start.end(), buffer, buffer + std::min(bytes, kStartBytes - start.size()));
        framesWritten += samples;
        std::vector<uint8_t>& to = sink ? *sink : pending;
        to.insert(to.end(), buffer, buffer + bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    void metadata_callback(const FLAC__StreamMetadata* metadata) override
    {
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
            info = metadata->data.stream_info;
            gotInfo = true;
        }
    }
};

namespace {

// STREAMINFO in its stored form: 34 bytes, big-endian bit fields.
std::vector<uint8_t> PackStreamInfo(const FLAC__StreamMetadata_StreamInfo& info)
{
    std::vector<uint8_t> bytes(34, 0);
    auto put = [&bytes](size_t at, uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i, ++at)
            bytes[at] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, info.min_blocksize, 2);
    put(2, info.max_blocksize, 2);
    put(4, info.min_framesize, 3);
    put(7, info.max_framesize, 3);
    // 20 bits rate, 3 bits channels - 1, 5 bits bits per sample - 1, 36 bits total samples
    const uint64_t packed = (uint64_t{info.sample_rate} << 44) | (uint64_t{info.channels - 1} << 41)
                            | (uint64_t{info.bits_per_sample - 1} << 36) | (info.total_samples & 0xFFFFFFFFFull);
    put(10, packed, 8);
    std::memcpy(bytes.data() + 18, info.md5sum, 16);
    return bytes;
}

} // namespace

int32_t FlacTrackEncoder::OutputSampleRate(int32_t requestedHz)
{
    return requestedHz > 0 ? requestedHz : 44'100;
}

FlacTrackEncoder::FlacTrackEncoder(int32_t inputSampleRate, int32_t outputSampleRate)
    : stream_(std::make_unique<Stream>()), outputRate_(OutputSampleRate(outputSampleRate))
{
    if (inputSampleRate <= 0)
        inputSampleRate = outputRate_;
    bool ok = stream_->set_channels(2) && stream_->set_bits_per_sample(16)
              && stream_->set_sample_rate(static_cast<uint32_t>(outputRate_))
              && stream_->set_compression_level(kCompressionLevel) && stream_->set_verify(false);
    if (!ok || stream_->init() != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        throw EncoderError(QStringLiteral("The FLAC encoder cannot write %1 Hz.").arg(outputRate_));
    if (inputSampleRate != outputRate_)
        resampler_ = std::make_unique<PcmResampler>(inputSampleRate, outputRate_);
}

FlacTrackEncoder::~FlacTrackEncoder()
{
    if (!finished_)
        stream_->finish();
}

void FlacTrackEncoder::Encode(const int16_t* interleaved, size_t frames, std::vector<uint8_t>* outBytes)
{
    outBytes->clear();
    std::vector<uint8_t>& out = *outBytes;
    if (finished_ || frames == 0)
        return;
    used_ = true;
    if (!resampler_) {
        EncodeAtOutputRate(interleaved, frames, out);
        return;
    }
    resampler_->Process(interleaved, frames, resampled_);
    EncodeAtOutputRate(resampled_.data(), resampled_.size() / 2, out);
}

void FlacTrackEncoder::EncodeAtOutputRate(const int16_t* interleaved, size_t frames, std::vector<uint8_t>& out)
{
    if (frames == 0)
        return;
    wide_.resize(frames * 2);
    std::copy(interleaved, interleaved + frames * 2, wide_.begin());
    TakePending(out);
    stream_->sink = &out;
    const bool ok = stream_->process_interleaved(wide_.data(), static_cast<uint32_t>(frames));
    stream_->sink = nullptr;
    if (!ok)
        throw EncoderError(QStringLiteral("The FLAC encoder failed: %1.").arg(QString::fromUtf8(stream_->get_state().as_cstring())));
    framesTaken_ += static_cast<int64_t>(frames);
}

void FlacTrackEncoder::Finish(std::vector<uint8_t>* outBytes)
{
    outBytes->clear();
    std::vector<uint8_t>& out = *outBytes;
    if (finished_)
        return;
    if (resampler_) {
        resampler_->Drain(resampled_);
        EncodeAtOutputRate(resampled_.data(), resampled_.size() / 2, out);
    }
    finished_ = true;
    TakePending(out);
    stream_->sink = &out;
    const bool ok = stream_->finish();
    stream_->sink = nullptr;
    if (!ok)
        throw EncoderError(QStringLiteral("The FLAC encoder failed at the end of a track."));
    if (stream_->gotInfo && stream_->start.size() == Stream::kStartBytes) {
        headerPatch_ = stream_->start;
        const std::vector<uint8_t> info = PackStreamInfo(stream_->info);
        headerPatch_.insert(headerPatch_.end(), info.begin(), info.end());
    }
}

void FlacTrackEncoder::TakePending(std::vector<uint8_t>& out)
{
    if (stream_->pending.empty())
        return;
    out.insert(out.end(), stream_->pending.begin(), stream_->pending.end());
    stream_->pending.clear();
}

int64_t FlacTrackEncoder::BufferedFrames() const
{
    return (framesTaken_ - stream_->framesWritten) + (resampler_ ? resampler_->HeldFrames() : 0);
}

} // namespace tarnwick
