#include "app/headless_recorder.h"

#include "app/audio_session.h"
#include "app/instance_lock.h"
#include "app/record_options.h"
#include "app/quit_signal_watcher.h"
#include "app/status_line.h"
#include "engine/recorded_apps.h"
#include "engine/recording_controller.h"
#include "engine/track_files.h"
#include "platform/sound_platform.h"
#include "settings/settings.h"
#include "songs/player_songs.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace tarnwick {

namespace {

// A terminal redraws often enough for the level to look alive; the clock still ticks in
// whole seconds.
constexpr int kStatusIntervalMs = 250;
// About two seconds of blocks: more than a status interval's, so that only a stalled status
// line lets them wake the thread.
constexpr size_t kCollectedAudioBlocks = 64;
// Without a server no more sound can arrive; finding out within a second or two is enough.
constexpr int kServerCheckIntervalMs = 1000;
// QTimer counts in int milliseconds; longer durations are waited for in steps.
constexpr int64_t kLongestTimerStepMs = int64_t{3600} * 1000;

} // namespace

HeadlessRecorder::HeadlessRecorder(Settings& settings, const RecordOptions& options, StatusLine& status,
                                   QObject* parent)
    : QObject(parent),
      settings_(settings),
      options_(options),
      status_(status),
      pollIntervalMs_(RecordingController::kPollIntervalMs),
      quitWatcher_(std::make_unique<QuitSignalWatcher>()),
      network_(std::make_unique<QNetworkAccessManager>())
{
    connect(quitWatcher_.get(), &QuitSignalWatcher::quitRequested, this, [this](int signalNumber) {
        if (exitStatus_) {
            status_.PrintLine(QStringLiteral("Already stopping; please wait while the sound is restored."));
            return;
        }
        status_.PrintLine(QStringLiteral("%1 received: stopping.").arg(QuitSignalWatcher::SignalName(signalNumber)));
        Finish(kExitDone);
    });
}

HeadlessRecorder::~HeadlessRecorder()
{
    // The controller joins its worker, which may still call the listener and the songs, so
    // it goes first.
    controller_.reset();
    songs_.reset();
}

int HeadlessRecorder::Run(std::unique_ptr<SoundPlatform> platform)
{
    // One recorder at a time: another one's sound routing is left alone.
    InstanceLock instanceLock;
    switch (instanceLock.Acquire(QStringLiteral("tarnwick-record"))) {
    case InstanceLock::Result::Acquired:
        break;
    case InstanceLock::Result::Busy:
        status_.PrintError(QStringLiteral("Another recorder is running: %1 (process %2). Only one may route the sound "
                                          "at a time; nothing was changed.")
                               .arg(instanceLock.holderProgram().isEmpty() ? QStringLiteral("Tarnwick")
                                                                            : instanceLock.holderProgram())
                               .arg(instanceLock.holderPid()));
        return kExitAlreadyRunning;
    case InstanceLock::Result::Unavailable:
        status_.PrintError(QStringLiteral("Warning: cannot make sure that no other recorder runs: %1.").arg(instanceLock.problem()));
        break;
    }

    AudioSession session(std::move(platform));
    session.capture().SetKeptSeconds([this] { return RecordingController::KeptSeconds(settings_); });
    AudioSession::Options sessionOptions;
    sessionOptions.passThrough = options_.passThrough;
    // A lost server ends the recording; there is no window to say that it came back.
    sessionOptions.followServer = false;
    sessionOptions.soleInstance = instanceLock.held();
    sessionOptions.captureRate = [this] { return uint32_t(RecordingController::WrittenSampleRate(settings_)); };
    sessionOptions.recordApps = settings_.RecordApps.get();
    const AudioSession::StartResult started = session.Start(sessionOptions);
    if (started != AudioSession::StartResult::Started) {
        const QString problem = session.ProblemText(started);
        session.Stop();
        status_.PrintError(problem);
        return kExitNoSound;
    }

    // Not merely "a server answers": one that restarted has none of our routing, and the
    // recording would go on writing nothing.
    SetServerCheck([&session] { return session.ServerAlive(); });
    if (session.RecordsApps())
        appPlaying_ = [&session] { return session.RecordedAppPlaying(); };
    int result = kExitDone;
    if (quitWatcher_->Pending())
        status_.PrintLine(QStringLiteral("%1 received during start-up: not recording.")
                              .arg(QuitSignalWatcher::SignalName(quitWatcher_->FirstSignal())));
    else
        result = Record(session.capture());

    serverAlive_ = nullptr;
    appPlaying_ = nullptr;
    session.Stop();
    // A server that went away took the routing with it; there was nothing to give back.
    if (!serverGone_ && session.restoreResult()) {
        const RestoreResult& restored = *session.restoreResult();
        const QString text = AudioSession::RestoreText(restored);
        if (restored.outcome == RestoreResult::Outcome::Restored)
            status_.PrintLine(QStringLiteral("Sound restored."));
        else if (restored.outcome == RestoreResult::Outcome::OtherDevice)
            status_.PrintLine(text);
        else {
            status_.PrintError(text);
            if (result == kExitDone)
                result = kExitRecordingFailed;
        }
    }
    return result;
}

int HeadlessRecorder::Record(CaptureLibrary& capture)
{
    exitStatus_.reset();
    serverGone_ = false;
    clock_.invalidate();
    closedTracks_.clear();
    anySound_ = false;
    peakDbSinceShown_.reset();
    controller_.reset();
    songs_ = std::make_unique<PlayerSongs>(settings_, capture, network_.get());
    songText_.clear();
    connect(&songs_->tracker(), &SongTracker::currentSongChanged, this, [this](const QString& text) { songText_ = text; });
    startedWithoutFolder_ = settings_.SavedFold.isEmpty();
    // The level is shown with the status line, which collects the blocks itself: waking this
    // thread for each block cost more than the line.
    relay_.CollectAudioBlocks(kCollectedAudioBlocks);
    controller_ = std::make_unique<RecordingController>(settings_, capture, &relay_, pollIntervalMs_);
    controller_->SetSongs(&songs_->feed(), &songs_->finisher());

    // Values out of the options dialog's ranges are recorded with the defaults.
    for (const QString& warning : settings_.RangeWarnings())
        status_.PrintError(QStringLiteral("Warning: %1").arg(warning));
    lostAtStop_.clear();
    // The songs the folder holds, read from their tags while the recording starts.
    if (settings_.IsSkipKnownSongs.load() != 0 && !settings_.SavedFold.isEmpty())
        songs_->LoadKnownSongs(settings_.SavedFold.get());
    // The settings line follows the controller's news of the start (OnRecordingStarted).
    if (!controller_->Start()) {
        status_.PrintError(QStringLiteral("Recording failed."));
        controller_.reset();
        return kExitRecordingFailed;
    }
    clock_.start();

    QEventLoop loop;
    loop_ = &loop;
    QTimer statusTimer;
    connect(&statusTimer, &QTimer::timeout, this, &HeadlessRecorder::ShowStatus);
    statusTimer.start(kStatusIntervalMs);

    QTimer serverTimer;
    if (serverAlive_) {
        connect(&serverTimer, &QTimer::timeout, this, &HeadlessRecorder::CheckServer);
        serverTimer.start(kServerCheckIntervalMs);
    }

    QTimer deadline;
    deadline.setSingleShot(true);
    if (options_.durationMs) {
        connect(&deadline, &QTimer::timeout, this, [this, &deadline] {
            const int64_t left = *options_.durationMs - clock_.elapsed();
            if (left > 0) {
                deadline.start(static_cast<int>(std::min(left, kLongestTimerStepMs)));
                return;
            }
            Finish(kExitDone);
        });
        deadline.start(static_cast<int>(std::min(*options_.durationMs, kLongestTimerStepMs)));
    }

    // A signal or an error may have come in between the start and here.
    if (quitWatcher_->Pending())
        Finish(kExitDone);
    relay_.DeliverPending();
    if (!exitStatus_)
        loop.exec();

    statusTimer.stop();
    serverTimer.stop();
    deadline.stop();
    ShowStatus();
    loop_ = nullptr;

    // Closes the last track (deleting it when it is too short) and reports it.
    controller_->Stop();
    controller_.reset();
    relay_.DeliverPending();
    status_.Finish();
    if (!lostAtStop_.isEmpty()) {
        status_.PrintError(QStringLiteral("Recording failed: %1").arg(lostAtStop_));
        Finish(kExitRecordingFailed);
    }

    const auto kept = std::count_if(closedTracks_.begin(), closedTracks_.end(),
                                    [](const ClosedTrack& track) { return track.kept; });
    const auto failed = std::count_if(closedTracks_.begin(), closedTracks_.end(),
                                      [](const ClosedTrack& track) { return !track.failure.isEmpty(); });
    QString summary = QStringLiteral("Recorded for %1: %2 track(s) kept, %3 deleted")
                          .arg(StatusLine::FormatClock(ElapsedSeconds()))
                          .arg(kept)
                          .arg(static_cast<qsizetype>(closedTracks_.size()) - kept - failed);
    if (failed > 0)
        summary += QStringLiteral(", %1 failed").arg(failed);
    status_.PrintLine(summary + u'.');
    // A track that could not be written whole is a failed recording, even when the rest
    // went on.
    if (failed > 0)
        Finish(kExitRecordingFailed);
    return exitStatus_.value_or(kExitDone);
}

void HeadlessRecorder::RequestStop()
{
    Finish(kExitDone);
}

void HeadlessRecorder::Finish(int exitStatus)
{
    // The first reason to stop is the one reported, except that a failure outweighs an
    // ordinary end: a run that lost its output must not end with status 0.
    if (exitStatus_ && !(exitStatus != kExitDone && *exitStatus_ == kExitDone))
        return;
    exitStatus_ = exitStatus;
    if (loop_)
        loop_->quit();
}

void HeadlessRecorder::PrintSettings(const RecordingFormat& format)
{
    const QString folder = settings_.SavedFold.get();
    // Say what the files will have, as the encoder writes it.
    QString rate = QStringLiteral("%1 Hz").arg(format.sampleRateHz);
    QString bitRate;
    if (format.trackFormat == TrackFormat::Mp3) {
        // MP3 has no 96000 Hz, say: the encoder writes the nearest rate it has.
        if (format.sampleRateHz != format.askedSampleRateHz)
            rate += QStringLiteral(" (MP3 has no %1 Hz)").arg(format.askedSampleRateHz);
        // And each MP3 rate carries only some bit rates: the nearest one it has.
        bitRate = QStringLiteral("%1 kbit/s").arg(format.bitRateKbps);
        if (format.bitRateKbps != format.askedBitRateKbps)
            bitRate += QStringLiteral(" (MP3 at %1 Hz has no %2 kbit/s)").arg(format.sampleRateHz).arg(format.askedBitRateKbps);
    } else if (format.trackFormat == TrackFormat::Flac) {
        bitRate = QStringLiteral("FLAC (lossless)");
    } else {
        bitRate = QStringLiteral("Opus %1 kbit/s").arg(format.bitRateKbps);
        if (const QString note = RecordOptions::AdjustmentNote(settings_); !note.isEmpty())
            status_.PrintError(QStringLiteral("Note: %1").arg(note));
    }
    const QStringList apps = settings_.RecordApps.get();
    if (!apps.isEmpty())
        status_.PrintLine(QStringLiteral("Recording only %1, at the level each plays at; no sound is rerouted.")
                              .arg(AppsText(apps)));
    QString text = QStringLiteral("Recording into %1 at %2, %3")
                       .arg(folder.isEmpty() ? QStringLiteral("the default folder %1").arg(DefaultOutputFolder()) : folder,
                            bitRate, rate);
    if (settings_.IsAutoSplitTime != 0)
        text += QStringLiteral("; a new track after %1 ms of silence").arg(settings_.SplitTimeMs());
    if (settings_.IsAutoNoSave != 0)
        text += QStringLiteral("; tracks shorter than %1 s are deleted").arg(settings_.MinTrackSeconds());
    if (settings_.IsPlayerTracks != 0) {
        text += QStringLiteral("; a new track at each song change of the player, named \"%1\"")
                    .arg(settings_.TrackNameTemplate.get());
        if (settings_.IsWholeSongsOnly != 0)
            text += QStringLiteral(", parts of songs deleted");
        if (settings_.IsSkipKnownSongs != 0)
            text += QStringLiteral(", songs already in the folder deleted");
        if (settings_.IsDropAds != 0)
            text += QStringLiteral(", advertisements deleted");
    }
    if (settings_.IsLoudnessTags != 0)
        text += QStringLiteral("; tracks tagged with their loudness");
    if (options_.durationMs)
        text += QStringLiteral("; stopping after %1").arg(StatusLine::FormatClock(*options_.durationMs / 1000));
    else
        text += QStringLiteral("; stop with Ctrl+C");
    status_.PrintLine(text + u'.');
}

int64_t HeadlessRecorder::ElapsedSeconds() const
{
    return clock_.isValid() ? clock_.elapsed() / 1000 : 0;
}

QString HeadlessRecorder::CurrentTrackText() const
{
    if (!anySound_)
        return {};
    return QStringLiteral("track %1").arg(closedTracks_.size() + 1);
}

void HeadlessRecorder::ShowStatus()
{
    relay_.DeliverPending();
    if (appPlaying_) {
        const bool playing = appPlaying_();
        if (!appWasPlaying_ || *appWasPlaying_ != playing) {
            const QString apps = AppsText(settings_.RecordApps.get());
            status_.PrintLine(playing ? QStringLiteral("Recording %1.").arg(apps)
                                      : QStringLiteral("Waiting for %1…").arg(apps));
            appWasPlaying_ = playing;
        }
    }
    StatusLine::Status status;
    status.elapsedSeconds = ElapsedSeconds();
    status.trackName = CurrentTrackText();
    status.song = settings_.IsPlayerTracks != 0 ? songText_ : QString();
    status.levelDb = peakDbSinceShown_;
    status.state = controller_ ? controller_->state() : RecordingState::Idle;
    peakDbSinceShown_.reset();
    status_.Show(status);
}

void HeadlessRecorder::CheckServer()
{
    if (exitStatus_ || !serverAlive_ || serverAlive_())
        return;
    serverGone_ = true;
    status_.PrintError(QStringLiteral("Recording failed: the sound server went away. The tracks recorded so far are kept."));
    Finish(kExitRecordingFailed);
}

void HeadlessRecorder::OnAudioBlock(const AudioBlockNotice& notice)
{
    const std::optional<double> peak = StatusLine::PeakLevelDb(notice);
    if (!peak)
        return;
    // A closed track ends "track N" until sound opens the next one.
    anySound_ = true;
    if (!peakDbSinceShown_ || *peak > *peakDbSinceShown_)
        peakDbSinceShown_ = peak;
}

void HeadlessRecorder::OnFolderChanged(const QString& folder)
{
    // With no folder set, taking the default is what was announced, not a problem.
    if (startedWithoutFolder_) {
        startedWithoutFolder_ = false;
        return;
    }
    status_.PrintLine(QStringLiteral("The output folder could not be used; recording into %1 instead.").arg(folder));
}

void HeadlessRecorder::OnRecordingError(const QString& message)
{
    status_.PrintError(QStringLiteral("Recording failed: %1").arg(message));
    Finish(kExitRecordingFailed);
}

void HeadlessRecorder::OnRecordingStarted(const RecordingFormat& format)
{
    PrintSettings(format);
}

void HeadlessRecorder::OnRecordingStopped(const StoppedRecording& stopped)
{
    lostAtStop_ = stopped.lostAtStop;
}

void HeadlessRecorder::OnTrackClosed(const ClosedTrack& track)
{
    anySound_ = false; // what was heard so far belonged to this track
    closedTracks_.push_back(track);
    status_.PrintLine(StatusLine::FormatTrack(track));
}

} // namespace tarnwick
