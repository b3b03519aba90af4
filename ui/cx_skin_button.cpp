#include "ui/cx_skin_button.h"

#include <QPainter>

namespace tarnwick {

CxSkinButton::CxSkinButton(QWidget* parent, Kind kind) : QAbstractButton(parent) { SetKind(kind); }
CxSkinButton::~CxSkinButton() = default;
void CxSkinButton::SetKind(Kind k) { kind = k; }
bool CxSkinButton::SetSkin(int, int, int) { return false; }
void CxSkinButton::SetSkinImages(const QPixmap&, const QPixmap&, const QPixmap&) {}
void CxSkinButton::SetCheck(bool) {}
bool CxSkinButton::GetCheck() const { return false; }
void CxSkinButton::SetTextColor(QColor c) { textColor = c; }
QPixmap CxSkinButton::CurrentFace() const { return {}; }
QSize CxSkinButton::sizeHint() const { return normalImage.size(); }
void CxSkinButton::paintEvent(QPaintEvent*) {}
void CxSkinButton::enterEvent(QEnterEvent* e) { QAbstractButton::enterEvent(e); }
void CxSkinButton::leaveEvent(QEvent* e) { QAbstractButton::leaveEvent(e); }
void CxSkinButton::mouseMoveEvent(QMouseEvent* e) { QAbstractButton::mouseMoveEvent(e); }
void CxSkinButton::mousePressEvent(QMouseEvent* e) { QAbstractButton::mousePressEvent(e); }
void CxSkinButton::mouseReleaseEvent(QMouseEvent* e) { QAbstractButton::mouseReleaseEvent(e); }
void CxSkinButton::focusOutEvent(QFocusEvent* e) { QAbstractButton::focusOutEvent(e); }

} // namespace tarnwick
