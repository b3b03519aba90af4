#include "engine/mp3_encoder.h"

#include "engine/encoder_error.h"

#include <lame/lame.h>

#include <QFile>

#include <array>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace tarnwick {

// The LAME calls the encoder makes, resolved from the library loaded at run time.
struct LameApi {
    // The slot types come from LAME's own header, so the compiler checks each call, yet decltype
    // creates no link-time need for the library.
    decltype(&::lame_init) init = nullptr;
    decltype(&::lame_close) close = nullptr;
    decltype(&::lame_set_in_samplerate) setInSamplerate = nullptr;
    decltype(&::lame_set_out_samplerate) setOutSamplerate = nullptr;
    decltype(&::lame_set_num_channels) setNumChannels = nullptr;
    decltype(&::lame_set_mode) setMode = nullptr;
    decltype(&::lame_set_brate) setBrate = nullptr;
    decltype(&::lame_set_VBR) setVbr = nullptr;
    decltype(&::lame_set_extension) setExtension = nullptr;
    decltype(&::lame_set_copyright) setCopyright = nullptr;
    decltype(&::lame_set_original) setOriginal = nullptr;
    decltype(&::lame_set_error_protection) setErrorProtection = nullptr;
    decltype(&::lame_set_bWriteVbrTag) setWriteVbrTag = nullptr;
    decltype(&::lame_set_disable_reservoir) setDisableReservoir = nullptr;
    decltype(&::lame_set_write_id3tag_automatic) setWriteId3tagAutomatic = nullptr;
    decltype(&::lame_init_params) initParams = nullptr;
    decltype(&::lame_encode_buffer_interleaved) encodeBufferInterleaved = nullptr;
    decltype(&::lame_encode_flush) encodeFlush = nullptr;
    decltype(&::lame_get_mf_samples_to_encode) getMfSamplesToEncode = nullptr;
    decltype(&::lame_get_brate) getBrate = nullptr;
    decltype(&::lame_get_out_samplerate) getOutSamplerate = nullptr;
    decltype(&::lame_get_version) getVersion = nullptr;
    decltype(&::lame_get_lametag_frame) getLametagFrame = nullptr;
};

namespace {

std::mutex bindingMutex;
bool libraryBound = false; // guarded by bindingMutex; never cleared after a success (but by tests)
LameApi boundApi;          // written under bindingMutex before libraryBound is set
// Guarded by bindingMutex as well; empty means kLameLibraryName.
QString libraryNameOverride;

// F is deduced from the slot, so the cast takes the type declared in LameApi. A missing symbol
// leaves the slot null.
template <typename F>
bool Resolve(void* handle, const char* name, F& slot)
{
    slot = reinterpret_cast<F>(dlsym(handle, name));
    return slot != nullptr;
}

bool ResolveAll(void* handle, LameApi& api)
{
    // Every call is needed: a library that lacks one of them is not a LAME we can drive.
    bool ok = true;
    ok &= Resolve(handle, "lame_init", api.init);
    ok &= Resolve(handle, "lame_close", api.close);
    ok &= Resolve(handle, "lame_set_in_samplerate", api.setInSamplerate);
    ok &= Resolve(handle, "lame_set_out_samplerate", api.setOutSamplerate);
    ok &= Resolve(handle, "lame_set_num_channels", api.setNumChannels);
    ok &= Resolve(handle, "lame_set_mode", api.setMode);
    ok &= Resolve(handle, "lame_set_brate", api.setBrate);
    ok &= Resolve(handle, "lame_set_VBR", api.setVbr);
    ok &= Resolve(handle, "lame_set_extension", api.setExtension);
    ok &= Resolve(handle, "lame_set_copyright", api.setCopyright);
    ok &= Resolve(handle, "lame_set_original", api.setOriginal);
    ok &= Resolve(handle, "lame_set_error_protection", api.setErrorProtection);
    ok &= Resolve(handle, "lame_set_bWriteVbrTag", api.setWriteVbrTag);
    ok &= Resolve(handle, "lame_set_disable_reservoir", api.setDisableReservoir);
    ok &= Resolve(handle, "lame_set_write_id3tag_automatic", api.setWriteId3tagAutomatic);
    ok &= Resolve(handle, "lame_init_params", api.initParams);
    ok &= Resolve(handle, "lame_encode_buffer_interleaved", api.encodeBufferInterleaved);
    ok &= Resolve(handle, "lame_encode_flush", api.encodeFlush);
    ok &= Resolve(handle, "lame_get_mf_samples_to_encode", api.getMfSamplesToEncode);
    ok &= Resolve(handle, "lame_get_brate", api.getBrate);
    ok &= Resolve(handle, "lame_get_out_samplerate", api.getOutSamplerate);
    ok &= Resolve(handle, "lame_get_version", api.getVersion);
    ok &= Resolve(handle, "lame_get_lametag_frame", api.getLametagFrame);
    return ok;
}

const LameApi& BoundApi()
{
    // The mutex is taken even when the library is already bound: that makes a table filled by
    // another thread visible to this one.
    LoadEncoderLibrary();
    return boundApi;
}

} // namespace

void LoadEncoderLibrary()
{
    // Held across the whole load, so threads that arrive together wait for one binding instead of
    // each loading the library.
    std::lock_guard lock(bindingMutex);
    if (libraryBound)
        return;
    const QString name = libraryNameOverride.isEmpty() ? QString(kLameLibraryName) : libraryNameOverride;
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a recording;
    // RTLD_LOCAL keeps LAME's symbols out of the lookups of libraries loaded later.
    void* handle = dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw EncoderError(QStringLiteral("Error loading %1").arg(name));
    // Filled locally first, so a library that lacks a call never leaves boundApi half replaced.
    LameApi api;
    if (!ResolveAll(handle, api)) {
        dlclose(handle);
        throw EncoderError(QStringLiteral("Unable to get LAME interfaces"));
    }
    boundApi = api;
    libraryBound = true;
}

void OverrideEncoderLibraryNameForTest(const QString& name)
{
    std::lock_guard lock(bindingMutex);
    libraryNameOverride = name;
    // The table stays in place, so an encoder that still exists keeps its calls until the next
    // binding succeeds.
    libraryBound = false;
}

int32_t Mp3OutputSampleRate(int32_t requestedHz)
{
    if (requestedHz <= 0)
        return 0;
    static constexpr std::array<int32_t, 9> kMp3Rates = {8000, 11025, 12000, 16000, 22050,
                                                          24000, 32000, 44100, 48000};
    int32_t best = kMp3Rates.front();
    for (int32_t rate : kMp3Rates) {
        // The strict comparison keeps the lower rate on a tie: 14000 is 2000 away from both 12000
        // and 16000 and gives 12000.
        if (std::abs(rate - requestedHz) < std::abs(best - requestedHz))
            best = rate;
    }
    return best;
}

std::optional<int32_t> Mp3WrittenBitRate(int32_t bitRateKbps, int32_t requestedHz)
{
    // Setting up a stream is enough to learn the rate, because the constructor reads it back from
    // LAME; no sound is encoded.
    try {
        // The input rate does not change the choice; any the encoder takes will do.
        const Mp3Encoder probe(bitRateKbps, 44'100, requestedHz);
        return probe.bitRateKbps();
    } catch (const EncoderError&) {
        return std::nullopt;
    }
}

void Mp3Encoder::LameDeleter::operator()(lame_global_struct* gfp) const
{
    // The deleter only exists once an encoder was made, so the library is bound.
    boundApi.close(gfp);
}

Mp3Encoder::Mp3Encoder(int32_t bitRateKbps, int32_t inputSampleRate, int32_t outputSampleRate, bool infoFrame)
    : infoFrame_(infoFrame)
{
    // Comes first because the deleter and the other methods use boundApi without checking it.
    const LameApi& api = BoundApi();
    const QString initError = QStringLiteral("ERRORR in beInitStream.");
    // The output rate is not refused here: 0 or less is passed on as 0, which leaves the choice to
    // LAME.
    if (inputSampleRate <= 0 || bitRateKbps <= 0)
        throw EncoderError(initError);
    // From here gfp_ owns the handle, so the throws below also close it.
    gfp_.reset(api.init());
    if (!gfp_)
        throw EncoderError(initError);
    lame_t gfp = gfp_.get();
    api.setInSamplerate(gfp, inputSampleRate);
    api.setOutSamplerate(gfp, Mp3OutputSampleRate(outputSampleRate));
    // Must match Encode, whose interleaved call reads two samples for each frame.
    api.setNumChannels(gfp, 2);
    api.setMode(gfp, JOINT_STEREO);
    api.setVbr(gfp, vbr_off);
    api.setBrate(gfp, bitRateKbps);
    api.setExtension(gfp, 1); // the private bit
    api.setCopyright(gfp, 1);
    api.setOriginal(gfp, 1);
    api.setErrorProtection(gfp, 0);
    api.setWriteVbrTag(gfp, infoFrame ? 1 : 0);
    // Without the reservoir each frame carries its own sound data and needs no bytes from earlier
    // frames.
    api.setDisableReservoir(gfp, 1);
    // With no tag written in front, the stream's first frame is where the Info frame goes.
    api.setWriteId3tagAutomatic(gfp, 0);
    // LAME checks and settles the parameters together in this call, so the values below can only
    // be read after it.
    if (api.initParams(gfp) < 0)
        throw EncoderError(initError);
    actualBitRate_ = api.getBrate(gfp);
    actualOutputRate_ = api.getOutSamplerate(gfp);
    // LAME's numbering differs from ours: 44100 Hz answers 1 and stays 1, 22050 Hz answers 0 and
    // becomes 2, 11025 Hz answers 2 and becomes 25.
    switch (api.getVersion(gfp)) {
    case 1: mpegVersion_ = 1; break;
    case 0: mpegVersion_ = 2; break;
    default: mpegVersion_ = 25; break;
    }
}

Mp3Encoder::~Mp3Encoder() = default;

size_t Mp3Encoder::Encode(const int16_t* interleaved, size_t frames, uint8_t* out, size_t outCapacity)
{
    // An empty call does not count as use: used() stays false, and it is accepted even after
    // Flush.
    if (frames == 0)
        return 0;
    used_ = true;
    // The frame limit keeps both the frame count and the sample count, twice as large, within
    // LAME's int. For 1152 frames the buffer must hold 1152 + 288 + 7200 = 8640 bytes.
    if (flushed_ || frames > INT_MAX / 2 || outCapacity < MaxOutputBytes(frames))
        throw EncoderError(QStringLiteral("The MP3 encoder was handed more than it can take."));
    // LAME's interleaved call takes a non-const pointer but only reads the samples.
    const int written = boundApi.encodeBufferInterleaved(gfp_.get(), const_cast<short*>(interleaved),
                                                         static_cast<int>(frames), out,
                                                         static_cast<int>(std::min<size_t>(outCapacity, INT_MAX)));
    // Only negative values are errors; 0 is normal while LAME is still gathering samples for a
    // frame.
    if (written < 0)
        throw EncoderError(QStringLiteral("The MP3 encoder failed (LAME error %1).").arg(written));
    return static_cast<size_t>(written);
}

size_t Mp3Encoder::Flush(uint8_t* out, size_t outCapacity)
{
    if (flushed_)
        return 0;
    // Set before the call, so the stream counts as ended even when LAME fails: Encode then refuses
    // PCM and a second Flush returns 0.
    flushed_ = true;
    const int written = boundApi.encodeFlush(gfp_.get(), out, static_cast<int>(std::min<size_t>(outCapacity, INT_MAX)));
    if (written < 0)
        throw EncoderError(QStringLiteral("The MP3 encoder failed (LAME error %1).").arg(written));
    return static_cast<size_t>(written);
}

size_t Mp3Encoder::InfoFrame(uint8_t* out, size_t outCapacity) const
{
    // Before Flush the totals are not final, and a frame built then would describe less than the
    // whole stream.
    if (!infoFrame_ || !flushed_)
        return 0;
    const size_t size = boundApi.getLametagFrame(gfp_.get(), out, outCapacity);
    // LAME answers with the size it needs when the buffer is too small, without writing.
    return size <= outCapacity ? size : 0;
}

int64_t Mp3Encoder::BufferedFrames() const
{
    return flushed_ ? 0 : std::max(0, boundApi.getMfSamplesToEncode(gfp_.get()));
}

void Mp3Encoder::Encode(const int16_t* interleaved, size_t frames, std::vector<uint8_t>* out)
{
    out->resize(MaxOutputBytes(frames));
    out->resize(Encode(interleaved, frames, out->data(), out->size()));
}

void Mp3Encoder::Finish(std::vector<uint8_t>* out)
{
    out->resize(kFlushOutputBytes);
    out->resize(Flush(out->data(), out->size()));
}

void Mp3Encoder::HeaderPatch(std::vector<uint8_t>* out) const
{
    out->resize(kInfoFrameBytes);
    out->resize(InfoFrame(out->data(), out->size()));
}

} // namespace tarnwick
