#pragma once

#include "engine/track_encoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnwick {

class PcmResampler;

// One FLAC track: 16-bit stereo, compression level 5, at the chosen sample rate (the PCM is
// resampled when it comes at another one, and taken as it is otherwise, so the file decodes
// to exactly the frames handed in). The bytes go to the caller, who appends them to the
// track file; once finished, HeaderPatch() holds the stream's start with the final
// STREAMINFO (exact sample count, MD5), to write over the first bytes of the file.
// Used by one thread at a time.
class FlacTrackEncoder : public TrackEncoder {
public:
    // Throws EncoderError when libFLAC refuses the settings.
    FlacTrackEncoder(int32_t inputSampleRate, int32_t outputSampleRate);
    ~FlacTrackEncoder() override;
    FlacTrackEncoder(const FlacTrackEncoder&) = delete;
    FlacTrackEncoder& operator=(const FlacTrackEncoder&) = delete;

    static constexpr unsigned kCompressionLevel = 5;
    // The rate FLAC writes for a requested one: the rate asked for; 0 or less gives 44100.
    static int32_t OutputSampleRate(int32_t requestedHz);

    // Encodes `frames` stereo frames (2 × frames samples); `out` is replaced by what libFLAC
    // wrote. Throws EncoderError when libFLAC fails.
    void Encode(const int16_t* interleaved, size_t frames, std::vector<uint8_t>* out) override;
    // Ends the stream: `out` is replaced by the last frames. It takes no more sound afterwards.
    void Finish(std::vector<uint8_t>* out) override;
    bool finished() const override { return finished_; }
    // After Finish: the bytes to write over the start of the file (the "fLaC" marker and the
    // finished STREAMINFO block); empty before.
    void HeaderPatch(std::vector<uint8_t>* out) const override { *out = headerPatch_; }
    const std::vector<uint8_t>& headerPatch() const { return headerPatch_; }
    // Every FLAC track's STREAMINFO is finished at its end; a stream is one file.
    bool patchesHeader() const override { return true; }
    bool spansFiles() const override { return false; }
    bool used() const override { return used_; }
    // Frames taken but not yet in a FLAC frame (at the output rate): at most one block.
    int64_t BufferedFrames() const override;
    int32_t outputSampleRate() const override { return outputRate_; }
    const char* fileExtension() const override { return "flac"; }

private:
    class Stream; // the libFLAC++ encoder with its callbacks
    void TakePending(std::vector<uint8_t>& out);
    void EncodeAtOutputRate(const int16_t* interleaved, size_t frames, std::vector<uint8_t>& out);

    std::unique_ptr<Stream> stream_;
    std::unique_ptr<PcmResampler> resampler_;
    std::vector<int16_t> resampled_;
    std::vector<int32_t> wide_; // libFLAC takes 32-bit samples
    std::vector<uint8_t> headerPatch_;
    int32_t outputRate_;
    int64_t framesTaken_ = 0;
    bool finished_ = false;
    bool used_ = false;
};

} // namespace tarnwick
