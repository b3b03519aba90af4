#include "routing/playback_switch.h"

#include "platform/audio_endpoints.h"
#include "platform/wave_devices.h"
#include "routing/sound_mapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>


namespace tarnwick {

namespace {

const QString kPlayDevFileName = QStringLiteral("PlayDev.ini");
const QString kTempFolder = QStringLiteral("/Temp");
constexpr int kPatternReadChars = 99; // the pattern buffer holds 100 with its end
constexpr char16_t kLineFeed = 10;

QString LocalAppDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// One line of the file as UTF-16LE code units: up to and including the first line feed,
// at most `maxUnits` of them, or up to the end of the file.
QString ReadLineUnits(QFile& file, int maxUnits)
{
    QString line;
    while (line.size() < maxUnits) {
        char bytes[2];
        if (file.read(bytes, 2) != 2)
            break;
        const char16_t unit = qFromLittleEndian<char16_t>(bytes);
        line.append(QChar(unit));
        if (unit == kLineFeed)
            break;
    }
    return line;
}

QString ReadSavedLine(int maxUnits, bool* opened)
{
    QFile file(PlayDevReaderPath());
    *opened = file.open(QIODevice::ReadOnly);
    if (!*opened)
        return {};
    return ReadLineUnits(file, maxUnits);
}

void WriteSavedName(const QString& path, const QString& name)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray bytes(name.size() * 2, Qt::Uninitialized);
    for (int i = 0; i < name.size(); ++i)
        qToLittleEndian<char16_t>(name.at(i).unicode(), bytes.data() + 2 * i);
    file.write(bytes);
}

} // namespace

PlaybackSwitch::PlaybackSwitch(WaveDevices* waveDevices, AudioEndpoints* endpoints, SoundMapper* legacyMapper,
                               int systemMajorVersion)
    : waveDevices_(waveDevices)
    , legacyMapper_(legacyMapper)
    , systemMajorVersion_(systemMajorVersion)
    , endpointSwitch_(endpoints, endpoints)
{
}

int PlaybackSwitch::RefreshEndpoints()
{
    return endpointSwitch_.RefreshEndpoints();
}

bool PlaybackSwitch::GetDefaultPlaybackName(QString* savedName)
{
    return endpointSwitch_.GetDefaultPlaybackName(savedName);
}

bool PlaybackSwitch::SetDefaultPlaybackByName(const QString& text)
{
    return endpointSwitch_.SetDefaultPlaybackByName(text);
}

bool PlaybackSwitch::GetPreferredWaveOutName(QString* savedName)
{
    if (!legacyMapper_ || !legacyMapper_->KeyOpens())
        return false;
    const std::optional<QString> value = legacyMapper_->ReadPlaybackValue();
    *savedName = value.value_or(QString()).left(kSavedNameChars);
    return true;
}

bool PlaybackSwitch::SetPreferredWaveOutByName(const QString& text)
{
    if (!waveDevices_ || !legacyMapper_)
        return false;
    const unsigned count = waveDevices_->WaveOutGetNumDevs();
    for (unsigned index = 0; index < count; ++index) {
        QString name;
        if (waveDevices_->WaveOutGetDevCaps(index, &name) != MMSYSERR_NOERROR)
            continue;
        if (!ContainsText(name, text))
            continue;
        if (legacyMapper_->SetPreferredWaveOut(index) == MMSYSERR_NOERROR)
            return true;
    }
    return false;
}

QString PlayDevWriterPath()
{
    const QString local = LocalAppDataFolder();
    if (local.isEmpty())
        return kPlayDevFileName;
    const QString folder = local + kTempFolder;
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return kPlayDevFileName;
    return folder + QLatin1Char('/') + kPlayDevFileName;
}

QString PlayDevReaderPath()
{
    const QString local = LocalAppDataFolder();
    if (local.isEmpty())
        return kPlayDevFileName;
    const QString path = local + kTempFolder + QLatin1Char('/') + kPlayDevFileName;
    return QFileInfo::exists(path) ? path : kPlayDevFileName;
}

void PlaybackSwitch::SwitchToVirtualPlayback()
{
    const bool endpointSystem = IsEndpointSystem();
    QString savedName;
    if (endpointSystem)
        GetDefaultPlaybackName(&savedName);
    else
        GetPreferredWaveOutName(&savedName);

    const QString path = PlayDevWriterPath();
    if (savedName.contains(VirtualPlaybackName)) {
        // The virtual device is still the default: a run ended without restoring. The file
        // still names the user's device; saving the virtual device over it would leave the
        // user without sound after this run too. With no file there is nothing to keep, and
        // the empty name restores the first listed device.
        if (!QFileInfo::exists(path))
            WriteSavedName(path, QString());
    } else {
        WriteSavedName(path, savedName);
    }

    if (endpointSystem)
        SetDefaultPlaybackByName(VirtualPlaybackName);
    else
        SetPreferredWaveOutByName(VirtualPlaybackName);
}

bool PlaybackSwitch::KeepUsersChoice(QString* userDevice)
{
    QString name;
    if (!IsEndpointSystem() || !GetDefaultPlaybackName(&name) || name.isEmpty() || name.contains(VirtualPlaybackName))
        return false;
    WriteSavedName(PlayDevWriterPath(), name);
    SetDefaultPlaybackByName(VirtualPlaybackName);
    if (userDevice)
        *userDevice = name;
    return true;
}

QString ReadSavedPlaybackName()
{
    bool opened = false;
    QString name = ReadSavedLine(kSavedNameChars, &opened);
    if (!name.isEmpty() && name.back() == QChar(kLineFeed))
        name.chop(1);
    return name;
}

void PlaybackSwitch::RestorePlayback()
{
    bool opened = false;
    QString name = ReadSavedLine(kSavedNameChars, &opened);
    if (!opened)
        return;
    if (!name.isEmpty() && name.back() == QChar(kLineFeed))
        name.chop(1);

    if (IsEndpointSystem())
        SetDefaultPlaybackByName(name);
    else
        SetPreferredWaveOutByName(name);
}

QString ReadOutputPattern()
{
    bool opened = false;
    // The last unit read is dropped whatever it is (a line feed, or the name's own last
    // character): a shortened name is still found inside a device name that holds it.
    const QString line = ReadSavedLine(kPatternReadChars, &opened);
    if (!opened || line.isEmpty())
        return {};
    return line.left(std::min<int>(line.size() - 1, kOutputPatternChars));
}

} // namespace tarnwick
