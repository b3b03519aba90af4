#include "engine/opus_track_encoder.h"

#include "engine/encoder_error.h"

#include <opusenc.h>

#include <algorithm>
#include <climits>

namespace tarnwick {

int32_t OpusBitRateKbps(int32_t requestedKbps, bool* clamped)
{
    const int32_t rate = std::clamp(requestedKbps, kMinOpusBitRateKbps, kMaxOpusBitRateKbps);
    if (clamped)
        *clamped = rate != requestedKbps;
    return rate;
}

void OpusTrackEncoder::EncoderDeleter::operator()(OggOpusEnc* encoder) const { ope_encoder_destroy(encoder); }
void OpusTrackEncoder::CommentsDeleter::operator()(OggOpusComments* comments) const { ope_comments_destroy(comments); }

OpusTrackEncoder::OpusTrackEncoder(int32_t bitRateKbps, int32_t inputSampleRate)
    : comments_(ope_comments_create()), inputRate_(inputSampleRate > 0 ? inputSampleRate : kOutputSampleRate),
      bitRateKbps_(OpusBitRateKbps(bitRateKbps))
{
    if (!comments_)
        throw EncoderError(QStringLiteral("The Opus encoder cannot be set up: no memory."));
    OpusEncCallbacks callbacks{&OpusTrackEncoder::WritePage, &OpusTrackEncoder::CloseStream};
    int error = OPE_OK;
    encoder_.reset(ope_encoder_create_callbacks(&callbacks, this, comments_.get(), inputRate_, 2, 0, &error));
    if (!encoder_ || error != OPE_OK)
        throw EncoderError(QStringLiteral("The Opus encoder cannot be set up for %1 Hz: %2.")
                               .arg(inputRate_).arg(QString::fromUtf8(ope_strerror(error))));
    // Constant bit rate; pages at least every second, so that little is held back.
    if (ope_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(bitRateKbps_ * 1000)) != OPE_OK
        || ope_encoder_ctl(encoder_.get(), OPUS_SET_VBR(0)) != OPE_OK
        || ope_encoder_ctl(encoder_.get(), OPE_SET_MUXING_DELAY(kOutputSampleRate)) != OPE_OK)
        throw EncoderError(QStringLiteral("The Opus encoder refuses %1 kbit/s.").arg(bitRateKbps_));
    opus_int32 lookahead = 0;
    if (ope_encoder_ctl(encoder_.get(), OPUS_GET_LOOKAHEAD(&lookahead)) == OPE_OK)
        preSkip_ = lookahead;
}

OpusTrackEncoder::~OpusTrackEncoder() = default;

int OpusTrackEncoder::WritePage(void* user, const unsigned char* page, int32_t length)
{
    auto* self = static_cast<OpusTrackEncoder*>(user);
    // The granule position (bytes 6 to 13, little-endian) counts 48 kHz frames, pre-skip included.
    if (length >= 14) {
        uint64_t granule = 0;
        for (int i = 7; i >= 0; --i)
            granule = (granule << 8) | page[6 + i];
        if (granule != UINT64_MAX && static_cast<int64_t>(granule) > self->granuleWritten_)
            self->granuleWritten_ = static_cast<int64_t>(granule);
    }
    // Pages written outside a call are handed out with the next one.
    std::vector<uint8_t>& to = self->sink_ ? *self->sink_ : self->pending_;
    to.insert(to.end(), page, page + length);
    return 0;
}

int OpusTrackEncoder::CloseStream(void*) { return 0; }

void OpusTrackEncoder::Encode(const int16_t* interleaved, size_t frames, std::vector<uint8_t>* out)
{
    out->swap(pending_);
    pending_.clear();
    if (finished_ || frames == 0)
        return;
    sink_ = out;
    int result = OPE_OK;
    for (size_t done = 0; done < frames && result == OPE_OK;) {
        const size_t take = std::min<size_t>(frames - done, INT_MAX / 2);
        result = ope_encoder_write(encoder_.get(), interleaved + done * 2, static_cast<int>(take));
        done += take;
    }
    sink_ = nullptr;
    if (result != OPE_OK)
        throw EncoderError(QStringLiteral("The Opus encoder failed: %1.").arg(QString::fromUtf8(ope_strerror(result))));
    framesTaken_ += static_cast<int64_t>(frames);
}

void OpusTrackEncoder::Finish(std::vector<uint8_t>* out)
{
    out->swap(pending_);
    pending_.clear();
    if (finished_)
        return;
    finished_ = true;
    sink_ = out;
    const int result = ope_encoder_drain(encoder_.get());
    sink_ = nullptr;
    if (result != OPE_OK)
        throw EncoderError(QStringLiteral("The Opus encoder failed at the end of a track: %1.")
                               .arg(QString::fromUtf8(ope_strerror(result))));
}

int64_t OpusTrackEncoder::BufferedFrames() const
{
    const int64_t taken = framesTaken_ * kOutputSampleRate / inputRate_;
    const int64_t written = granuleWritten_ > preSkip_ ? granuleWritten_ - preSkip_ : 0;
    return std::max<int64_t>(0, taken - written);
}

} // namespace tarnwick
