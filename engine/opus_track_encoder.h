#pragma once

#include "engine/track_encoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct OggOpusEnc;      // libopusenc's encoder
struct OggOpusComments; // and its comment header

namespace tarnwick {

// The Opus bit rate for one chosen from the list: the list's 64 to 320 kbit/s are Opus rates
// as they are; the lower ones are raised to kMinOpusBitRateKbps (Opus stereo music at 16 to
// 48 kbit/s is not worth keeping), with `clamped` set.
inline constexpr int32_t kMinOpusBitRateKbps = 64;
inline constexpr int32_t kMaxOpusBitRateKbps = 320;
int32_t OpusBitRateKbps(int32_t requestedKbps, bool* clamped = nullptr);

// One Ogg Opus track (libopusenc): stereo, 48 kHz in the file as Opus requires (PCM at another
// rate is resampled by the encoder), constant bit rate. The stream's pre-skip and the end
// trimming of its last page are set by the encoder, so the file decodes to exactly the
// length handed in. The bytes go to the caller, who appends them to the track file. Used by
// one thread at a time.
class OpusTrackEncoder : public TrackEncoder {
public:
    static constexpr int32_t kOutputSampleRate = 48'000;

    // Throws EncoderError when the encoder cannot be set up.
    OpusTrackEncoder(int32_t bitRateKbps, int32_t inputSampleRate);
    ~OpusTrackEncoder() override;
    OpusTrackEncoder(const OpusTrackEncoder&) = delete;
    OpusTrackEncoder& operator=(const OpusTrackEncoder&) = delete;

    // Encodes `frames` stereo frames; `out` is replaced by the Ogg pages made meanwhile.
    void Encode(const int16_t* interleaved, size_t frames, std::vector<uint8_t>* out) override;
    // Ends the stream: `out` is replaced by the last pages (the end trimmed to the sound
    // handed in).
    void Finish(std::vector<uint8_t>* out) override;
    bool finished() const override { return finished_; }
    // The pages carry their lengths; there is nothing to patch.
    void HeaderPatch(std::vector<uint8_t>* out) const override { out->clear(); }
    bool patchesHeader() const override { return false; }
    bool spansFiles() const override { return false; }
    bool used() const override { return framesTaken_ > 0; }
    // Frames taken (at 48 kHz) that are not yet in a page handed out.
    int64_t BufferedFrames() const override;
    int32_t outputSampleRate() const override { return kOutputSampleRate; }
    const char* fileExtension() const override { return "opus"; }
    int32_t bitRateKbps() const { return bitRateKbps_; }

private:
    static int WritePage(void* user, const unsigned char* page, int32_t length);
    static int CloseStream(void* user);

    struct EncoderDeleter {
        void operator()(OggOpusEnc* encoder) const;
    };
    struct CommentsDeleter {
        void operator()(OggOpusComments* comments) const;
    };
    std::unique_ptr<OggOpusComments, CommentsDeleter> comments_;
    std::unique_ptr<OggOpusEnc, EncoderDeleter> encoder_;
    std::vector<uint8_t>* sink_ = nullptr;
    std::vector<uint8_t> pending_; // pages written outside Encode and Finish
    int32_t inputRate_;
    int32_t bitRateKbps_;
    int64_t framesTaken_ = 0;   // at the input rate
    int64_t granuleWritten_ = 0; // the last page's granule position, pre-skip included
    int32_t preSkip_ = 0;
    bool finished_ = false;
};

} // namespace tarnwick
