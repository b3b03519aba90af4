#pragma once

#include <QByteArray>
#include <QString>
#include <QtEndian>

namespace tarnwick::test {

// The bytes PlayDev.ini holds for `text`: UTF-16LE code units, no byte-order mark, no end.
inline QByteArray Utf16Le(const QString& text)
{
    QByteArray bytes;
    for (QChar c : text) {
        char unit[2];
        qToLittleEndian<char16_t>(c.unicode(), unit);
        bytes.append(unit, 2);
    }
    return bytes;
}

} // namespace tarnwick::test
