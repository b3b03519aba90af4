#pragma once

#include "app/record_options.h"
#include "engine/recorder_listener.h"
#include "engine/recorder_relay.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QEventLoop;
class QNetworkAccessManager;

namespace tarnwick {

class CaptureLibrary;
class PlayerSongs;
class QuitSignalWatcher;
class RecordingController;
class Settings;
class SoundPlatform;
class StatusLine;

// The recorder without a window: sets the sound up as the window program does, records with
// the same engine until the duration ends, a quit signal arrives or the recording fails,
// then closes the last track and gives the user's sound back. Lives on the main thread; the
// listener calls come from the capture worker and are handed over through a relay.
class HeadlessRecorder : public QObject, public RecorderListener {
    Q_OBJECT
public:
    // The process's exit status.
    enum ExitStatus : int {
        kExitDone = 0,
        kExitNoSound = 1,        // no sound server, no virtual device, no capture
        kExitBadOptions = 2,
        kExitRecordingFailed = 3, // the tracks written until then are kept
        kExitAlreadyRunning = 4,  // another recorder routes the sound; nothing was touched
    };

    // `settings` (with the command line's overrides applied) is read as the recording goes;
    // it and `status` must outlive the recorder.
    HeadlessRecorder(Settings& settings, const RecordOptions& options, StatusLine& status, QObject* parent = nullptr);
    ~HeadlessRecorder() override;

    // The whole run: sound set-up, the recording, and the restoring of the sound.
    int Run(std::unique_ptr<SoundPlatform> platform);

    // The recording part alone, for a capture library already in read mode.
    int Record(CaptureLibrary& capture);

    // How often the capture worker polls; tests of the whole recorder run a scripted driver
    // at full speed with 0.
    void SetPollIntervalMs(int pollIntervalMs) { pollIntervalMs_ = pollIntervalMs; }

    // Asked once a second during Record(); when it says false the sound server has gone and
    // the recording ends as failed. Run() watches the platform's connection this way.
    void SetServerCheck(std::function<bool()> serverAlive) { serverAlive_ = std::move(serverAlive); }

    // Ends a running Record() as a quit signal does. Main thread.
    void RequestStop();

    // Tracks closed during the run, in order.
    const std::vector<ClosedTrack>& closedTracks() const { return closedTracks_; }

    // RecorderListener: main thread (the relay brings the capture worker's news here).
    void OnAudioBlock(const AudioBlockNotice& notice) override;
    void OnFolderChanged(const QString& folder) override;
    void OnRecordingError(const QString& message) override;
    void OnTrackClosed(const ClosedTrack& track) override;
    void OnRecordingStarted(const RecordingFormat& format) override;
    void OnRecordingStopped(const StoppedRecording& stopped) override;

private:
    void ShowStatus();
    void CheckServer();
    void Finish(int exitStatus);
    void PrintSettings(const RecordingFormat& format);
    QString CurrentTrackText() const;
    int64_t ElapsedSeconds() const;

    Settings& settings_;
    RecordOptions options_;
    StatusLine& status_;
    int pollIntervalMs_;
    std::unique_ptr<QuitSignalWatcher> quitWatcher_;
    RecorderRelay relay_{this, *this};
    std::unique_ptr<QNetworkAccessManager> network_; // for covers named by an http address
    std::unique_ptr<PlayerSongs> songs_; // the players' songs; outlives the controller
    QString songText_;                   // the song heard now, for the status line
    std::unique_ptr<RecordingController> controller_;
    QEventLoop* loop_ = nullptr;
    std::function<bool()> serverAlive_;
    std::function<bool()> appPlaying_;     // recording chosen applications: whether one plays
    std::optional<bool> appWasPlaying_;    // as last told
    bool serverGone_ = false;
    QElapsedTimer clock_; // since the recording started; immune to clock changes
    std::optional<int> exitStatus_;
    bool anySound_ = false; // sound since the last track closed: a track is open
    std::vector<ClosedTrack> closedTracks_;
    std::optional<double> peakDbSinceShown_; // the loudest block since the status was shown
    bool startedWithoutFolder_ = false; // no output folder was set: the default is no news
    QString lostAtStop_;                // as the controller's stop said
};

} // namespace tarnwick
