#include "settings/settings.h"

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <limits>
#include <optional>

namespace tarnwick {

QString SharedString::get() const
{
    // The guard is released only after the returned copy has been built, so the copy itself is
    // covered by the lock.
    std::lock_guard lock(mutex_);
    return value_;
}

void SharedString::set(const QString& value)
{
    std::lock_guard lock(mutex_);
    value_ = value;
}

QStringList SharedStringList::get() const
{
    std::lock_guard lock(mutex_);
    return value_;
}

void SharedStringList::set(const QStringList& value)
{
    std::lock_guard lock(mutex_);
    value_.clear();
    for (const QString& entry : value) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty() && !value_.contains(trimmed, Qt::CaseInsensitive))
            value_ << trimmed;
    }
}

bool SharedString::replaceIf(const QString& expected, const QString& value)
{
    // One lock spans the comparison and the write; with get() followed by set(), a change made
    // between the two would be lost. get() and set() cannot be called here, because std::mutex
    // must not be locked twice by one thread.
    std::lock_guard lock(mutex_);
    if (value_ != expected)
        return false;
    value_ = value;
    return true;
}

namespace {

QSettings OpenStore()
{
    // A QSettings cannot be copied; the return works because the object is built directly in the
    // caller's variable.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tarnwick", "Settings");
}

QString ReadString(const QSettings& store, const char* name, const QString& fallback)
{
    const QVariant value = store.value(name);
    // Only a missing key takes the fallback; a stored empty text is valid and is returned empty.
    if (!value.isValid())
        return fallback;
    // An unquoted text with commas comes back from the INI reader as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(',');
    QString text = value.toString();
    // The text ends at its first NUL character, so "ab", NUL, "cd" gives "ab".
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul >= 0 ? text.left(nul) : text;
}

int32_t ReadNumber(const QSettings& store, const char* name, int32_t fallback)
{
    const QVariant value = store.value(name);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    // Going through text treats a number and its written form alike. The whole text must be a
    // number: " 300 " gives 300, while "300ms" and an empty text give the fallback.
    const qlonglong number = value.toString().trimmed().toLongLong(&ok);
    // Data that does not fit into 32 bits is unreadable, like a value of the wrong size.
    if (!ok || number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        return fallback;
    return static_cast<int32_t>(number);
}

std::optional<QByteArray> FileBytes(const QString& path)
{
    QFile file(path);
    // No value means the file could not be opened, which compares unequal to the bytes of an empty
    // file.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

QString Settings::FilePath()
{
    return OpenStore().fileName();
}

void Settings::LoadSettings()
{
    const QSettings store = OpenStore();
    BitRateStr = ReadString(store, "BitRateStr", kDefaultBitRateStr);
    SampleRateStr = ReadString(store, "SampleRateStr", kDefaultSampleRateStr);
    IsCheckUpdate = ReadNumber(store, "IsCheckUpdate", kDefaultIsCheckUpdate);
    IsAutoNoSave = ReadNumber(store, "IsAutoNoSave", kDefaultIsAutoNoSave);
    IsAutoSplitTime = ReadNumber(store, "IsAutoSplitTime", kDefaultIsAutoSplitTime);
    AutoSplitTime = ReadNumber(store, "AutoSplitTime", kDefaultAutoSplitTimeMs);
    NotSaveTime = ReadNumber(store, "NotSaveTime", kDefaultNotSaveTimeSeconds);
    SavedFold = ReadString(store, "SavedFold", QString());
    IsNotifyTrackSaved = ReadNumber(store, "IsNotifyTrackSaved", kDefaultIsNotifyTrackSaved);
    IsTracksWindowShown = ReadNumber(store, "IsTracksWindowShown", kDefaultIsTracksWindowShown);
    IsPlayerTracks = ReadNumber(store, "IsPlayerTracks", kDefaultIsPlayerTracks);
    TrackNameTemplate = ReadString(store, "TrackNameTemplate", kDefaultTrackNameTemplate);
    IsWholeSongsOnly = ReadNumber(store, "IsWholeSongsOnly", kDefaultIsWholeSongsOnly);
    SilenceLevelDb = ReadNumber(store, "SilenceLevelDb", kDefaultSilenceLevelDb);
    PreRecordSeconds = ReadNumber(store, "PreRecordSeconds", kDefaultPreRecordSeconds);
    RecordApps = store.value("RecordApps").toStringList();
    FormatStr = ReadString(store, "FormatStr", kDefaultFormatStr);
    IsLoudnessTags = ReadNumber(store, "IsLoudnessTags", kDefaultIsLoudnessTags);
    IsSkipKnownSongs = ReadNumber(store, "IsSkipKnownSongs", kDefaultIsSkipKnownSongs);
    IsDropAds = ReadNumber(store, "IsDropAds", kDefaultIsDropAds);
    IsFetchCovers = ReadNumber(store, "IsFetchCovers", kDefaultIsFetchCovers);
}

namespace {

bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

} // namespace

int32_t Settings::SplitTimeMs() const
{
    // Loaded once, so the value that passes the check is the one returned even if a dialog changes
    // the field meanwhile. Both limits are included: 1 and 100000 pass, 0 and 100001 give 300.
    const int32_t value = AutoSplitTime.load();
    return InRange(value, kAutoSplitTimeMinMs, kAutoSplitTimeMaxMs) ? value : kDefaultAutoSplitTimeMs;
}

int32_t Settings::MinTrackSeconds() const
{
    const int32_t value = NotSaveTime.load();
    return InRange(value, kNotSaveTimeMinSeconds, kNotSaveTimeMaxSeconds) ? value : kDefaultNotSaveTimeSeconds;
}

int32_t Settings::SilenceDb() const
{
    const int32_t value = SilenceLevelDb.load();
    // Off needs no case of its own: 0 lies outside -90 to -30 and so takes the default, which is 0
    // too. -40 stays -40, and -20 becomes 0.
    return InRange(value, kSilenceLevelMinDb, kSilenceLevelMaxDb) ? value : kDefaultSilenceLevelDb;
}

int32_t Settings::PreRecordSecondsUsed() const
{
    const int32_t value = PreRecordSeconds.load();
    return InRange(value, kPreRecordMinSeconds, kPreRecordMaxSeconds) ? value : kDefaultPreRecordSeconds;
}

QStringList Settings::RangeWarnings() const
{
    QStringList warnings;
    if (const int32_t value = AutoSplitTime.load(); !InRange(value, kAutoSplitTimeMinMs, kAutoSplitTimeMaxMs))
        warnings << QStringLiteral("The saved AutoSplitTime of %1 ms is outside %2 to %3; %4 ms is used instead.")
                        .arg(value).arg(kAutoSplitTimeMinMs).arg(kAutoSplitTimeMaxMs).arg(kDefaultAutoSplitTimeMs);
    if (const int32_t value = NotSaveTime.load(); !InRange(value, kNotSaveTimeMinSeconds, kNotSaveTimeMaxSeconds))
        warnings << QStringLiteral("The saved NotSaveTime of %1 s is outside %2 to %3; %4 s is used instead.")
                        .arg(value).arg(kNotSaveTimeMinSeconds).arg(kNotSaveTimeMaxSeconds).arg(kDefaultNotSaveTimeSeconds);
    // 0 is outside the range but means off, a normal choice, so it brings no warning.
    if (const int32_t value = SilenceLevelDb.load(); value != 0 && !InRange(value, kSilenceLevelMinDb, kSilenceLevelMaxDb))
        warnings << QStringLiteral("The saved SilenceLevelDb of %1 dB is outside %2 to %3; only digital silence counts as silence.")
                        .arg(value).arg(kSilenceLevelMinDb).arg(kSilenceLevelMaxDb);
    if (const int32_t value = PreRecordSeconds.load(); !InRange(value, kPreRecordMinSeconds, kPreRecordMaxSeconds))
        warnings << QStringLiteral("The saved PreRecordSeconds of %1 s is outside %2 to %3; recordings begin at the press.")
                        .arg(value).arg(kPreRecordMinSeconds).arg(kPreRecordMaxSeconds);
    return warnings;
}

bool Settings::SaveSettings() const
{
    QSettings store = OpenStore();
    const std::optional<QByteArray> before = FileBytes(store.fileName());
    store.setValue("BitRateStr", BitRateStr.get());
    store.setValue("SampleRateStr", SampleRateStr.get());
    store.setValue("IsCheckUpdate", IsCheckUpdate.load());
    store.setValue("IsAutoNoSave", IsAutoNoSave.load());
    store.setValue("IsAutoSplitTime", IsAutoSplitTime.load());
    store.setValue("AutoSplitTime", AutoSplitTime.load());
    store.setValue("NotSaveTime", NotSaveTime.load());
    store.setValue("SavedFold", SavedFold.get());
    store.setValue("IsNotifyTrackSaved", IsNotifyTrackSaved.load());
    store.setValue("IsTracksWindowShown", IsTracksWindowShown.load());
    store.setValue("IsPlayerTracks", IsPlayerTracks.load());
    store.setValue("TrackNameTemplate", TrackNameTemplate.get());
    store.setValue("IsWholeSongsOnly", IsWholeSongsOnly.load());
    store.setValue("SilenceLevelDb", SilenceLevelDb.load());
    store.setValue("PreRecordSeconds", PreRecordSeconds.load());
    store.setValue("RecordApps", RecordApps.get());
    store.setValue("FormatStr", FormatStr.get());
    store.setValue("IsLoudnessTags", IsLoudnessTags.load());
    store.setValue("IsSkipKnownSongs", IsSkipKnownSongs.load());
    store.setValue("IsDropAds", IsDropAds.load());
    store.setValue("IsFetchCovers", IsFetchCovers.load());
    store.sync();
    switch (store.status()) {
    case QSettings::NoError:
        return true;
    case QSettings::AccessError:
        return false;
    case QSettings::FormatError:
        // A line the reader did not understand is reported here even when the file was
        // rewritten without it, and it hides a later write error; only the file tells.
        return FileBytes(store.fileName()) != before;
    }
    return false;
}

int32_t LeadingInt(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    // At most one sign is taken, so "+-5" stops at the second sign and gives 0.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // For "128kbps" the value runs 1, 12, 128 and the loop ends at "k".
        value = value * 10 + (text[i].unicode() - u'0');
        // Checked after each digit, so the 64-bit value never goes far past the 32-bit range and
        // cannot overflow itself. "2147483648" gives the maximum; "-2147483648" also ends here and
        // gives the minimum, which is its exact value.
        if (value > std::numeric_limits<int32_t>::max()) {
            return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

TrackFormat FormatOf(const QString& formatStr)
{
    const QString text = formatStr.trimmed();
    for (const TrackFormat format : {TrackFormat::Flac, TrackFormat::Opus, TrackFormat::Mp3})
        if (text.compare(FormatSuffix(format), Qt::CaseInsensitive) == 0
            || (!text.isEmpty() && FormatText(format).startsWith(text, Qt::CaseInsensitive)))
            return format;
    return TrackFormat::Mp3;
}

QString FormatText(TrackFormat format)
{
    switch (format) {
    case TrackFormat::Flac:
        return QString::fromLatin1(kFlacFormatStr);
    case TrackFormat::Opus:
        return QString::fromLatin1(kOpusFormatStr);
    case TrackFormat::Mp3:
        break;
    }
    return QString::fromLatin1(kMp3FormatStr);
}

QString FormatSuffix(TrackFormat format)
{
    switch (format) {
    case TrackFormat::Flac:
        return QStringLiteral("flac");
    case TrackFormat::Opus:
        return QStringLiteral("opus");
    case TrackFormat::Mp3:
        break;
    }
    return QStringLiteral("mp3");
}

} // namespace tarnwick
