// The windows as a screen reader finds them, through Qt's accessibility interfaces (what
// the AT-SPI bridge hands on): values readable and changing, Record and Pause doing what
// their press action says, every control named, nothing hidden in the tree.

#include "window_fixture.h"

#include "engine/capture_library.h"
#include "engine/track_files.h"
#include "settings/settings.h"
#include "ui/cx_skin_button.h"
#include "ui/option_dlg.h"
#include "ui/pellham_dlg.h"
#include "ui/schedule_dlg.h"

#include <QAccessible>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick {
namespace {

using test::QueuedCaptureDriver;
using test::WaitUntil;

// Every node of the tree under `root`, depth first.
void Walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit, int depth = 0)
{
    ASSERT_LT(depth, 30);
    visit(root);
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (child)
            Walk(child, visit, depth + 1);
    }
}

QAccessibleInterface* Find(QObject* object)
{
    QAccessibleInterface* found = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(found, nullptr);
    return found;
}

// No node is hidden, and every control a user can act on or read has a name.
void ExpectATidyTree(QWidget* window, const std::string& what)
{
    window->show();
    int controls = 0;
    Walk(Find(window), [&](QAccessibleInterface* node) {
        const QString name = node->text(QAccessible::Name);
        // Items of a view (a list's rows) have no object of their own.
        const QObject* object = node->object();
        const std::string where = what + " / " + (object ? object->metaObject()->className() : "item") + " '" +
                                  (object ? object->objectName().toStdString() : name.toStdString()) + "'";
        // A closed drop-down list is part of its box, not a hidden control.
        const bool closedList = node->parent() && node->parent()->role() == QAccessible::ComboBox;
        EXPECT_TRUE(closedList || !node->state().invisible) << where << " is hidden but in the tree";
        switch (node->role()) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::SpinBox:
            ++controls;
            EXPECT_FALSE(name.trimmed().isEmpty()) << where << " has no name";
            break;
        default:
            break;
        }
    });
    EXPECT_GT(controls, 0) << what;
}

class WindowAccessibilityTest : public test::WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        ShowWindow();
    }
};

TEST_F(WindowAccessibilityTest, ValuesAreReadableAndRecordAndPauseDoWhatTheirPressSays)
{
    QAccessibleInterface* status = Find(window->StatusLabel());
    QAccessibleInterface* time = Find(window->TimeLabel());
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Status: Ready!"));
    EXPECT_EQ(time->text(QAccessible::Name), QStringLiteral("Time: 00:00:00"));
    EXPECT_EQ(Find(window->BitRateLabel())->text(QAccessible::Name), QStringLiteral("Bit rate in kbit/s: 128"));

    QAccessibleInterface* record = Find(window->RecordButton());
    ASSERT_NE(record->actionInterface(), nullptr);
    EXPECT_EQ(record->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    record->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(window->IsRecording()) << "Record's press starts a recording";
    EXPECT_TRUE(record->state().checked);
    window->OnElapsedTick();
    window->OnElapsedTick();
    EXPECT_EQ(time->text(QAccessible::Name), QStringLiteral("Time: 00:00:02"));
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Status: Recording")) << "steady while the text blinks";

    QAccessibleInterface* pause = Find(window->PauseButton());
    pause->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(window->IsPaused()) << "Pause's press pauses";
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Status: Paused"));
    pause->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(window->IsPaused());

    record->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(window->IsRecording());
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Status: Ready!"));
}

TEST_F(WindowAccessibilityTest, EveryWindowsTreeHoldsNamedShownControlsOnly)
{
    ExpectATidyTree(window.get(), "main window");
    OptionDlg options(settings, window.get());
    ExpectATidyTree(&options, "Option");
    // The arrows beside a number say which number they step.
    const auto* arrows = options.splitArrows();
    ASSERT_NE(arrows, nullptr);
    for (const QObject* child : arrows->children()) {
        if (auto* arrow = qobject_cast<const QWidget*>(child)) {
            EXPECT_TRUE(arrow->accessibleName().contains(QStringLiteral("Silence length"))) << arrow->objectName().toStdString();
        }
    }
    // A list is named by its caption, which labels it.
    QAccessibleInterface* bitRate = Find(options.bitRateBox());
    EXPECT_EQ(bitRate->text(QAccessible::Name), QStringLiteral("Bit Rate"));
    EXPECT_EQ(bitRate->text(QAccessible::Value), options.bitRateBox()->currentText());
    const auto labelled = bitRate->relations(QAccessible::Label);
    ASSERT_FALSE(labelled.isEmpty());
    EXPECT_EQ(labelled[0].first->text(QAccessible::Name), QStringLiteral("Bit Rate:"));
    ScheduleDlg schedule(window.get(), window->GetSchedule(), window.get());
    ExpectATidyTree(&schedule, "Schedule");
}

} // namespace
} // namespace tarnwick
