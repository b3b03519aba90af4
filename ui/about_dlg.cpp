#include "ui/about_dlg.h"

#include "ui/pellham_layout.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "ui/skin.h"
#include "version.h"

namespace tarnwick {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDlg"));
    setWindowTitle(QStringLiteral("About Pellham"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(DluToPxX(245), DluToPxY(68));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    const QIcon appIcon = AppIcon();
    icon->setPixmap(appIcon.pixmap(32, 32));
    icon->setGeometry(DluToPxX(14), DluToPxY(14), 32, 32);

    auto* name = new QLabel(QStringLiteral("Tarnwick, Version %1.%2").arg(kVersionMajor).arg(kVersionMinor), this);
    name->setObjectName(QStringLiteral("aboutName"));
    name->move(DluToPxX(42), DluToPxY(14));
    name->adjustSize();

    auto* line = new QLabel(QStringLiteral("Records what your computer plays."), this);
    line->setObjectName(QStringLiteral("aboutLine"));
    line->move(DluToPxX(42), DluToPxY(26));
    line->adjustSize();

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setGeometry(DluRect(188, 47, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace tarnwick
