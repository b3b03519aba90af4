#include "routing/latency_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarnwick {
namespace {

constexpr uint32_t kRate = 44100;
constexpr double kStepSeconds = 2 * 512.0 / kRate; // one measurement per two blocks
constexpr uint32_t kBlockUs = 11'610;

// A card whose clock runs `ppm` faster than the virtual device's: the sound waiting between
// them drains by that much, less what the rate the keeper sets makes up. The card's stream
// holds a steady 70 ms that is measured in steps of its writes, and an empty ring plays a
// block again and then silence up to the target the keeper names, as the pipe does.
struct Card {
    double ppm;
    double latencyUs = 140'000; // the pre-roll's ring and the stream, at start
    uint32_t underruns = 0;
    uint32_t step = 0;

    template <typename Each>
    void Run(LatencyKeeper& keeper, double seconds, Each each)
    {
        for (double t = 0; t < seconds; t += kStepSeconds) {
            const double ratio = double(keeper.rate()) / kRate;
            latencyUs -= (ppm * 1e-6 + (ratio - 1.0)) * kStepSeconds * 1e6;
            const double deviceUs = 70'000 + double((step++ % 3) * 11'610) - 11'610; // writes come in threes
            double ringUs = latencyUs - 70'000;
            if (ringUs < 0) {
                const uint32_t refillUs = keeper.Underrun();
                ++underruns;
                latencyUs += std::max<double>(kBlockUs, refillUs - ringUs);
                ringUs = latencyUs - 70'000;
            }
            const LatencyKeeper::Decision decision = keeper.Measured(uint32_t(std::max(ringUs, 0.0)), uint32_t(deviceUs));
            latencyUs -= decision.skipUs;
            each(t, decision);
        }
    }
};

TEST(LatencyKeeperTest, HoldsTheLatencyWithinTwentyMillisecondsWhateverTheClocksDifference)
{
    for (const double ppm : {0.0, 300.0, -300.0, 2000.0, -2000.0, 4000.0}) {
        SCOPED_TRACE(testing::Message() << ppm << " ppm");
        LatencyKeeper keeper(kRate);
        Card card{ppm};
        double worst = 0;
        bool skipped = false;
        card.Run(keeper, 3600, [&](double t, const LatencyKeeper::Decision& decision) {
            skipped = skipped || decision.skipUs > 0;
            if (t > 60 && keeper.lastMeanUs() > 0)
                worst = std::max(worst, std::abs(double(keeper.lastMeanUs()) - double(keeper.targetUs())));
        });
        EXPECT_LE(worst, 20'000) << "after the first minute, over an hour";
        EXPECT_FALSE(skipped);
        EXPECT_LE(std::abs(double(keeper.rate()) / kRate - 1.0), LatencyKeeper::kMaxDeviation + 1.0 / kRate);
        // The rate it settles on makes up the clocks' difference, to the rate's 1 Hz steps.
        EXPECT_NEAR(double(keeper.rate()) / kRate - 1.0, -ppm * 1e-6, 1.5 / kRate);
        EXPECT_LE(keeper.targetUs(), LatencyKeeper::kMaxTargetUs);
    }
}

// One decision's worth of the same measurement.
LatencyKeeper::Decision MeasureWindow(LatencyKeeper& keeper, uint32_t ringUs, uint32_t deviceUs)
{
    LatencyKeeper::Decision decision;
    for (uint32_t i = 0; i < LatencyKeeper::kWindow; ++i)
        decision = keeper.Measured(ringUs, deviceUs);
    return decision;
}

TEST(LatencyKeeperTest, StartsLowAndRaisesTheTargetAfterAnUnderrunUpToTheLimit)
{
    struct Case {
        const char* name;
        uint32_t deviceUs;
        uint32_t firstRingUs; // what the start left in the ring
        uint32_t startRingUs; // the ring's first target
        uint32_t ceilingUs;   // the whole target after many underruns
    };
    const Case cases[] = {
        {"a card with a short delay", 70'000, 60'000, 60'000, LatencyKeeper::kMaxTargetUs},
        {"a ring nearly dry at the start: the least a card's request needs", 70'000, 5'000,
         LatencyKeeper::kMinRingUs, LatencyKeeper::kMaxTargetUs},
        {"a ring that filled at the start: the pre-roll's level", 70'000, 160'000,
         LatencyKeeper::kStartRingUs, LatencyKeeper::kMaxTargetUs},
        {"a card whose own delay is beyond the limit keeps the ring it started with", 400'000, 60'000,
         60'000, 460'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LatencyKeeper keeper(kRate);
        EXPECT_EQ(keeper.targetUs(), 0u) << "nothing measured yet";
        MeasureWindow(keeper, c.firstRingUs, c.deviceUs);
        EXPECT_EQ(keeper.targetUs(), c.deviceUs + c.startRingUs);
        EXPECT_EQ(keeper.lastMeanUs(), c.deviceUs + c.firstRingUs);

        // Underruns within one decision count once; the first names the ring's new target.
        const uint32_t raised = std::max(c.startRingUs,
            std::min(c.startRingUs + LatencyKeeper::kUnderrunStepUs, c.ceilingUs - c.deviceUs));
        EXPECT_EQ(keeper.Underrun(), raised);
        EXPECT_EQ(keeper.Underrun(), 0u);
        EXPECT_EQ(keeper.targetUs(), c.deviceUs + raised);
        for (int window = 0; window < 20; ++window) {
            MeasureWindow(keeper, keeper.targetUs() - c.deviceUs, c.deviceUs);
            keeper.Underrun();
        }
        EXPECT_EQ(keeper.targetUs(), c.ceilingUs);
    }
}

// A loaded machine may leave the ring dry before the first decision, or right after a pause.
// The pipe refills the ring to the level named, and the first decision must keep what the
// ring then holds: a target above the ring is a distance the rate takes minutes to cover.
TEST(LatencyKeeperTest, AnUnderrunBeforeTheFirstDecisionRaisesTheLevelItStartsAt)
{
    constexpr uint32_t kDeviceUs = 70'000;
    constexpr uint32_t kRaised = LatencyKeeper::kStartRingUs + LatencyKeeper::kUnderrunStepUs;
    struct Case {
        const char* name;
        int earlyUnderruns;
        uint32_t firstRefillUs; // what the first of them names
        uint32_t ringUs;        // what the ring holds at the first decision
        uint32_t ringTargetUs;
    };
    const Case cases[] = {
        {"none: the pre-roll's level at most", 0, 0, 110'000, LatencyKeeper::kStartRingUs},
        {"one: the ring refilled above the pre-roll is kept", 1, kRaised, kRaised, kRaised},
        {"several within the first second count once", 4, kRaised, 130'000, kRaised},
        {"one, but the ring holds less: no distance to cover", 1, kRaised, 50'000, 50'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LatencyKeeper keeper(kRate);
        for (int i = 0; i < c.earlyUnderruns; ++i)
            EXPECT_EQ(keeper.Underrun(), i == 0 ? c.firstRefillUs : 0u);
        MeasureWindow(keeper, c.ringUs, kDeviceUs);
        EXPECT_EQ(keeper.targetUs(), kDeviceUs + c.ringTargetUs);
        EXPECT_GT(keeper.Underrun(), c.ringTargetUs) << "the decision lets the next underrun raise it";
    }

    // After a pause the card resumes with what the ring took before it woke, and a target
    // learned from underruns is kept rather than taught again by the next one.
    LatencyKeeper keeper(kRate);
    MeasureWindow(keeper, LatencyKeeper::kStartRingUs, kDeviceUs);
    for (int window = 0; window < 3; ++window) {
        keeper.Underrun();
        MeasureWindow(keeper, keeper.targetUs() - kDeviceUs, kDeviceUs);
    }
    const uint32_t learned = keeper.targetUs();
    ASSERT_EQ(learned, kDeviceUs + LatencyKeeper::kStartRingUs + 3 * LatencyKeeper::kUnderrunStepUs);
    keeper.Restart();
    MeasureWindow(keeper, 200'000, kDeviceUs);
    EXPECT_EQ(keeper.targetUs(), learned);
    keeper.Restart();
    MeasureWindow(keeper, 60'000, kDeviceUs);
    EXPECT_EQ(keeper.targetUs(), kDeviceUs + 60'000) << "a resume that filled less starts there";
}

// A load made the ring run dry and the target rise; once it has ended, the target comes
// back down a step per calm spell to where it started, and no further.
TEST(LatencyKeeperTest, ATargetRaisedByALoadComesBackDownOnceItHasEnded)
{
    constexpr uint32_t kDeviceUs = 20'000;
    LatencyKeeper keeper(kRate);
    MeasureWindow(keeper, LatencyKeeper::kMinRingUs, kDeviceUs);
    const uint32_t start = keeper.targetUs();
    for (int window = 0; window < 3; ++window) {
        keeper.Underrun();
        MeasureWindow(keeper, keeper.targetUs() - kDeviceUs, kDeviceUs);
    }
    const uint32_t raised = keeper.targetUs();
    ASSERT_EQ(raised, start + 3 * LatencyKeeper::kUnderrunStepUs);
    for (uint32_t window = 1; window < LatencyKeeper::kCalmDecisions; ++window)
        MeasureWindow(keeper, keeper.targetUs() - kDeviceUs, kDeviceUs);
    EXPECT_EQ(keeper.targetUs(), raised) << "held while the load may still be on";
    MeasureWindow(keeper, keeper.targetUs() - kDeviceUs, kDeviceUs);
    EXPECT_EQ(keeper.targetUs(), raised - LatencyKeeper::kCalmStepUs);
    for (int window = 0; window < 40 * int(LatencyKeeper::kCalmDecisions); ++window)
        MeasureWindow(keeper, keeper.targetUs() - kDeviceUs, kDeviceUs);
    EXPECT_EQ(keeper.targetUs(), start) << "not below where it started";
    // An underrun now raises it again from there.
    EXPECT_EQ(keeper.Underrun(), start - kDeviceUs + LatencyKeeper::kUnderrunStepUs);
}

TEST(LatencyKeeperTest, SkipsSoundThatPiledUpFarBeyondTheTarget)
{
    struct Case {
        const char* name;
        uint32_t ringUs;
        uint32_t skipUs;
    };
    const Case cases[] = {
        {"just within: played off by the rate", LatencyKeeper::kStartRingUs + LatencyKeeper::kSkipAboveUs, 0},
        {"a stalled card's backlog: down to the target", 600'000, 600'000 - LatencyKeeper::kStartRingUs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LatencyKeeper keeper(kRate);
        MeasureWindow(keeper, LatencyKeeper::kStartRingUs, 70'000);
        EXPECT_EQ(MeasureWindow(keeper, c.ringUs, 70'000).skipUs, c.skipUs);
    }
    // What the very start left above the level it chose is old sound too, not played off for
    // a minute at the rate's small steps; near that level the rate takes it.
    for (const uint32_t ringUs : {166'000u, LatencyKeeper::kStartRingUs + 15'000}) {
        LatencyKeeper keeper(kRate);
        const uint32_t excess = ringUs - LatencyKeeper::kStartRingUs;
        EXPECT_EQ(MeasureWindow(keeper, ringUs, 70'000).skipUs, excess > 20'000 ? excess : 0u) << ringUs;
        EXPECT_EQ(keeper.targetUs(), 70'000 + LatencyKeeper::kStartRingUs);
    }

    // A resume after a pause starts from a fresh ring: it sets the target again, and the ring
    // it filled before the card woke is not skipped however low the target was.
    LatencyKeeper keeper(kRate);
    MeasureWindow(keeper, 0, 70'000);
    keeper.Restart();
    EXPECT_EQ(MeasureWindow(keeper, 200'000, 70'000).skipUs, 200'000 - LatencyKeeper::kStartRingUs);
    keeper.Restart();
    EXPECT_EQ(MeasureWindow(keeper, 105'000, 70'000).skipUs, 0u);
    EXPECT_EQ(keeper.targetUs(), 70'000 + LatencyKeeper::kStartRingUs);
}

} // namespace
} // namespace tarnwick
