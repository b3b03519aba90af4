#include "ui/peak_meter_ctrl.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cstdlib>

namespace tarnwick {

namespace {
// A single call updates at most this many bands.
constexpr int kMaxBandsPerCall = 31;

int ClampChannel(int c) { return std::clamp(c, 0, 255); }
} // namespace

int EffectiveLedCount(int ledCount, int rangeMax) { return ledCount > 1 ? ledCount : rangeMax * 10 / 100; }

int ThresholdLed(int threshold, int leds, int rangeMax) { return rangeMax > 0 ? threshold * leds / rangeMax : 0; }

int LitLedCount(int value, int leds, int rangeMax) { return rangeMax > 0 ? value * leds / rangeMax : 0; }

QColor MeterGridColor(QColor back)
{
    return QColor(ClampChannel(std::abs(back.red() - 51)), ClampChannel(std::abs(back.green() - 51)),
                  ClampChannel(std::abs(back.blue() - 51)));
}

QColor MeterPeakColor(QColor back)
{
    return QColor(ClampChannel(std::abs(back.red() - 196)), ClampChannel(std::abs(back.green() - 196)),
                  ClampChannel(std::abs(back.blue() - 196)));
}

QColor MeterLedColor(int j, int lit, int leds, int ledMed, int ledHigh, const MeterColors& colors)
{
    const QColor unlit = colors.showGrid ? MeterGridColor(colors.back) : colors.back;
    if (j >= lit)
        return unlit;
    if (j >= 0 && j <= ledMed - 1)
        return colors.normal;
    if (j >= ledMed && j <= ledHigh - 1)
        return colors.medium;
    if (j >= ledHigh && j <= leds)
        return colors.high;
    return unlit;
}

void ApplyBandValues(std::vector<MeterBand>& bands, int first, std::span<const int32_t> values, int rangeMax,
                     int holdTicks)
{
    if (first < 0)
        return;
    const size_t end = std::min({static_cast<size_t>(first) + kMaxBandsPerCall, bands.size(), values.size()});
    for (size_t i = static_cast<size_t>(first); i < end; ++i) {
        const int32_t v = std::max<int32_t>(std::min<int32_t>(values[i], rangeMax), 0);
        MeterBand& band = bands[i];
        if (band.peak < v) {
            band.peak = v;
            band.holdLeft = holdTicks;
        }
        band.value = v;
    }
}

bool StepBands(std::vector<MeterBand>& bands, int ledCount, int rangeMax)
{
    // The step follows the configured LED count, so each tick drops the bar by one LED.
    const int step = ledCount != 0 ? rangeMax / ledCount : rangeMax;
    const int barStep = ledCount > 1 ? step : rangeMax * 10 / 100;
    const int peakStep = ledCount > 1 ? (step >> 1) : 5;
    bool moved = false;
    for (MeterBand& band : bands) {
        if (band.value > 0) {
            band.value = std::max(band.value - barStep, 0);
            moved = true;
        }
        if (band.holdLeft > 0) {
            --band.holdLeft;
            moved = true;
        }
        if (band.holdLeft == 0 && band.peak > 0) {
            band.peak = std::max(band.peak - peakStep, 0);
            moved = true;
        }
    }
    return moved;
}

bool AllBandsRest(const std::vector<MeterBand>& bands)
{
    return std::all_of(bands.begin(), bands.end(),
        [](const MeterBand& band) { return band.value == 0 && band.peak == 0 && band.holdLeft == 0; });
}

CPeakMeterCtrl::CPeakMeterCtrl(QWidget* parent) : QWidget(parent)
{
    backColor = palette().color(QPalette::Button);
    // 33 ms ticks should stay 33 ms apart; a coarse timer would make the fall uneven.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &CPeakMeterCtrl::StepFalloff);
    // Every pixel is painted each time, so Qt need not clear the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    ResetBands();
}

CPeakMeterCtrl::~CPeakMeterCtrl()
{
    timer.stop();
    falloffInUse = false;
    bands.clear();
}

void CPeakMeterCtrl::ResetBands()
{
    bands.assign(static_cast<size_t>(std::max(bandCount, 0)), MeterBand{rangeMax, rangeMax, holdTicks});
    update();
}

void CPeakMeterCtrl::SetBandsAndLeds(int newBandCount, int newLedCount)
{
    bandCount = newBandCount;
    ledCount = newLedCount;
    ResetBands();
}

void CPeakMeterCtrl::StartFalloff(int intervalMs)
{
    if (falloffInUse)
        return;
    timerInterval = intervalMs;
    StartTimer();
}

void CPeakMeterCtrl::StartTimer()
{
    if (timerInterval <= 0) {
        // The equivalent of a timer that could not be started: values are drawn as they come.
        falloffInUse = false;
        return;
    }
    timer.start(timerInterval);
    falloffInUse = true;
}

void CPeakMeterCtrl::SetBackColor(QColor color) { backColor = color; }

void CPeakMeterCtrl::ShowGrid(bool on)
{
    if (showGrid == on)
        return;
    showGrid = on;
    update();
}

bool CPeakMeterCtrl::SetBandValues(int first, std::span<const int32_t> values)
{
    if (values.data() == nullptr || values.empty())
        return false;
    const bool wasInUse = falloffInUse;
    const bool wasTicking = timer.isActive();
    if (wasInUse)
        timer.stop();
    ApplyBandValues(bands, first, values, rangeMax, holdTicks);
    if (wasInUse) {
        if (AllBandsRest(bands)) {
            // Silence on a meter at rest: nothing to animate, and nothing changed unless it
            // was still falling (a resting meter has stopped its timer).
            if (wasTicking)
                update();
            return true;
        }
        // A fresh phase for each set of values; the tick repaints.
        StartTimer();
        return falloffInUse;
    }
    update();
    return true;
}

void CPeakMeterCtrl::StepFalloff()
{
    update();
    const bool moved = StepBands(bands, ledCount, rangeMax);
    // Stop ticking once everything rests; falloff stays in use, so the next values restart it.
    if (!moved || bands.empty())
        timer.stop();
}

void CPeakMeterCtrl::SetHorizontal(bool on)
{
    horizontal = on;
    update();
}

void CPeakMeterCtrl::ShowPeaks(bool on)
{
    showPeaks = on;
    update();
}

void CPeakMeterCtrl::SetRangeMax(int max)
{
    rangeMax = max;
    update();
}

void CPeakMeterCtrl::SetThresholds(int medium, int high)
{
    mediumThreshold = medium;
    highThreshold = high;
    update();
}

void CPeakMeterCtrl::SetHoldTicks(int ticks) { holdTicks = ticks; }

void CPeakMeterCtrl::SetLedColors(QColor normal, QColor medium, QColor high)
{
    normalColor = normal;
    mediumColor = medium;
    highColor = high;
    update();
}

void CPeakMeterCtrl::paintEvent(QPaintEvent*)
{
    // Qt paints widgets into a back buffer and shows it in one step, so the 33 ms repaints
    // do not flicker.
    QPainter painter(this);
    const int width = this->width();
    const int height = this->height();
    painter.fillRect(0, 0, width, height, backColor);
    // Zero or negative counts are never configured by the program; draw nothing rather
    // than divide by them.
    if (bandCount < 1 || rangeMax < 1 || EffectiveLedCount(ledCount, rangeMax) < 1)
        return;
    if (horizontal)
        PaintHorizontal(painter, width, height);
    else
        PaintVertical(painter, width, height);
}

namespace {
// A GDI-style horizontal line from x0 to x1 (x1 not drawn), one pixel high.
void HLine(QPainter& p, int x0, int x1, int y, const QColor& c)
{
    if (x1 > x0)
        p.fillRect(x0, y, x1 - x0, 1, c);
}
void VLine(QPainter& p, int x, int y0, int y1, const QColor& c)
{
    if (y1 > y0)
        p.fillRect(x, y0, 1, y1 - y0, c);
}
// Fills left..right-1, top..bottom-1.
void Fill(QPainter& p, int left, int top, int right, int bottom, const QColor& c)
{
    if (right > left && bottom > top)
        p.fillRect(left, top, right - left, bottom - top, c);
}
} // namespace

void CPeakMeterCtrl::PaintVertical(QPainter& painter, int width, int height) const
{
    const int leds = EffectiveLedCount(ledCount, rangeMax);
    const int ledMed = ThresholdLed(mediumThreshold, leds, rangeMax);
    const int ledHigh = ThresholdLed(highThreshold, leds, rangeMax);
    const MeterColors colors{backColor, normalColor, mediumColor, highColor, showGrid};
    const QColor grid = MeterGridColor(backColor);
    const QColor peakColor = MeterPeakColor(backColor);

    const int bandWidth = width / bandCount;
    const int ledHeight = height / leds;
    const int colGap = bandCount > 1 ? 1 : 0;
    const int ledGap = ledCount > 1 ? 1 : 0;

    int left = 0;
    for (const MeterBand& band : bands) {
        const int right = left + bandWidth;
        const int lit = LitLedCount(band.value, leds, rangeMax);
        int bottom = height;
        for (int j = 0; j < leds; ++j) {
            const int top = bottom - ledHeight;
            const int sl = left + colGap, sr = right - colGap, st = top + ledGap;
            if (showGrid && (j == ledMed || j == leds - 1))
                HLine(painter, left, right, st + (bottom - st) / 2, grid);
            Fill(painter, sl, st, sr, bottom, MeterLedColor(j, lit, leds, ledMed, ledHigh, colors));
            bottom = top;
        }
        if (showPeaks) {
            const int y = height - band.peak * (ledHeight * leds) / rangeMax;
            if (y < height)
                HLine(painter, left + colGap, right - colGap, y, peakColor);
        }
        left += bandWidth;
    }
}

void CPeakMeterCtrl::PaintHorizontal(QPainter& painter, int width, int height) const
{
    const int leds = EffectiveLedCount(ledCount, rangeMax);
    const int ledMed = ThresholdLed(mediumThreshold, leds, rangeMax);
    const int ledHigh = ThresholdLed(highThreshold, leds, rangeMax);
    const MeterColors colors{backColor, normalColor, mediumColor, highColor, showGrid};
    const QColor grid = MeterGridColor(backColor);

    const int ledWidth = width / leds;
    const int bandHeight = height / bandCount;
    const int ledGap = ledCount > 1 ? 1 : 0;
    const int rowGap = bandCount > 1 ? 1 : 0;

    // Rows sit on the bottom edge; leftover pixels stay at the top.
    int top = height % bandCount;
    for (const MeterBand& band : bands) {
        const int bottom = top + bandHeight;
        const int lit = LitLedCount(band.value, leds, rangeMax);
        int left = 0;
        for (int j = 0; j < leds; ++j) {
            const int right = left + ledWidth;
            const int sl = left + ledGap, st = top + rowGap, sb = bottom - rowGap;
            if (showGrid && (j == ledMed || j == leds - 1))
                VLine(painter, sl + (right - sl) / 2, top, bottom, grid);
            Fill(painter, sl, st, right, sb, MeterLedColor(j, lit, leds, ledMed, ledHigh, colors));
            left = right;
        }
        top = bottom;
    }
}

} // namespace tarnwick
