#include "engine/safe_text.h"

namespace tarnwick {

QString SafeText::ForDisplay(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (IsBidiOverride(u))
            continue;
        out += IsControl(u) ? QChar(u' ') : c;
    }
    return out;
}

} // namespace tarnwick
