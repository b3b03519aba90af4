#include "ui/peak_meter_ctrl.h"

#include "controls_test_app.h"

#include <QImage>

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

// The main window's configuration: 18 bars of 9 LEDs, range 0-100, thresholds 60/80.
constexpr int kLeds = 9;
constexpr int kRange = 100;

TEST(MeterArithmetic, LitLedCountTruncates)
{
    struct Case {
        int value, leds, rangeMax, lit;
    } cases[] = {
        {0, 9, 100, 0}, {11, 9, 100, 0}, {12, 9, 100, 1}, {55, 9, 100, 4}, {56, 9, 100, 5},
        {99, 9, 100, 8}, {100, 9, 100, 9}, {50, 10, 100, 5}, {1, 1, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LitLedCount(c.value, c.leds, c.rangeMax), c.lit) << "value " << c.value << " leds " << c.leds;
}

TEST(MeterArithmetic, EffectiveLedsAndThresholds)
{
    EXPECT_EQ(EffectiveLedCount(9, 100), 9);
    // One LED or fewer selects the continuous bar: a segment per 10 % of the range.
    EXPECT_EQ(EffectiveLedCount(1, 100), 10);
    EXPECT_EQ(EffectiveLedCount(0, 200), 20);
    EXPECT_EQ(ThresholdLed(60, kLeds, kRange), 5);
    EXPECT_EQ(ThresholdLed(80, kLeds, kRange), 7);
    EXPECT_EQ(ThresholdLed(60, 0, 0), 0); // never divides by a zero range
}

TEST(MeterArithmetic, LedColoursOfTheWindowConfiguration)
{
    const int ledMed = ThresholdLed(60, kLeds, kRange);
    const int ledHigh = ThresholdLed(80, kLeds, kRange);
    MeterColors colors;
    colors.back = QColor(0, 0, 0);
    colors.showGrid = true;
    const QColor green(0, 255, 0), yellow(255, 255, 0), red(255, 0, 0), grid(51, 51, 51);
    const QColor expected[kLeds] = {green, green, green, green, green, yellow, yellow, red, red};
    for (int j = 0; j < kLeds; ++j) {
        EXPECT_EQ(MeterLedColor(j, kLeds, kLeds, ledMed, ledHigh, colors), expected[j]) << "LED " << j;
        // Unlit LEDs take the grid colour, or the background without the grid.
        EXPECT_EQ(MeterLedColor(j, j, kLeds, ledMed, ledHigh, colors), grid) << "LED " << j;
    }
    colors.showGrid = false;
    EXPECT_EQ(MeterLedColor(3, 3, kLeds, ledMed, ledHigh, colors), QColor(0, 0, 0));
    // v = 11 lights none, v = 12 lights the first LED.
    colors.showGrid = true;
    EXPECT_EQ(MeterLedColor(0, LitLedCount(11, kLeds, kRange), kLeds, ledMed, ledHigh, colors), grid);
    EXPECT_EQ(MeterLedColor(0, LitLedCount(12, kLeds, kRange), kLeds, ledMed, ledHigh, colors), green);
}

TEST(MeterArithmetic, GridAndPeakColoursDeriveFromTheBackground)
{
    EXPECT_EQ(MeterGridColor(QColor(0, 0, 0)), QColor(51, 51, 51));
    EXPECT_EQ(MeterPeakColor(QColor(0, 0, 0)), QColor(196, 196, 196));
    EXPECT_EQ(MeterGridColor(QColor(255, 51, 20)), QColor(204, 0, 31));
    EXPECT_EQ(MeterPeakColor(QColor(255, 196, 0)), QColor(59, 0, 196));
}

TEST(MeterArithmetic, ApplyBandValuesClampsHoldsAndReplaces)
{
    std::vector<MeterBand> bands(4, MeterBand{50, 60, 3});
    const std::vector<int32_t> values = {150, -7, 60, 20};
    ApplyBandValues(bands, 0, values, kRange, 10);
    // Above the range shows as the range, and is a new peak with a fresh hold.
    EXPECT_EQ(bands[0].value, 100);
    EXPECT_EQ(bands[0].peak, 100);
    EXPECT_EQ(bands[0].holdLeft, 10);
    // Negative shows as 0; a lower value replaces the bar at once, the peak stays.
    EXPECT_EQ(bands[1].value, 0);
    EXPECT_EQ(bands[1].peak, 60);
    EXPECT_EQ(bands[1].holdLeft, 3);
    // Equal to the peak: the hold is not restarted.
    EXPECT_EQ(bands[2].value, 60);
    EXPECT_EQ(bands[2].holdLeft, 3);
    EXPECT_EQ(bands[3].value, 20);
}

TEST(MeterArithmetic, ApplyBandValuesReadsByAbsoluteIndexAndAtMost31)
{
    std::vector<MeterBand> bands(40);
    std::vector<int32_t> values(40);
    for (int i = 0; i < 40; ++i)
        values[static_cast<size_t>(i)] = i + 1;

    ApplyBandValues(bands, 0, values, kRange, 10);
    EXPECT_EQ(bands[30].value, 31);
    EXPECT_EQ(bands[31].value, 0) << "one call updates at most 31 bands";

    // Band i reads values[i], not values[i - first].
    ApplyBandValues(bands, 31, values, kRange, 10);
    EXPECT_EQ(bands[31].value, 32);
    EXPECT_EQ(bands[39].value, 40);

    // 18 bands read only values[0..17], even from a longer array; a short array is never
    // read past its end.
    std::vector<MeterBand> eighteen(18);
    ApplyBandValues(eighteen, 0, values, kRange, 10);
    EXPECT_EQ(eighteen[17].value, 18);
    std::vector<MeterBand> many(10);
    ApplyBandValues(many, 0, std::span<const int32_t>(values).first(3), kRange, 10);
    EXPECT_EQ(many[2].value, 3);
    EXPECT_EQ(many[3].value, 0);
}

TEST(MeterArithmetic, FalloffFromFullStopsOnTheThirtiethTick)
{
    // After ResetBands with the window's configuration: bars and peaks full, hold 10.
    std::vector<MeterBand> bands(18, MeterBand{kRange, kRange, 10});
    int tick = 0;
    for (tick = 1; tick <= 40; ++tick) {
        const bool moved = StepBands(bands, kLeds, kRange);
        const MeterBand& b = bands[0];
        // Bars fall 11 units per tick and are empty after 10 ticks.
        EXPECT_EQ(b.value, std::max(100 - 11 * tick, 0)) << "tick " << tick;
        // Peaks hold for 10 ticks, falling 5 per tick from the tick the hold reaches 0.
        EXPECT_EQ(b.holdLeft, std::max(10 - tick, 0)) << "tick " << tick;
        EXPECT_EQ(b.peak, tick < 10 ? 100 : std::max(100 - 5 * (tick - 9), 0)) << "tick " << tick;
        if (!moved)
            break;
    }
    EXPECT_EQ(tick, 30) << "the 30th tick finds nothing moving";
    EXPECT_EQ(bands[0].peak, 0);
}

TEST(MeterArithmetic, ContinuousBarFallsByTenthsAndPeaksByFive)
{
    std::vector<MeterBand> bands(1, MeterBand{100, 100, 0});
    EXPECT_TRUE(StepBands(bands, 1, 100));
    EXPECT_EQ(bands[0].value, 90);
    EXPECT_EQ(bands[0].peak, 95);
    std::vector<MeterBand> low(1, MeterBand{4, 3, 0});
    StepBands(low, 1, 100);
    EXPECT_EQ(low[0].value, 0) << "never below 0";
    EXPECT_EQ(low[0].peak, 0);
    EXPECT_FALSE(StepBands(low, 1, 100));
}

class MeterWidget : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ControlsApp();
        meter.resize(474, 127); // the window's spectrum control in pixels
        meter.SetBandsAndLeds(18, kLeds);
    }
    void Rest()
    {
        for (int i = 0; i < 30; ++i)
            meter.StepFalloff();
    }
    QImage Picture() { return meter.grab().toImage(); }
    // The application must exist before any widget member.
    bool appReady = (test::ControlsApp(), true);
    CPeakMeterCtrl meter;
};

TEST_F(MeterWidget, FalloffTimerStopsWhenAllRestsAndRestartsOnNewValues)
{
    EXPECT_FALSE(meter.IsFalloffTicking());
    meter.StartFalloff(33);
    EXPECT_TRUE(meter.IsFalloffTicking());
    EXPECT_EQ(meter.FalloffIntervalMs(), 33);
    meter.StartFalloff(50); // already in use: nothing changes
    EXPECT_EQ(meter.FalloffIntervalMs(), 33);

    // An empty array changes nothing, not even the timer.
    EXPECT_FALSE(meter.SetBandValues(0, {}));
    EXPECT_TRUE(meter.IsFalloffTicking());
    EXPECT_EQ(meter.Bands()[0].value, 100);

    for (int i = 0; i < 29; ++i)
        meter.StepFalloff();
    EXPECT_TRUE(meter.IsFalloffTicking());
    meter.StepFalloff();
    EXPECT_FALSE(meter.IsFalloffTicking()) << "the 30th tick stops the timer";
    EXPECT_TRUE(meter.IsFalloffInUse());

    const std::vector<int32_t> values(31, 40);
    EXPECT_TRUE(meter.SetBandValues(0, values));
    EXPECT_TRUE(meter.IsFalloffTicking());
    EXPECT_EQ(meter.Bands()[17].value, 40);
}

TEST_F(MeterWidget, SilenceKeepsARestingMeterStillAndSoundWakesIt)
{
    meter.StartFalloff(33);
    Rest();
    ASSERT_FALSE(meter.IsFalloffTicking());

    // A recording of silence hands in zeros many times a second: nothing is left to animate.
    const std::vector<int32_t> silence(18, 0);
    EXPECT_TRUE(meter.SetBandValues(0, silence));
    EXPECT_FALSE(meter.IsFalloffTicking());
    EXPECT_TRUE(meter.IsFalloffInUse());

    std::vector<int32_t> sound(18, 0);
    sound[3] = 12;
    EXPECT_TRUE(meter.SetBandValues(0, sound));
    EXPECT_TRUE(meter.IsFalloffTicking());

    // Zeros while the peak still holds or falls: the fall goes on.
    EXPECT_TRUE(meter.SetBandValues(0, silence));
    EXPECT_TRUE(meter.IsFalloffTicking());
    EXPECT_EQ(meter.Bands()[3].value, 0);
    EXPECT_EQ(meter.Bands()[3].peak, 12);
    for (int i = 0; i < 30 && meter.IsFalloffTicking(); ++i)
        meter.StepFalloff();
    EXPECT_FALSE(meter.IsFalloffTicking());
    EXPECT_TRUE(AllBandsRest(meter.Bands()));
}

TEST_F(MeterWidget, WithoutFalloffValuesAreShownAsTheyCome)
{
    const std::vector<int32_t> values(18, 30);
    EXPECT_TRUE(meter.SetBandValues(0, values));
    EXPECT_FALSE(meter.IsFalloffTicking());
    EXPECT_EQ(meter.Bands()[5].value, 30);
}

TEST_F(MeterWidget, PaintsColumnsFromTheBottomWithSpareRowsOnTopAndColumnsOnTheRight)
{
    meter.SetBackColor(QColor(0, 0, 0));
    meter.ShowGrid(true);
    Rest();
    std::vector<int32_t> values(18, 0);
    values[0] = 100;
    values[1] = 11; // lights no LED
    values[2] = 50;
    meter.SetBandValues(0, values);
    const QImage image = Picture();
    ASSERT_EQ(image.size(), QSize(474, 127));
    auto at = [&](int x, int y) { return QColor(image.pixel(x, y)); };

    // Columns are 474 / 18 = 26 wide, LEDs 127 / 9 = 14 high, counted from the bottom.
    auto ledCentreY = [](int j) { return 127 - 14 * j - 7; };
    EXPECT_EQ(at(13, ledCentreY(0)), QColor(0, 255, 0));
    EXPECT_EQ(at(13, ledCentreY(4)), QColor(0, 255, 0));
    EXPECT_EQ(at(13, ledCentreY(5)), QColor(255, 255, 0));
    EXPECT_EQ(at(13, ledCentreY(6)), QColor(255, 255, 0));
    EXPECT_EQ(at(13, ledCentreY(7)), QColor(255, 0, 0));
    EXPECT_EQ(at(13, ledCentreY(8)), QColor(255, 0, 0));
    EXPECT_EQ(at(26 + 13, ledCentreY(0)), QColor(51, 51, 51)) << "11 of 100 lights nothing";
    // The one-pixel gaps between LEDs and columns stay background...
    EXPECT_EQ(at(0, ledCentreY(2)), QColor(0, 0, 0));
    EXPECT_EQ(at(13, 127 - 14), QColor(0, 0, 0));
    // ...except where the marker lines at LED 5 and LED 8 cross them.
    EXPECT_EQ(at(0, 127 - 14 * 6 + 1 + (14 - 1) / 2), QColor(51, 51, 51));
    EXPECT_EQ(at(0, 127 - 14 * 9 + 1 + (14 - 1) / 2), QColor(51, 51, 51));
    // The spare pixel row (127 = 9 * 14 + 1) is on top, spare columns (474 = 18 * 26 + 6)
    // on the right.
    EXPECT_EQ(at(13, 0), QColor(0, 0, 0));
    EXPECT_EQ(at(470, ledCentreY(0)), QColor(0, 0, 0));
    // Peak line of the 50 bar: 127 - 50 * 126 / 100 = 64.
    EXPECT_EQ(at(2 * 26 + 13, 64), QColor(196, 196, 196));
    EXPECT_EQ(at(2 * 26 + 13, ledCentreY(0)), QColor(0, 255, 0));
}

TEST_F(MeterWidget, HorizontalLayoutDrawsRowsWithoutPeakLines)
{
    meter.SetBackColor(QColor(0, 0, 0));
    meter.SetBandsAndLeds(2, 4);
    meter.resize(101, 41); // LEDs 25 wide, rows 20 high, one spare row on top
    meter.SetHorizontal(true);
    Rest();
    const std::vector<int32_t> values = {100, 60};
    meter.SetBandValues(0, values);
    const QImage image = Picture();
    auto at = [&](int x, int y) { return QColor(image.pixel(x, y)); };
    // Thresholds on 4 LEDs: medium from LED 2, high from LED 3.
    EXPECT_EQ(at(12, 10), QColor(0, 255, 0));
    EXPECT_EQ(at(62, 10), QColor(255, 255, 0));
    EXPECT_EQ(at(87, 10), QColor(255, 0, 0));
    EXPECT_EQ(at(87, 31), QColor(0, 0, 0)) << "60 of 100 lights 2 of 4";
    EXPECT_EQ(at(37, 31), QColor(0, 255, 0));
    EXPECT_EQ(at(12, 0), QColor(0, 0, 0));
    for (int y = 0; y < 41; ++y)
        EXPECT_NE(at(80, y), QColor(196, 196, 196)) << "no peak line in rows, y " << y;
}

TEST_F(MeterWidget, ZeroCountsDrawOnlyTheBackground)
{
    meter.SetBackColor(QColor(10, 20, 30));
    meter.SetBandsAndLeds(0, 0);
    meter.StepFalloff();
    const QImage image = Picture();
    EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(10, 20, 30));
}

} // namespace
} // namespace tarnwick
