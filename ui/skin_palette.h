#pragma once

#include <QPalette>
#include <QSize>

class QWidget;

namespace tarnwick {

// The colours of the skinned dialogs' own text and controls: dark text on the skin's pale
// yellow, white fields, a dark red highlight. The skin is a light picture whatever the
// desktop's style, so the dialogs set these rather than take a dark style's white text.
QPalette SkinDialogPalette();

// Gives `dialog` and everything in it the skin's colours.
void ApplySkinPalette(QWidget* dialog);

// The largest size a dialog of `widget` may open at: the available area of the screen it will
// show on (the parent's screen), less room for the window frame.
QSize LargestDialogSize(const QWidget* widget);

} // namespace tarnwick
