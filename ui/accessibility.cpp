#include "ui/accessibility.h"

#include "ui/cx_skin_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QVariant>

namespace tarnwick {

namespace {

constexpr const char* kCaptionProperty = "tarnwickValueCaption";

// A skinned button as a screen reader sees it: a push button (or a toggle button for the
// check-box kind) whose one action, press, is a click, so that Record records and Pause
// pauses; Qt's own interface would toggle the picture without the click's effect.
class SkinButtonAccessible : public QAccessibleWidget {
public:
    explicit SkinButtonAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Button)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const auto* button = static_cast<const CxSkinButton*>(widget());
        if (button->isCheckable()) {
            state.checkable = true;
            state.checked = button->isChecked();
        }
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& actionName) override
    {
        if (actionName == pressAction() && widget()->isEnabled())
            static_cast<CxSkinButton*>(widget())->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A drop-down list named by its caption, with its choice as the value (Qt's own interface
// names it by its choice). Press opens the list.
class CaptionedComboAccessible : public QAccessibleWidget {
public:
    explicit CaptionedComboAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        const auto* box = static_cast<const QComboBox*>(widget());
        if (t == QAccessible::Value)
            return box->currentText();
        if (t == QAccessible::Name && box->accessibleName().isEmpty()) {
            // The caption that labels it.
            for (const auto& [label, relation] : relations(QAccessible::Label))
                if (label)
                    return label->text(QAccessible::Name);
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = static_cast<const QComboBox*>(widget())->view()->isVisible();
        return state;
    }
    QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
    void doAction(const QString& actionName) override
    {
        if ((actionName == pressAction() || actionName == showMenuAction()) && widget()->isEnabled())
            static_cast<QComboBox*>(widget())->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A dialog whose hidden controls are not in the tree: a control that is never shown is
// nothing a screen reader should offer.
class ShownChildrenAccessible : public QAccessibleWidget {
public:
    ShownChildrenAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override
    {
        // A group is named by its title.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (auto* group = qobject_cast<const QGroupBox*>(widget()))
                return QString(group->title()).remove(u'&');
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return int(Shown().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> shown = Shown();
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        return int(Shown().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    QList<QWidget*> Shown() const
    {
        QList<QWidget*> shown;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && !child->isHidden())
                shown.append(child);
        }
        return shown;
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("tarnwick::CxSkinButton"))
        return new SkinButtonAccessible(widget);
    if (className == QLatin1String("tarnwick::CloseUpComboBox"))
        return new CaptionedComboAccessible(widget);
    if (className == QLatin1String("tarnwick::CPellhamDlg") || className == QLatin1String("tarnwick::ScheduleDlg")
        || className == QLatin1String("tarnwick::OptionDlg"))
        return new ShownChildrenAccessible(widget, QAccessible::Dialog);
    // The groups of the dialogs, where a row that does not apply is hidden.
    if (className == QLatin1String("QGroupBox") && !static_cast<QGroupBox*>(widget)->isCheckable()
        && (qobject_cast<QDialog*>(widget->window()) != nullptr))
        return new ShownChildrenAccessible(widget, QAccessible::Grouping);
    return nullptr;
}

} // namespace

void InstallAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(Factory);
}

void SetValueCaption(QLabel* label, const QString& caption)
{
    label->setProperty(kCaptionProperty, caption);
    SetValueText(label, label->text());
}

void SetValueText(QLabel* label, const QString& text)
{
    SetValueText(label, text, text);
}

void SetValueText(QLabel* label, const QString& text, const QString& spoken)
{
    label->setText(text);
    const QString caption = label->property(kCaptionProperty).toString();
    const QString name = caption.isEmpty() ? spoken : spoken.isEmpty() ? caption : caption + QStringLiteral(": ") + spoken;
    if (label->accessibleName() == name)
        return;
    // Sends the name change to the screen reader as well.
    label->setAccessibleName(name);
    QAccessibleEvent changed(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

} // namespace tarnwick
