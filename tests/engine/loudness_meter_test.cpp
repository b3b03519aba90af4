#include "engine/flac_track_encoder.h"
#include "engine/loudness_meter.h"
#include "tests/support/pcm_generators.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwick::test {
namespace {

struct Reference {
    double lufs = 0;
    double gainDb = 0;
    double truePeak = 0;
};

// Debian's loudgain on a FLAC file of `pcm`: the ReplayGain 2.0 figures of a tool that is not ours.
std::optional<Reference> LoudgainOf(const Pcm& pcm, int rate, const QString& path)
{
    FlacTrackEncoder encoder(rate, rate);
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> end;
    encoder.Encode(pcm.data(), pcm.size() / 2, &bytes);
    encoder.Finish(&end);
    bytes.insert(bytes.end(), end.begin(), end.end());
    std::copy(encoder.headerPatch().begin(), encoder.headerPatch().end(), bytes.begin());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    file.close();
    QProcess loudgain;
    loudgain.start(QStringLiteral("loudgain"), {QStringLiteral("-O"), QStringLiteral("-q"), path});
    if (!loudgain.waitForFinished(60'000) || loudgain.exitCode() != 0)
        return std::nullopt;
    // File, Loudness, Range, True_Peak, True_Peak_dBTP, Reference, Will_clip, Clip_prevent, Gain, ...
    const QStringList lines = QString::fromUtf8(loudgain.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return std::nullopt;
    const QStringList fields = lines[1].split(u'\t');
    if (fields.size() < 9)
        return std::nullopt;
    Reference reference;
    reference.lufs = fields[1].split(u' ').first().toDouble();
    reference.truePeak = fields[3].toDouble();
    reference.gainDb = fields[8].split(u' ').first().toDouble();
    return reference;
}

// A quiet and a loud sine: the gain and the true peak that the meter finds while the track is
// written agree with loudgain's to 0.1 dB and 0.01.
TEST(LoudnessMeter, AgreesWithLoudgain)
{
    if (QStandardPaths::findExecutable(QStringLiteral("loudgain")).isEmpty())
        GTEST_SKIP() << "loudgain is not installed (scripts/deps.sh installs it)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int rate = 44'100;
    for (const double dbfs : {-20.0, -6.0}) {
        SCOPED_TRACE(dbfs);
        const Pcm pcm = TonePcm(rate * 10, rate, 997.0, std::pow(10.0, dbfs / 20.0));
        LoudnessMeter meter(rate);
        // In capture-sized pieces, as the track writer feeds it.
        for (size_t done = 0; done < pcm.size() / 2;) {
            const size_t take = std::min<size_t>(3528, pcm.size() / 2 - done);
            meter.Add(pcm.data() + done * 2, take);
            done += take;
        }
        const std::optional<Loudness> ours = meter.Result();
        ASSERT_TRUE(ours);
        const std::optional<Reference> reference = LoudgainOf(pcm, rate, dir.filePath(QStringLiteral("sine.flac")));
        ASSERT_TRUE(reference) << "loudgain gave no figures";
        EXPECT_NEAR(ours->ReplayGainDb(), reference->gainDb, 0.1);
        EXPECT_NEAR(ours->integratedLufs, reference->lufs, 0.1);
        EXPECT_NEAR(ours->truePeak, reference->truePeak, 0.01);
        std::printf("%.0f dBFS sine: ours %.2f LUFS, gain %.2f dB, peak %.6f; loudgain %.2f LUFS, gain %.2f dB, peak %.6f\n",
                    dbfs, ours->integratedLufs, ours->ReplayGainDb(), ours->truePeak, reference->lufs,
                    reference->gainDb, reference->truePeak);
    }
}

// R128_TRACK_GAIN is the gain to -23 LUFS in 1/256 dB, rounded, within 16 bits.
TEST(LoudnessMeter, GivesOpusGainInQ78)
{
    struct Row {
        double lufs;
        int32_t q78;
    };
    for (const Row& row : std::array<Row, 5>{{{-23.0, 0}, {-20.0, -768}, {-30.5, 1920}, {-14.2, -2253}, {-200.0, 32767}}}) {
        SCOPED_TRACE(row.lufs);
        Loudness loudness;
        loudness.integratedLufs = row.lufs;
        EXPECT_EQ(loudness.R128GainQ78(), row.q78);
    }
}

// Silence has no loudness to tag, and a new track starts from nothing.
TEST(LoudnessMeter, HasNoFigureForSilenceAndStartsOverPerTrack)
{
    LoudnessMeter meter(48'000);
    EXPECT_FALSE(meter.Result());
    const Pcm silence = SilencePcm(48'000 * 2);
    meter.Add(silence.data(), silence.size() / 2);
    EXPECT_FALSE(meter.Result());
    const Pcm loud = TonePcm(48'000 * 3, 48'000, 1000.0, 0.5);
    meter.Add(loud.data(), loud.size() / 2);
    ASSERT_TRUE(meter.Result());
    meter.Reset(48'000);
    EXPECT_FALSE(meter.Result());
}

} // namespace
} // namespace tarnwick::test
