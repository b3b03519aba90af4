#pragma once

// What the headless recorder's tests share: a Qt application, a place to collect what the
// recorder prints, and a fixture with default settings, an output folder of its own and a
// scripted capture library.

#include "app/headless_recorder.h"
#include "settings/settings.h"
#include "app/status_line.h"
#include "engine/track_files.h"
#include "tests/support/test_application.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/scripted_capture_driver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tarnwick::test {

inline QCoreApplication& App()
{
    return TestApplication();
}

// What the recorder printed, as the user would read it.
class Output {
public:
    Output() { file_ = open_memstream(&buffer_, &size_); }
    ~Output()
    {
        std::fclose(file_);
        std::free(buffer_);
    }
    std::FILE* file() { return file_; }
    QString text()
    {
        std::fflush(file_);
        return QString::fromLocal8Bit(buffer_, static_cast<qsizetype>(size_));
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

class HeadlessRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(root_.isValid());
        folder_ = root_.filePath("out");
        ASSERT_TRUE(QDir().mkpath(folder_));
        OverrideDefaultOutputFolderForTest(root_.filePath("default/Tarnwick/"));
        settings.BitRateStr = "128kbps";
        settings.SampleRateStr = "44100Hz";
        settings.IsAutoNoSave = 1;
        settings.IsAutoSplitTime = 1;
        settings.AutoSplitTime = 300;
        settings.NotSaveTime = 5;
        settings.SavedFold = folder_;
    }
    void TearDown() override { OverrideDefaultOutputFolderForTest(QString()); }

    // Runs Record() over the script; `whenDrained` runs on the main thread inside the recorder's
    // loop once the script has been taken whole.
    int RecordScript(HeadlessRecorder& recorder, const std::function<void()>& whenDrained)
    {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (driver_.remaining() == 0) {
                poll.stop();
                whenDrained();
            }
        });
        poll.start(5);
        return recorder.Record(driver_.library());
    }

    QStringList Mp3Files() const
    {
        QStringList names = QDir(folder_).entryList({"*.mp3"}, QDir::Files, QDir::Name);
        for (QString& name : names)
            name = QDir(folder_).filePath(name);
        return names;
    }

    // Every file on disk decodes, and the files are exactly the tracks reported as kept, plus
    // what a failed track (reported as failed, never as kept) could write before it failed
    // (a deleted track's name may come back for a later track, so only the count tells).
    void ExpectNothingLost(const std::vector<ClosedTrack>& tracks)
    {
        const QStringList files = Mp3Files();
        for (const QString& file : files) {
            const auto decoded = DecodeMp3File(file);
            EXPECT_TRUE(decoded.ok) << file.toStdString() << ": " << decoded.error.toStdString();
        }
        qsizetype kept = 0;
        qsizetype leftByFailures = 0;
        for (const ClosedTrack& track : tracks) {
            if (track.kept) {
                ++kept;
                EXPECT_TRUE(track.failure.isEmpty()) << track.path.toStdString() << " reported kept and failed";
                EXPECT_TRUE(files.contains(track.path)) << track.path.toStdString() << " reported kept but missing";
            } else if (!track.failure.isEmpty() && files.contains(track.path)) {
                ++leftByFailures;
            }
        }
        EXPECT_EQ(files.size(), kept + leftByFailures);
    }

    Settings settings;
    QTemporaryDir root_;
    QString folder_;
    ScriptedCaptureDriver driver_;
};

} // namespace tarnwick::test
