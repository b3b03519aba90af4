/*
 * Creates the QApplication before the program object, whose windows and boxes need it, and returns
 * Run()'s exit status.
 */
#include "app/pellham_app.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.tarnwick.Tarnwick"));
    tarnwick::CPellhamApp program;
    return program.Run();
}
