#include "app/status_line.h"

#include "engine/safe_text.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarnwick {

namespace {

constexpr double kMeterFloorDb = -60.0; // the bar is empty at and below this level
constexpr int kMeterCells = 20;
// Erases from the cursor to the end of the line, so a shorter status leaves no tail.
constexpr const char* kClearToEnd = "\x1b[K";

// Each cell stands for 3 dB. For -30 dB the fraction is (-30 + 60) / 60 = 0.5, so 10 of the 20
// cells are filled. The clamp keeps both repeat counts within 0..20, and no level leaves the bar
// empty.
QString MeterBar(std::optional<double> levelDb)
{
    int filled = 0;
    if (levelDb) {
        const double fraction = (std::clamp(*levelDb, kMeterFloorDb, 0.0) - kMeterFloorDb) / -kMeterFloorDb;
        filled = static_cast<int>(std::lround(fraction * kMeterCells));
    }
    return QString(filled, u'#') + QString(kMeterCells - filled, u'-');
}

QString SizeText(int64_t bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1);
}

} // namespace

StatusLine::StatusLine(std::FILE* out, bool terminal, int terminalColumns, int plainEverySeconds,
                       std::FILE* errors)
    : out_(out),
      errors_(errors ? errors : out),
      terminal_(terminal),
      columns_(terminalColumns),
      plainEverySeconds_(plainEverySeconds)
{
}

QString StatusLine::FormatClock(int64_t seconds)
{
    seconds = std::max<int64_t>(seconds, 0);
    // Two digits is a minimum for the hours, so 100 hours gives 100:00:00 and not a wrapped value.
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QChar(u'0'))
        .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
        .arg(seconds % 60, 2, 10, QChar(u'0'));
}

QString StatusLine::FormatLength(double seconds)
{
    // Rounded to the nearest second so that 59.6 s shows as 1:00, not 0:59.
    const int64_t whole = std::max<int64_t>(std::llround(seconds), 0);
    if (whole < 3600)
        return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QChar(u'0'))
        .arg(whole % 60, 2, 10, QChar(u'0'));
}

QString StatusLine::FormatStatus(const Status& status)
{
    const QString level = status.levelDb
        ? QStringLiteral("%1 dB").arg(std::max(*status.levelDb, -99.0), 3, 'f', 0)
        : QStringLiteral("silent");
    QString track = status.trackName.isEmpty() ? QStringLiteral("(waiting for sound)") : status.trackName;
    if (!status.song.isEmpty())
        track += QStringLiteral("  ") + status.song;
    QString state = QStringLiteral("Recording");
    if (status.state == RecordingState::Paused)
        state = QStringLiteral("Paused");
    else if (status.state == RecordingState::Failed)
        state = QStringLiteral("Failed");
    else if (status.state == RecordingState::Idle)
        state = QStringLiteral("Stopped");
    return QStringLiteral("%1 %2  %3  [%4] %5")
        .arg(state, FormatClock(status.elapsedSeconds), track, MeterBar(status.levelDb), level);
}

QString StatusLine::FormatTrack(const ClosedTrack& track)
{
    const QString name = QFileInfo(track.path).fileName();
    QString fate;
    if (!track.failure.isEmpty())
        fate = QStringLiteral("failed: %1").arg(track.failure);
    else if (track.kept)
        fate = QStringLiteral("kept (%1)").arg(SizeText(track.fileBytes));
    else if (!track.refusal.isEmpty())
        fate = track.refusal;
    else if (track.fileBytes == 0)
        fate = QStringLiteral("deleted (empty)");
    else
        fate = QStringLiteral("deleted (too short)");
    QString line = QStringLiteral("Track %1  %2  %3").arg(name, FormatLength(track.seconds), fate);
    if (track.song)
        line += track.wholeSong ? QStringLiteral("  whole") : QStringLiteral("  part");
    return line;
}

std::optional<double> StatusLine::PeakLevelDb(const AudioBlockNotice& notice)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(notice.pcm.constData());
    const qsizetype size = notice.pcm.size();
    int peak = 0;
    double fullScale = 0;
    if (notice.bitsPerSample == 16) {
        fullScale = 32768.0;
        for (qsizetype i = 0; i + 1 < size; i += 2) {
            // The low byte comes first. Widening to int before abs() lets -32768 become 32768,
            // which an int16_t cannot hold; that peak is exactly 0 dB. The loop bound skips an odd
            // last byte.
            const auto sample = static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8));
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
    } else if (notice.bitsPerSample == 8) {
        // 8-bit PCM is unsigned around 128.
        fullScale = 128.0;
        for (qsizetype i = 0; i < size; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(bytes[i]) - 128));
    } else {
        return std::nullopt;
    }
    // The logarithm of zero is minus infinity, so silence returns no level. Otherwise a 16-bit
    // peak of 16384 gives 20 * log10(0.5), about -6 dB.
    if (peak == 0)
        return std::nullopt;
    return 20.0 * std::log10(peak / fullScale);
}

QByteArray StatusLine::Fit(const QString& text) const
{
    // One column short of the width: writing into the last column makes some terminals wrap,
    // and \r would then redraw on the wrong line.
    if (columns_ > 1 && text.size() >= columns_)
        return text.left(columns_ - 1).toLocal8Bit();
    return text.toLocal8Bit();
}

void StatusLine::Write(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_);
    // A status has no line end, so without the flush a buffered stream could hold it back.
    std::fflush(out_);
}

void StatusLine::Show(const Status& status)
{
    const QString text = SafeText::ForDisplay(FormatStatus(status));
    if (terminal_) {
        Write("\r" + Fit(text) + kClearToEnd);
        lastStatus_ = text;
        return;
    }
    if (plainEverySeconds_ <= 0)
        return;
    const int64_t slot = status.elapsedSeconds / plainEverySeconds_;
    if (slot > lastPlainSlot_) {
        lastPlainSlot_ = slot;
        Write(text.toLocal8Bit() + '\n');
    }
}

void StatusLine::PrintLine(const QString& news)
{
    const QString text = SafeText::ForDisplay(news);
    if (!terminal_) {
        Write(text.toLocal8Bit() + '\n');
        return;
    }
    QByteArray bytes = "\r" + text.toLocal8Bit() + kClearToEnd + "\n";
    if (!lastStatus_.isEmpty())
        bytes += Fit(lastStatus_) + kClearToEnd;
    Write(bytes);
}

void StatusLine::PrintError(const QString& error)
{
    if (errors_ == out_) {
        PrintLine(error);
        return;
    }
    const QString text = SafeText::ForDisplay(error);
    if (terminal_ && !lastStatus_.isEmpty())
        Write(QByteArray("\r") + kClearToEnd);
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), errors_);
    std::fflush(errors_);
    if (terminal_ && !lastStatus_.isEmpty())
        Write(Fit(lastStatus_) + kClearToEnd);
}

void StatusLine::Finish()
{
    if (terminal_ && !lastStatus_.isEmpty()) {
        Write("\n");
        lastStatus_.clear();
    }
}

} // namespace tarnwick
