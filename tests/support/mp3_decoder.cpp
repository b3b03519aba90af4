#include "tests/support/mp3_decoder.h"

#include <QFile>

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace tarnwick::test {

namespace {

// Indexed by the header's 4-bit field. ParseMp3Header turns away 0 and 15, so neither the 0 nor
// the -1 ever reaches the frame size.
constexpr int kBitRates[2][16] = {
    // MPEG-1 layer III
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
    // MPEG-2 and 2.5 layer III
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
};
constexpr int kSampleRates[3][3] = {
    {44100, 48000, 32000}, // MPEG-1
    {22050, 24000, 16000}, // MPEG-2
    {11025, 12000, 8000},  // MPEG-2.5
};

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};

} // namespace

// Reads four bytes, which the caller must have made sure exist. On false some fields may already
// have been written. The offset and the tag flag are left to ParseMp3Frames.
bool ParseMp3Header(const uint8_t* b, Mp3FrameHeader* h)
{
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return false;
    const int versionBits = (b[1] >> 3) & 3;
    const int layerBits = (b[1] >> 1) & 3;
    if (versionBits == 1 || layerBits != 1) // reserved version, or not layer III
        return false;
    h->mpegVersion = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h->layer = 3;
    h->crc = (b[1] & 1) == 0;
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    h->bitRateKbps = kBitRates[h->mpegVersion == 1 ? 0 : 1][bitrateIndex];
    h->sampleRate = kSampleRates[h->mpegVersion == 1 ? 0 : h->mpegVersion == 2 ? 1 : 2][rateIndex];
    h->padding = (b[2] >> 1) & 1;
    h->privateBit = b[2] & 1;
    h->channelMode = b[3] >> 6;
    h->modeExtension = (b[3] >> 4) & 3;
    h->copyright = (b[3] >> 3) & 1;
    h->original = (b[3] >> 2) & 1;
    h->emphasis = b[3] & 3;
    h->samplesPerFrame = h->mpegVersion == 1 ? 1152 : 576;
    const int coefficient = h->mpegVersion == 1 ? 144 : 72;
    // The integer division rounds down: 128 kbps at 44100 Hz gives 144 * 128000 / 44100 = 417
    // bytes, or 418 with padding. It is always above 0 here, so the walk over the frames moves on.
    h->frameBytes = coefficient * h->bitRateKbps * 1000 / h->sampleRate + (h->padding ? 1 : 0);
    return true;
}

int64_t Id3v2TagBytes(const QByteArray& data)
{
    const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
    if (data.size() < 10 || std::memcmp(b, "ID3", 3) != 0 || ((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0)
        return 0;
    // The size is synchsafe (7 bits a byte) and leaves out the header and a footer.
    const int64_t body = (int64_t{b[6]} << 21) | (int64_t{b[7]} << 14) | (int64_t{b[8]} << 7) | b[9];
    const bool footer = (b[5] & 0x10) != 0;
    return std::min<int64_t>(10 + body + (footer ? 10 : 0), data.size());
}

std::vector<Mp3FrameHeader> ParseMp3Frames(const QByteArray& data, bool* coversAll)
{
    std::vector<Mp3FrameHeader> frames;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const int64_t size = data.size();
    const int64_t tagBytes = Id3v2TagBytes(data);
    int64_t at = tagBytes;
    while (at + 4 <= size) {
        Mp3FrameHeader header;
        if (!ParseMp3Header(bytes + at, &header) || at + header.frameBytes > size)
            break;
        header.offset = at;
        // A tag frame carries "Xing"/"Info" after the side information, or "VBRI" at 36.
        const int sideInfo = header.mpegVersion == 1 ? (header.channelMode == 3 ? 17 : 32)
                                                     : (header.channelMode == 3 ? 9 : 17);
        const int64_t tagAt = at + 4 + (header.crc ? 2 : 0) + sideInfo;
        auto hasTag = [&](int64_t pos, const char* tag) {
            return pos + 4 <= at + header.frameBytes && std::memcmp(bytes + pos, tag, 4) == 0;
        };
        header.xingOrInfo = hasTag(tagAt, "Xing") || hasTag(tagAt, "Info") || hasTag(at + 36, "VBRI");
        frames.push_back(header);
        at += header.frameBytes;
    }
    if (coversAll)
        *coversAll = !frames.empty() && at == size && tagBytes == 0;
    return frames;
}

DecodedMp3 DecodeMp3(const QByteArray& data, bool gapless)
{
    DecodedMp3 result;
    result.frames = ParseMp3Frames(data, &result.framesCoverFile);
#if MPG123_API_VERSION < 46
    // Older versions of the library need mpg123_init before any handle is made, and once per
    // process is enough.
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { mpg123_init(); });
#endif
    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, &error));
    if (!handle) {
        result.error = QStringLiteral("mpg123_new failed");
        return result;
    }
    mpg123_param(handle.get(), gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the accepted formats, then allows each rate in 16-bit alone. The copy into int16_t
    // below depends on that, and the file's own rate is kept.
    mpg123_format_none(handle.get());
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(handle.get()) != MPG123_OK) {
        result.error = QStringLiteral("mpg123_open_feed failed");
        return result;
    }
    std::vector<unsigned char> out(1 << 16);
    const auto* input = reinterpret_cast<const unsigned char*>(data.constData());
    size_t inputSize = static_cast<size_t>(data.size());
    bool sawFormat = false;
    for (;;) {
        size_t done = 0;
        const int rc = mpg123_decode(handle.get(), input, inputSize, out.data(), out.size(), &done);
        // The whole file is handed over in the first call. The later ones pass nothing and just
        // fetch more of the decoded sound until the decoder asks for input.
        input = nullptr;
        inputSize = 0;
        // Taken before the return code is looked at, since a call that ends the loop may still
        // have delivered sound.
        if (done > 0) {
            const size_t samples = done / sizeof(int16_t);
            const size_t old = result.pcm.size();
            result.pcm.resize(old + samples);
            std::memcpy(result.pcm.data() + old, out.data(), samples * sizeof(int16_t));
        }
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(handle.get(), &rate, &channels, &encoding);
            // A second report of the same format is accepted. A real change is an error, because
            // pcm has one rate and channel count for all its samples.
            if (sawFormat && (rate != result.sampleRate || channels != result.channels)) {
                result.error = QStringLiteral("the format changes inside the file");
                return result;
            }
            sawFormat = true;
            result.sampleRate = static_cast<int>(rate);
            result.channels = channels;
            continue;
        }
        if (rc == MPG123_OK)
            continue;
        if (rc == MPG123_NEED_MORE || rc == MPG123_DONE)
            break;
        result.error = QString::fromUtf8(mpg123_plain_strerror(rc));
        return result;
    }
    // A file whose frames decode to no sound at all is no track either.
    result.ok = sawFormat && !result.pcm.empty();
    if (!result.ok)
        result.error = QStringLiteral("no MPEG audio found");
    return result;
}

DecodedMp3 DecodeMp3File(const QString& path, bool gapless)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DecodedMp3 result;
        result.error = QStringLiteral("cannot open %1").arg(path);
        return result;
    }
    return DecodeMp3(file.readAll(), gapless);
}

} // namespace tarnwick::test
