#pragma once

#include "engine/track_encoder.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct lame_global_struct; // LAME's encoder state (lame_t)

namespace tarnwick {

// The name the encoder library is loaded by.
inline constexpr const char* kLameLibraryName = "libmp3lame.so.0";

// Binds libmp3lame if it is not bound yet: loads it at run time so that the program starts
// without it, and resolves the LAME calls the encoder uses. Safe from any thread; the binding
// happens once, under a lock. A failed attempt leaves nothing loaded and the next call tries
// again; after a success the library stays loaded for the rest of the process.
// Throws EncoderError: "Error loading <name>" or "Unable to get LAME interfaces".
void LoadEncoderLibrary();

// Tests only: the library name the next binding attempt loads, and forgets a binding made
// earlier (the library itself stays loaded). Pass an empty name to restore the default.
void OverrideEncoderLibraryNameForTest(const QString& name);

// The MP3 sample rate written for a requested rate: MP3 knows 8000 to 48000 Hz, so a rate
// above 48000 (the options list offers 96000) gives 48000 and any other rate the nearest one
// MP3 knows. 0 or less stays 0 ("let LAME choose").
int32_t Mp3OutputSampleRate(int32_t requestedHz);

// The bit rate the encoder writes when asked for `bitRateKbps` at `requestedHz`: each MP3
// rate carries only some bit rates (22050 Hz at most 160, 44100 Hz at least 32), and LAME
// takes the nearest it has. Asks LAME itself; none when it cannot be loaded or refuses.
std::optional<int32_t> Mp3WrittenBitRate(int32_t bitRateKbps, int32_t requestedHz);

// One MP3 stream: constant bit rate, joint stereo, private/copyright/original bits set, no
// CRC, no bit reservoir, no ID3 tag; an Info frame only when asked for. It always takes 16-bit interleaved
// stereo PCM at the input rate and resamples to the output rate. Used by one thread at a time.
class Mp3Encoder : public TrackEncoder {
public:
    // Throws EncoderError when the library cannot be bound or the stream cannot be set up
    // ("ERRORR in beInitStream.").
    // With `infoFrame`, the stream begins with a placeholder frame that InfoFrame() later
    // fills, so decoders know the exact number of samples.
    Mp3Encoder(int32_t bitRateKbps, int32_t inputSampleRate, int32_t outputSampleRate, bool infoFrame = false);
    ~Mp3Encoder() override;
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    // The most MP3 bytes one Encode of `frames` stereo frames can produce.
    static size_t MaxOutputBytes(size_t frames) { return frames + frames / 4 + 7200; }
    static constexpr size_t kFlushOutputBytes = 7200;

    // Encodes `frames` stereo frames (2 × frames 16-bit samples). `out` must hold at least
    // MaxOutputBytes(frames). Returns the MP3 bytes written to `out`; throws EncoderError
    // when LAME fails.
    size_t Encode(const int16_t* interleaved, size_t frames, uint8_t* out, size_t outCapacity);
    // Ends the stream: returns what LAME still holds (the last frames, padded), written to
    // `out` (at least kFlushOutputBytes). The encoder takes no more PCM afterwards.
    size_t Flush(uint8_t* out, size_t outCapacity);

    // After Flush, for an encoder made with `infoFrame`: the Info frame to write over the
    // stream's first frame, into `out`; its size, 0 when there is none or `out` is too small.
    size_t InfoFrame(uint8_t* out, size_t outCapacity) const;
    static constexpr size_t kInfoFrameBytes = 2880; // the largest MP3 frame
    bool hasInfoFrame() const { return infoFrame_; }
    // Whether any PCM has been handed to it (the stream's first frame is then written).
    bool used() const override { return used_; }
    bool flushed() const { return flushed_; }

    // PCM frames (at the output rate) taken but not yet turned into MP3 frames: LAME's
    // look-ahead, about 40 ms.
    int64_t BufferedFrames() const override;

    // As a track's encoder: the calls above into a buffer of the right size. The Info frame
    // is the header patch, and a stream without one goes on across files.
    void Encode(const int16_t* interleaved, size_t frames, std::vector<uint8_t>* out) override;
    void Finish(std::vector<uint8_t>* out) override;
    bool finished() const override { return flushed_; }
    void HeaderPatch(std::vector<uint8_t>* out) const override;
    bool patchesHeader() const override { return infoFrame_; }
    bool spansFiles() const override { return !infoFrame_; }
    const char* fileExtension() const override { return "mp3"; }

    // What LAME settled on (after mapping rates it cannot write).
    int32_t bitRateKbps() const { return actualBitRate_; }
    int32_t outputSampleRate() const override { return actualOutputRate_; }
    // 1 = MPEG-1, 2 = MPEG-2, 25 = MPEG-2.5
    int mpegVersion() const { return mpegVersion_; }

private:
    struct LameDeleter {
        void operator()(lame_global_struct* gfp) const;
    };
    std::unique_ptr<lame_global_struct, LameDeleter> gfp_;
    int32_t actualBitRate_ = 0;
    int32_t actualOutputRate_ = 0;
    int mpegVersion_ = 0;
    bool flushed_ = false;
    bool infoFrame_ = false;
    bool used_ = false;
};

} // namespace tarnwick
