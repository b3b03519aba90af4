#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <mutex>
#include <vector>


namespace tarnwick {

// A rectangle in screen pixels; right and bottom are exclusive (right - left = width).
struct SnapRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const SnapRect&, const SnapRect&) = default;
};
SnapRect ToSnapRect(const QRect& rect);
QRect ToQRect(const SnapRect& rect);

// Edges snap when they come strictly closer than this many pixels.
inline constexpr int kSnapDistancePx = 20;
// "No snap found" markers: far above the snap distance.
inline constexpr int kNoSnapX = 800;
inline constexpr int kNoSnapY = 600;

struct SnapOffsets {
    int snapX = kNoSnapX;
    int snapY = kNoSnapY;
};

// ---- The snapping arithmetic, usable without a window ----------------------------------

// The edge differences to snap by (moving edge minus target edge), later candidates in the
// order left-left, left-right, right-left, right-right (top/bottom likewise) replacing
// earlier ones; kNoSnapX/Y when none is below snapDistance.
SnapOffsets FindSnapOffsets(const std::vector<SnapRect>& moving, const std::vector<SnapRect>& targets,
                            int snapDistance = kSnapDistancePx);
// Where a window that was at `window` goes when the pointer, grabbed at `grab` (client
// pixels), is now at `pointer` (client pixels of the window where it was): the grabbed spot
// lands under the pointer, then edges within the snap distance of the work area's edges are
// pulled onto them, unless that would put the window wholly outside the work area on that axis.
SnapRect DragStep(const SnapRect& window, QPoint grab, QPoint pointer, const SnapRect& workArea,
                  int snapDistance = kSnapDistancePx);

// ---- The drag state of one window (GUI thread; guarded by its own lock) ----------------

// The dragging and snapping of a caption-less window. The window owns one and installs it;
// every mouse event reaches it on the GUI thread. The lock keeps the state consistent should
// a caller ever reach it from elsewhere (a test thread, a screen-change handler).
class WindowDrag {
public:
    // Reads the work area and clears the state (InitSnapping); a QGuiApplication must exist.
    WindowDrag();
    ~WindowDrag(); // FreeSnapping
    WindowDrag(const WindowDrag&) = delete;
    WindowDrag& operator=(const WindowDrag&) = delete;

    // Reads the work area (the primary screen's available geometry; the full screen when that
    // is empty) and clears the state.
    void InitSnapping();
    // Drops the lists and the window.
    void FreeSnapping();
    // The window that moves; its current frame rectangle is remembered.
    void SetSnapWindow(QWidget* window);
    // Left button pressed on the window's background at `point` (client pixels).
    void BeginWindowDrag(QWidget* window, QPoint point);
    // Pointer moved to `point` (client pixels of the window where it is now); no-op when idle.
    void DragWindowTo(QPoint point);
    // Left button released; always leaves the state idle.
    void EndWindowDrag();
    bool IsWindowDragging() const;
    SnapRect SnapWorkArea() const;
    // For tests and for a screen change the program wants to honour.
    void SetSnapWorkArea(const SnapRect& workArea);

    // Installs an event filter on `window` that runs BeginWindowDrag / DragWindowTo /
    // EndWindowDrag for left-button presses, moves and releases that reach the window itself
    // (presses on its background and on children that ignore the mouse, such as labels).
    // Also calls SetSnapWindow(window). The filter is the window's child; this object
    // removes it when it goes first.
    void InstallWindowDrag(QWidget* window);

    // Client coordinates of a global pointer position: relative to where the drag last put
    // the window, so a window manager that applies moves late does not make it jitter.
    QPoint ClientPoint(QWidget* window, QPoint global) const;

private:
    mutable std::mutex dragLock;
    QPointer<QWidget> mainWindowHandle;
    SnapRect mainWindow;
    std::vector<SnapRect> movingList;
    std::vector<SnapRect> targetList;
    QPointer<QWidget> draggedWindow;
    SnapRect workArea;
    int snapDistance = kSnapDistancePx;
    bool dragging = false;
    QPoint grabPoint;
    SnapOffsets snap;
    int stepX = 0;
    int stepY = 0;
    QPointer<QObject> filter; // the installed event filter, owned by the window
};

} // namespace tarnwick
