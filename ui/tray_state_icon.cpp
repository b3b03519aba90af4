#include "ui/tray_state_icon.h"

#include <QPainter>
#include <QPixmap>

namespace tarnwick {

namespace {

// Tray hosts ask for 16 to 48 px, at 2x up to 96.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 96};

void DrawMark(QPainter& painter, const QRectF& corner, RecordingState state)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // A white rim keeps the mark apart from the icon and from any panel colour.
    const qreal rim = std::max<qreal>(1.0, corner.width() / 10);
    painter.setPen(QPen(Qt::white, rim));
    switch (state) {
    case RecordingState::Recording:
        painter.setBrush(QColor(220, 0, 0));
        painter.drawEllipse(corner.adjusted(rim, rim, -rim, -rim));
        break;
    case RecordingState::Paused: {
        painter.setBrush(QColor(40, 40, 40));
        const QRectF back = corner.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2);
        painter.drawRoundedRect(back, rim, rim);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 210, 0));
        const qreal bar = back.width() / 5;
        painter.drawRect(QRectF(back.left() + bar, back.top() + bar, bar, back.height() - 2 * bar));
        painter.drawRect(QRectF(back.right() - 2 * bar, back.top() + bar, bar, back.height() - 2 * bar));
        break;
    }
    case RecordingState::Failed:
        painter.setBrush(QColor(110, 110, 110));
        painter.drawEllipse(corner.adjusted(rim, rim, -rim, -rim));
        painter.setPen(QPen(Qt::white, rim * 1.5));
        painter.drawLine(corner.topLeft() + QPointF(corner.width() * 0.3, corner.height() * 0.3),
                         corner.bottomRight() - QPointF(corner.width() * 0.3, corner.height() * 0.3));
        painter.drawLine(QPointF(corner.right() - corner.width() * 0.3, corner.top() + corner.height() * 0.3),
                         QPointF(corner.left() + corner.width() * 0.3, corner.bottom() - corner.height() * 0.3));
        break;
    case RecordingState::Idle:
        break;
    }
}

} // namespace

QIcon TrayStateIcon(const QIcon& appIcon, RecordingState state)
{
    if (state == RecordingState::Idle)
        return appIcon;
    QIcon icon;
    for (int size : kIconSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        appIcon.paint(&painter, QRect(0, 0, size, size));
        // The mark takes the lower right 55 %, big enough to read at 16 px.
        const qreal mark = size * 0.55;
        DrawMark(painter, QRectF(size - mark, size - mark, mark, mark), state);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tarnwick
