<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CPellhamApp</name>
    <message>
        <source>Tarnwick is already recording: %1 (process %2) is running. Only one recorder at a time may route the sound; end that one first.</source>
        <translation>Tarnwick nimmt bereits auf: %1 (Prozess %2) läuft. Nur ein Rekorder kann den Ton umleiten; beenden Sie zuerst diesen.</translation>
    </message>
    <message>
        <source>another recorder</source>
        <translation>ein anderer Rekorder</translation>
    </message>
    <message>
        <source>The sound server went away, so the recording was stopped. The tracks recorded until then are kept.</source>
        <translation>Der Sound-Server ist weg, darum wurde die Aufnahme beendet. Die bis dahin aufgenommenen Titel bleiben erhalten.</translation>
    </message>
    <message>
        <source>The sound server went away. Tarnwick will route the sound again when it comes back.</source>
        <translation>Der Sound-Server ist weg. Tarnwick leitet den Ton wieder um, sobald er zurück ist.</translation>
    </message>
    <message>
        <source>You chose %1: Tarnwick now plays through it and gives it back at exit.</source>
        <translation>Sie haben %1 gewählt: Tarnwick spielt jetzt darüber ab und gibt es beim Beenden zurück.</translation>
    </message>
    <message>
        <source>Now playing through %1</source>
        <translation>Wiedergabe jetzt über %1</translation>
    </message>
    <message>
        <source>The sound server is back. Tarnwick routes the sound through its virtual device again; you can record again.</source>
        <translation>Der Sound-Server ist zurück. Tarnwick leitet den Ton wieder über sein virtuelles Gerät; Sie können wieder aufnehmen.</translation>
    </message>
    <message>
        <source>The sound server is back, but Tarnwick could not route the sound again. %1</source>
        <translation>Der Sound-Server ist zurück, aber Tarnwick konnte den Ton nicht wieder umleiten. %1</translation>
    </message>
    <message>
        <source>Tarnwick could not save its settings to %1.</source>
        <translation>Tarnwick konnte seine Einstellungen nicht in %1 speichern.</translation>
    </message>
</context>
<context>
    <name>SongTrackFinisher</name>
    <message>
        <source>Deleted %1: an advertisement</source>
        <translation>%1 gelöscht: eine Werbung</translation>
    </message>
    <message>
        <source>Deleted %1: already in the folder</source>
        <translation>%1 gelöscht: schon im Ordner</translation>
    </message>
</context>
<context>
    <name>tarnwick::CAboutDlg</name>
    <message>
        <source>About Pellham</source>
        <translation>Über Pellham</translation>
    </message>
    <message>
        <source>Tarnwick, Version %1.%2</source>
        <translation>Tarnwick, Version %1.%2</translation>
    </message>
    <message>
        <source>Records what your computer plays.</source>
        <translation>Nimmt auf, was Ihr Computer abspielt.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>tarnwick::CPellhamDlg</name>
    <message>
        <source>Recording..</source>
        <translation>Aufnahme..</translation>
    </message>
    <message>
        <source>Deleted %1: no sound</source>
        <translation>%1 gelöscht: kein Ton</translation>
    </message>
    <message>
        <source>Deleted %1: shorter than %2 s</source>
        <translation>%1 gelöscht: kürzer als %2 s</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Aufnehmen</translation>
    </message>
    <message>
        <source>Record (R, Space)</source>
        <translation>Aufnehmen (R, Leertaste)</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Pause (P)</source>
        <translation>Pause (P)</translation>
    </message>
    <message>
        <source>New track</source>
        <translation>Neuer Titel</translation>
    </message>
    <message>
        <source>End this track and go on in a new one (N)</source>
        <translation>Diesen Titel beenden und in einem neuen weitermachen (N)</translation>
    </message>
    <message>
        <source>Speaker</source>
        <translation>Lautsprecher</translation>
    </message>
    <message>
        <source>Change folder</source>
        <translation>Ordner wechseln</translation>
    </message>
    <message>
        <source>Choose the output folder</source>
        <translation>Den Ausgabeordner wählen</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>Open the output folder</source>
        <translation>Den Ausgabeordner öffnen</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>Options (Ctrl+O)</source>
        <translation>Optionen (Strg+O)</translation>
    </message>
    <message>
        <source>Schedule</source>
        <translation>Zeitplan</translation>
    </message>
    <message>
        <source>Record at set times</source>
        <translation>Zu festen Zeiten aufnehmen</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>The user guide (F1)</source>
        <translation>Das Benutzerhandbuch (F1)</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Quit Tarnwick (Ctrl+Q)</source>
        <translation>Tarnwick beenden (Strg+Q)</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Minimise</source>
        <translation>Minimieren</translation>
    </message>
    <message>
        <source>Output folder</source>
        <translation>Ausgabeordner</translation>
    </message>
    <message>
        <source>The folder new tracks are written to</source>
        <translation>Der Ordner, in den neue Titel geschrieben werden</translation>
    </message>
    <message>
        <source>Ready!</source>
        <translation>Bereit!</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Typ</translation>
    </message>
    <message>
        <source>Bit rate in kbit/s</source>
        <translation>Bitrate in kbit/s</translation>
    </message>
    <message>
        <source>Stereo</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Modus</translation>
    </message>
    <message>
        <source>Sample rate in Hz</source>
        <translation>Abtastrate in Hz</translation>
    </message>
    <message>
        <source>Track</source>
        <translation>Titel</translation>
    </message>
    <message>
        <source>Spectrum</source>
        <translation>Spektrum</translation>
    </message>
    <message>
        <source>Open the folder</source>
        <translation>Den Ordner öffnen</translation>
    </message>
    <message>
        <source>Tracks</source>
        <translation>Titel</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Ausblenden</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Anzeigen</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Paused </source>
        <translation>Pausiert </translation>
    </message>
    <message>
        <source>Recording </source>
        <translation>Aufnahme </translation>
    </message>
    <message>
        <source>Tarnwick — </source>
        <translation>Tarnwick — </translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation>Aufnahme beenden</translation>
    </message>
    <message>
        <source>Stop recording (R, Space)</source>
        <translation>Aufnahme beenden (R, Leertaste)</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Pausiert</translation>
    </message>
    <message>
        <source>Recording failed.</source>
        <translation>Aufnahme fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Recording a new track</source>
        <translation>Ein neuer Titel wird aufgenommen</translation>
    </message>
    <message>
        <source>Failed %1: %2</source>
        <translation>%1 fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source>Deleted %1: part of a song</source>
        <translation>%1 gelöscht: Teil eines Lieds</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>%1 gespeichert</translation>
    </message>
    <message>
        <source>Saved %1 (whole)</source>
        <translation>%1 gespeichert (ganz)</translation>
    </message>
    <message>
        <source>Saved %1 (part)</source>
        <translation>%1 gespeichert (Teil)</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Waiting for sound…</source>
        <translation>Warte auf Ton…</translation>
    </message>
    <message>
        <source>Songs are split by stream and silence: no player announces its songs</source>
        <translation>Lieder werden nach Strom und Stille getrennt: kein Player meldet seine Lieder</translation>
    </message>
    <message>
        <source>Cannot write to %1: recording to %2</source>
        <translation>Kann nicht in %1 schreiben: Aufnahme nach %2</translation>
    </message>
    <message>
        <source>The user guide could not be found.</source>
        <translation>Das Benutzerhandbuch wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>&amp;About Tarnwick...</source>
        <translation>&amp;Über Tarnwick...</translation>
    </message>
    <message>
        <source>Recorded applications</source>
        <translation>Aufgenommene Anwendungen</translation>
    </message>
    <message>
        <source>Recording %1</source>
        <translation>Aufnahme von %1</translation>
    </message>
    <message>
        <source>Records only %1</source>
        <translation>Nimmt nur %1 auf</translation>
    </message>
    <message>
        <source>Waiting for %1…</source>
        <translation>Warte auf %1…</translation>
    </message>
</context>
<context>
    <name>tarnwick::OptionDlg</name>
    <message>
        <source>Option</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>Output Format:</source>
        <translation>Ausgabeformat:</translation>
    </message>
    <message>
        <source>&amp;Audio Recording:</source>
        <translation>&amp;Audioaufnahme:</translation>
    </message>
    <message>
        <source>The type of the recorded files</source>
        <translation>Der Typ der aufgenommenen Dateien</translation>
    </message>
    <message>
        <source>&amp;Bit Rate:</source>
        <translation>&amp;Bitrate:</translation>
    </message>
    <message>
        <source>The bit rate of new recordings, in kbit/s</source>
        <translation>Die Bitrate neuer Aufnahmen, in kbit/s</translation>
    </message>
    <message>
        <source>Sample &amp;Rate:</source>
        <translation>Abtast&amp;rate:</translation>
    </message>
    <message>
        <source>The sample rate of new recordings, in Hz</source>
        <translation>Die Abtastrate neuer Aufnahmen, in Hz</translation>
    </message>
    <message>
        <source>Control:</source>
        <translation>Steuerung:</translation>
    </message>
    <message>
        <source>Automatically &amp;split when the silence is more than</source>
        <translation>Automatisch &amp;trennen, wenn die Stille länger ist als</translation>
    </message>
    <message>
        <source>Starts a new track after a silence of the given length</source>
        <translation>Beginnt nach einer Stille der angegebenen Länge einen neuen Titel</translation>
    </message>
    <message>
        <source>Silence length in milliseconds</source>
        <translation>Länge der Stille in Millisekunden</translation>
    </message>
    <message>
        <source>milliseconds.</source>
        <translation>Millisekunden.</translation>
    </message>
    <message>
        <source>This feature enable music to be recorded one by one automatically.</source>
        <translation>So wird Musik automatisch Titel für Titel aufgenommen.</translation>
    </message>
    <message>
        <source>&amp;Treat sound below</source>
        <translation>T&amp;on unter</translation>
    </message>
    <message>
        <source>Counts quiet sound, such as noise or dither between songs, as silence for the split</source>
        <translation>Zählt leisen Ton, etwa Rauschen oder Dither zwischen Liedern, beim Trennen als Stille</translation>
    </message>
    <message>
        <source>Silence level in dB</source>
        <translation>Pegel der Stille in dB</translation>
    </message>
    <message>
        <source>dB as silence.</source>
        <translation>dB als Stille werten.</translation>
    </message>
    <message>
        <source>&amp;Do not save if the track is less than</source>
        <translation>&amp;Nicht speichern, wenn der Titel kürzer ist als</translation>
    </message>
    <message>
        <source>Deletes tracks shorter than the given length when they end</source>
        <translation>Löscht Titel, die kürzer als die angegebene Länge sind, wenn sie enden</translation>
    </message>
    <message>
        <source>Minimum track length in seconds</source>
        <translation>Mindestlänge eines Titels in Sekunden</translation>
    </message>
    <message>
        <source>seconds.</source>
        <translation>Sekunden.</translation>
    </message>
    <message>
        <source>Check &amp;update automatically.</source>
        <translation>Automatisch nach &amp;Updates suchen.</translation>
    </message>
    <message>
        <source>Asks for a newer version when the program starts</source>
        <translation>Fragt beim Programmstart nach einer neueren Version</translation>
    </message>
    <message>
        <source>Show a &amp;notification when a track is saved.</source>
        <translation>Benachrichtigung &amp;zeigen, wenn ein Titel gespeichert ist.</translation>
    </message>
    <message>
        <source>A desktop notification with the name and length of each saved track</source>
        <translation>Eine Desktop-Benachrichtigung mit Name und Länge jedes gespeicherten Titels</translation>
    </message>
    <message>
        <source>New trac&amp;k at each song change of the player</source>
        <translation>Neuer Tite&amp;l bei jedem Liedwechsel des Players</translation>
    </message>
    <message>
        <source>Starts a new track, named and tagged after the song, when the player playing into the recording changes songs</source>
        <translation>Beginnt einen neuen Titel, nach dem Lied benannt und getaggt, wenn der Player, der in die Aufnahme spielt, das Lied wechselt</translation>
    </message>
    <message>
        <source>&amp;File name</source>
        <translation>&amp;Dateiname</translation>
    </message>
    <message>
        <source>File name of a track with a song</source>
        <translation>Dateiname eines Titels mit einem Lied</translation>
    </message>
    <message>
        <source>Fields: {artist} {title} {album} {track} {date} {time}</source>
        <translation>Felder: {artist} {title} {album} {track} {date} {time}</translation>
    </message>
    <message>
        <source>Keep &amp;whole songs only</source>
        <translation>Nur &amp;ganze Lieder behalten</translation>
    </message>
    <message>
        <source>Deletes a track that holds only part of a song (recording started or stopped mid-song)</source>
        <translation>Löscht einen Titel, der nur einen Teil eines Lieds enthält (Aufnahme mitten im Lied begonnen oder beendet)</translation>
    </message>
    <message>
        <source>Wh&amp;en recording starts during a song, begin at the song&apos;s start</source>
        <translation>&amp;Wenn die Aufnahme während eines Lieds beginnt, am Liedanfang beginnen</translation>
    </message>
    <message>
        <source>Seconds kept before a recording starts</source>
        <translation>Vor dem Aufnahmebeginn behaltene Sekunden</translation>
    </message>
    <message>
        <source>Up to this many seconds of sound are kept while not recording; 0 turns it off</source>
        <translation>So viele Sekunden Ton werden behalten, solange nicht aufgenommen wird; 0 schaltet es aus</translation>
    </message>
    <message>
        <source>seconds back at most (0 = off).</source>
        <translation>Sekunden zurück höchstens (0 = aus).</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Tag each track with its &amp;loudness (ReplayGain)</source>
        <translation>Jeden Titel mit seiner Laut&amp;heit taggen (ReplayGain)</translation>
    </message>
    <message>
        <source>Players that read ReplayGain tags play every track at the same loudness</source>
        <translation>Player, die ReplayGain-Tags lesen, spielen jeden Titel gleich laut</translation>
    </message>
    <message>
        <source>Don&apos;t keep a song that is already in the f&amp;older</source>
        <translation>&amp;Kein Lied behalten, das schon im Ordner ist</translation>
    </message>
    <message>
        <source>Deletes a whole song whose artist, title and length match a song file in the folder; a whole song replaces a part of it, which goes to the trash</source>
        <translation>Löscht ein ganzes Lied, dessen Künstler, Titel und Länge zu einer Lieddatei im Ordner passen; ein ganzes Lied ersetzt einen Teil davon, der in den Papierkorb kommt</translation>
    </message>
    <message>
        <source>Don&apos;t keep ad&amp;vertisements</source>
        <translation>Keine Werbung &amp;speichern</translation>
    </message>
    <message>
        <source>Deletes a track that the player marks as an advertisement</source>
        <translation>Löscht einen Titel, den der Player als Werbung kennzeichnet</translation>
    </message>
    <message>
        <source>Lossless: no bit rate.</source>
        <translation>Verlustfrei: keine Bitrate.</translation>
    </message>
    <message>
        <source>Opus records at %1 kbit/s at least, at 48000 Hz.</source>
        <translation>Opus nimmt mit mindestens %1 kbit/s auf, mit 48000 Hz.</translation>
    </message>
    <message>
        <source>Opus records at 48000 Hz.</source>
        <translation>Opus nimmt mit 48000 Hz auf.</translation>
    </message>
</context>
<context>
    <name>tarnwick::RecordSourceBox</name>
    <message>
        <source>Record:</source>
        <translation>Aufnehmen:</translation>
    </message>
    <message>
        <source>Everything the computer &amp;plays</source>
        <translation>Alles, was der Computer s&amp;pielt</translation>
    </message>
    <message>
        <source>Records all sound through Tarnwick&apos;s virtual device, heard through the pass-through</source>
        <translation>Nimmt allen Ton über das virtuelle Gerät von Tarnwick auf, zu hören über die Durchleitung</translation>
    </message>
    <message>
        <source>Onl&amp;y:</source>
        <translation>Nur di&amp;ese:</translation>
    </message>
    <message>
        <source>Records only the applications ticked in the list, where they play</source>
        <translation>Nimmt nur die in der Liste angekreuzten Anwendungen auf, dort wo sie spielen</translation>
    </message>
    <message>
        <source>Applications to record</source>
        <translation>Aufzunehmende Anwendungen</translation>
    </message>
    <message>
        <source> – not playing now</source>
        <translation> – spielt gerade nicht</translation>
    </message>
    <message>
        <source>Nothing is rerouted and you hear the applications as before. Each one is recorded at its own volume (set in the application or the sound settings); the volume keys do not change the recording.</source>
        <translation>Nichts wird umgeleitet, und Sie hören die Anwendungen wie zuvor. Jede wird mit ihrer eigenen Lautstärke aufgenommen (in der Anwendung oder den Toneinstellungen eingestellt); die Lautstärketasten ändern die Aufnahme nicht.</translation>
    </message>
    <message>
        <source>Every sound goes through Tarnwick&apos;s virtual device and reaches the speakers about 0.1–0.2 s later; notifications and calls are recorded too.</source>
        <translation>Jeder Ton läuft über das virtuelle Gerät von Tarnwick und erreicht die Lautsprecher etwa 0,1–0,2 s später; Benachrichtigungen und Anrufe werden mit aufgenommen.</translation>
    </message>
    <message>
        <source>No application plays now: start the one to record, then open the options again.</source>
        <translation>Gerade spielt keine Anwendung: starten Sie die aufzunehmende und öffnen Sie die Optionen erneut.</translation>
    </message>
    <message>
        <source>Stop the recording to change what is recorded.</source>
        <translation>Beenden Sie die Aufnahme, um zu ändern, was aufgenommen wird.</translation>
    </message>
</context>
<context>
    <name>tarnwick::ScheduleDlg</name>
    <message>
        <source>Scheduled</source>
        <translation>Geplant</translation>
    </message>
    <message>
        <source>Scheduled %1–%2</source>
        <translation>Geplant %1–%2</translation>
    </message>
    <message>
        <source>Task Scheduler</source>
        <translation>Zeitplaner</translation>
    </message>
    <message>
        <source>&amp;Enable</source>
        <translation>&amp;Einschalten</translation>
    </message>
    <message>
        <source>Records between the start and stop times below</source>
        <translation>Nimmt zwischen der Start- und der Stoppzeit unten auf</translation>
    </message>
    <message>
        <source>Date and time, to the minute</source>
        <translation>Datum und Uhrzeit, auf die Minute</translation>
    </message>
    <message>
        <source>&amp;Start Recording:</source>
        <translation>Aufnahme &amp;starten:</translation>
    </message>
    <message>
        <source>S&amp;top Recording:</source>
        <translation>Aufnahme &amp;beenden:</translation>
    </message>
    <message>
        <source>Shut Down Windows After Recording Finished</source>
        <translation>Windows nach der Aufnahme herunterfahren</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>tarnwick::TrackNotifier</name>
    <message>
        <source>Track saved</source>
        <translation>Titel gespeichert</translation>
    </message>
</context>
<context>
    <name>tarnwick::TracksWindow</name>
    <message>
        <source>Whole song</source>
        <translation>Ganzes Lied</translation>
    </message>
    <message>
        <source>Part of a song</source>
        <translation>Teil eines Lieds</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>Fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Kept</source>
        <translation>Behalten</translation>
    </message>
    <message>
        <source>Deleted: part of a song</source>
        <translation>Gelöscht: Teil eines Lieds</translation>
    </message>
    <message>
        <source>Deleted: no sound</source>
        <translation>Gelöscht: kein Ton</translation>
    </message>
    <message>
        <source>Deleted: shorter than %1 s</source>
        <translation>Gelöscht: kürzer als %1 s</translation>
    </message>
    <message>
        <source>Tracks — Tarnwick</source>
        <translation>Titel — Tarnwick</translation>
    </message>
    <message>
        <source>&amp;Tracks recorded since Tarnwick started:</source>
        <translation>Seit dem Start von Tarnwick aufgenommene &amp;Titel:</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Length</source>
        <translation>Länge</translation>
    </message>
    <message>
        <source>Song</source>
        <translation>Lied</translation>
    </message>
    <message>
        <source>Kept or deleted</source>
        <translation>Behalten oder gelöscht</translation>
    </message>
    <message>
        <source>Tracks</source>
        <translation>Titel</translation>
    </message>
    <message>
        <source>&amp;Play</source>
        <translation>&amp;Abspielen</translation>
    </message>
    <message>
        <source>Play the track in the desktop&apos;s player</source>
        <translation>Den Titel im Player des Desktops abspielen</translation>
    </message>
    <message>
        <source>&amp;Show in folder</source>
        <translation>Im &amp;Ordner zeigen</translation>
    </message>
    <message>
        <source>Show the track in the file manager</source>
        <translation>Den Titel in der Dateiverwaltung zeigen</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
</context>
<context>
    <name>tarnwick::UpDownCtrl</name>
    <message>
        <source>More: %1</source>
        <translation>Mehr: %1</translation>
    </message>
    <message>
        <source>Less: %1</source>
        <translation>Weniger: %1</translation>
    </message>
</context>
</TS>
