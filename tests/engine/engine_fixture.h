#pragma once

#include "settings/settings.h"
#include "engine/recorder_listener.h"
#include "engine/track_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarnwick::test {

// Collects what the engine reports, from whichever thread reports it.
class CollectingListener : public RecorderListener {
public:
    void OnAudioBlock(const AudioBlockNotice& notice) override
    {
        std::lock_guard lock(mutex_);
        notices.push_back({notice.byteCount, notice.pcm.size(), notice.streamId});
    }
    void OnFolderChanged(const QString& folder) override
    {
        std::lock_guard lock(mutex_);
        folderChanges.push_back(folder);
    }
    void OnRecordingError(const QString& message) override
    {
        std::lock_guard lock(mutex_);
        errors.push_back(message);
        changed_.notify_all();
    }
    void OnTrackClosed(const ClosedTrack& track) override
    {
        std::lock_guard lock(mutex_);
        closed.push_back(track);
    }
    bool WaitForError(int timeoutMs = 30'000)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !errors.empty(); });
    }

    struct Notice {
        int32_t byteCount;
        qsizetype copied;
        int32_t streamId;
    };
    // Read these only after the recording has stopped.
    std::vector<Notice> notices;
    std::vector<QString> folderChanges;
    std::vector<QString> errors;
    std::vector<ClosedTrack> closed;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Every engine test starts from the default settings, with an empty output folder of its own
// and a default folder that is not the user's music folder.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        outputFolder = root.filePath("out");
        defaultFolder = root.filePath("default/Tarnwick/");
        ASSERT_TRUE(QDir().mkpath(outputFolder));
        OverrideDefaultOutputFolderForTest(defaultFolder);
        settings.BitRateStr = kDefaultBitRateStr;
        settings.SampleRateStr = kDefaultSampleRateStr;
        settings.IsAutoNoSave = kDefaultIsAutoNoSave;
        settings.IsAutoSplitTime = kDefaultIsAutoSplitTime;
        settings.AutoSplitTime = kDefaultAutoSplitTimeMs;
        settings.NotSaveTime = kDefaultNotSaveTimeSeconds;
        settings.SavedFold = outputFolder;
    }
    void TearDown() override { OverrideDefaultOutputFolderForTest(QString()); }

    // A path nothing can be created under: its parent is a regular file (works as root too).
    QString UnusableFolder()
    {
        const QString file = root.filePath("a-file");
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return file + "/sub";
    }

    static QStringList Mp3Files(const QString& folder)
    {
        QStringList names = QDir(folder).entryList({"*.mp3"}, QDir::Files, QDir::Name);
        for (QString& name : names)
            name = QDir(folder).filePath(name);
        return names;
    }

    Settings settings;
    QTemporaryDir root;
    QString outputFolder;
    QString defaultFolder;
};

} // namespace tarnwick::test
