#pragma once

// The colours of a dark desktop style for the look and contrast tests: light text on dark
// grey, as Adwaita-Dark or Breeze Dark have them.

#include <QColor>
#include <QPalette>

namespace tarnwick::test {

inline QPalette DarkStylePalette()
{
    QPalette dark;
    const QColor window(46, 46, 46), text(238, 238, 236), base(30, 30, 30), button(60, 60, 60);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::WindowText, text);
        dark.setColor(group, QPalette::Base, base);
        dark.setColor(group, QPalette::Text, text);
        dark.setColor(group, QPalette::Button, button);
        dark.setColor(group, QPalette::ButtonText, text);
        dark.setColor(group, QPalette::Highlight, QColor(53, 132, 228));
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
        dark.setColor(group, QPalette::ToolTipBase, window);
        dark.setColor(group, QPalette::ToolTipText, text);
    }
    return dark;
}

} // namespace tarnwick::test
