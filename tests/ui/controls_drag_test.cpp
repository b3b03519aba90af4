#include "ui/window_drag.h"

#include "controls_test_app.h"

#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const SnapRect kWorkArea{0, 0, 1920, 1040};
constexpr int kW = 537;
constexpr int kH = 401;

SnapRect WindowAt(int left, int top) { return {left, top, left + kW, top + kH}; }

// The window dropped at (left, top) by a drag: where does it end up?
SnapRect Dropped(int left, int top, const SnapRect& workArea = kWorkArea)
{
    return DragStep(WindowAt(left, top), QPoint(5, 5), QPoint(5, 5), workArea);
}

TEST(SnapArithmetic, EdgesSnapFromOneToNineteenPixels)
{
    struct Case {
        const char* edge;
        int left, top;      // where the pointer puts the window
        int wantLeft, wantTop;
    } cases[] = {
        {"left 0", 0, 300, 0, 300},
        {"left 1", 1, 300, 0, 300},
        {"left 19", 19, 300, 0, 300},
        {"left 20", 20, 300, 20, 300},
        {"left -1 (off screen)", -1, 300, 0, 300},
        {"left -19", -19, 300, 0, 300},
        {"left -20", -20, 300, -20, 300},
        {"top 0", 400, 0, 400, 0},
        {"top 1", 400, 1, 400, 0},
        {"top 19", 400, 19, 400, 0},
        {"top 20", 400, 20, 400, 20},
        {"right 1", 1920 - kW - 1, 300, 1920 - kW, 300},
        {"right 19", 1920 - kW - 19, 300, 1920 - kW, 300},
        {"right 20", 1920 - kW - 20, 300, 1920 - kW - 20, 300},
        {"right -5 (past the edge)", 1920 - kW + 5, 300, 1920 - kW, 300},
        {"bottom 1", 400, 1040 - kH - 1, 400, 1040 - kH},
        {"bottom 20", 400, 1040 - kH - 20, 400, 1040 - kH - 20},
        {"corner", 7, 1040 - kH - 12, 0, 1040 - kH},
    };
    for (const Case& c : cases) {
        const SnapRect got = Dropped(c.left, c.top);
        EXPECT_EQ(got, WindowAt(c.wantLeft, c.wantTop)) << c.edge;
    }
}

TEST(SnapArithmetic, LaterCandidateWinsAndWindowFollowsThePointer)
{
    // A work area only 13 pixels wider than the window: left-left (5) and right-right (-8)
    // are both in reach; right-right comes later and wins.
    const SnapRect narrow{0, 0, kW + 13, 1040};
    EXPECT_EQ(Dropped(5, 300, narrow), WindowAt(13, 300));
    const SnapOffsets offsets = FindSnapOffsets({WindowAt(5, 300)}, {narrow});
    EXPECT_EQ(offsets.snapX, -8);
    EXPECT_EQ(offsets.snapY, kNoSnapY);

    // The grabbed spot lands under the pointer: moving the pointer 100 right and 50 down
    // from the grab point moves the window by the same.
    EXPECT_EQ(DragStep(WindowAt(300, 300), QPoint(40, 10), QPoint(140, 60), kWorkArea), WindowAt(400, 350));
}

TEST(SnapArithmetic, NoSnapFarAwayOrOutsideTheWorkArea)
{
    // Far below the work area: no horizontal overlap test passes for vertical edges, and
    // vice versa.
    const SnapOffsets far = FindSnapOffsets({WindowAt(3000, 3000)}, {kWorkArea});
    EXPECT_EQ(far.snapX, kNoSnapX);
    EXPECT_EQ(far.snapY, kNoSnapY);
    // The window's left edge 5 pixels short of the work area's right edge: snapping it onto
    // that edge would put the window wholly outside, so it is not applied.
    EXPECT_EQ(Dropped(1915, 300), WindowAt(1915, 300));
    // Same vertically.
    EXPECT_EQ(Dropped(400, 1035), WindowAt(400, 1035));
}

class DragWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ControlsApp();
        drag.SetSnapWorkArea(kWorkArea);
        window.setWindowFlag(Qt::FramelessWindowHint);
        window.setGeometry(300, 300, kW, kH);
        window.show();
    }
    void TearDown() override
    {
        drag.EndWindowDrag();
    }

    void Send(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    // The application must exist before any widget member.
    bool appReady = (test::ControlsApp(), true);
    QWidget window;
    WindowDrag drag;
};

TEST_F(DragWindow, DragMovesAndSnapsTheWindow)
{
    drag.SetSnapWindow(&window);
    drag.BeginWindowDrag(&window, QPoint(10, 10));
    EXPECT_TRUE(drag.IsWindowDragging());
    // 295 left of the grab point puts the left edge at 5: it snaps onto 0.
    drag.DragWindowTo(QPoint(10 - 295, 10));
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(0, 300));
    // Client coordinates are relative to where the window is now; 40 more to the right.
    drag.DragWindowTo(QPoint(10 + 40, 10));
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(40, 300));
    drag.EndWindowDrag();
    EXPECT_FALSE(drag.IsWindowDragging());
    drag.DragWindowTo(QPoint(200, 200));
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(40, 300)) << "idle: moves do nothing";
}

TEST_F(DragWindow, ReleaseWithoutPressLeavesItIdle)
{
    drag.EndWindowDrag();
    EXPECT_FALSE(drag.IsWindowDragging());
    drag.DragWindowTo(QPoint(50, 50));
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(300, 300));
}

TEST_F(DragWindow, InstalledHelperDragsFromTheBackgroundAndFromLabels)
{
    auto* label = new QLabel(QStringLiteral("00:00:00"), &window);
    label->setGeometry(100, 50, 80, 20);
    label->show();
    drag.InstallWindowDrag(&window);

    // A press on a label falls through to the window and starts the drag.
    Send(label, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    EXPECT_TRUE(drag.IsWindowDragging());
    Send(&window, QEvent::MouseMove, QPoint(105 + 100, 55 + 12 - 300), Qt::LeftButton);
    // Left 300 + 100 = 400; top 300 + 12 - 300 = 12 snaps onto 0.
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(400, 0));
    Send(&window, QEvent::MouseButtonRelease, QPoint(105, 55), Qt::NoButton);
    EXPECT_FALSE(drag.IsWindowDragging());
}

} // namespace
} // namespace tarnwick
