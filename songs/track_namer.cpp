#include "songs/track_namer.h"

#include "engine/safe_text.h"

#include <QStringList>

namespace tarnwick {

namespace {

QString Field(const QString& name, const Song& song, const QDateTime& openedAt)
{
    if (name == u"artist")
        return song.artists.join(QStringLiteral(", "));
    if (name == u"title")
        return song.title;
    if (name == u"album")
        return song.album;
    // Padded to two digits: 7 gives "07", 123 stays "123". Zero or less counts as unset and gives
    // an empty field.
    if (name == u"track")
        return song.trackNumber > 0 ? QStringLiteral("%1").arg(song.trackNumber, 2, 10, QChar(u'0')) : QString();
    if (name == u"date")
        return song.date.left(10); // "2019-05-03T00:00:00Z" -> "2019-05-03"
    if (name == u"time")
        return openedAt.isValid() ? openedAt.toString(QStringLiteral("yyyyMMdd_HHmmss")) : QString();
    return {};
}

bool IsSeparator(QChar c)
{
    return c.isSpace() || c == u'-' || c == u'\u2013' || c == u'\u2014' || c == u'_' || c == u',' || c == u'.';
}

} // namespace

QString TrackNamer::BaseName(const QString& nameTemplate, const Song& song, const QDateTime& openedAt)
{
    // Must match the names Field handles: one listed only here expands to nothing, one handled
    // only there is copied as literal text.
    static const QStringList kFields{"artist", "title", "album", "track", "date", "time"};
    QString out;
    for (qsizetype i = 0; i < nameTemplate.size();) {
        if (nameTemplate[i] == u'{') {
            const qsizetype close = nameTemplate.indexOf(u'}', i + 1);
            // An unclosed brace gives -1 here and falls through to the plain copy, as an unknown
            // name does. Only the brace is copied then, so in "{x{title}" the inner placeholder is
            // still found.
            if (close > i) {
                const QString name = nameTemplate.mid(i + 1, close - i - 1);
                if (kFields.contains(name)) {
                    out += Field(name, song, openedAt);
                    // Continues after the brace in the template, so a title that itself contains
                    // "{album}" is not expanded again.
                    i = close + 1;
                    continue;
                }
            }
        }
        out += nameTemplate[i];
        ++i;
    }
    // A field left empty must not leave its separators dangling: " - Title" is "Title".
    qsizetype begin = 0;
    qsizetype end = out.size();
    while (begin < end && IsSeparator(out[begin]))
        ++begin;
    // A final dot stays, since it may belong to the title, as in "Vol."; a leading one is trimmed.
    while (end > begin && IsSeparator(out[end - 1]) && out[end - 1] != u'.')
        --end;
    return Sanitize(out.mid(begin, end - begin));
}

QString TrackNamer::Sanitize(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    bool lastSpace = false;
    for (const QChar c : text) {
        QChar put = c;
        const char16_t u = c.unicode();
        // A shown name must read as what it is.
        if (SafeText::IsBidiOverride(u))
            continue;
        if (SafeText::IsControl(u))
            put = u' ';
        else if (c == u'/')
            put = u'-';
        const bool space = put.isSpace();
        if (space && (lastSpace || clean.isEmpty()))
            continue;
        clean += space ? QChar(u' ') : put;
        lastSpace = space;
    }
    // A leading dot hides the file (and "." or ".." name no file at all); a leading "-" makes
    // the name an option to the commands it is given to.
    while (!clean.isEmpty() && (clean.front() == u'.' || clean.front() == u'-' || clean.front().isSpace()))
        clean.remove(0, 1);

    QByteArray utf8 = clean.toUtf8();
    if (utf8.size() > kMaxBaseBytes) {
        qsizetype cut = kMaxBaseBytes;
        // Back to the first byte of a character: continuation bytes are 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
        clean = QString::fromUtf8(utf8);
    }
    while (!clean.isEmpty() && clean.back().isSpace())
        clean.chop(1);
    return clean;
}

QString TrackNamer::Candidate(const QString& baseName, int n)
{
    return n <= 1 ? baseName : QStringLiteral("%1 (%2)").arg(baseName).arg(n);
}

} // namespace tarnwick
