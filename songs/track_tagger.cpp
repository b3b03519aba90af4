#include "songs/track_tagger.h"

#include "songs/vorbis_tagger.h"

#include <QFile>
#include <QUrl>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tstringlist.h>

#include <cmath>

namespace tarnwick {

namespace {

TagLib::String ToTag(const QString& text)
{
    return TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8);
}

void SetText(TagLib::ID3v2::Tag* tag, const char* id, const QStringList& values)
{
    tag->removeFrames(id);
    TagLib::StringList list;
    for (const QString& value : values)
        if (!value.isEmpty())
            list.append(ToTag(value));
    if (list.isEmpty())
        return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(list); // several values: ID3v2.4 separates them with a zero character
    tag->addFrame(frame);
}

void SetCover(TagLib::ID3v2::Tag* tag, const QString& artUrl)
{
    const QUrl url(artUrl);
    if (!url.isLocalFile())
        return;
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0 || file.size() > TrackTagger::kMaxCoverBytes)
        return;
    const QByteArray bytes = file.readAll();
    QString mime;
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        mime = QStringLiteral("image/png");
    else if (bytes.startsWith("\xff\xd8\xff"))
        mime = QStringLiteral("image/jpeg");
    else
        return; // a picture players cannot show
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType(ToTag(mime));
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setTextEncoding(TagLib::String::UTF8);
    frame->setPicture(TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size())));
    tag->addFrame(frame);
}

} // namespace

bool TrackTagger::Tag(const QString& path, const Song& song, double soundSeconds, QString* error)
{
    if (path.endsWith(QLatin1String(".flac"), Qt::CaseInsensitive) || path.endsWith(QLatin1String(".opus"), Qt::CaseInsensitive))
        return VorbisTagger::Tag(path, song, error);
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
        tag->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame("MPRIS_TRACKID", TagLib::StringList(ToTag(song.trackId)),
                                                                     TagLib::String::UTF8));
    SetCover(tag, song.artUrl);
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate)) {
        if (error)
            *error = QStringLiteral("The tag could not be written into %1.").arg(path);
        return false;
    }
    return true;
}

} // namespace tarnwick
