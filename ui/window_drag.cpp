#include "ui/window_drag.h"

#include <QWidget>

namespace tarnwick {

SnapRect ToSnapRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QRect ToQRect(const SnapRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }
SnapOffsets FindSnapOffsets(const std::vector<SnapRect>&, const std::vector<SnapRect>&, int) { return {}; }
SnapRect DragStep(const SnapRect& w, QPoint, QPoint, const SnapRect&, int) { return w; }
void InitSnapping() {}
void FreeSnapping() {}
void SetSnapWindow(QWidget*) {}
void BeginWindowDrag(QWidget*, QPoint) {}
void DragWindowTo(QPoint) {}
void EndWindowDrag() {}
bool IsWindowDragging() { return false; }
SnapRect SnapWorkArea() { return {}; }
void SetSnapWorkArea(const SnapRect&) {}
void InstallWindowDrag(QWidget*) {}

} // namespace tarnwick
