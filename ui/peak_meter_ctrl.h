#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick {

// One bar of the meter, in range units.
struct MeterBand {
    int32_t value = 0;    // current bar height, 0 ... rangeMax
    int32_t peak = 0;     // peak marker, 0 ... rangeMax
    int32_t holdLeft = 0; // ticks before the peak starts to fall; 0 = falling or at rest
};

// ---- The meter's arithmetic, usable without a window ----------------------------------

// LEDs drawn per bar: ledCount when above 1, otherwise one segment per 10 % of the range
// (the continuous bar).
int EffectiveLedCount(int ledCount, int rangeMax);
// The LED index where a threshold (in range units) begins: threshold * leds / rangeMax.
int ThresholdLed(int threshold, int leds, int rangeMax);
// Lit LEDs for a value: value * leds / rangeMax (v = 11 of 100 with 9 LEDs lights none).
int LitLedCount(int value, int leds, int rangeMax);
// |channel - 51| and |channel - 196| per channel of the background.
QColor MeterGridColor(QColor backColor);
QColor MeterPeakColor(QColor backColor);

struct MeterColors {
    QColor back = QColor(0, 0, 0);
    QColor normal = QColor(0, 255, 0);
    QColor medium = QColor(255, 255, 0);
    QColor high = QColor(255, 0, 0);
    bool showGrid = false;
};
// Colour of LED j (0 = first) of a bar with `lit` lit LEDs, `leds` LEDs and the thresholds'
// LED indices ledMed and ledHigh.
QColor MeterLedColor(int j, int lit, int leds, int ledMed, int ledHigh, const MeterColors& colors);

// Takes new values for bands first ... first+30 (at most 31 per call, never past
// bands.size() or values.size()); values[i] belongs to band i. Clamps to 0 ... rangeMax;
// a strictly higher value raises the peak and restarts its hold.
void ApplyBandValues(std::vector<MeterBand>& bands, int first, std::span<const int32_t> values,
                     int rangeMax, int holdTicks);
// One falloff tick over every band; returns whether anything moved (false = time to stop).
bool StepBands(std::vector<MeterBand>& bands, int ledCount, int rangeMax);
// Every bar, peak and hold count at 0: a tick would move nothing.
bool AllBandsRest(const std::vector<MeterBand>& bands);

// A bar graph of LED-like segments per band, each with a peak marker, that falls back by
// itself on a periodic timer. It knows nothing about audio; the window feeds it the
// spectrum's band levels. Everything runs on the GUI thread.
class CPeakMeterCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CPeakMeterCtrl(QWidget* parent = nullptr);
    ~CPeakMeterCtrl() override;

    // Every bar and peak to the top, hold counts to holdTicks; sizes the bands to bandCount.
    void ResetBands();
    void SetBandsAndLeds(int bandCount, int ledCount);
    // Starts the periodic falloff (does nothing when it is already in use).
    void StartFalloff(int intervalMs);
    void SetBackColor(QColor color);
    void ShowGrid(bool on);
    // New values for bands first ... (values[i] is band i); false for an empty/null array
    // (nothing changes). Restarts the falloff's phase when falloff is in use, unless every
    // band then rests: silence keeps a resting meter still, without timer or repaint.
    bool SetBandValues(int first, std::span<const int32_t> values);
    // One falloff tick; the timer runs it, tests may call it directly.
    void StepFalloff();

    // Settings the window leaves at their defaults.
    void SetHorizontal(bool horizontal);
    void ShowPeaks(bool on);
    void SetRangeMax(int rangeMax);
    void SetThresholds(int medium, int high);
    void SetHoldTicks(int ticks);
    void SetLedColors(QColor normal, QColor medium, QColor high);

    const std::vector<MeterBand>& Bands() const { return bands; }
    int BandCount() const { return bandCount; }
    int LedCount() const { return ledCount; }
    // Falloff in use (started and not stopped by window teardown) / its timer running now.
    bool IsFalloffInUse() const { return falloffInUse; }
    bool IsFalloffTicking() const { return timer.isActive(); }
    int FalloffIntervalMs() const { return timerInterval; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void StartTimer();
    void PaintVertical(class QPainter& painter, int width, int height) const;
    void PaintHorizontal(class QPainter& painter, int width, int height) const;

    bool horizontal = false;
    QColor backColor;
    QColor normalColor{0, 255, 0};
    QColor mediumColor{255, 255, 0};
    QColor highColor{255, 0, 0};
    int mediumThreshold = 60;
    int highThreshold = 80;
    int rangeMax = 100;
    int bandCount = 8;
    int ledCount = 8;
    int holdTicks = 10;
    bool showGrid = false;
    bool showPeaks = true;
    bool falloffInUse = false;
    int timerInterval = 10;
    QTimer timer;
    std::vector<MeterBand> bands;
};

} // namespace tarnwick
