#include "tests/support/recorder_session.h"

#include <QDir>
#include <QFile>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cmath>

namespace tarnwick::test {

double TonePower(const std::vector<int16_t>& pcm, int64_t from, int64_t count, double hz)
{
    const double k = 2 * std::cos(2 * M_PI * hz / 44100);
    double s1 = 0, s2 = 0;
    for (int64_t i = from; i < from + count; ++i) {
        const double s = pcm[static_cast<size_t>(2 * i)] / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(count * count);
}

QStringList Id3TextFrame(const QString& path, const char* id)
{
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    QStringList values;
    if (!file.isValid() || !file.hasID3v2Tag())
        return values;
    for (TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameListMap()[id])
        if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame))
            for (const TagLib::String& value : text->fieldList())
                values << QString::fromUtf8(value.toCString(true));
    return values;
}

RecorderSession::RecorderSession(bool busOpenToOtherUsers) : bus(busOpenToOtherUsers)
{
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config")); // the user's settings stay out
    folder = dir.filePath("music");
}

bool RecorderSession::HasSoundServer()
{
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

bool RecorderSession::Start(QProcess& recorder, const QString& program, const QStringList& arguments)
{
    recorder.setProcessEnvironment(environment);
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    recorder.start(program, arguments);
    if (!recorder.waitForStarted(5000))
        return false;
    while (!recorder.canReadLine() && recorder.waitForReadyRead(10'000)) {
    }
    return true;
}

bool RecorderSession::Finish(QProcess& recorder, int timeoutMs, const QStringList& patterns)
{
    const bool ended = recorder.waitForFinished(timeoutMs);
    output = QString::fromUtf8(recorder.readAll()).replace('\r', '\n');
    files = QDir(folder).entryList(patterns, QDir::Files, QDir::Name);
    return ended;
}

QString RecorderSession::Path(const QString& name) const
{
    return QDir(folder).filePath(name);
}

} // namespace tarnwick::test
