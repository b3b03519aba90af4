#include "ui/about_dlg.h"

#include "ui/pellham_layout.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/skin.h"
#include "version.h"

namespace tarnwick {

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDlg"));
    setWindowTitle(tr("About Pellham"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    const QIcon appIcon = AppIcon();
    icon->setPixmap(appIcon.pixmap(32, 32));
    icon->setFixedSize(32, 32);
    icon->setAccessibleName(QStringLiteral("Tarnwick"));

    auto* name = new QLabel(tr("Tarnwick, Version %1.%2").arg(kVersionMajor).arg(kVersionMinor), this);
    name->setObjectName(QStringLiteral("aboutName"));
    auto* line = new QLabel(tr("Records what your computer plays."), this);
    line->setObjectName(QStringLiteral("aboutLine"));

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setMinimumSize(DluToPxX(50), DluToPxY(14));
    ok->setDefault(true);

    // Laid out, so the texts keep their room at any font size; the designed size is the least.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DluToPxX(14), DluToPxY(14), DluToPxX(7), DluToPxY(7));
    auto* top = new QHBoxLayout;
    top->setSpacing(DluToPxX(28) - 32);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(DluToPxY(4));
    texts->addWidget(name);
    texts->addWidget(line);
    top->addLayout(texts, 1);
    outer->addLayout(top);
    outer->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    outer->addLayout(buttons);
    setFixedSize(QSize(DluToPxX(245), DluToPxY(68)).expandedTo(outer->sizeHint()));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace tarnwick
