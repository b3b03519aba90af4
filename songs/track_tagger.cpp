#include "songs/track_tagger.h"

#include "songs/vorbis_tagger.h"

#include <QFile>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tstringlist.h>

#include <cmath>

namespace tarnwick {

namespace {

TagLib::String ToTag(const QString& text, qsizetype maxBytes = TrackTagger::kMaxTextBytes)
{
    const QByteArray utf8 = TrackTagger::Utf8Cut(text, maxBytes);
    return TagLib::String(utf8.constData(), TagLib::String::UTF8);
}

void SetText(TagLib::ID3v2::Tag* tag, const char* id, const QStringList& values)
{
    tag->removeFrames(id);
    TagLib::StringList list;
    qsizetype left = TrackTagger::kMaxTextBytes; // for all of the frame's values together
    for (const QString& value : values) {
        if (value.isEmpty() || left <= 0)
            continue;
        const QByteArray utf8 = TrackTagger::Utf8Cut(value, left);
        if (utf8.isEmpty())
            break;
        left -= utf8.size() + 1;
        list.append(TagLib::String(utf8.constData(), TagLib::String::UTF8));
    }
    if (list.isEmpty())
        return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(list); // several values: ID3v2.4 separates them with a zero character
    tag->addFrame(frame);
}

void SetCover(TagLib::ID3v2::Tag* tag, const Cover& cover)
{
    const QByteArray& bytes = cover.bytes;
    if (bytes.isEmpty() || bytes.size() > CoverImage::kMaxBytes)
        return;
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType(ToTag(cover.mimeType));
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setTextEncoding(TagLib::String::UTF8);
    frame->setPicture(TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size())));
    tag->addFrame(frame);
}

} // namespace

QByteArray TrackTagger::Utf8Cut(const QString& text, qsizetype maxBytes)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes)
        return utf8;
    qsizetype cut = maxBytes;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    utf8.truncate(cut);
    return utf8;
}

bool TrackTagger::Tag(const QString& path, const Song& song, double soundSeconds, const std::optional<Cover>& cover,
                      QString* error)
{
    if (path.endsWith(QLatin1String(".flac"), Qt::CaseInsensitive) || path.endsWith(QLatin1String(".opus"), Qt::CaseInsensitive))
        return VorbisTagger::Tag(path, song, cover, error);
    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    if (!file.isValid()) {
        if (error)
            *error = QStringLiteral("%1 could not be read as MP3.").arg(path);
        return false;
    }
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    SetText(tag, "TIT2", {song.title});
    SetText(tag, "TPE1", song.artists);
    SetText(tag, "TALB", {song.album});
    SetText(tag, "TPE2", song.albumArtists);
    SetText(tag, "TRCK", {song.trackNumber > 0 ? QString::number(song.trackNumber) : QString()});
    SetText(tag, "TDRC", {song.date.left(10)}); // ID3v2.4 takes yyyy-MM-dd at most to the day here
    SetText(tag, "TLEN", {soundSeconds > 0 ? QString::number(std::llround(soundSeconds * 1000)) : QString()});
    SetText(tag, "TRSN", {song.station}); // internet radio station name
    if (!song.trackId.isEmpty() && song.trackId != QLatin1String(Song::kNoTrack))
        tag->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(
            "MPRIS_TRACKID", TagLib::StringList(ToTag(song.trackId, kMaxTrackIdBytes)), TagLib::String::UTF8));
    if (cover)
        SetCover(tag, *cover);
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate)) {
        if (error)
            *error = QStringLiteral("The tag could not be written into %1.").arg(path);
        return false;
    }
    return true;
}

} // namespace tarnwick
