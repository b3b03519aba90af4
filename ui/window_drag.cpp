#include "ui/window_drag.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <mutex>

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

// The drag state of the process. Qt delivers every mouse event on the GUI thread, so the
// lock never waits; it is kept so that the state stays consistent should a caller ever
// reach it from elsewhere (a test thread, a screen-change handler).
struct DragState {
    std::mutex dragLock;
    QPointer<QWidget> mainWindowHandle;
    SnapRect mainWindow;
    std::vector<SnapRect> movingList;
    std::vector<SnapRect> targetList;
    QPointer<QWidget> draggedWindow;
    SnapRect workArea;
    bool workAreaRead = false;
    int snapDistance = kSnapDistancePx;
    bool dragging = false;
    QPoint grabPoint;
    SnapOffsets snap;
    int stepX = 0;
    int stepY = 0;
};

DragState& State()
{
    static DragState state;
    return state;
}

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

} // namespace

void InitSnapping()
{
    DragState& s = State();
    std::lock_guard lock(s.dragLock);
    s.mainWindowHandle = nullptr;
    s.mainWindow = {};
    s.movingList.clear();
    s.targetList.clear();
    s.draggedWindow = nullptr;
    s.workArea = ReadWorkArea();
    s.workAreaRead = true;
    s.snapDistance = kSnapDistancePx;
    s.dragging = false;
    s.grabPoint = {};
    s.snap = {};
    s.stepX = s.stepY = 0;
}

void FreeSnapping()
{
    DragState& s = State();
    std::lock_guard lock(s.dragLock);
    s.movingList.clear();
    s.targetList.clear();
    s.mainWindowHandle = nullptr;
    s.draggedWindow = nullptr;
    s.dragging = false;
}

void SetSnapWindow(QWidget* window)
{
    DragState& s = State();
    std::lock_guard lock(s.dragLock);
    if (!s.workAreaRead) {
        s.workArea = ReadWorkArea();
        s.workAreaRead = true;
    }
    s.mainWindowHandle = window;
    if (window != nullptr)
        s.mainWindow = WindowRect(window);
}

void BeginWindowDrag(QWidget* window, QPoint point)
{
    if (window == nullptr)
        return;
    DragState& s = State();
    std::lock_guard lock(s.dragLock);
    if (!s.workAreaRead) {
        s.workArea = ReadWorkArea();
        s.workAreaRead = true;
    }
    s.draggedWindow = window;
    s.dragging = true;
    s.grabPoint = point;
    // Mouse capture is Qt's implicit grab: after a press, moves and the release keep coming
    // to the pressed widget (and through it to the window) wherever the pointer goes.
    if (s.mainWindowHandle == nullptr)
        s.mainWindowHandle = window;
    s.mainWindow = WindowRect(s.mainWindowHandle);
    s.movingList.assign(1, s.mainWindow);
    s.targetList.assign(1, s.workArea);
}

void DragWindowTo(QPoint point)
{
    DragState& s = State();
    std::lock_guard lock(s.dragLock);
    if (!s.dragging || s.movingList.empty())
        return;
    s.snap = {};
    s.stepX = point.x() - s.grabPoint.x();
    s.stepY = point.y() - s.grabPoint.y();
    for (SnapRect& m : s.movingList)
        Offset(m, s.stepX, s.stepY);
    s.snap = FindSnapOffsets(s.movingList, s.targetList, s.snapDistance);
    ApplySnap(s.movingList, s.snap, s.workArea, s.snapDistance);
    s.mainWindow = s.movingList.front();
    if (s.mainWindowHandle != nullptr)
        MoveWindowTo(s.mainWindowHandle, s.movingList.front());
}

void EndWindowDrag()
{
    DragState& s = State();
    std::lock_guard lock(s.dragLock);
    s.dragging = false;
}

bool IsWindowDragging()
{
    DragState& s = State();
    std::lock_guard lock(s.dragLock);
    return s.dragging;
}

SnapRect SnapWorkArea()
{
    DragState& s = State();
    std::lock_guard lock(s.dragLock);
    return s.workArea;
}

void SetSnapWorkArea(const SnapRect& workArea)
{
    DragState& s = State();
    std::lock_guard lock(s.dragLock);
    s.workArea = workArea;
    s.workAreaRead = true;
}

namespace {

// Forwards the window's own left-button presses, moves and releases to the drag module.
// Client coordinates are taken from the global pointer position and the window's position
// as the drag module last placed it, so a window manager that applies moves late does not
// make the window jitter.
class WindowDragFilter : public QObject {
public:
    explicit WindowDragFilter(QWidget* window) : QObject(window), window(window) {}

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
            BeginWindowDrag(window, ClientPoint(e));
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if ((e->buttons() & Qt::LeftButton) && IsWindowDragging())
                DragWindowTo(ClientPoint(e));
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton)
                EndWindowDrag();
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    QPoint ClientPoint(const QMouseEvent* e) const
    {
        const QPoint global = e->globalPosition().toPoint();
        DragState& s = State();
        std::lock_guard lock(s.dragLock);
        if (s.dragging && !s.movingList.empty())
            return global - QPoint(s.movingList.front().left, s.movingList.front().top);
        return global - window->frameGeometry().topLeft();
    }

    QWidget* window;
};

} // namespace

void InstallWindowDrag(QWidget* window)
{
    if (window == nullptr)
        return;
    window->installEventFilter(new WindowDragFilter(window));
    SetSnapWindow(window);
}

} // namespace tarnwick
