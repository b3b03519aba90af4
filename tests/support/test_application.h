#pragma once

#include <QCoreApplication>

namespace tarnwick::test {

// The one application object of a test program (QCoreApplication, or QApplication for widget
// tests: include <QApplication> and ask for it). Made on first use and never destroyed: at
// exit, Qt's own static teardown would otherwise race its destructor.
template <class Application = QCoreApplication>
Application& TestApplication()
{
    static int argc = 1;
    static char name[] = "tarnwick_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new Application(argc, argv);
    return *app;
}

} // namespace tarnwick::test
