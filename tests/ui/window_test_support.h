#pragma once

// Helpers of the main window's tests: the offscreen application, a capture driver the test
// feeds block by block, tone generation and MP3 decoding with libmpg123.

#include "engine/capture_driver.h"

#include <QApplication>
#include <QDesktopServices>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <mpg123.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tarnwick::testing {

// One QApplication for the whole test program, on the offscreen platform.
inline QApplication& TestApp()
{
    static int argc = 1;
    static char name[] = "tarnwick_window_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The options dialog saves the settings when it closes; keep the user's own file out of it.
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Processes events until `done` holds or `timeoutMs` passes; returns whether it holds. The
// time-out only bounds a broken run, it measures nothing.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs `action` on the next modal box or dialog that opens (for example to read its text and
// close it), so a test can click something that runs a dialog's exec().
inline void OnNextModal(std::function<void(QWidget*)> action)
{
    auto* poll = new QTimer(QApplication::instance());
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            action(modal);
        }
    });
    poll->start();
}

// Stands in for the desktop while installed: records what the program asks it to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    explicit OpenedUrls(const QString& scheme) : scheme_(scheme)
    {
        QDesktopServices::setUrlHandler(scheme_, this, "Open");
    }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(scheme_); }
    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls.append(url); }

private:
    QString scheme_;
};

// 16-bit stereo PCM of a sine tone.
inline QByteArray Tone(double hz, double seconds, int sampleRate = 44100, double amplitude = 0.5)
{
    const int frames = static_cast<int>(seconds * sampleRate);
    QByteArray pcm(frames * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<int16_t*>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        const auto value = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / sampleRate)));
        out[2 * i] = value;
        out[2 * i + 1] = value;
    }
    return pcm;
}

// A capture driver that hands out exactly the blocks the test queued, one per poll, and
// counts the polls. Polls with nothing queued return false, as the real library does when
// nothing new arrived.
class QueuedCaptureDriver : public CaptureDriver {
public:
    struct Block {
        int32_t streamId = 1;
        QByteArray pcm; // 16-bit stereo at 44100 Hz
    };

    DriverHandleType BeginDriverReadMode() override { return 7; }
    void EndDriverReadMode(DriverHandleType) override {}

    bool GetDriverAudioData(DriverHandleType handle, DriverAudioBlock* block) override
    {
        ++polls;
        std::lock_guard lock(mutex_);
        if (handle != 7 || queue_.empty())
            return false;
        current_ = std::move(queue_.front());
        queue_.pop_front();
        block->channels = 2;
        block->bitsPerSample = 16;
        block->sampleRate = 44100;
        block->streamId = current_.streamId;
        block->byteCount = static_cast<int32_t>(current_.pcm.size());
        block->data = reinterpret_cast<const uint8_t*>(current_.pcm.constData());
        ++delivered;
        return true;
    }

    // Queues `pcm` cut into blocks of about 80 ms, as the real library delivers them.
    void Queue(int32_t streamId, const QByteArray& pcm, int blockBytes = 14112)
    {
        std::lock_guard lock(mutex_);
        for (qsizetype at = 0; at < pcm.size(); at += blockBytes)
            queue_.push_back({streamId, pcm.mid(at, blockBytes)});
        queued += static_cast<int>((pcm.size() + blockBytes - 1) / blockBytes);
    }

    bool Drained() const { return delivered.load() >= queued.load(); }

    std::atomic<int> polls{0};
    std::atomic<int> delivered{0};
    std::atomic<int> queued{0};

private:
    std::mutex mutex_;
    std::deque<Block> queue_;
    Block current_;
};

// The first channel of an MP3 file as floats, and its sample rate.
struct DecodedAudio {
    std::vector<float> left;
    long sampleRate = 0;
    bool ok = false;
};

inline DecodedAudio DecodeMp3(const QString& path)
{
    DecodedAudio result;
    static const bool initialised = [] { return mpg123_init() == MPG123_OK; }();
    (void)initialised;
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle)
        return result;
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(handle);
    for (long rate : {22050L, 32000L, 44100L, 48000L, 96000L})
        mpg123_format(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(handle, QFile::encodeName(path).constData()) != MPG123_OK) {
        mpg123_delete(handle);
        return result;
    }
    int channels = 0;
    int encoding = 0;
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        size_t done = 0;
        const int status = mpg123_read(handle, buffer.data(), buffer.size(), &done);
        if (status == MPG123_NEW_FORMAT) {
            mpg123_getformat(handle, &result.sampleRate, &channels, &encoding);
            continue;
        }
        const auto* samples = reinterpret_cast<const int16_t*>(buffer.data());
        const size_t count = done / 2;
        for (size_t i = 0; channels > 0 && i < count; i += static_cast<size_t>(channels))
            result.left.push_back(samples[i] / 32768.0f);
        if (status != MPG123_OK)
            break;
    }
    mpg123_close(handle);
    mpg123_delete(handle);
    result.ok = result.sampleRate > 0 && !result.left.empty();
    return result;
}

// The frequency of a tone from its rising crossings of zero, with hysteresis so that the
// encoder's noise in quiet stretches (its start-up delay, the ends) adds no crossings.
inline double DominantHz(const DecodedAudio& audio, float hysteresis = 0.05f)
{
    int crossings = 0;
    size_t first = 0;
    size_t last = 0;
    bool armed = false;
    for (size_t i = 0; i < audio.left.size(); ++i) {
        const float s = audio.left[i];
        if (s < -hysteresis) {
            armed = true;
        } else if (armed && s > hysteresis) {
            armed = false;
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2 || audio.sampleRate == 0)
        return 0.0;
    return (crossings - 1) * static_cast<double>(audio.sampleRate) / static_cast<double>(last - first);
}

inline double Rms(const DecodedAudio& audio)
{
    double sum = 0;
    for (float s : audio.left)
        sum += double(s) * s;
    return audio.left.empty() ? 0.0 : std::sqrt(sum / audio.left.size());
}

// The MP3 files in a folder, oldest name first.
inline QStringList Mp3Files(const QString& folder)
{
    QStringList files = QDir(folder).entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name);
    for (QString& file : files)
        file = QDir(folder).filePath(file);
    return files;
}

} // namespace tarnwick::testing
