#include "songs/recording_tagger.h"

#include <QFile>

#include <cmath>

#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

namespace tarnwick {

namespace {

TagLib::String ToTag(const QString& text)
{
    return TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8);
}

void SetUserText(TagLib::ID3v2::Tag* tag, const char* description, const QString& value)
{
    // Readers compare the description without case: drop any spelling of it.
    const TagLib::String wanted = TagLib::String(description).upper();
    const TagLib::ID3v2::FrameList frames = tag->frameList("TXXX");
    for (TagLib::ID3v2::Frame* frame : frames) {
        auto* text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (text && text->description().upper() == wanted)
            tag->removeFrame(frame);
    }
    if (!value.isEmpty())
        tag->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(description, TagLib::StringList(ToTag(value)),
                                                                     TagLib::String::UTF8));
}

void SetComment(TagLib::Ogg::XiphComment* tag, const char* key, const QString& value)
{
    tag->removeFields(key); // Vorbis comment keys are compared without case
    if (!value.isEmpty())
        tag->addField(key, ToTag(value));
}

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

QString RecordingTagger::GainText(double gainDb)
{
    // In hundredths, so that a gain that rounds to nothing is not written "-0.00 dB".
    const double hundredths = std::round(gainDb * 100.0);
    return QString::asprintf("%.2f dB", hundredths == 0 ? 0.0 : hundredths / 100.0);
}

QString RecordingTagger::PeakText(double truePeak)
{
    return QString::asprintf("%.6f", truePeak);
}

bool RecordingTagger::Tag(const QString& path, const std::optional<Loudness>& loudness, int64_t songLengthUs,
                          QString* error)
{
    const QString gain = loudness ? GainText(loudness->ReplayGainDb()) : QString();
    const QString peak = loudness ? PeakText(loudness->truePeak) : QString();
    const QString length = songLengthUs > 0 ? QString::number(songLengthUs) : QString();
    if (!loudness && length.isEmpty())
        return true;
    const QByteArray name = QFile::encodeName(path);
    const QString couldNotSave = QStringLiteral("The loudness tags could not be written into %1.").arg(path);

    if (path.endsWith(QLatin1String(".flac"), Qt::CaseInsensitive)) {
        TagLib::FLAC::File file(name.constData(), false);
        if (!file.isValid())
            return Fail(error, QStringLiteral("%1 could not be read as FLAC.").arg(path));
        TagLib::Ogg::XiphComment* tag = file.xiphComment(true);
        SetComment(tag, "REPLAYGAIN_TRACK_GAIN", gain);
        SetComment(tag, "REPLAYGAIN_TRACK_PEAK", peak);
        SetComment(tag, "MPRIS_LENGTH", length);
        return file.save() || Fail(error, couldNotSave);
    }
    if (path.endsWith(QLatin1String(".opus"), Qt::CaseInsensitive)) {
        TagLib::Ogg::Opus::File file(name.constData(), false);
        if (!file.isValid())
            return Fail(error, QStringLiteral("%1 could not be read as Ogg Opus.").arg(path));
        TagLib::Ogg::XiphComment* tag = file.tag();
        // Opus players apply R128 gains; ReplayGain fields would be applied on top.
        SetComment(tag, "REPLAYGAIN_TRACK_GAIN", {});
        SetComment(tag, "REPLAYGAIN_TRACK_PEAK", {});
        SetComment(tag, "R128_TRACK_GAIN", loudness ? QString::number(loudness->R128GainQ78()) : QString());
        SetComment(tag, "MPRIS_LENGTH", length);
        return file.save() || Fail(error, couldNotSave);
    }
    TagLib::MPEG::File file(name.constData(), false);
    if (!file.isValid())
        return Fail(error, QStringLiteral("%1 could not be read as MP3.").arg(path));
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    SetUserText(tag, "REPLAYGAIN_TRACK_GAIN", gain);
    SetUserText(tag, "REPLAYGAIN_TRACK_PEAK", peak);
    SetUserText(tag, "MPRIS_LENGTH", length);
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate)
           || Fail(error, couldNotSave);
}

} // namespace tarnwick
