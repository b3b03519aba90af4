#pragma once

#include "tests/support/qt_printers.h"
#include "routing/show_warning.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace tarnwick::test {

// Collects the warnings shown while it lives, instead of writing them to standard error.
class WarningCapture {
public:
    WarningCapture()
    {
        previous_ = SetWarningHandler([this](const QString& text) {
            std::lock_guard lock(mutex_);
            texts_.append(text);
        });
    }
    ~WarningCapture() { SetWarningHandler(previous_); }

    QStringList Texts()
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    QStringList texts_;
    WarningHandler previous_;
};

} // namespace tarnwick::test
