#include "ui/window_drag.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace tarnwick {

SnapRect ToSnapRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

QRect ToQRect(const SnapRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

namespace {

void Offset(SnapRect& r, int dx, int dy)
{
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
}

// a - d < x < b + d, strictly.
bool Within(int x, int a, int b, int d) { return a - d < x && x < b + d; }

// Shifts the moving rectangles by the snap offsets (moving edge minus target edge), each
// axis only when the snap is a real one and would not carry the first rectangle wholly out
// of the work area on that axis.
void ApplySnap(std::vector<SnapRect>& moving, const SnapOffsets& snap, const SnapRect& workArea, int distance)
{
    if (moving.empty())
        return;
    if (std::abs(snap.snapX) < distance && snap.snapX != 0) {
        const int shift = -snap.snapX;
        const SnapRect& first = moving.front();
        if (!(first.left + shift >= workArea.right || first.right + shift <= workArea.left))
            for (SnapRect& m : moving)
                Offset(m, shift, 0);
    }
    if (std::abs(snap.snapY) < distance && snap.snapY != 0) {
        const int shift = -snap.snapY;
        const SnapRect& first = moving.front();
        if (!(first.top + shift >= workArea.bottom || first.bottom + shift <= workArea.top))
            for (SnapRect& m : moving)
                Offset(m, 0, shift);
    }
}

} // namespace

SnapOffsets FindSnapOffsets(const std::vector<SnapRect>& moving, const std::vector<SnapRect>& targets, int d)
{
    SnapOffsets snap;
    auto consider = [d](int& slot, int diff) {
        if (std::abs(diff) < d)
            slot = diff;
    };
    for (const SnapRect& m : moving) {
        for (const SnapRect& t : targets) {
            if (Within(m.left, t.left, t.right, d) || Within(m.right, t.left, t.right, d)) {
                consider(snap.snapY, m.top - t.top);
                consider(snap.snapY, m.top - t.bottom);
                consider(snap.snapY, m.bottom - t.top);
                consider(snap.snapY, m.bottom - t.bottom);
            }
            if (Within(m.top, t.top, t.bottom, d) || Within(m.bottom, t.top, t.bottom, d)) {
                consider(snap.snapX, m.left - t.left);
                consider(snap.snapX, m.left - t.right);
                consider(snap.snapX, m.right - t.left);
                consider(snap.snapX, m.right - t.right);
            }
        }
    }
    return snap;
}

SnapRect DragStep(const SnapRect& window, QPoint grab, QPoint pointer, const SnapRect& workArea, int snapDistance)
{
    std::vector<SnapRect> moving{window};
    Offset(moving.front(), pointer.x() - grab.x(), pointer.y() - grab.y());
    const SnapOffsets snap = FindSnapOffsets(moving, {workArea}, snapDistance);
    ApplySnap(moving, snap, workArea, snapDistance);
    return moving.front();
}

namespace {

SnapRect ReadWorkArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return {0, 0, 0, 0};
    QRect area = screen->availableGeometry();
    if (area.isEmpty())
        area = QRect(QPoint(0, 0), screen->size());
    return ToSnapRect(area);
}

// The window's rectangle on the screen, frame included (the skinned window has none).
SnapRect WindowRect(const QWidget* window) { return ToSnapRect(window->frameGeometry()); }

// Moves the window so that its frame lands on `r`; the size is the window's own.
void MoveWindowTo(QWidget* window, const SnapRect& r) { window->move(r.left, r.top); }

// Forwards the window's own left-button presses, moves and releases to its drag state.
class WindowDragFilter : public QObject {
public:
    WindowDragFilter(QWidget* window, WindowDrag& drag) : QObject(window), window(window), drag(drag) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton)
                break;
            // Wayland lets no client place its own window; hand the drag to the compositor
            // (which does its own snapping) rather than leave the window stuck.
            if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
                window->windowHandle() != nullptr && window->windowHandle()->startSystemMove())
                break;
            drag.BeginWindowDrag(window, drag.ClientPoint(window, e->globalPosition().toPoint()));
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if ((e->buttons() & Qt::LeftButton) && drag.IsWindowDragging())
                drag.DragWindowTo(drag.ClientPoint(window, e->globalPosition().toPoint()));
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton)
                drag.EndWindowDrag();
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    QWidget* window;
    WindowDrag& drag;
};

} // namespace

WindowDrag::WindowDrag() { InitSnapping(); }

WindowDrag::~WindowDrag()
{
    // The filter belongs to the window, which may outlive this state by a little while.
    delete filter.data();
    FreeSnapping();
}

void WindowDrag::InitSnapping()
{
    std::lock_guard lock(dragLock);
    mainWindowHandle = nullptr;
    mainWindow = {};
    movingList.clear();
    targetList.clear();
    draggedWindow = nullptr;
    workArea = ReadWorkArea();
    snapDistance = kSnapDistancePx;
    dragging = false;
    grabPoint = {};
    snap = {};
    stepX = stepY = 0;
}

void WindowDrag::FreeSnapping()
{
    std::lock_guard lock(dragLock);
    movingList.clear();
    targetList.clear();
    mainWindowHandle = nullptr;
    draggedWindow = nullptr;
    dragging = false;
}

void WindowDrag::SetSnapWindow(QWidget* window)
{
    std::lock_guard lock(dragLock);
    mainWindowHandle = window;
    if (window != nullptr)
        mainWindow = WindowRect(window);
}

void WindowDrag::BeginWindowDrag(QWidget* window, QPoint point)
{
    if (window == nullptr)
        return;
    std::lock_guard lock(dragLock);
    draggedWindow = window;
    dragging = true;
    grabPoint = point;
    // Mouse capture is Qt's implicit grab: after a press, moves and the release keep coming
    // to the pressed widget (and through it to the window) wherever the pointer goes.
    if (mainWindowHandle == nullptr)
        mainWindowHandle = window;
    mainWindow = WindowRect(mainWindowHandle);
    movingList.assign(1, mainWindow);
    targetList.assign(1, workArea);
}

void WindowDrag::DragWindowTo(QPoint point)
{
    std::lock_guard lock(dragLock);
    if (!dragging || movingList.empty())
        return;
    snap = {};
    stepX = point.x() - grabPoint.x();
    stepY = point.y() - grabPoint.y();
    for (SnapRect& m : movingList)
        Offset(m, stepX, stepY);
    snap = FindSnapOffsets(movingList, targetList, snapDistance);
    ApplySnap(movingList, snap, workArea, snapDistance);
    mainWindow = movingList.front();
    if (mainWindowHandle != nullptr)
        MoveWindowTo(mainWindowHandle, movingList.front());
}

void WindowDrag::EndWindowDrag()
{
    std::lock_guard lock(dragLock);
    dragging = false;
}

bool WindowDrag::IsWindowDragging() const
{
    std::lock_guard lock(dragLock);
    return dragging;
}

SnapRect WindowDrag::SnapWorkArea() const
{
    std::lock_guard lock(dragLock);
    return workArea;
}

void WindowDrag::SetSnapWorkArea(const SnapRect& area)
{
    std::lock_guard lock(dragLock);
    workArea = area;
}

QPoint WindowDrag::ClientPoint(QWidget* window, QPoint global) const
{
    std::lock_guard lock(dragLock);
    if (dragging && !movingList.empty())
        return global - QPoint(movingList.front().left, movingList.front().top);
    return global - window->frameGeometry().topLeft();
}

void WindowDrag::InstallWindowDrag(QWidget* window)
{
    if (window == nullptr)
        return;
    delete filter.data();
    filter = new WindowDragFilter(window, *this);
    window->installEventFilter(filter);
    SetSnapWindow(window);
}

} // namespace tarnwick
