<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>CPellhamApp</name>
    <message>
        <source>Tarnwick is already recording: %1 (process %2) is running. Only one recorder at a time may route the sound; end that one first.</source>
        <translation>Tarnwick enregistre déjà : %1 (processus %2) est en cours. Un seul enregistreur à la fois peut rediriger le son ; fermez d&apos;abord celui-là.</translation>
    </message>
    <message>
        <source>another recorder</source>
        <translation>un autre enregistreur</translation>
    </message>
    <message>
        <source>The sound server went away, so the recording was stopped. The tracks recorded until then are kept.</source>
        <translation>Le serveur de son a disparu, l&apos;enregistrement a donc été arrêté. Les pistes enregistrées jusque-là sont conservées.</translation>
    </message>
    <message>
        <source>The sound server went away. Tarnwick will route the sound again when it comes back.</source>
        <translation>Le serveur de son a disparu. Tarnwick redirigera le son dès son retour.</translation>
    </message>
    <message>
        <source>You chose %1: Tarnwick now plays through it and gives it back at exit.</source>
        <translation>Vous avez choisi %1 : Tarnwick joue maintenant par celui-ci et le rend à la fermeture.</translation>
    </message>
    <message>
        <source>Now playing through %1</source>
        <translation>Lecture maintenant par %1</translation>
    </message>
    <message>
        <source>The sound server is back. Tarnwick routes the sound through its virtual device again; you can record again.</source>
        <translation>Le serveur de son est de retour. Tarnwick redirige de nouveau le son par son périphérique virtuel ; vous pouvez enregistrer à nouveau.</translation>
    </message>
    <message>
        <source>The sound server is back, but Tarnwick could not route the sound again. %1</source>
        <translation>Le serveur de son est de retour, mais Tarnwick n&apos;a pas pu rediriger le son. %1</translation>
    </message>
    <message>
        <source>Tarnwick could not save its settings to %1.</source>
        <translation>Tarnwick n&apos;a pas pu enregistrer ses réglages dans %1.</translation>
    </message>
</context>
<context>
    <name>SongTrackFinisher</name>
    <message>
        <source>Deleted %1: an advertisement</source>
        <translation>%1 supprimé : une publicité</translation>
    </message>
    <message>
        <source>Deleted %1: already in the folder</source>
        <translation>%1 supprimé : déjà dans le dossier</translation>
    </message>
</context>
<context>
    <name>tarnwick::CAboutDlg</name>
    <message>
        <source>About Pellham</source>
        <translation>À propos de Pellham</translation>
    </message>
    <message>
        <source>Tarnwick, Version %1.%2</source>
        <translation>Tarnwick, version %1.%2</translation>
    </message>
    <message>
        <source>Records what your computer plays.</source>
        <translation>Enregistre ce que joue votre ordinateur.</translation>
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
        <translation>Enregistrement..</translation>
    </message>
    <message>
        <source>Deleted %1: no sound</source>
        <translation>%1 supprimé : aucun son</translation>
    </message>
    <message>
        <source>Deleted %1: shorter than %2 s</source>
        <translation>%1 supprimé : moins de %2 s</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Record (R, Space)</source>
        <translation>Enregistrer (R, Espace)</translation>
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
        <translation>Nouvelle piste</translation>
    </message>
    <message>
        <source>End this track and go on in a new one (N)</source>
        <translation>Terminer cette piste et continuer dans une nouvelle (N)</translation>
    </message>
    <message>
        <source>Speaker</source>
        <translation>Haut-parleur</translation>
    </message>
    <message>
        <source>Change folder</source>
        <translation>Changer de dossier</translation>
    </message>
    <message>
        <source>Choose the output folder</source>
        <translation>Choisir le dossier de sortie</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Ouvrir le dossier</translation>
    </message>
    <message>
        <source>Open the output folder</source>
        <translation>Ouvrir le dossier de sortie</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Options (Ctrl+O)</source>
        <translation>Options (Ctrl+O)</translation>
    </message>
    <message>
        <source>Schedule</source>
        <translation>Programmation</translation>
    </message>
    <message>
        <source>Record at set times</source>
        <translation>Enregistrer à heures fixes</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>The user guide (F1)</source>
        <translation>Le guide de l&apos;utilisateur (F1)</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>Quit Tarnwick (Ctrl+Q)</source>
        <translation>Quitter Tarnwick (Ctrl+Q)</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Minimise</source>
        <translation>Réduire</translation>
    </message>
    <message>
        <source>Output folder</source>
        <translation>Dossier de sortie</translation>
    </message>
    <message>
        <source>The folder new tracks are written to</source>
        <translation>Le dossier où les nouvelles pistes sont écrites</translation>
    </message>
    <message>
        <source>Ready!</source>
        <translation>Prêt !</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>État</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Durée</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>Bit rate in kbit/s</source>
        <translation>Débit en kbit/s</translation>
    </message>
    <message>
        <source>Stereo</source>
        <translation>Stéréo</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>Sample rate in Hz</source>
        <translation>Fréquence d&apos;échantillonnage en Hz</translation>
    </message>
    <message>
        <source>Track</source>
        <translation>Piste</translation>
    </message>
    <message>
        <source>Spectrum</source>
        <translation>Spectre</translation>
    </message>
    <message>
        <source>Open the folder</source>
        <translation>Ouvrir le dossier</translation>
    </message>
    <message>
        <source>Tracks</source>
        <translation>Pistes</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Masquer</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Afficher</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Prêt</translation>
    </message>
    <message>
        <source>Paused </source>
        <translation>En pause </translation>
    </message>
    <message>
        <source>Recording </source>
        <translation>Enregistrement </translation>
    </message>
    <message>
        <source>Tarnwick — </source>
        <translation>Tarnwick — </translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation>Arrêter l&apos;enregistrement</translation>
    </message>
    <message>
        <source>Stop recording (R, Space)</source>
        <translation>Arrêter l&apos;enregistrement (R, Espace)</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Arrêter</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Fermer</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>En pause</translation>
    </message>
    <message>
        <source>Recording failed.</source>
        <translation>L&apos;enregistrement a échoué.</translation>
    </message>
    <message>
        <source>Recording a new track</source>
        <translation>Enregistrement d&apos;une nouvelle piste</translation>
    </message>
    <message>
        <source>Failed %1: %2</source>
        <translation>Échec de %1 : %2</translation>
    </message>
    <message>
        <source>Deleted %1: part of a song</source>
        <translation>%1 supprimé : partie d&apos;un morceau</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>%1 enregistré</translation>
    </message>
    <message>
        <source>Saved %1 (whole)</source>
        <translation>%1 enregistré (entier)</translation>
    </message>
    <message>
        <source>Saved %1 (part)</source>
        <translation>%1 enregistré (partie)</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Enregistrement</translation>
    </message>
    <message>
        <source>Waiting for sound…</source>
        <translation>En attente de son…</translation>
    </message>
    <message>
        <source>Songs are split by stream and silence: no player announces its songs</source>
        <translation>Morceaux séparés par flux et silence : aucun lecteur n&apos;annonce ses morceaux</translation>
    </message>
    <message>
        <source>Cannot write to %1: recording to %2</source>
        <translation>Impossible d&apos;écrire dans %1 : enregistrement dans %2</translation>
    </message>
    <message>
        <source>The user guide could not be found.</source>
        <translation>Le guide de l&apos;utilisateur est introuvable.</translation>
    </message>
    <message>
        <source>&amp;About Tarnwick...</source>
        <translation>&amp;À propos de Tarnwick...</translation>
    </message>
    <message>
        <source>Recorded applications</source>
        <translation>Applications enregistrées</translation>
    </message>
    <message>
        <source>Recording %1</source>
        <translation>Enregistrement de %1</translation>
    </message>
    <message>
        <source>Records only %1</source>
        <translation>N&apos;enregistre que %1</translation>
    </message>
    <message>
        <source>Waiting for %1…</source>
        <translation>En attente de %1…</translation>
    </message>
</context>
<context>
    <name>tarnwick::OptionDlg</name>
    <message>
        <source>Option</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Output Format:</source>
        <translation>Format de sortie :</translation>
    </message>
    <message>
        <source>&amp;Audio Recording:</source>
        <translation>Enregistrement &amp;audio :</translation>
    </message>
    <message>
        <source>The type of the recorded files</source>
        <translation>Le type des fichiers enregistrés</translation>
    </message>
    <message>
        <source>&amp;Bit Rate:</source>
        <translation>&amp;Débit :</translation>
    </message>
    <message>
        <source>The bit rate of new recordings, in kbit/s</source>
        <translation>Le débit des nouveaux enregistrements, en kbit/s</translation>
    </message>
    <message>
        <source>Sample &amp;Rate:</source>
        <translation>&amp;Fréquence :</translation>
    </message>
    <message>
        <source>The sample rate of new recordings, in Hz</source>
        <translation>La fréquence d&apos;échantillonnage des nouveaux enregistrements, en Hz</translation>
    </message>
    <message>
        <source>Control:</source>
        <translation>Contrôle :</translation>
    </message>
    <message>
        <source>Automatically &amp;split when the silence is more than</source>
        <translation>&amp;Séparer automatiquement quand le silence dépasse</translation>
    </message>
    <message>
        <source>Starts a new track after a silence of the given length</source>
        <translation>Commence une nouvelle piste après un silence de la durée donnée</translation>
    </message>
    <message>
        <source>Silence length in milliseconds</source>
        <translation>Durée du silence en millisecondes</translation>
    </message>
    <message>
        <source>milliseconds.</source>
        <translation>millisecondes.</translation>
    </message>
    <message>
        <source>This feature enable music to be recorded one by one automatically.</source>
        <translation>Ainsi la musique est enregistrée automatiquement morceau par morceau.</translation>
    </message>
    <message>
        <source>&amp;Treat sound below</source>
        <translation>&amp;Traiter le son sous</translation>
    </message>
    <message>
        <source>Counts quiet sound, such as noise or dither between songs, as silence for the split</source>
        <translation>Compte le son faible, comme le bruit ou le dither entre les morceaux, comme silence pour la séparation</translation>
    </message>
    <message>
        <source>Silence level in dB</source>
        <translation>Niveau du silence en dB</translation>
    </message>
    <message>
        <source>dB as silence.</source>
        <translation>dB comme silence.</translation>
    </message>
    <message>
        <source>&amp;Do not save if the track is less than</source>
        <translation>&amp;Ne pas garder si la piste dure moins de</translation>
    </message>
    <message>
        <source>Deletes tracks shorter than the given length when they end</source>
        <translation>Supprime à leur fin les pistes plus courtes que la durée donnée</translation>
    </message>
    <message>
        <source>Minimum track length in seconds</source>
        <translation>Durée minimale d&apos;une piste en secondes</translation>
    </message>
    <message>
        <source>seconds.</source>
        <translation>secondes.</translation>
    </message>
    <message>
        <source>Check &amp;update automatically.</source>
        <translation>Rechercher les mises à jo&amp;ur automatiquement.</translation>
    </message>
    <message>
        <source>Asks for a newer version when the program starts</source>
        <translation>Cherche une version plus récente au démarrage du programme</translation>
    </message>
    <message>
        <source>Show a &amp;notification when a track is saved.</source>
        <translation>Afficher une notifi&amp;cation quand une piste est enregistrée.</translation>
    </message>
    <message>
        <source>A desktop notification with the name and length of each saved track</source>
        <translation>Une notification du bureau avec le nom et la durée de chaque piste enregistrée</translation>
    </message>
    <message>
        <source>New trac&amp;k at each song change of the player</source>
        <translation>Nouvelle pist&amp;e à chaque changement de morceau du lecteur</translation>
    </message>
    <message>
        <source>Starts a new track, named and tagged after the song, when the player playing into the recording changes songs</source>
        <translation>Commence une nouvelle piste, nommée et étiquetée d&apos;après le morceau, quand le lecteur qui joue dans l&apos;enregistrement change de morceau</translation>
    </message>
    <message>
        <source>&amp;File name</source>
        <translation>Nom de fic&amp;hier</translation>
    </message>
    <message>
        <source>File name of a track with a song</source>
        <translation>Nom de fichier d&apos;une piste avec un morceau</translation>
    </message>
    <message>
        <source>Fields: {artist} {title} {album} {track} {date} {time}</source>
        <translation>Champs : {artist} {title} {album} {track} {date} {time}</translation>
    </message>
    <message>
        <source>Keep &amp;whole songs only</source>
        <translation>Ne &amp;garder que les morceaux entiers</translation>
    </message>
    <message>
        <source>Deletes a track that holds only part of a song (recording started or stopped mid-song)</source>
        <translation>Supprime une piste qui ne contient qu&apos;une partie d&apos;un morceau (enregistrement commencé ou arrêté en cours de morceau)</translation>
    </message>
    <message>
        <source>Wh&amp;en recording starts during a song, begin at the song&apos;s start</source>
        <translation>&amp;Quand l&apos;enregistrement commence pendant un morceau, partir du début du morceau</translation>
    </message>
    <message>
        <source>Seconds kept before a recording starts</source>
        <translation>Secondes gardées avant le début d&apos;un enregistrement</translation>
    </message>
    <message>
        <source>Up to this many seconds of sound are kept while not recording; 0 turns it off</source>
        <translation>Jusqu&apos;à ce nombre de secondes de son est gardé hors enregistrement ; 0 le désactive</translation>
    </message>
    <message>
        <source>seconds back at most (0 = off).</source>
        <translation>secondes en arrière au plus (0 = désactivé).</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Tag each track with its &amp;loudness (ReplayGain)</source>
        <translation>Étiqueter chaque piste avec son vo&amp;lume (ReplayGain)</translation>
    </message>
    <message>
        <source>Players that read ReplayGain tags play every track at the same loudness</source>
        <translation>Les lecteurs qui lisent les étiquettes ReplayGain jouent chaque piste au même volume</translation>
    </message>
    <message>
        <source>Don&apos;t keep a song that is already in the f&amp;older</source>
        <translation>Ne pas garder un morceau déjà dans le d&amp;ossier</translation>
    </message>
    <message>
        <source>Deletes a whole song whose artist, title and length match a song file in the folder; a whole song replaces a part of it, which goes to the trash</source>
        <translation>Supprime un morceau entier dont l&apos;artiste, le titre et la durée correspondent à un fichier du dossier ; un morceau entier remplace une partie de celui-ci, qui va à la corbeille</translation>
    </message>
    <message>
        <source>Don&apos;t keep ad&amp;vertisements</source>
        <translation>Ne pas garder les &amp;publicités</translation>
    </message>
    <message>
        <source>Deletes a track that the player marks as an advertisement</source>
        <translation>Supprime une piste que le lecteur marque comme publicité</translation>
    </message>
    <message>
        <source>Lossless: no bit rate.</source>
        <translation>Sans perte : pas de débit.</translation>
    </message>
    <message>
        <source>Opus records at %1 kbit/s at least, at 48000 Hz.</source>
        <translation>Opus enregistre à %1 kbit/s au moins, à 48000 Hz.</translation>
    </message>
    <message>
        <source>Opus records at 48000 Hz.</source>
        <translation>Opus enregistre à 48000 Hz.</translation>
    </message>
</context>
<context>
    <name>tarnwick::RecordSourceBox</name>
    <message>
        <source>Record:</source>
        <translation>Enregistrer :</translation>
    </message>
    <message>
        <source>Everything the computer &amp;plays</source>
        <translation>Tout ce que l&apos;ordinateur &amp;joue</translation>
    </message>
    <message>
        <source>Records all sound through Tarnwick&apos;s virtual device, heard through the pass-through</source>
        <translation>Enregistre tout le son par le périphérique virtuel de Tarnwick, entendu par le relais</translation>
    </message>
    <message>
        <source>Onl&amp;y:</source>
        <translation>Seule&amp;ment :</translation>
    </message>
    <message>
        <source>Records only the applications ticked in the list, where they play</source>
        <translation>N&apos;enregistre que les applications cochées dans la liste, là où elles jouent</translation>
    </message>
    <message>
        <source>Applications to record</source>
        <translation>Applications à enregistrer</translation>
    </message>
    <message>
        <source> – not playing now</source>
        <translation> – ne joue pas</translation>
    </message>
    <message>
        <source>Nothing is rerouted and you hear the applications as before. Each one is recorded at its own volume (set in the application or the sound settings); the volume keys do not change the recording.</source>
        <translation>Rien n&apos;est redirigé et vous entendez les applications comme avant. Chacune est enregistrée à son propre volume (réglé dans l&apos;application ou les réglages du son) ; les touches de volume ne changent pas l&apos;enregistrement.</translation>
    </message>
    <message>
        <source>Every sound goes through Tarnwick&apos;s virtual device and reaches the speakers about 0.1–0.2 s later; notifications and calls are recorded too.</source>
        <translation>Tout son passe par le périphérique virtuel de Tarnwick et atteint les haut-parleurs environ 0,1–0,2 s plus tard ; les notifications et les appels sont aussi enregistrés.</translation>
    </message>
    <message>
        <source>No application plays now: start the one to record, then open the options again.</source>
        <translation>Aucune application ne joue : lancez celle à enregistrer, puis rouvrez les options.</translation>
    </message>
    <message>
        <source>Stop the recording to change what is recorded.</source>
        <translation>Arrêtez l&apos;enregistrement pour changer ce qui est enregistré.</translation>
    </message>
</context>
<context>
    <name>tarnwick::ScheduleDlg</name>
    <message>
        <source>Scheduled</source>
        <translation>Programmé</translation>
    </message>
    <message>
        <source>Scheduled %1–%2</source>
        <translation>Programmé %1–%2</translation>
    </message>
    <message>
        <source>Task Scheduler</source>
        <translation>Programmateur</translation>
    </message>
    <message>
        <source>&amp;Enable</source>
        <translation>&amp;Activer</translation>
    </message>
    <message>
        <source>Records between the start and stop times below</source>
        <translation>Enregistre entre les heures de début et de fin ci-dessous</translation>
    </message>
    <message>
        <source>Date and time, to the minute</source>
        <translation>Date et heure, à la minute</translation>
    </message>
    <message>
        <source>&amp;Start Recording:</source>
        <translation>&amp;Début de l&apos;enregistrement :</translation>
    </message>
    <message>
        <source>S&amp;top Recording:</source>
        <translation>Fi&amp;n de l&apos;enregistrement :</translation>
    </message>
    <message>
        <source>Shut Down Windows After Recording Finished</source>
        <translation>Éteindre Windows après l&apos;enregistrement</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>tarnwick::TrackNotifier</name>
    <message>
        <source>Track saved</source>
        <translation>Piste enregistrée</translation>
    </message>
</context>
<context>
    <name>tarnwick::TracksWindow</name>
    <message>
        <source>Whole song</source>
        <translation>Morceau entier</translation>
    </message>
    <message>
        <source>Part of a song</source>
        <translation>Partie d&apos;un morceau</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>Échec : %1</translation>
    </message>
    <message>
        <source>Kept</source>
        <translation>Gardée</translation>
    </message>
    <message>
        <source>Deleted: part of a song</source>
        <translation>Supprimée : partie d&apos;un morceau</translation>
    </message>
    <message>
        <source>Deleted: no sound</source>
        <translation>Supprimée : aucun son</translation>
    </message>
    <message>
        <source>Deleted: shorter than %1 s</source>
        <translation>Supprimée : moins de %1 s</translation>
    </message>
    <message>
        <source>Tracks — Tarnwick</source>
        <translation>Pistes — Tarnwick</translation>
    </message>
    <message>
        <source>&amp;Tracks recorded since Tarnwick started:</source>
        <translation>&amp;Pistes enregistrées depuis le démarrage de Tarnwick :</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>Length</source>
        <translation>Durée</translation>
    </message>
    <message>
        <source>Song</source>
        <translation>Morceau</translation>
    </message>
    <message>
        <source>Kept or deleted</source>
        <translation>Gardée ou supprimée</translation>
    </message>
    <message>
        <source>Tracks</source>
        <translation>Pistes</translation>
    </message>
    <message>
        <source>&amp;Play</source>
        <translation>&amp;Lire</translation>
    </message>
    <message>
        <source>Play the track in the desktop&apos;s player</source>
        <translation>Lire la piste dans le lecteur du bureau</translation>
    </message>
    <message>
        <source>&amp;Show in folder</source>
        <translation>&amp;Montrer dans le dossier</translation>
    </message>
    <message>
        <source>Show the track in the file manager</source>
        <translation>Montrer la piste dans le gestionnaire de fichiers</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Fermer</translation>
    </message>
</context>
<context>
    <name>tarnwick::UpDownCtrl</name>
    <message>
        <source>More: %1</source>
        <translation>Plus : %1</translation>
    </message>
    <message>
        <source>Less: %1</source>
        <translation>Moins : %1</translation>
    </message>
</context>
</TS>
