#include "ui/record_source_box.h"

#include "settings/settings.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kVisibleRows = 4;

} // namespace

RecordSourceBox::RecordSourceBox(Settings& settings, const std::vector<PlayingApplication>& playing, bool changeable,
                                 QWidget* parent)
    : QWidget(parent)
    , settings_(settings)
{
    setObjectName(QStringLiteral("recordSourceBox"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* choice = new QHBoxLayout;
    choice->addWidget(new QLabel(tr("Record:"), this));
    everything_ = new QRadioButton(tr("Everything the computer plays"), this);
    everything_->setObjectName(QStringLiteral("recordEverythingButton"));
    everything_->setAccessibleDescription(
        tr("Records all sound through Tarnwick's virtual device, heard through the pass-through"));
    only_ = new QRadioButton(tr("Only:"), this);
    only_->setObjectName(QStringLiteral("recordOnlyButton"));
    only_->setAccessibleDescription(tr("Records only the applications ticked in the list, where they play"));
    auto* group = new QButtonGroup(this);
    group->addButton(everything_);
    group->addButton(only_);
    choice->addWidget(everything_);
    choice->addWidget(only_);
    choice->addStretch(1);
    rows->addLayout(choice);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("recordAppList"));
    list_->setAccessibleName(tr("Applications to record"));
    const QStringList chosen = settings_.RecordApps.get();
    for (const PlayingApplication& app : MergeApplications(playing, chosen)) {
        QString text = app.name.isEmpty() ? app.key : app.name;
        if (!app.binary.isEmpty() && app.binary.compare(text, Qt::CaseInsensitive) != 0)
            text += QStringLiteral(" (%1)").arg(app.binary);
        if (!app.playingNow)
            text += tr(" – not playing now");
        auto* item = new QListWidgetItem(QIcon::fromTheme(app.iconName, QIcon::fromTheme(QStringLiteral("audio-x-generic"))),
                                         text, list_);
        item->setData(kKeyRole, app.key);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(chosen.contains(app.key, Qt::CaseInsensitive) ? Qt::Checked : Qt::Unchecked);
    }
    const int rowHeight = std::max(list_->fontMetrics().height() + 4, 20);
    list_->setFixedHeight(rowHeight * kVisibleRows + 2 * list_->frameWidth());
    rows->addWidget(list_);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("recordSourceNote"));
    note_->setWordWrap(true);
    rows->addWidget(note_);

    (chosen.isEmpty() ? everything_ : only_)->setChecked(true);
    const auto showNote = [this, changeable] {
        QString text = only_->isChecked()
            ? tr("Nothing is rerouted and you hear the applications as before. Each one is recorded at its own "
                 "volume (set in the application or the sound settings); the volume keys do not change the recording.")
            : tr("Every sound goes through Tarnwick's virtual device and reaches the speakers about 0.1–0.2 s later; "
                 "notifications and calls are recorded too.");
        if (only_->isChecked() && list_->count() == 0)
            text = tr("No application plays now: start the one to record, then open the options again.");
        if (!changeable)
            text = tr("Stop the recording to change what is recorded.");
        note_->setText(text);
    };
    showNote();
    list_->setEnabled(changeable && only_->isChecked());
    everything_->setEnabled(changeable);
    only_->setEnabled(changeable);
    connect(group, &QButtonGroup::buttonClicked, this, [this, showNote] {
        list_->setEnabled(only_->isChecked());
        Apply();
        showNote();
    });
    connect(list_, &QListWidget::itemChanged, this, [this] { Apply(); });
}

void RecordSourceBox::Apply()
{
    QStringList apps;
    if (only_->isChecked()) {
        for (int i = 0; i < list_->count(); ++i)
            if (list_->item(i)->checkState() == Qt::Checked)
                apps << list_->item(i)->data(kKeyRole).toString();
    }
    settings_.RecordApps = apps;
}

} // namespace tarnwick
