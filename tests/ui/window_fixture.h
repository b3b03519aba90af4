#pragma once

// The fixture of the main window's tests: the window over a capture driver the test feeds,
// its tracks in a folder of the test's own.

#include "window_test_support.h"

#include "engine/capture_library.h"
#include "engine/track_files.h"
#include "settings/settings.h"
#include "ui/pellham_dlg.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::test {

class WindowFixture : public ::testing::Test {
protected:
    // The application, the settings every window test starts from, and the driver read mode.
    // A derived SetUp sets what its tests need, then calls ShowWindow.
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(folder.isValid());
        settings.BitRateStr = QStringLiteral("128kbps");
        settings.SampleRateStr = QStringLiteral("44100Hz");
        settings.SavedFold = folder.path();
        OverrideDefaultOutputFolderForTest(folder.filePath(QStringLiteral("default")));
        ASSERT_TRUE(capture.BeginDriverReadMode());
    }
    void TearDown() override
    {
        window.reset();
        capture.EndDriverReadMode();
        OverrideDefaultOutputFolderForTest(QString());
    }
    // Opens the window with the settings as they are now.
    void ShowWindow()
    {
        window = std::make_unique<CPellhamDlg>(settings, capture);
        window->SetPollIntervalMs(5);
        window->show();
    }

    QTemporaryDir folder;
    Settings settings;
    QueuedCaptureDriver driver;
    CaptureLibrary capture{&driver};
    std::unique_ptr<CPellhamDlg> window;
};

} // namespace tarnwick::test
