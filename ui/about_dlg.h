#pragma once

#include <QDialog>

namespace tarnwick {

// The about box (dialog 100), opened from the main window's window menu.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace tarnwick
