#pragma once

#include <QApplication>

namespace tarnwick::test {

// The widget tests share one real QApplication (offscreen platform under CTest).
inline QApplication& ControlsApp()
{
    static int argc = 1;
    static char name[] = "ui_controls_test";
    static char* argv[] = {name, nullptr};
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: at exit, static teardown inside Qt (the input devices' registry)
    // would otherwise race the application's destructor.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace tarnwick::test
