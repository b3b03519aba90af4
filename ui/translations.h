#pragma once

class QCoreApplication;
class QLocale;

namespace tarnwick {

// Puts the program's texts, and Qt's own (the buttons of message boxes, the folder dialog), in
// the desktop's language where a translation exists; English otherwise. GUI thread, once,
// before the first window.
void InstallTranslations(QCoreApplication& application);
// The same for a given language (tests).
void InstallTranslations(QCoreApplication& application, const QLocale& locale);

} // namespace tarnwick
