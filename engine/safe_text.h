#pragma once

#include <QString>

namespace tarnwick {

// Text that came from outside (a player's titles, a file name) made safe to show on a
// terminal or to write into a log: a terminal would obey control characters (ESC sequences
// that set its title or clear the screen, C1 CSI), and bidirectional overrides make a shown
// text read differently from what it is.
class SafeText {
public:
    // Each control character (C0, DEL, C1) becomes a space; the bidirectional overrides and
    // isolates (U+202A..U+202E, U+2066..U+2069) are removed.
    static QString ForDisplay(const QString& text);

    static bool IsControl(char16_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0); }
    static bool IsBidiOverride(char16_t c) { return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069); }
};

} // namespace tarnwick
