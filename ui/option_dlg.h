#pragma once

#include "engine/recorded_apps.h"

#include <QComboBox>
#include <QDialog>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick {

class RecordSourceBox;
class Settings;

// A drop-down list that reports when its list closes up, after the choice made in the list
// has been applied. Changing the selection with the keyboard while the list is closed does
// not report.
class CloseUpComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void hidePopup() override;
signals:
    void closedUp();
};

// The up-down arrows beside an edit box: each step reads the box's number, moves it by one
// within the range and writes it back as a plain decimal. The Up and Down keys in the box
// step as well.
class UpDownCtrl : public QWidget {
    Q_OBJECT
public:
    UpDownCtrl(QLineEdit* buddy, QWidget* parent);
    void SetRange(int lower, int upper);
    int lower() const { return lower_; }
    int upper() const { return upper_; }
    // +1 steps up, -1 down.
    void Step(int direction);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* buddy_;
    int lower_ = 0;
    int upper_ = 100;
};

// "Option": edits the recording settings. Every change is written to the settings at once;
// OK and Cancel both just close the dialog (nothing is undone). The settings are saved to
// disk when the dialog closes.
class OptionDlg : public QDialog {
    Q_OBJECT
public:
    // `settings` is changed as the controls change and must outlive the dialog.
    explicit OptionDlg(Settings& settings, QWidget* parent = nullptr);
    ~OptionDlg() override;

    void done(int result) override;

    // Adds a row (a check box, or a widget holding a row of controls) at the end of the
    // "Control:" group; the dialog grows to fit it.
    void AddControlRow(QWidget* row);
    // Adds "Record: Everything / Only: [applications]" with the applications that play now;
    // `changeable` false while a recording runs.
    void ShowRecordSource(const std::vector<PlayingApplication>& playing, bool changeable);
    RecordSourceBox* recordSourceBox() const { return recordSource_; }

    // The controls, for tests.
    CloseUpComboBox* formatBox() const { return formatCombo; }
    CloseUpComboBox* bitRateBox() const { return bitRateCombo; }
    CloseUpComboBox* sampleRateBox() const { return sampleRateCombo; }
    QCheckBox* splitBox() const { return splitCheck; }
    QCheckBox* noSaveBox() const { return noSaveCheck; }
    QCheckBox* silenceLevelBox() const { return silenceLevelCheck; }
    QLineEdit* silenceLevelEditBox() const { return silenceLevelEdit; }
    UpDownCtrl* silenceLevelArrows() const { return silenceLevelSpin; }
    QCheckBox* updateBox() const { return updateCheck; }
    QCheckBox* notifyBox() const { return notifyCheck; }
    QCheckBox* playerTracksBox() const { return playerTracksCheck; }
    QCheckBox* wholeSongsBox() const { return wholeSongsCheck; }
    QCheckBox* fetchCoversBox() const { return fetchCoversCheck; }
    QLineEdit* nameTemplateBox() const { return nameTemplateEdit; }
    QLineEdit* splitLengthEdit() const { return splitEdit; }
    QLineEdit* minLengthEditBox() const { return minLengthEdit; }
    UpDownCtrl* splitArrows() const { return splitSpin; }
    UpDownCtrl* minLengthArrows() const { return minLengthSpin; }
    QLineEdit* preRecordEditBox() const { return preRecordEdit; }
    QLabel* formatNoteLabel() const { return formatNote; }
    QCheckBox* loudnessTagsBox() const { return loudnessTagsCheck; }
    QCheckBox* skipKnownSongsBox() const { return skipKnownSongsCheck; }
    QCheckBox* dropAdsBox() const { return dropAdsCheck; }
    UpDownCtrl* preRecordArrows() const { return preRecordSpin; }

private:
    void OnSilenceLengthChanged();
    void OnMinimumLengthChanged();
    void OnPreRecordChanged();
    // The level typed and the check box into SilenceLevelDb; a level out of range is not used.
    void ApplySilenceLevel();
    // Puts a level out of range (or half typed) in the box right.
    void CorrectSilenceLevel();
    // The bit-rate list applies to the lossy formats only; a rate Opus cannot use is named.
    void ShowFormatRules();
    // The designed size, or larger when the font needs it; the background covers it all.
    void FitToContents();

    CloseUpComboBox* formatCombo = nullptr;     // 1025
    CloseUpComboBox* bitRateCombo = nullptr;    // 1026
    CloseUpComboBox* sampleRateCombo = nullptr; // 1027
    QCheckBox* splitCheck = nullptr;            // 1033
    QCheckBox* noSaveCheck = nullptr;           // 1034
    QCheckBox* silenceLevelCheck = nullptr;
    QLineEdit* silenceLevelEdit = nullptr;
    UpDownCtrl* silenceLevelSpin = nullptr;
    QCheckBox* updateCheck = nullptr;           // 1031
    QCheckBox* notifyCheck = nullptr;
    QCheckBox* playerTracksCheck = nullptr;
    QCheckBox* wholeSongsCheck = nullptr;
    QCheckBox* fetchCoversCheck = nullptr;
    QLineEdit* nameTemplateEdit = nullptr;
    QLineEdit* preRecordEdit = nullptr;
    UpDownCtrl* preRecordSpin = nullptr;
    QLabel* formatNote = nullptr;               // what the chosen format does with the bit rate
    QCheckBox* loudnessTagsCheck = nullptr;
    QCheckBox* skipKnownSongsCheck = nullptr;
    QCheckBox* dropAdsCheck = nullptr;
    QVBoxLayout* controlRows = nullptr;         // the rows of the "Control:" group
    UpDownCtrl* splitSpin = nullptr;              // 1029
    UpDownCtrl* minLengthSpin = nullptr;          // 1032
    QLineEdit* splitEdit = nullptr;             // 1005
    QLineEdit* minLengthEdit = nullptr;         // 1030
    QLabel* optionBackground = nullptr;         // 1059
    QScrollArea* scrollArea = nullptr;          // the rows, scrolled on a small screen
    RecordSourceBox* recordSource_ = nullptr;
    Settings& settings_;
    bool bound_ = false;
};

} // namespace tarnwick
