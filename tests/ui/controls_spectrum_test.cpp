/*
 * Checks the spectrum code from the bottom up: the raw transform against a slow direct sum, then
 * the bin and level arithmetic, then whole PCM blocks, and last the meter that shows the result.
 * SineBlock builds the blocks and the Spectrum fixture supplies an analyser whose buffers are
 * prepared. ConvertBlockSamples alone leaves its samples in FftInput for inspection, while
 * AnalyseAudioBlock goes on to the band levels and resets the sample count. Silence is expected as
 * the lowest int32, so it cannot be mistaken for a level of 0.
 */
#include "ui/spectrum_analyser.h"

#include "ui/peak_meter_ctrl.h"

#include "controls_test_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace tarnwick {
namespace {

constexpr int32_t kSilenceLevel = std::numeric_limits<int32_t>::min();

// Evaluates the transform sum term by term in double precision, as a slow but simple reference for
// ComputeFft. Taking k * t modulo n keeps the angle within one turn without changing its value:
// for n = 8, k = 3, t = 5 the product 15 becomes 7.
std::vector<std::complex<double>> DirectDft(const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum;
        for (size_t t = 0; t < n; ++t)
            sum += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * std::numbers::pi * double(k * t % n) / double(n));
        out[k] = sum;
    }
    return out;
}

TEST(SpectrumFft, MatchesADirectDftOnRandomInput)
{
    // A fixed seed repeats the same input on each run, so a failing bin can be reproduced.
    std::mt19937 rng(20261213);
    std::uniform_real_distribution<float> dist(-32768.0f, 32767.0f);
    for (uint32_t n : {1u, 2u, 4u, 8u, 64u, 512u, 2048u}) {
        std::vector<float> input(n);
        for (float& v : input)
            v = dist(rng);
        // Filled with -1 so that skipped output can show: at n = 1 the imaginary part must be 0
        // within about 0.33, which a leftover -1 would miss.
        std::vector<float> re(n, -1.0f), im(n, -1.0f);
        ComputeFft(n, input.data(), re.data(), im.data());
        const auto expected = DirectDft(input);
        // Single-precision butterflies: error grows with log2(n) and the magnitude.
        const double tolerance = 32768.0 * std::sqrt(double(n)) * 1e-5 * (1 + std::log2(double(n)));
        // The allowed error runs from about 0.33 at n = 1, where the logarithm is 0 and only the
        // added 1 keeps it above zero, to about 178 at n = 2048.
        for (uint32_t k = 0; k < n; ++k) {
            ASSERT_NEAR(re[k], expected[k].real(), tolerance) << "n " << n << " bin " << k;
            ASSERT_NEAR(im[k], expected[k].imag(), tolerance) << "n " << n << " bin " << k;
        }
    }
}

TEST(SpectrumFft, PowerIsTheSquaredMagnitude)
{
    // The arrays hold three entries but the call asks for two. A write past the count would put
    // 0.25 over the -1 in the third place.
    const std::vector<float> re = {3, -1, 0.5f}, im = {4, 2, 0};
    std::vector<float> out(3, -1);
    ComputePower(re.data(), im.data(), 2, out.data());
    EXPECT_FLOAT_EQ(out[0], 25);
    EXPECT_FLOAT_EQ(out[1], 5);
    EXPECT_FLOAT_EQ(out[2], -1) << "only count entries are written";
}

TEST(SpectrumFft, RejectsBadArguments)
{
    std::vector<float> a(8), b(8), c(8);
    // Zero is refused along with the sizes that are not powers of two.
    for (uint32_t n : {0u, 3u, 6u, 12u, 1000u}) {
        try {
            ComputeFft(n, a.data(), b.data(), c.data());
            ADD_FAILURE() << "count " << n << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Number of samples must be power of 2");
        }
    }
    // One array is null on each pass. The size 8 is valid, so the null pointer is the only reason
    // to throw, and it has its own message.
    for (int missing = 0; missing < 3; ++missing) {
        try {
            ComputeFft(8, missing == 0 ? nullptr : a.data(), missing == 1 ? nullptr : b.data(),
                       missing == 2 ? nullptr : c.data());
            ADD_FAILURE() << "missing array " << missing << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid argument");
        }
    }
    EXPECT_THROW(ComputePower(a.data(), nullptr, 8, c.data()), std::invalid_argument);
}

TEST(SpectrumArithmetic, BandBinsAndLevels)
{
    struct Case {
        uint32_t n;
        int32_t hz, rate;
        uint32_t bin;
    } bins[] = {
        {4096, 10, 44100, 0}, {4096, 320, 44100, 29}, {4096, 6000, 44100, 557}, {524288, 6000, 8000, 393216},
        {4096, 4000, 8000, 2048}, {4096, 320, 0, 0},
    };
    // The bin is hz * n / rate with the fraction dropped: 320 * 4096 / 44100 is 29.7 and gives 29.
    // The case with 524288 samples has a product of 3,145,728,000, too large for a signed 32-bit
    // integer, so the multiplication needs a wider type. A rate of 0 must give bin 0 instead of a
    // division by zero.
    for (const Case& c : bins)
        EXPECT_EQ(SpectrumBandBin(c.n, c.hz, c.rate), c.bin) << c.hz << " Hz at " << c.rate;

    // The level is 20 * log10(power / reference), here with 32767 squared as reference. A ratio of
    // 1000 gives 60, and 1/20 gives -26.02, which is cut to -26 where rounding down would give
    // -27.
    EXPECT_EQ(SpectrumLevel(1073676289.0, 1073676289.0), 0);
    EXPECT_EQ(SpectrumLevel(1073676289.0 * 1000, 1073676289.0), 60);
    EXPECT_EQ(SpectrumLevel(1073676289.0 / 20, 1073676289.0), -26) << "truncates toward zero";
    // Silence is log of zero: a level below anything, never a trap or garbage.
    EXPECT_EQ(SpectrumLevel(0.0, 16129.0), kSilenceLevel);
    EXPECT_EQ(SpectrumLevel(std::nan(""), 16129.0), kSilenceLevel);
    // The ratio would be 1e600, which overflows a double to infinity and must come out as the
    // largest int32.
    EXPECT_EQ(SpectrumLevel(1e300, 1e-300), std::numeric_limits<int32_t>::max());

    // Zero stays zero, and an exact power of two is not pushed up to the next one.
    EXPECT_EQ(RoundUpToPowerOfTwo(0), 0u);
    EXPECT_EQ(RoundUpToPowerOfTwo(3528), 4096u);
    EXPECT_EQ(RoundUpToPowerOfTwo(4096), 4096u);
}

// A block of 16-bit or 8-bit PCM whose first channel is a sine at `hz` (amplitude in the
// sample's own scale) and whose second channel, if any, carries `other`.
AudioBlockNotice SineBlock(int bits, int channels, int rate, int frames, double hz, double amplitude,
                           double otherHz = 0, double otherAmplitude = 0)
{
    AudioBlockNotice block;
    block.bitsPerSample = bits;
    block.channels = channels;
    block.sampleRate = rate;
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            // Any channel after the first carries the second sine, so a test can tell which
            // channel was read.
            const double f = ch == 0 ? hz : otherHz;
            const double a = ch == 0 ? amplitude : otherAmplitude;
            const double v = a * std::sin(2 * std::numbers::pi * f * i / rate);
            if (bits == 16) {
                // 16-bit samples are signed and stored low byte first. The amplitude must stay
                // within the int16 range, since the cast does not clamp.
                const auto s = static_cast<int16_t>(std::lround(v));
                block.pcm.append(static_cast<char>(s & 0xff));
                block.pcm.append(static_cast<char>((s >> 8) & 0xff));
            } else {
                // 8-bit samples are unsigned with silence at 128, so the amplitude may not exceed
                // 127.
                block.pcm.append(static_cast<char>(static_cast<uint8_t>(128 + std::lround(v))));
            }
        }
    }
    block.byteCount = static_cast<int32_t>(block.pcm.size());
    return block;
}

// Each test gets its own analyser with fresh buffers, so no samples or levels carry over from
// another test.
class Spectrum : public ::testing::Test {
protected:
    void SetUp() override { analyser.PrepareSpectrumBuffers(); }
    SpectrumAnalyser analyser;
};

TEST_F(Spectrum, EightyMillisecondsOfCdAudioUseA4096PointTransform)
{
    // 80 ms at 44100 Hz is 3528 frames, and at 2 channels of 2 bytes that makes 14112 bytes. The
    // transform needs a power of two, so the count goes up to 4096.
    const AudioBlockNotice block = SineBlock(16, 2, 44100, 3528, 300, 1000);
    ASSERT_EQ(block.byteCount, 14112);
    ASSERT_TRUE(analyser.ConvertBlockSamples(block));
    EXPECT_EQ(analyser.SampleCount(), 4096u);
    // The first channel's samples, then silence up to the transform size.
    const auto input = analyser.FftInput();
    EXPECT_FLOAT_EQ(input[1], float(std::lround(1000 * std::sin(2 * std::numbers::pi * 300 / 44100))));
    EXPECT_FLOAT_EQ(input[3528], 0.0f);
}

TEST_F(Spectrum, ASineLightsItsOwnBandOnly)
{
    // Band 17 (320 Hz) reads bin 29 of 4096; put a full-scale sine exactly on that bin.
    const double binHz = 29.0 * 44100 / 4096;
    // Bin 29 lies at about 312.2 Hz, so 29 whole cycles fit into the 4096 samples and the energy
    // gathers in the bin that band 17 reads.
    ASSERT_TRUE(analyser.AnalyseAudioBlock(SineBlock(16, 2, 44100, 4096, binHz, 32000)));
    const auto levels = analyser.BandLevels();
    ASSERT_EQ(levels.size(), 31u);
    EXPECT_GT(levels[17], 100) << "a full-scale sine shows as a full column";
    EXPECT_LT(levels[0], levels[17] - 40);
    EXPECT_LT(levels[25], levels[17] - 40);
    EXPECT_EQ(analyser.SampleCount(), 0u) << "cleared between blocks";
}

TEST_F(Spectrum, OnlyTheFirstChannelReachesTheDisplay)
{
    // Silent left channel, loud right channel: every level is silence.
    ASSERT_TRUE(analyser.AnalyseAudioBlock(SineBlock(16, 2, 44100, 3528, 0, 0, 320, 32000)));
    for (int32_t level : analyser.BandLevels())
        EXPECT_EQ(level, kSilenceLevel);

    // Mono takes the same path: the same left-channel sine gives the same levels.
    ASSERT_TRUE(analyser.AnalyseAudioBlock(SineBlock(16, 2, 44100, 3528, 200, 8000, 900, 30000)));
    // Copied out because the mono block analysed next replaces the analyser's levels.
    const std::vector<int32_t> stereo(analyser.BandLevels().begin(), analyser.BandLevels().end());
    ASSERT_TRUE(analyser.AnalyseAudioBlock(SineBlock(16, 1, 44100, 3528, 200, 8000)));
    EXPECT_EQ(std::vector<int32_t>(analyser.BandLevels().begin(), analyser.BandLevels().end()), stereo);
}

TEST_F(Spectrum, EightBitSamplesAreCentredAndScaled)
{
    AudioBlockNotice block;
    block.bitsPerSample = 8;
    block.channels = 2;
    block.sampleRate = 22050;
    block.pcm = QByteArray::fromHex("80ff00107f20ff30"); // frames: (128,255) (0,16) (127,32) (255,48)
    block.byteCount = static_cast<int32_t>(block.pcm.size());
    ASSERT_TRUE(analyser.ConvertBlockSamples(block));
    EXPECT_EQ(analyser.SampleCount(), 4u);
    // Each first-channel byte becomes (byte - 128) * 64: 128 gives 0, 0 gives -8192, 127 gives -64
    // and 255 gives 8128. The second bytes of the frames must not appear.
    const auto input = analyser.FftInput();
    EXPECT_FLOAT_EQ(input[0], 0.0f);
    EXPECT_FLOAT_EQ(input[1], -128.0f * 64);
    EXPECT_FLOAT_EQ(input[2], -64.0f);
    EXPECT_FLOAT_EQ(input[3], 127.0f * 64);

    // At equal loudness an 8-bit block reads higher than a 16-bit one (scaled by 64,
    // compared against 127 squared).
    ASSERT_TRUE(analyser.AnalyseAudioBlock(SineBlock(8, 1, 44100, 4096, 29.0 * 44100 / 4096, 60)));
    const int32_t eightBit = analyser.BandLevels()[17];
    // 60 of 128 and 15360 of 32768 are the same share of full scale. After scaling, the 8-bit sine
    // peaks at only 3840, so its higher level comes from the smaller reference.
    ASSERT_TRUE(analyser.AnalyseAudioBlock(SineBlock(16, 1, 44100, 4096, 29.0 * 44100 / 4096, 60.0 * 256)));
    EXPECT_GT(eightBit, analyser.BandLevels()[17]);
}

TEST_F(Spectrum, SkipsWhatItCannotRead)
{
    struct Case {
        const char* what;
        int bits, channels, rate, bytes;
    } cases[] = {
        {"24-bit", 24, 2, 44100, 600}, {"3 channels", 16, 3, 44100, 600}, {"0 channels", 8, 0, 44100, 600},
        {"no bytes", 16, 2, 44100, 0}, {"less than a frame", 16, 2, 44100, 3},
    };
    // The 600 bytes make exactly 100 frames in the 24-bit and 3-channel cases, so the format and
    // not the length causes the refusal. With 0 channels a frame has no size to divide by. The 3
    // bytes of the last case fall one short of a 16-bit stereo frame.
    for (const Case& c : cases) {
        AudioBlockNotice block;
        block.bitsPerSample = c.bits;
        block.channels = c.channels;
        block.sampleRate = c.rate;
        block.pcm = QByteArray(c.bytes, '\x10');
        block.byteCount = c.bytes;
        EXPECT_FALSE(analyser.AnalyseAudioBlock(block)) << c.what;
        EXPECT_EQ(analyser.SampleCount(), 0u) << c.what;
    }
}

TEST_F(Spectrum, HighBandsAboveHalfTheRateAreZero)
{
    // 8000 Hz: half is 4000. The 6000 Hz band is 0; the 4000 Hz band reads bin N / 2,
    // which the power step does not fill (zero from the fresh buffers: silence).
    ASSERT_TRUE(analyser.AnalyseAudioBlock(SineBlock(16, 1, 8000, 640, 1000, 20000)));
    // 640 samples are padded to 1024, so the 4000 Hz band reads bin 512, the 6000 Hz band would
    // need bin 768, and the 1000 Hz sine falls on bin 128. A band past the half is set to plain 0,
    // which differs from the silence level.
    const auto levels = analyser.BandLevels();
    EXPECT_EQ(levels[30], 0);
    EXPECT_EQ(levels[29], kSilenceLevel);
    EXPECT_GT(levels[24], 60) << "1000 Hz band";
}

TEST_F(Spectrum, ABlockLargerThanTheBuffersIsCut)
{
    // 1 MiB of 8-bit mono is 1,048,576 samples; the buffers hold 524,288.
    AudioBlockNotice block;
    block.bitsPerSample = 8;
    block.channels = 1;
    block.sampleRate = 44100;
    block.pcm = QByteArray(1 << 20, '\x90');
    block.byteCount = 1 << 20;
    ASSERT_TRUE(analyser.ConvertBlockSamples(block));
    EXPECT_EQ(analyser.SampleCount(), kSpectrumBufferSamples);
    ASSERT_TRUE(analyser.AnalyseAudioBlock(block));

    // A notice whose byteCount claims more than its copy holds reads only the copy.
    AudioBlockNotice capped = SineBlock(16, 2, 44100, 100, 300, 1000);
    // The copy holds 400 bytes, or 100 frames, so the count is 128 whatever the notice claims. A
    // negative claim is refused outright.
    capped.byteCount = 50'000'000;
    ASSERT_TRUE(analyser.ConvertBlockSamples(capped));
    EXPECT_EQ(analyser.SampleCount(), 128u);
    capped.byteCount = -5;
    EXPECT_FALSE(analyser.ConvertBlockSamples(capped));
}

TEST_F(Spectrum, AShortBlockAfterALongOneIsPaddedWithSilence)
{
    ASSERT_TRUE(analyser.ConvertBlockSamples(SineBlock(16, 1, 44100, 4096, 300, 20000)));
    // 3000 samples also round up to 4096, so without clearing, places 3000 to 4095 would still
    // hold the longer block.
    ASSERT_TRUE(analyser.ConvertBlockSamples(SineBlock(16, 1, 44100, 3000, 300, 20000)));
    const auto input = analyser.FftInput();
    for (uint32_t i = 3000; i < 4096; ++i)
        ASSERT_EQ(input[i], 0.0f) << "stale sample at " << i;
}

TEST_F(Spectrum, NothingIsAnalysedWithoutBuffers)
{
    analyser.ReleaseSpectrumBuffers();
    EXPECT_TRUE(analyser.FftInput().empty());
    // The levels are saved first to show that a refused block leaves them as they were.
    const std::vector<int32_t> before(analyser.BandLevels().begin(), analyser.BandLevels().end());
    EXPECT_FALSE(analyser.AnalyseAudioBlock(SineBlock(16, 2, 44100, 3528, 300, 30000)));
    EXPECT_EQ(std::vector<int32_t>(analyser.BandLevels().begin(), analyser.BandLevels().end()), before);
}

TEST_F(Spectrum, FeedsTheMeterWhichClampsTheLevels)
{
    // Qt needs the application object before a widget such as the meter is built.
    test::ControlsApp();
    CPeakMeterCtrl meter;
    // 18 bands are just enough for index 17, the band the sine lights.
    meter.SetBandsAndLeds(18, 9);
    for (int i = 0; i < 30; ++i)
        meter.StepFalloff();
    const double binHz = 29.0 * 44100 / 4096;
    analyser.AnalyseAudioBlock(SineBlock(16, 2, 44100, 4096, binHz, 32000), meter);
    // The level itself is above 100, and silence is the lowest int32. The meter has to bring them
    // to 100 and 0.
    EXPECT_EQ(meter.Bands()[17].value, 100);
    analyser.AnalyseAudioBlock(SineBlock(16, 2, 44100, 3528, 0, 0), meter);
    for (const MeterBand& band : meter.Bands())
        EXPECT_EQ(band.value, 0) << "silence shows as empty";
}

} // namespace
} // namespace tarnwick
