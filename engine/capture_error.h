#pragma once

#include <QString>

#include <stdexcept>

namespace tarnwick {

// An error that ends a recording, carrying the sentence the user is shown. Each stage of the
// capture job that can fail throws its own kind; the job catches them all as this one and
// reports the text once.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

} // namespace tarnwick
