#pragma once

#include "tests/support/test_application.h"

#include <QApplication>

namespace tarnwick::test {

// The widget tests share one real QApplication (offscreen platform under CTest).
inline QApplication& ControlsApp()
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return TestApplication<QApplication>();
}

} // namespace tarnwick::test
