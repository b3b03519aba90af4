#include "engine/recorded_apps.h"

#include <QCoreApplication>

#include <algorithm>

namespace tarnwick {

QString AppKey(const QString& binary, const QString& name)
{
    return name.trimmed().isEmpty() ? binary.trimmed() : name.trimmed();
}

bool AppChosen(const QStringList& apps, const QString& binary, const QString& name)
{
    const QString b = binary.trimmed();
    const QString n = name.trimmed();
    return std::any_of(apps.begin(), apps.end(), [&](const QString& entry) {
        const QString e = entry.trimmed();
        if (e.isEmpty())
            return false;
        return (!b.isEmpty() && e.compare(b, Qt::CaseInsensitive) == 0)
            || (!n.isEmpty() && e.compare(n, Qt::CaseInsensitive) == 0);
    });
}

QString AppsText(const QStringList& apps)
{
    QStringList names;
    for (const QString& app : apps)
        if (!app.trimmed().isEmpty())
            names << app.trimmed();
    if (names.isEmpty())
        return {};
    if (names.size() == 1)
        return names.front();
    if (names.size() == 2)
        return QCoreApplication::translate("RecordedApps", "%1 and %2").arg(names[0], names[1]);
    return QCoreApplication::translate("RecordedApps", "%1, %2 and %n more", nullptr, int(names.size() - 2))
        .arg(names[0], names[1]);
}

std::vector<PlayingApplication> MergeApplications(const std::vector<PlayingApplication>& playing,
                                                  const QStringList& chosen)
{
    std::vector<PlayingApplication> merged;
    auto known = [&merged](const QString& key) {
        return std::any_of(merged.begin(), merged.end(),
                           [&](const PlayingApplication& a) { return a.key.compare(key, Qt::CaseInsensitive) == 0; });
    };
    for (const PlayingApplication& app : playing) {
        if (app.key.isEmpty() || known(app.key))
            continue;
        merged.push_back(app);
        merged.back().playingNow = true;
    }
    const auto byName = [](const PlayingApplication& a, const PlayingApplication& b) {
        return a.key.compare(b.key, Qt::CaseInsensitive) < 0;
    };
    std::sort(merged.begin(), merged.end(), byName);
    const size_t playingCount = merged.size();
    for (const QString& entry : chosen) {
        const QString key = entry.trimmed();
        if (key.isEmpty() || known(key))
            continue;
        PlayingApplication app;
        app.key = key;
        app.name = key;
        merged.push_back(app);
    }
    std::sort(merged.begin() + long(playingCount), merged.end(), byName);
    return merged;
}

} // namespace tarnwick
