#pragma once

#include "tests/support/qt_printers.h"
#include "routing/show_warning.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace tarnwick::test {

// Collects the warnings shown through its handler, instead of writing them to standard
// error. Must outlive whatever was handed the handler.
class WarningCapture {
public:
    WarningHandler Handler()
    {
        return [this](const QString& text) {
            std::lock_guard lock(mutex_);
            texts_.append(text);
        };
    }

    QStringList Texts()
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    QStringList texts_;
};

} // namespace tarnwick::test
