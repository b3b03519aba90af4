#include "routing/playback_switch.h"

#include "platform/audio_endpoints.h"
#include "platform/wave_devices.h"
#include "routing/sound_mapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QLoggingCategory>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcPlayDev, "tarnwick.playdev")

namespace {

const QString kPlayDevFileName = QStringLiteral("PlayDev.ini");
const QString kTempFolder = QStringLiteral("/Temp");
constexpr int kPatternReadChars = 99; // the pattern buffer holds 100 with its end
constexpr char16_t kLineFeed = 10;

QString LocalAppDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// One line of the bytes as UTF-16LE code units: up to and including the first line feed,
// at most `maxUnits` of them, or up to the end.
QString LineUnits(const QByteArray& bytes, int maxUnits)
{
    QString line;
    for (qsizetype at = 0; at + 1 < bytes.size() && line.size() < maxUnits; at += 2) {
        const char16_t unit = qFromLittleEndian<char16_t>(bytes.constData() + at);
        line.append(QChar(unit));
        if (unit == kLineFeed)
            break;
    }
    return line;
}

// The first `maxBytes` bytes of the saved file. The file is opened without following a
// symbolic link and without waiting (a FIFO in its place would block for ever), and only a
// regular file is read. None when there is no such file.
std::optional<QByteArray> ReadPlayDevBytes(const QString& path, qsizetype maxBytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes(maxBytes, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < maxBytes) {
        const ssize_t count = ::read(fd, bytes.data() + filled, static_cast<size_t>(maxBytes - filled));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        filled += count;
    }
    ::close(fd);
    bytes.truncate(filled);
    return bytes;
}

std::optional<QString> ReadSavedLine(int maxUnits)
{
    const std::optional<QByteArray> bytes = ReadPlayDevBytes(PlayDevReaderPath(), qsizetype{2} * maxUnits);
    if (!bytes)
        return std::nullopt;
    return LineUnits(*bytes, maxUnits);
}

// Writes a new file beside `path` and renames it into place: whatever stands at `path` (a
// symbolic link, a FIFO) is replaced, never opened, and a reader never sees half a name.
void WriteSavedName(const QString& path, const QString& name)
{
    QByteArray bytes(name.size() * 2, Qt::Uninitialized);
    for (int i = 0; i < name.size(); ++i)
        qToLittleEndian<char16_t>(name.at(i).unicode(), bytes.data() + 2 * i);

    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        qCWarning(lcPlayDev) << "cannot write" << path << ":" << std::strerror(errno);
        return;
    }
    bool written = true;
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            written = false;
            break;
        }
        done += count;
    }
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        qCWarning(lcPlayDev) << "cannot write" << path << ":" << std::strerror(errno);
        ::unlink(temporary.constData());
    }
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
    bool named = true;
    if (endpointSystem)
        named = GetDefaultPlaybackName(&savedName) && !savedName.isEmpty();
    else
        GetPreferredWaveOutName(&savedName);

    const QString path = PlayDevWriterPath();
    if (!named || savedName.contains(VirtualPlaybackName)) {
        // The virtual device is still the default (a run ended without restoring), or no
        // device is the default yet (a server that was just restarted, before its cards are
        // up). The file still names the user's device; saving the virtual device or an empty
        // name over it would give the user's sound to the wrong device after this run. With
        // no file there is nothing to keep, and the empty name restores the first listed
        // device.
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

void SavePlaybackName(const QString& name)
{
    WriteSavedName(PlayDevWriterPath(), name);
}

QString ReadSavedPlaybackName()
{
    QString name = ReadSavedLine(kSavedNameChars).value_or(QString());
    if (!name.isEmpty() && name.back() == QChar(kLineFeed))
        name.chop(1);
    return name;
}

bool IsVirtualEndpoint(const EndpointEntry& entry)
{
    return entry.id == QLatin1String(kVirtualSinkName)
        || entry.friendlyName.contains(QLatin1String(kVirtualPlaybackMarker))
        || entry.friendlyName.contains(QLatin1String(kVirtualInputMarker));
}

RestoreResult PlaybackSwitch::RestorePlayback()
{
    QString name = ReadSavedLine(kSavedNameChars).value_or(QString());
    if (!name.isEmpty() && name.back() == QChar(kLineFeed))
        name.chop(1);
    return IsEndpointSystem() ? RestoreEndpoint(name) : RestoreWaveOut(name);
}

RestoreResult PlaybackSwitch::RestoreEndpoint(const QString& savedName)
{
    RestoreResult result;
    result.savedName = savedName;
    if (endpointSwitch_.RefreshEndpoints() < 0)
        return result;
    const std::vector<EndpointEntry>& entries = endpointSwitch_.entries();

    // The saved device, found as before by the first name that holds the saved one, but
    // never the virtual device: a damaged file or a saved "Fennick" must not keep the user
    // on it.
    if (!savedName.isEmpty()) {
        for (const EndpointEntry& entry : entries) {
            if (IsVirtualEndpoint(entry) || !ContainsText(entry.friendlyName, savedName))
                continue;
            if (endpointSwitch_.MakeDefaultForAllRoles(entry.id)) {
                result.outcome = RestoreResult::Outcome::Restored;
                result.deviceName = entry.friendlyName;
            }
            return result;
        }
    }

    // The saved device is gone. A real device that is already the default (the user chose
    // it meanwhile) stays; otherwise the first real device takes the virtual device's place.
    for (const EndpointEntry& entry : entries) {
        if ((entry.isDefault[0] || entry.isDefault[1]) && !IsVirtualEndpoint(entry)) {
            result.outcome = RestoreResult::Outcome::OtherDevice;
            result.deviceName = entry.friendlyName;
            return result;
        }
    }
    for (const EndpointEntry& entry : entries) {
        if (IsVirtualEndpoint(entry))
            continue;
        if (endpointSwitch_.MakeDefaultForAllRoles(entry.id)) {
            result.outcome = RestoreResult::Outcome::OtherDevice;
            result.deviceName = entry.friendlyName;
        }
        return result;
    }
    return result;
}

RestoreResult PlaybackSwitch::RestoreWaveOut(const QString& savedName)
{
    RestoreResult result;
    result.savedName = savedName;
    if (SetPreferredWaveOutByName(savedName)) {
        result.outcome = RestoreResult::Outcome::Restored;
        result.deviceName = savedName;
    }
    return result;
}

QString ReadOutputPattern()
{
    // The last unit read is dropped whatever it is (a line feed, or the name's own last
    // character): a shortened name is still found inside a device name that holds it.
    const QString line = ReadSavedLine(kPatternReadChars).value_or(QString());
    if (line.isEmpty())
        return {};
    return line.left(std::min<int>(line.size() - 1, kOutputPatternChars));
}

} // namespace tarnwick
