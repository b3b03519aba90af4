#include "songs/vorbis_tagger.h"

#include "songs/track_tagger.h"

#include <QFile>

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/opusfile.h>
#include <taglib/xiphcomment.h>

namespace tarnwick {

namespace {

TagLib::String ToTag(const QString& text)
{
    return TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8);
}

// Whatever a player sends, a field's values together hold at most TrackTagger::kMaxTextBytes.
void SetField(TagLib::Ogg::XiphComment* tag, const char* key, const QStringList& values)
{
    tag->removeFields(key);
    qsizetype left = TrackTagger::kMaxTextBytes;
    for (const QString& value : values) {
        if (value.isEmpty() || left <= 0)
            continue;
        const QByteArray utf8 = TrackTagger::Utf8Cut(value, left);
        if (utf8.isEmpty())
            break;
        left -= utf8.size() + 1;
        tag->addField(key, TagLib::String(utf8.constData(), TagLib::String::UTF8), false);
    }
}

void SetSongFields(TagLib::Ogg::XiphComment* tag, const Song& song)
{
    SetField(tag, "TITLE", {song.title});
    SetField(tag, "ARTIST", song.artists);
    SetField(tag, "ALBUM", {song.album});
    SetField(tag, "ALBUMARTIST", song.albumArtists);
    SetField(tag, "TRACKNUMBER", {song.trackNumber > 0 ? QString::number(song.trackNumber) : QString()});
    SetField(tag, "DATE", {song.date.left(10)});
    SetField(tag, "RADIOSTATION", {song.station}); // the name TagLib gives ID3v2's TRSN
    SetField(tag, "MPRIS_TRACKID",
             {song.trackId != QLatin1String(Song::kNoTrack) ? song.trackId : QString()});
}

// The cover as a FLAC picture; null without one.
TagLib::FLAC::Picture* NewPicture(const std::optional<Cover>& cover)
{
    if (!cover || cover->bytes.isEmpty() || cover->bytes.size() > CoverImage::kMaxBytes)
        return nullptr;
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(ToTag(cover->mimeType));
    picture->setData(TagLib::ByteVector(cover->bytes.constData(), static_cast<unsigned int>(cover->bytes.size())));
    return picture;
}

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool VorbisTagger::Tag(const QString& path, const Song& song, const std::optional<Cover>& cover, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    if (path.endsWith(QLatin1String(".flac"), Qt::CaseInsensitive)) {
        TagLib::FLAC::File file(name.constData(), false);
        if (!file.isValid())
            return Fail(error, QStringLiteral("%1 could not be read as FLAC.").arg(path));
        SetSongFields(file.xiphComment(true), song);
        file.removePictures();
        if (TagLib::FLAC::Picture* picture = NewPicture(cover))
            file.addPicture(picture);
        if (!file.save())
            return Fail(error, QStringLiteral("The tags could not be written into %1.").arg(path));
        return true;
    }
    TagLib::Ogg::Opus::File file(name.constData(), false);
    if (!file.isValid())
        return Fail(error, QStringLiteral("%1 could not be read as Ogg Opus.").arg(path));
    TagLib::Ogg::XiphComment* tag = file.tag();
    SetSongFields(tag, song);
    tag->removeAllPictures();
    if (TagLib::FLAC::Picture* picture = NewPicture(cover))
        tag->addPicture(picture); // stored as a METADATA_BLOCK_PICTURE comment
    if (!file.save())
        return Fail(error, QStringLiteral("The tags could not be written into %1.").arg(path));
    return true;
}

} // namespace tarnwick
