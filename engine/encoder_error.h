#pragma once

#include <QString>

#include <stdexcept>

namespace tarnwick {

// The one error that crosses layers: the encoder binding raises it with a text for the user
// ("Error loading libmp3lame.so.0", "Unable to get LAME interfaces", "ERRORR in
// beInitStream."), and the capture worker catches it and reports the text.
class EncoderError : public std::runtime_error {
public:
    explicit EncoderError(const QString& text)
        : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

} // namespace tarnwick
