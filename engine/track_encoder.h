#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick {

// What the track writer needs of an audio encoder, whatever the file format. It takes 16-bit
// interleaved stereo at the input rate it was made for; used by one thread at a time. Errors
// are thrown as EncoderError, with a text for the user.
class TrackEncoder {
public:
    virtual ~TrackEncoder() = default;

    // Encodes `frames` stereo frames; `out` is replaced by the bytes to append to the file
    // (often none: encoders hold some sound back).
    virtual void Encode(const int16_t* interleaved, size_t frames, std::vector<uint8_t>* out) = 0;
    // Ends the stream gaplessly: `out` is replaced by what the encoder still held, padded as
    // the format needs. It takes no more sound afterwards.
    virtual void Finish(std::vector<uint8_t>* out) = 0;
    virtual bool finished() const = 0;
    // After Finish: the bytes to write over the start of the file (MP3's Info frame, a
    // header that counts the samples); `out` is left empty when there are none.
    virtual void HeaderPatch(std::vector<uint8_t>* out) const = 0;
    // Whether it was made to patch its header after finishing.
    virtual bool patchesHeader() const = 0;
    // Whether its stream may go on into the next file (a bare MP3 stream may: each frame
    // stands alone). One that cannot gets a fresh encoder for every track.
    virtual bool spansFiles() const = 0;
    // Whether any sound has been handed to it.
    virtual bool used() const = 0;
    // Frames (at the output rate) taken but not yet in the bytes handed out.
    virtual int64_t BufferedFrames() const = 0;
    virtual int32_t outputSampleRate() const = 0;
    // The track files' extension, without the dot ("mp3").
    virtual const char* fileExtension() const = 0;
};

// Makes the encoder for a stream at `inputSampleRate`; `patchHeader` asks for one that writes
// its header patch (an exact length for gapless playback). Throws EncoderError.
using TrackEncoderFactory = std::function<std::unique_ptr<TrackEncoder>(int32_t inputSampleRate, bool patchHeader)>;

} // namespace tarnwick
