#pragma once

#include "tests/support/private_session_bus.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

namespace tarnwick::test {

// Goertzel power of `hz` in frames [from, from + count) of the left channel of 16-bit stereo
// at 44.1 kHz.
double TonePower(const std::vector<int16_t>& pcm, int64_t from, int64_t count, double hz);

// The values of the ID3v2 text frame `id` ("TIT2", "TPE1", ...) of an MP3 file.
QStringList Id3TextFrame(const QString& path, const char* id);

// What the song tests around tarnwick-record share: a private session bus for the players,
// a folder of the test's own for the tracks and the settings, and the recorder started
// against the sound server of scripts/with-pulse.sh or scripts/with-pipewire.sh.
class RecorderSession {
public:
    // `busOpenToOtherUsers`: for players that run as another user (PrivateSessionBus).
    explicit RecorderSession(bool busOpenToOtherUsers = false);

    // Whether the tests run under one of those servers.
    static bool HasSoundServer();
    // The bus is up; environment() reaches it and keeps the user's settings out.
    bool ready() const { return !bus.address().isEmpty(); }

    // Starts `program` (tarnwick-record) with `arguments` and waits for its first line, which
    // comes once the sound is set up and the recording runs. false if it did not start.
    bool Start(QProcess& recorder, const QString& program, const QStringList& arguments);
    // Waits up to `timeoutMs` for it to end; keeps what it printed in output and the names of
    // the folder's files of `patterns` in files. false if it did not end.
    bool Finish(QProcess& recorder, int timeoutMs, const QStringList& patterns = {"*.mp3"});

    // A file of the recording's folder.
    QString Path(const QString& name) const;

    PrivateSessionBus bus;
    QTemporaryDir dir;
    QProcessEnvironment environment;
    QString folder; // the tracks' folder (made by the recorder)
    QString output;
    QStringList files;
};

} // namespace tarnwick::test
