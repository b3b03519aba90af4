/*
 * Sends synthetic mouse, hover and key events to skinned buttons and checks their latched state,
 * their clicks and the picture they show. Each picture is one solid colour, so a single pixel
 * tells which face is in use. The fixture's Add builds a button under a shared parent and logs its
 * clicks together with the check state at the moment of the signal. Tests then compare that log
 * with the state afterwards, and read the face either from CurrentFace or from a real rendering.
 */
#include "ui/cx_skin_button.h"

#include "ui/skin.h"

#include "controls_test_app.h"

#include <QEnterEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick {
namespace {

// The default size equals the geometry given in Add, so the sampled pixel (20, 20) lies within the
// picture.
QPixmap Solid(QColor color, QSize size = QSize(44, 44))
{
    QPixmap pixmap(size);
    pixmap.fill(color);
    return pixmap;
}

// The three colours must stay distinct, or the pixel checks could no longer tell the faces apart.
const QColor kNormal(10, 200, 10);
const QColor kDown(200, 10, 10);
const QColor kOver(10, 10, 200);

// A dialog-like parent with skinned buttons side by side; records what each click saw.
class SkinButtons : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs the application object before any widget is constructed, which is why the
        // parent is created here and not as a plain member.
        test::ControlsApp();
        parent = std::make_unique<QWidget>();
        parent->resize(300, 100);
    }

    CxSkinButton* Add(CxSkinButton::Kind kind, int x)
    {
        // The parent widget owns the button and deletes it, so tests keep only raw pointers.
        auto* button = new CxSkinButton(parent.get(), kind);
        button->setGeometry(x, 10, 44, 44);
        button->SetSkinImages(Solid(kNormal), Solid(kDown), Solid(kOver));
        // GetCheck is read inside the slot, during the signal, so the log would show the old state
        // if the button emitted before toggling.
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [this, button] { clicks.push_back({button, button->GetCheck()}); });
        return button;
    }

    static QColor FaceColour(const CxSkinButton* button)
    {
        // Asks the button which picture it has chosen, without painting. It needs a face that is
        // not null, since the pixel is read from its image.
        return QColor(button->CurrentFace().toImage().pixel(20, 20));
    }

    // Renders the widget through its paint code, so it also covers the drawing that FaceColour
    // skips.
    static QColor Painted(CxSkinButton* button) { return QColor(button->grab().toImage().pixel(20, 20)); }

    struct Click {
        CxSkinButton* button;
        bool checkedWhenHeard;
    };
    std::unique_ptr<QWidget> parent;
    std::vector<Click> clicks;
    // Both points are in the button's own coordinates: 22 is the middle of 44, and x = 200 is well
    // past the right edge.
    const QPoint inside{22, 22};
    const QPoint outside{200, 22};
};

TEST_F(SkinButtons, CheckBoxLatchesAndTheParentHearsTheNewState)
{
    CxSkinButton* box = Add(CxSkinButton::kCheckBox, 10);
    QTest::mouseClick(box, Qt::LeftButton, {}, inside);
    // A fatal assertion, because the next line indexes the log and must not run on an empty one.
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_TRUE(clicks[0].checkedWhenHeard) << "the state changes before the click is heard";
    EXPECT_TRUE(box->GetCheck());
    EXPECT_EQ(Painted(box), kDown) << "checked shows the pressed face";

    QTest::mouseClick(box, Qt::LeftButton, {}, inside);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_FALSE(clicks[1].checkedWhenHeard);
    EXPECT_EQ(Painted(box), kNormal);
}

TEST_F(SkinButtons, ReleaseOutsideNeitherTogglesNorClicks)
{
    CxSkinButton* box = Add(CxSkinButton::kCheckBox, 10);
    QTest::mousePress(box, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(box->IsMouseDown());
    EXPECT_EQ(FaceColour(box), kDown);
    // Dragged out: the normal face; back in: pressed again.
    QMouseEvent outMove(QEvent::MouseMove, QPointF(outside), box->mapToGlobal(QPointF(outside)), Qt::NoButton,
                        Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so the face can be checked on the next line. The event carries
    // the left button as held, which makes it a drag and not a hover.
    QApplication::sendEvent(box, &outMove);
    EXPECT_EQ(FaceColour(box), kNormal);
    QMouseEvent inMove(QEvent::MouseMove, QPointF(inside), box->mapToGlobal(QPointF(inside)), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &inMove);
    EXPECT_EQ(FaceColour(box), kDown);
    // Moves out once more so that the release comes from the state where the normal face is shown.
    QApplication::sendEvent(box, &outMove);

    QTest::mouseRelease(box, Qt::LeftButton, {}, outside);
    EXPECT_FALSE(box->GetCheck());
    EXPECT_FALSE(box->IsMouseDown());
    EXPECT_TRUE(clicks.empty());
}

TEST_F(SkinButtons, RadioGroupKeepsOneChecked)
{
    // The three buttons share one parent and no explicit group is set up, so exclusivity has to
    // come from the buttons themselves.
    CxSkinButton* a = Add(CxSkinButton::kRadioButton, 10);
    CxSkinButton* b = Add(CxSkinButton::kRadioButton, 60);
    CxSkinButton* c = Add(CxSkinButton::kRadioButton, 110);
    QTest::mouseClick(a, Qt::LeftButton, {}, inside);
    QTest::mouseClick(b, Qt::LeftButton, {}, inside);
    // Lets any posted events run before the states of the whole group are compared.
    QApplication::processEvents();
    EXPECT_FALSE(a->GetCheck());
    EXPECT_TRUE(b->GetCheck());
    EXPECT_FALSE(c->GetCheck());
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_TRUE(clicks[1].checkedWhenHeard);

    // Clicking the checked radio button again leaves it checked.
    QTest::mouseClick(b, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(b->GetCheck());

    // Checking one from code clears the others too.
    c->SetCheck(true);
    QApplication::processEvents();
    EXPECT_FALSE(b->GetCheck());
    EXPECT_TRUE(c->GetCheck());
    EXPECT_EQ(Painted(c), kDown);
    EXPECT_EQ(Painted(b), kNormal);
}

TEST_F(SkinButtons, PushButtonNeverStaysChecked)
{
    CxSkinButton* push = Add(CxSkinButton::kPushButton, 10);
    // Setting the check from code must have no effect on this kind, just as a click must not latch
    // it.
    push->SetCheck(true);
    EXPECT_FALSE(push->GetCheck());
    QTest::mouseClick(push, Qt::LeftButton, {}, inside);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_FALSE(clicks[0].checkedWhenHeard);
    EXPECT_EQ(Painted(push), kNormal);
}

TEST_F(SkinButtons, HoverFaceUntilPressedAndCheckedWinsOverHover)
{
    CxSkinButton* box = Add(CxSkinButton::kCheckBox, 10);
    QEnterEvent enter{QPointF(inside), QPointF(inside), box->mapToGlobal(QPointF(inside))};
    QApplication::sendEvent(box, &enter);
    EXPECT_TRUE(box->IsHovering());
    EXPECT_EQ(Painted(box), kOver);

    // A press ends the hover look; after the release the face is the checked one even with
    // the mouse over it.
    QTest::mouseClick(box, Qt::LeftButton, {}, inside);
    // The pointer has not left the button, yet hovering stays off after the release until another
    // move arrives.
    EXPECT_FALSE(box->IsHovering());
    // No button is held in this move, unlike the drag moves in the release test, so it turns
    // hovering back on.
    QMouseEvent move(QEvent::MouseMove, QPointF(inside), box->mapToGlobal(QPointF(inside)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(box, &move);
    EXPECT_TRUE(box->IsHovering());
    EXPECT_EQ(Painted(box), kDown);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(box, &leave);
    EXPECT_FALSE(box->IsHovering());
}

TEST_F(SkinButtons, DoubleClickTogglesTwiceAndSpaceToggles)
{
    CxSkinButton* box = Add(CxSkinButton::kCheckBox, 10);
    // What a window system delivers for a double click: press, release, double click, release.
    QTest::mouseClick(box, Qt::LeftButton, {}, inside);
    // The double-click event takes the place of the second press. The box goes on with the first
    // release and off with the second, giving two clicks.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(inside), box->mapToGlobal(QPointF(inside)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &dbl);
    QTest::mouseRelease(box, Qt::LeftButton, {}, inside);
    EXPECT_FALSE(box->GetCheck()) << "two presses, two releases";
    EXPECT_EQ(clicks.size(), 2u);

    // The key test continues from the unchecked box, so one Space must leave it checked and add a
    // third click.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_TRUE(box->GetCheck());
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_TRUE(clicks[2].checkedWhenHeard);
}

TEST_F(SkinButtons, MissingPicturesFallBack)
{
    // Built directly because Add always supplies all three pictures; clicks on this button are not
    // logged.
    auto* button = new CxSkinButton(parent.get(), CxSkinButton::kPushButton);
    button->setGeometry(10, 10, 44, 44);
    // No mouse-over picture: the normal face is shown while hovering.
    button->SetSkinImages(Solid(kNormal), Solid(kDown), QPixmap());
    QEnterEvent enter{QPointF(inside), QPointF(inside), button->mapToGlobal(QPointF(inside))};
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(FaceColour(button), kNormal);
    // Disabled uses the normal picture.
    button->setEnabled(false);
    EXPECT_EQ(FaceColour(button), kNormal);
    // Unknown resource numbers leave the faces empty: a plain fill, no crash.
    EXPECT_FALSE(button->SetSkin(9001, 9002, 9003));
    EXPECT_TRUE(button->CurrentFace().isNull());
    EXPECT_FALSE(button->grab().isNull());
}

TEST_F(SkinButtons, WindowSkinsLoadAtTheirButtonsSizes)
{
    // Each row holds the resource numbers for the three faces and the size the button should then
    // suggest. Numbers may repeat within a row: {138, 138, 139} uses one picture for both normal
    // and pressed.
    struct Skin {
        int normal, down, over;
        QSize size;
    } skins[] = {
        {132, 170, 130, {44, 44}}, {154, 155, 155, {44, 44}}, {138, 138, 139, {75, 23}}, {171, 171, 172, {44, 44}},
        {136, 136, 137, {44, 44}}, {146, 146, 147, {43, 19}}, {152, 152, 153, {53, 18}}, {158, 158, 159, {69, 21}},
        {142, 142, 143, {75, 23}}, {148, 148, 149, {38, 19}}, {144, 144, 145, {19, 19}}, {150, 150, 151, {19, 19}},
    };
    for (const Skin& s : skins) {
        // A button on the stack may still have a parent: its destructor runs at the end of each
        // pass and detaches it, so the parent does not delete it again.
        CxSkinButton button(parent.get(), CxSkinButton::kPushButton);
        EXPECT_TRUE(button.SetSkin(s.normal, s.down, s.over)) << s.normal;
        // No geometry is set here, so the expected size has to come from the loaded skin.
        EXPECT_EQ(button.sizeHint(), s.size) << s.normal;
    }
}

} // namespace
} // namespace tarnwick
