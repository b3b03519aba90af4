#pragma once

#include "engine/recorded_apps.h"

#include <QWidget>

#include <vector>

class QLabel;
class QListWidget;
class QRadioButton;

namespace tarnwick {

class Settings;

// "Record: Everything the computer plays / Only: [applications]" in the options dialog. Each
// change is written to RecordApps at once; with "Only" and nothing ticked everything is
// recorded.
class RecordSourceBox : public QWidget {
    Q_OBJECT
public:
    // `playing`: the applications that play now; those chosen before are added from the
    // settings. `changeable` false (a recording runs): shown, not changed.
    RecordSourceBox(Settings& settings, const std::vector<PlayingApplication>& playing, bool changeable,
                    QWidget* parent = nullptr);

    QRadioButton* everythingButton() const { return everything_; }
    QRadioButton* onlyButton() const { return only_; }
    QListWidget* appList() const { return list_; }

private:
    void Apply();

    Settings& settings_;
    QRadioButton* everything_ = nullptr;
    QRadioButton* only_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* note_ = nullptr;
};

} // namespace tarnwick
