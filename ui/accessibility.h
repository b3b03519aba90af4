#pragma once

class QLabel;
#include <QString>

namespace tarnwick {

// What screen readers are told beyond Qt's own accessibility: skinned buttons whose press
// does what a click does, and dialogs whose hidden controls are left out of the tree. Installs
// its interface factory once; GUI thread, with a QApplication.
void InstallAccessibility();

// A label that shows a value under a caption ("Status", "Time"): the text is set and the
// screen reader hears "Status: Recording..", and is told of each change.
void SetValueCaption(QLabel* label, const QString& caption);
// `spoken` stands in for the text in what is heard, where the text blinks or is shortened.
void SetValueText(QLabel* label, const QString& text, const QString& spoken);
void SetValueText(QLabel* label, const QString& text);

} // namespace tarnwick
