#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tarnwick {

namespace {

// Built into the program from translations/*.ts.
constexpr const char* kOwnFolder = ":/translations";

} // namespace

void InstallTranslations(QCoreApplication& application)
{
    InstallTranslations(application, QLocale::system());
}

void InstallTranslations(QCoreApplication& application, const QLocale& locale)
{
    // One translator of each kind for the program's life; a second call replaces the first.
    static QTranslator* own = nullptr;
    static QTranslator* qt = nullptr;
    for (QTranslator** translator : {&own, &qt}) {
        if (*translator) {
            QCoreApplication::removeTranslator(*translator);
            delete *translator;
            *translator = nullptr;
        }
    }
    auto* ownTranslator = new QTranslator(&application);
    if (ownTranslator->load(locale, QStringLiteral("tarnwick"), QStringLiteral("_"), QString::fromLatin1(kOwnFolder))) {
        QCoreApplication::installTranslator(ownTranslator);
        own = ownTranslator;
    } else {
        delete ownTranslator;
    }
    auto* qtTranslator = new QTranslator(&application);
    if (qtTranslator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qtTranslator);
        qt = qtTranslator;
    } else {
        delete qtTranslator;
    }
}

} // namespace tarnwick
