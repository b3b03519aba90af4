/*
 * Drives Mp3Encoder with generated stereo PCM, decodes the returned bytes, and checks the headers,
 * length and loudness that come out. EncodeWhole is the shared path from samples to MP3 bytes, and
 * ErrorOf turns a constructor failure into text that can be compared. The parameterized suite
 * crosses five sample rate strings with eleven bit rates, while the single tests cover resampling,
 * flushing, short buffers and unusable settings. The binding test changes which library name gets
 * loaded, so it has to clear that override before it ends.
 */
#include "engine/encoder_error.h"
#include "engine/mp3_encoder.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_generators.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>

namespace tarnwick::test {
namespace {

// LAME's encoder delay in samples (576 + the 529 of the decoder filter bank): the decoded
// stream starts with this much padding when no Info tag says how to trim it.
constexpr int64_t kEncoderDelay = 1105;

// Encodes the PCM in one call and, unless told otherwise, flushes. After a flush the encoder is
// spent, so callers build a new one for each sound.
QByteArray EncodeWhole(Mp3Encoder& encoder, const std::vector<int16_t>& pcm, bool flush = true)
{
    // The PCM is interleaved stereo, so two values make one sample frame: 88200 values are 44100
    // frames.
    const size_t frames = pcm.size() / 2;
    // Room for the flush is reserved up front, because the flush writes into the same buffer
    // behind the encoded bytes.
    std::vector<uint8_t> out(Mp3Encoder::MaxOutputBytes(frames) + Mp3Encoder::kFlushOutputBytes);
    size_t written = encoder.Encode(pcm.data(), frames, out.data(), out.size());
    if (flush)
        written += encoder.Flush(out.data() + written, out.size() - written);
    return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(written));
}

// One row of the table. The position in expectedKbps must match the position in kOfferedKbps, so a
// new bit rate has to be added to both.
struct RateRow {
    const char* sampleRateStr;
    int expectedRate;
    int expectedVersion;
    // Bit rate in the frame headers for 16, 32, 40, 48, 64, 96, 128, 160, 192, 256, 320.
    std::array<int, 11> expectedKbps;
};

const std::array<int, 11> kOfferedKbps = {16, 32, 40, 48, 64, 96, 128, 160, 192, 256, 320};

class EncoderTable : public ::testing::TestWithParam<RateRow> {};

// Every choice of the options dialog gives a playable constant-bit-rate file with the frame
// header the recorder promises; a rate the MPEG version cannot carry becomes LAME's nearest.
TEST_P(EncoderTable, EveryOfferedBitRateGivesAPlayableFile)
{
    const RateRow& row = GetParam();
    const int inputRate = 44100;
    const auto pcm = MusicLikePcm(inputRate, inputRate, 7);
    for (size_t i = 0; i < kOfferedKbps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << kOfferedKbps[i] << "kbps at " << row.sampleRateStr);
        // atoi stops at the first non-digit, so "44100Hz" gives 44100.
        Mp3Encoder encoder(kOfferedKbps[i], inputRate, std::atoi(row.sampleRateStr));
        EXPECT_EQ(encoder.bitRateKbps(), row.expectedKbps[i]);
        EXPECT_EQ(encoder.outputSampleRate(), row.expectedRate);
        EXPECT_EQ(encoder.mpegVersion(), row.expectedVersion);

        const DecodedMp3 decoded = DecodeMp3(EncodeWhole(encoder, pcm));
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        EXPECT_TRUE(decoded.framesCoverFile) << "the file holds something besides MP3 frames";
        // Must stay fatal, since the length check below calls front() on this list.
        ASSERT_FALSE(decoded.frames.empty());
        // The fatal checks stop at the first bad frame, so one wrong setting does not report a
        // failure for each frame in the stream.
        for (const Mp3FrameHeader& frame : decoded.frames) {
            ASSERT_EQ(frame.bitRateKbps, row.expectedKbps[i]) << "at byte " << frame.offset;
            ASSERT_EQ(frame.sampleRate, row.expectedRate);
            ASSERT_EQ(frame.mpegVersion, row.expectedVersion);
            ASSERT_EQ(frame.channelMode, 1) << "joint stereo";
            ASSERT_TRUE(frame.privateBit);
            ASSERT_TRUE(frame.copyright);
            ASSERT_TRUE(frame.original);
            ASSERT_FALSE(frame.crc);
            ASSERT_EQ(frame.emphasis, 0);
            ASSERT_FALSE(frame.xingOrInfo) << "a Xing/Info frame was written";
        }
        EXPECT_EQ(decoded.sampleRate, row.expectedRate);
        EXPECT_EQ(decoded.channels, 2);
        // One second of sound, plus the encoder delay, padded to whole frames.
        const int64_t expected = row.expectedRate + kEncoderDelay;
        // At 44100 Hz the sound and delay make 45205 samples. Whole frames of 1152 give 40 frames
        // or 46080 samples, which lies below the upper limit of 46357.
        EXPECT_GE(decoded.sampleFrames(), expected);
        EXPECT_LT(decoded.sampleFrames(), expected + decoded.frames.front().samplesPerFrame);
        // Header checks would pass on silence or noise at the wrong volume. The 25 percent margin
        // leaves room for lossy coding and the padding.
        const double inputLevel = RmsLevel(pcm);
        EXPECT_NEAR(RmsLevel(decoded.pcm), inputLevel, inputLevel * 0.25);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OptionsList, EncoderTable,
    ::testing::Values(
        RateRow{"22050Hz", 22050, 2, {16, 32, 40, 48, 64, 96, 128, 160, 160, 160, 160}},
        RateRow{"32000Hz", 32000, 1, {32, 32, 40, 48, 64, 96, 128, 160, 192, 256, 320}},
        RateRow{"44100Hz", 44100, 1, {32, 32, 40, 48, 64, 96, 128, 160, 192, 256, 320}},
        RateRow{"48000Hz", 48000, 1, {32, 32, 40, 48, 64, 96, 128, 160, 192, 256, 320}},
        // 96 kHz is no MP3 rate: the nearest one, 48 kHz, is written.
        RateRow{"96000Hz", 48000, 1, {32, 32, 40, 48, 64, 96, 128, 160, 192, 256, 320}}),
    [](const auto& info) { return std::string(info.param.sampleRateStr); });

TEST(Mp3OutputSampleRate, MapsRequestsToRatesMp3Knows)
{
    // Covers both ends: rates above 48000 come down to it, 5000 goes up to 8000, and zero or
    // negative requests give 0.
    const std::map<int32_t, int32_t> cases = {
        {96000, 48000}, {192000, 48000}, {48000, 48000}, {44100, 44100}, {32000, 32000},
        {22050, 22050}, {8000, 8000}, {5000, 8000}, {0, 0}, {-44100, 0}};
    for (const auto& [requested, written] : cases)
        EXPECT_EQ(Mp3OutputSampleRate(requested), written) << requested;
}

TEST(Mp3Encoder, ResamplesTheInputRateToTheOutputRate)
{
    const auto pcm = MusicLikePcm(48000, 48000, 3); // one second at 48 kHz
    Mp3Encoder encoder(128, 48000, 44100);
    const DecodedMp3 decoded = DecodeMp3(EncodeWhole(encoder, pcm));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.sampleRate, 44100);
    // The accepted range is 45141 up to, but not including, 46421 samples.
    EXPECT_GE(decoded.sampleFrames(), 44100 + kEncoderDelay - 64); // the resampler's own delay varies a little
    EXPECT_LT(decoded.sampleFrames(), 44100 + kEncoderDelay + 1152 + 64);
}

TEST(Mp3Encoder, FlushReturnsTheSoundLameStillHolds)
{
    const auto pcm = MusicLikePcm(22050, 44100, 5); // half a second
    Mp3Encoder unflushed(128, 44100, 44100);
    const DecodedMp3 cut = DecodeMp3(EncodeWhole(unflushed, pcm, false));
    Mp3Encoder flushed(128, 44100, 44100);
    const DecodedMp3 whole = DecodeMp3(EncodeWhole(flushed, pcm, true));
    ASSERT_TRUE(whole.ok);
    // The full sound with its delay is 23155 samples; the unflushed stream must fall short of that
    // and the flushed one must reach it.
    EXPECT_LT(cut.sampleFrames(), 22050 + kEncoderDelay) << "without a flush the end is missing";
    EXPECT_GE(whole.sampleFrames(), 22050 + kEncoderDelay);
    // A flushed encoder takes nothing more.
    std::vector<uint8_t> out(Mp3Encoder::MaxOutputBytes(1152));
    // The buffer is sized for these 1152 frames, so lack of space cannot be what causes the
    // exception.
    EXPECT_THROW(flushed.Encode(pcm.data(), 1152, out.data(), out.size()), EncoderError);
}

TEST(Mp3Encoder, AnOutputBufferTooSmallIsAnErrorNotAnOverflow)
{
    Mp3Encoder encoder(128, 44100, 44100);
    const auto pcm = MusicLikePcm(44100, 44100);
    // One second at 128 kbps is about 16000 bytes, far more than fits here.
    std::vector<uint8_t> out(1000);
    EXPECT_THROW(encoder.Encode(pcm.data(), 44100, out.data(), out.size()), EncoderError);
}

// Returns the constructor's error text, or an empty string when construction succeeds. Exceptions
// other than EncoderError pass through and fail the test.
std::string ErrorOf(int32_t kbps, int32_t inputRate, int32_t outputRate)
{
    try {
        Mp3Encoder encoder(kbps, inputRate, outputRate);
    } catch (const EncoderError& error) {
        return error.text().toStdString();
    }
    return {};
}

TEST(Mp3Encoder, SettingsLameCannotUseGiveTheInitError)
{
    // An empty BitRateStr gives 0; a block without a rate gives 0.
    EXPECT_EQ(ErrorOf(0, 44100, 44100), "ERRORR in beInitStream.");
    EXPECT_EQ(ErrorOf(128, 0, 44100), "ERRORR in beInitStream.");
    EXPECT_EQ(ErrorOf(-5, 44100, 44100), "ERRORR in beInitStream.");
}

TEST(Mp3Encoder, WithoutASampleRateLameChoosesOne)
{
    // An empty SampleRateStr gives 0.
    Mp3Encoder encoder(128, 44100, 0);
    EXPECT_EQ(encoder.outputSampleRate(), 44100);
    const DecodedMp3 decoded = DecodeMp3(EncodeWhole(encoder, MusicLikePcm(4410, 44100)));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.sampleRate, 44100);
}

// Binding failures must leave the library unbound, so that a later attempt binds it.
TEST(EncoderBinding, FailedBindingsAreReportedAndRetried)
{
    struct Case {
        const char* library;
        const char* error;
    };
    const Case cases[] = {
        {"libmp3lame-missing.so.0", "Error loading libmp3lame-missing.so.0"},
        {"/nonexistent/dir/libmp3lame.so.0", "Error loading /nonexistent/dir/libmp3lame.so.0"},
        // A real library, but no LAME inside.
        {"libz.so.1", "Unable to get LAME interfaces"},
    };
    // Each name is tried twice, first through the constructor and then directly. The same error
    // both times shows that the first failure was not remembered as a successful binding.
    for (const Case& c : cases) {
        OverrideEncoderLibraryNameForTest(c.library);
        EXPECT_EQ(ErrorOf(128, 44100, 44100), c.error);
        try {
            LoadEncoderLibrary();
            ADD_FAILURE() << "binding " << c.library << " succeeded";
        } catch (const EncoderError& error) {
            EXPECT_EQ(error.text().toStdString(), c.error) << "a second attempt must try again";
        }
    }
    OverrideEncoderLibraryNameForTest(QString());
    EXPECT_NO_THROW(LoadEncoderLibrary());
    // The empty text means an encoder can be built again after all the failed bindings.
    EXPECT_EQ(ErrorOf(128, 44100, 44100), "");
}

} // namespace
} // namespace tarnwick::test
