#pragma once

// Helpers of the main window's tests: the offscreen application, a capture driver the test
// feeds block by block, and the tracks it leaves (decoded by tests/support).

#include "engine/capture_driver.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_analysis.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_application.h"
#include "tests/support/wait.h"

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

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace tarnwick::test {

// One QApplication for the whole test program, on the offscreen platform.
inline QApplication& TestApp()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The options dialog saves the settings when it closes; keep the user's own file out of it.
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    return TestApplication<QApplication>();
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

// A sine tone as the bytes of 16-bit stereo capture blocks.
inline QByteArray Tone(double hz, double seconds, int sampleRate = 44100, double amplitude = 0.5)
{
    return PcmBytes(TonePcm(FramesFor(seconds, sampleRate), sampleRate, hz, amplitude));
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

// The MP3 files in a folder, oldest name first.
inline QStringList Mp3Files(const QString& folder)
{
    QStringList files = QDir(folder).entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name);
    for (QString& file : files)
        file = QDir(folder).filePath(file);
    return files;
}

} // namespace tarnwick::test
