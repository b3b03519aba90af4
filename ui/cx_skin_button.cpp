#include "ui/cx_skin_button.h"

#include "ui/skin.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

namespace tarnwick {

CxSkinButton::CxSkinButton(QWidget* parent, Kind kind) : QAbstractButton(parent)
{
    textColor = palette().color(QPalette::ButtonText);
    setMouseTracking(true);
    SetKind(kind);
}

CxSkinButton::~CxSkinButton() = default;

void CxSkinButton::SetKind(Kind newKind)
{
    kind = newKind;
    // QAbstractButton toggles a checkable button on a release over it before it emits
    // clicked(), so the parent's handler reads the new state; autoExclusive gives radio
    // buttons of one parent their mutual exclusion.
    setCheckable(kind != kPushButton);
    setAutoExclusive(kind == kRadioButton);
    if (kind == kPushButton)
        setChecked(false);
    update();
}

bool CxSkinButton::SetSkin(int normalId, int downId, int overId)
{
    const QPixmap normal = SkinBitmap(normalId);
    const QPixmap down = SkinBitmap(downId);
    const QPixmap over = SkinBitmap(overId);
    SetSkinImages(normal, down, over);
    return !normal.isNull() && !down.isNull() && !over.isNull();
}

void CxSkinButton::SetSkinImages(const QPixmap& normal, const QPixmap& down, const QPixmap& over)
{
    normalImage = normal;
    downImage = down;
    overImage = over;
    disabledImage = normal;
    updateGeometry();
    update();
}

void CxSkinButton::SetCheck(bool check)
{
    // Not checkable (a push button): setChecked ignores it and the button stays unchecked.
    setChecked(check);
    update();
}

bool CxSkinButton::GetCheck() const { return isCheckable() && isChecked(); }

void CxSkinButton::SetTextColor(QColor color)
{
    textColor = color;
    update();
}

QPixmap CxSkinButton::CurrentFace() const
{
    if (!isEnabled())
        return disabledImage;
    if (isDown() || GetCheck())
        return downImage;
    if (normalImage.isNull())
        return {};
    if (hovering && !overImage.isNull())
        return overImage;
    return normalImage;
}

QSize CxSkinButton::sizeHint() const
{
    if (!normalImage.isNull())
        return normalImage.deviceIndependentSize().toSize();
    return QSize(40, 20);
}

void CxSkinButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect();
    const QPixmap face = CurrentFace();
    // One pass per face: the picture (or a plain fill), then the caption.
    if (face.isNull())
        painter.fillRect(r, palette().color(QPalette::Button));
    else
        // Unscaled from the top-left corner. Where the button is larger than its picture the
        // skin behind it shows through (Qt composes the parent's pixels beneath).
        painter.drawPixmap(0, 0, face);

    if (hasFocus())
        DrawFocusRing(painter, r);

    const QString caption = text();
    if (caption.isEmpty())
        return;
    QRect textRect = r.adjusted(2, 0, -2, 0);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    if (!isEnabled()) {
        // Embossed: highlight first, the grey text one pixel up and left of it.
        if (GetCheck())
            textRect.translate(1, 1);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(textRect.translated(1, 1), flags, caption);
        painter.setPen(palette().color(QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(textRect, flags, caption);
        return;
    }
    if (isDown() || GetCheck())
        textRect.translate(1, 1);
    painter.setPen(textColor);
    painter.drawText(textRect, flags, caption);
}

void CxSkinButton::DrawFocusRing(QPainter& painter, const QRect& r)
{
    // Light and dark dashes together, so the ring shows on the yellow skin and on the red
    // close buttons alike.
    const QRectF ring = QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 220), 1.0));
    painter.drawRoundedRect(ring, 5, 5);
    QPen dashes(QColor(110, 10, 0), 1.0, Qt::DashLine);
    painter.setPen(dashes);
    painter.drawRoundedRect(ring, 5, 5);
    painter.restore();
}

void CxSkinButton::keyPressEvent(QKeyEvent* event)
{
    // Enter works the focused button as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CxSkinButton::focusInEvent(QFocusEvent* event)
{
    update();
    QAbstractButton::focusInEvent(event);
}

void CxSkinButton::enterEvent(QEnterEvent* event)
{
    if (!mouseDown && !hovering) {
        hovering = true;
        update();
    }
    QAbstractButton::enterEvent(event);
}

void CxSkinButton::leaveEvent(QEvent* event)
{
    hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CxSkinButton::mouseMoveEvent(QMouseEvent* event)
{
    // While pressed, QAbstractButton shows the button pushed only while the pointer is over
    // it. Otherwise a move over the button (again) brings the mouse-over face back, which a
    // press took away.
    if (!mouseDown && !hovering && rect().contains(event->position().toPoint())) {
        hovering = true;
        update();
    }
    QAbstractButton::mouseMoveEvent(event);
}

void CxSkinButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        hovering = false;
        mouseDown = true;
    }
    QAbstractButton::mousePressEvent(event);
}

void CxSkinButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        mouseDown = false;
    // Toggles (check box) or sets (radio) the state when released over the button, then
    // emits clicked(); a release elsewhere does neither.
    QAbstractButton::mouseReleaseEvent(event);
}

void CxSkinButton::focusOutEvent(QFocusEvent* event)
{
    update();
    if (mouseDown && event->reason() != Qt::PopupFocusReason)
        mouseDown = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace tarnwick
