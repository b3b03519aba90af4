#include "engine/encoder_error.h"
#include "engine/flac_track_encoder.h"
#include "engine/opus_track_encoder.h"
#include "tests/support/audio_decoders.h"
#include "tests/support/pcm_generators.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnwick::test {
namespace {

// Feeds `pcm` in pieces of varying size, as capture blocks come, and finishes the stream;
// returns the file as it ends up, the header patch written over its start.
template <typename Encoder>
QByteArray EncodeInPieces(Encoder& encoder, const Pcm& pcm)
{
    std::vector<uint8_t> file;
    std::vector<uint8_t> out;
    const size_t frames = pcm.size() / 2;
    const std::array<size_t, 4> pieces = {3528, 1, 16384, 777};
    for (size_t done = 0, i = 0; done < frames; ++i) {
        const size_t take = std::min(pieces[i % pieces.size()], frames - done);
        encoder.Encode(pcm.data() + done * 2, take, &out);
        file.insert(file.end(), out.begin(), out.end());
        done += take;
    }
    encoder.Finish(&out);
    file.insert(file.end(), out.begin(), out.end());
    return QByteArray(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
}

QByteArray Patched(QByteArray file, const std::vector<uint8_t>& patch)
{
    if (static_cast<qsizetype>(patch.size()) <= file.size())
        std::memcpy(file.data(), patch.data(), patch.size());
    return file;
}

// At the capture's rate FLAC gives back every sample as it was, and STREAMINFO knows the
// exact length only once the header patch is written over the stream's start.
TEST(FlacTrackEncoder, DecodesToExactlyTheSamplesHandedIn)
{
    const Pcm pcm = MusicLikePcm(44'100 * 3 + 17, 44'100, 3);
    FlacTrackEncoder encoder(44'100, 44'100);
    const QByteArray raw = EncodeInPieces(encoder, pcm);
    EXPECT_EQ(encoder.BufferedFrames(), 0);
    ASSERT_EQ(encoder.headerPatch().size(), 42u);

    const DecodedAudio decoded = DecodeFlac(Patched(raw, encoder.headerPatch()));
    ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
    EXPECT_EQ(decoded.sampleRate, 44'100);
    EXPECT_EQ(decoded.channels, 2);
    EXPECT_EQ(decoded.bitsPerSample, 16);
    EXPECT_EQ(decoded.headerFrames, static_cast<int64_t>(pcm.size() / 2));
    EXPECT_TRUE(decoded.md5Checked);
    EXPECT_TRUE(decoded.pcm == pcm) << "the decoded sound differs from what was encoded";

    const DecodedAudio unpatched = DecodeFlac(raw);
    EXPECT_EQ(unpatched.headerFrames, 0) << "STREAMINFO already knew the length before the patch";
}

// Every rate of the options list is written; at another rate than the capture's the sound is
// resampled and keeps its length to the frame.
TEST(FlacTrackEncoder, WritesEveryRateOfTheListWithTheSoundsLength)
{
    const int64_t inputFrames = 44'100 * 2 + 5;
    const Pcm pcm = TonePcm(inputFrames, 44'100, 440.0, 0.5);
    for (const int rate : {22'050, 32'000, 44'100, 48'000, 96'000}) {
        SCOPED_TRACE(rate);
        FlacTrackEncoder encoder(44'100, rate);
        EXPECT_EQ(encoder.outputSampleRate(), rate);
        const QByteArray raw = EncodeInPieces(encoder, pcm);
        const DecodedAudio decoded = DecodeFlac(Patched(raw, encoder.headerPatch()));
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        EXPECT_EQ(decoded.sampleRate, rate);
        const int64_t expected = (inputFrames * rate * 2 + 44'100) / (2 * 44'100);
        EXPECT_EQ(decoded.sampleFrames(), expected);
        EXPECT_EQ(decoded.headerFrames, expected);
        // The tone survives the resampling at its level (the middle, away from the edges).
        const size_t quarter = decoded.pcm.size() / 4;
        EXPECT_NEAR(RmsLevel(decoded.pcm.data() + quarter, 2 * quarter), RmsLevel(pcm), 0.01);
    }
}

struct OpusRateRow {
    int32_t requestedKbps;
    int32_t opusKbps;
    bool clamped;
};

// The list's rates from 64 kbit/s up are Opus rates as they are; below that they are raised.
TEST(OpusTrackEncoder, MapsTheListsBitRates)
{
    const std::array<OpusRateRow, 11> rows = {{{16, 64, true}, {32, 64, true}, {40, 64, true}, {48, 64, true},
                                               {64, 64, false}, {96, 96, false}, {128, 128, false},
                                               {160, 160, false}, {192, 192, false}, {256, 256, false},
                                               {320, 320, false}}};
    for (const OpusRateRow& row : rows) {
        SCOPED_TRACE(row.requestedKbps);
        bool clamped = !row.clamped;
        EXPECT_EQ(OpusBitRateKbps(row.requestedKbps, &clamped), row.opusKbps);
        EXPECT_EQ(clamped, row.clamped);
        EXPECT_EQ(OpusTrackEncoder(row.requestedKbps, 48'000).bitRateKbps(), row.opusKbps);
    }
}

// Pre-skip and end trimming: the file decodes to exactly the length handed in, at 48 kHz;
// from 44.1 kHz to that length at 48 kHz.
TEST(OpusTrackEncoder, DecodesToExactlyTheLengthHandedIn)
{
    struct Row {
        int32_t inputRate;
        int64_t frames;
        int64_t expected48k;
    };
    for (const Row& row : {Row{48'000, 48'000 * 3 + 311, 48'000 * 3 + 311}, Row{48'000, 959, 959},
                           Row{44'100, 44'100 * 3, 48'000 * 3}, Row{44'100, 44'100 + 147, 48'000 + 160}}) {
        SCOPED_TRACE(testing::Message() << row.frames << " frames at " << row.inputRate);
        const Pcm pcm = MusicLikePcm(row.frames, row.inputRate, 5);
        OpusTrackEncoder encoder(128, row.inputRate);
        EXPECT_EQ(encoder.outputSampleRate(), 48'000);
        const QByteArray file = EncodeInPieces(encoder, pcm);
        EXPECT_EQ(encoder.BufferedFrames(), 0);
        const DecodedAudio decoded = DecodeOpus(file);
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        EXPECT_GT(decoded.preSkip, 0);
        EXPECT_EQ(decoded.sampleFrames(), row.expected48k);
        EXPECT_EQ(decoded.headerFrames, row.expected48k);
        EXPECT_NEAR(RmsLevel(decoded.pcm), RmsLevel(pcm), 0.2 * RmsLevel(pcm));
    }
}

} // namespace
} // namespace tarnwick::test
