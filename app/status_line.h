#pragma once

#include "engine/recorder_listener.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <optional>

namespace tarnwick {

// What the headless recorder shows while it runs. On a terminal one status line (elapsed
// time, current track, level) is redrawn in place with \r, and news such as a closed track
// is printed above it; when the output is a file or a pipe every line is a plain line and
// the status is written only now and then, so that a log stays readable. What it writes is
// made safe first (SafeText): titles come from players, and a radio's from anyone. Main
// thread only.
class StatusLine {
public:
    struct Status {
        int64_t elapsedSeconds = 0;
        QString trackName;           // empty while no track is open
        QString song;                // the player's song heard now ("Artist – Title"); empty: none
        std::optional<double> levelDb; // peak since the last status, dBFS; none: no sound
        RecordingState state = RecordingState::Recording; // as the recording controller says
    };

    // terminalColumns: width of the terminal (0 when unknown); plainEverySeconds: how often
    // a status line is written when the output is not a terminal (0: never).
    // errors: where PrintError writes (stderr in the program); null: the same as out.
    StatusLine(std::FILE* out, bool terminal, int terminalColumns = 0, int plainEverySeconds = 60,
               std::FILE* errors = nullptr);

    bool terminal() const { return terminal_; }

    void Show(const Status& status);
    // Prints one line of news without tearing the status line.
    void PrintLine(const QString& text);
    // Prints a failure to the error stream, clearing the status line first so the two do
    // not run together on a terminal.
    void PrintError(const QString& text);
    // Leaves the status line on the screen and moves below it.
    void Finish();

    // "01:02:03".
    static QString FormatClock(int64_t seconds);
    // "3:25" below an hour, "1:02:03" from an hour on.
    static QString FormatLength(double seconds);
    static QString FormatStatus(const Status& status);
    static QString FormatTrack(const ClosedTrack& track);
    // Peak of a block of PCM in dBFS (0 = full scale); none for digital silence or a format
    // it does not know.
    static std::optional<double> PeakLevelDb(const AudioBlockNotice& notice);

private:
    void Write(const QByteArray& bytes);
    QByteArray Fit(const QString& text) const;

    std::FILE* out_;
    std::FILE* errors_;
    bool terminal_;
    int columns_;
    int plainEverySeconds_;
    QString lastStatus_;       // what the terminal shows now; empty when nothing
    int64_t lastPlainSlot_ = 0; // the first status comes after one whole interval
};

} // namespace tarnwick
