#include "ui/skin_palette.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tarnwick {

namespace {

// The window frame and title a window manager adds around a dialog.
constexpr int kFrameRoomPx = 48;

} // namespace

QPalette SkinDialogPalette()
{
    const QColor text(20, 16, 8);
    const QColor paleYellow(255, 246, 196);
    const QColor field(255, 255, 255);
    const QColor button(250, 236, 170);
    const QColor darkRed(140, 24, 16);
    const QColor greyText(96, 88, 72); // still 5:1 on the pale yellow
    QPalette palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, paleYellow);
        palette.setColor(group, QPalette::WindowText, disabled ? greyText : text);
        palette.setColor(group, QPalette::Base, disabled ? paleYellow : field);
        palette.setColor(group, QPalette::AlternateBase, paleYellow);
        palette.setColor(group, QPalette::Text, disabled ? greyText : text);
        palette.setColor(group, QPalette::PlaceholderText, greyText);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, disabled ? greyText : text);
        palette.setColor(group, QPalette::BrightText, field);
        palette.setColor(group, QPalette::Highlight, darkRed);
        palette.setColor(group, QPalette::HighlightedText, field);
        palette.setColor(group, QPalette::ToolTipBase, paleYellow);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Light, field);
        palette.setColor(group, QPalette::Midlight, QColor(252, 242, 200));
        palette.setColor(group, QPalette::Mid, QColor(190, 170, 100));
        palette.setColor(group, QPalette::Dark, QColor(120, 104, 50));
        palette.setColor(group, QPalette::Shadow, QColor(60, 50, 20));
        palette.setColor(group, QPalette::Link, darkRed);
        palette.setColor(group, QPalette::LinkVisited, darkRed);
    }
    return palette;
}

void ApplySkinPalette(QWidget* dialog)
{
    dialog->setPalette(SkinDialogPalette());
}

QSize LargestDialogSize(const QWidget* widget)
{
    const QWidget* anchor = widget->parentWidget() ? widget->parentWidget() : widget;
    QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize available = screen->availableGeometry().size();
    return QSize(std::max(200, available.width() - kFrameRoomPx), std::max(150, available.height() - kFrameRoomPx));
}

} // namespace tarnwick
