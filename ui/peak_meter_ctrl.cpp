#include "ui/peak_meter_ctrl.h"

#include <QPainter>

namespace tarnwick {

CPeakMeterCtrl::CPeakMeterCtrl(QWidget* parent) : QWidget(parent) {}
CPeakMeterCtrl::~CPeakMeterCtrl() = default;
void CPeakMeterCtrl::ResetBands() {}
void CPeakMeterCtrl::SetBandsAndLeds(int, int) {}
void CPeakMeterCtrl::StartFalloff(int) {}
void CPeakMeterCtrl::SetBackColor(QColor) {}
void CPeakMeterCtrl::ShowGrid(bool) {}
bool CPeakMeterCtrl::SetBandValues(int, std::span<const int32_t>) { return false; }
void CPeakMeterCtrl::StepFalloff() {}
void CPeakMeterCtrl::SetHorizontal(bool) {}
void CPeakMeterCtrl::ShowPeaks(bool) {}
void CPeakMeterCtrl::SetRangeMax(int) {}
void CPeakMeterCtrl::SetThresholds(int, int) {}
void CPeakMeterCtrl::SetHoldTicks(int) {}
void CPeakMeterCtrl::SetLedColors(QColor, QColor, QColor) {}
void CPeakMeterCtrl::paintEvent(QPaintEvent*) {}
void CPeakMeterCtrl::StartTimer() {}
void CPeakMeterCtrl::PaintVertical(QPainter&, int, int) const {}
void CPeakMeterCtrl::PaintHorizontal(QPainter&, int, int) const {}

} // namespace tarnwick
