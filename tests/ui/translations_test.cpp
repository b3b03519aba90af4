// The shipped translations: every entry of each .ts file is translated and finished, keeps
// the source's placeholders and mnemonic, and the program's built-in German and French load
// and reach the dialogs.

#include "settings/settings.h"
#include "ui/option_dlg.h"
#include "ui/schedule.h"
#include "ui/schedule_dlg.h"
#include "ui/translations.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct Entry {
    QString context, source, translation, type;
};

std::vector<Entry> ReadTs(const QString& path)
{
    std::vector<Entry> entries;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    QString context;
    Entry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("message"))
            entry = Entry{context, {}, {}, {}};
        else if (xml.name() == QLatin1String("source"))
            entry.source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation")) {
            entry.type = xml.attributes().value(QLatin1String("type")).toString();
            entry.translation = xml.readElementText();
            entries.push_back(entry);
        }
    }
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return entries;
}

QSet<QString> Placeholders(const QString& text)
{
    QSet<QString> found;
    static const QRegularExpression placeholder(QStringLiteral("%\\d+"));
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(text))
        found.insert(match.captured());
    return found;
}

bool HasMnemonic(const QString& text)
{
    return text.contains(QRegularExpression(QStringLiteral("&[^& ]")));
}

TEST(TranslationsTest, EveryEntryIsTranslatedFinishedAndKeepsItsPlaceholdersAndMnemonic)
{
    for (const char* language : {"de", "fr"}) {
        const QString path = QStringLiteral(TARNWICK_SOURCE_DIR "/translations/tarnwick_%1.ts").arg(QLatin1String(language));
        const std::vector<Entry> entries = ReadTs(path);
        EXPECT_GT(entries.size(), 100u) << language;
        for (const Entry& entry : entries) {
            const std::string what = std::string(language) + " " + entry.context.toStdString() + ": " + entry.source.toStdString();
            EXPECT_FALSE(entry.translation.trimmed().isEmpty()) << what << " is empty";
            EXPECT_TRUE(entry.type.isEmpty()) << what << " is " << entry.type.toStdString();
            EXPECT_EQ(Placeholders(entry.translation), Placeholders(entry.source)) << what;
            EXPECT_EQ(HasMnemonic(entry.translation), HasMnemonic(entry.source)) << what;
        }
    }
}

// The desktop entry and the metainfo speak both languages too.
TEST(TranslationsTest, TheDesktopEntryAndTheMetainfoCarryBothLanguages)
{
    QFile entry(QStringLiteral(TARNWICK_SOURCE_DIR "/res/io.github.tarnwick.Tarnwick.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString desktop = QString::fromUtf8(entry.readAll());
    QFile info(QStringLiteral(TARNWICK_SOURCE_DIR "/packaging/io.github.tarnwick.Tarnwick.metainfo.xml.in"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    const QString metainfo = QString::fromUtf8(info.readAll());
    for (const char* language : {"de", "fr"}) {
        for (const char* key : {"GenericName", "Comment", "Keywords"}) {
            const QRegularExpression line(QStringLiteral("^%1\\[%2\\]=\\S").arg(QLatin1String(key), QLatin1String(language)),
                                          QRegularExpression::MultilineOption);
            EXPECT_TRUE(line.match(desktop).hasMatch()) << key << "[" << language << "]";
        }
        for (const char* element : {"summary", "p", "li", "caption", "keyword"}) {
            const QString tag = QStringLiteral("<%1 xml:lang=\"%2\">").arg(QLatin1String(element), QLatin1String(language));
            EXPECT_TRUE(metainfo.contains(tag)) << tag.toStdString();
        }
    }
}

// Under each language the program's own texts and Qt's come in it; back in English after.
TEST(TranslationsTest, TheBuiltInTranslationsReachTheDialogs)
{
    Settings settings;
    struct Case {
        const char* locale;
        const char* record;
        const char* option;
        const char* enable;
    } cases[] = {
        {"de_DE", "Aufnehmen", "Optionen", "&Einschalten"},
        {"fr_FR", "Enregistrer", "Options", "&Activer"},
        {"C", "Record", "Option", "&Enable"},
    };
    for (const Case& c : cases) {
        InstallTranslations(*qApp, QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(QCoreApplication::translate("tarnwick::CPellhamDlg", "Record"), QString::fromUtf8(c.record)) << c.locale;
        OptionDlg options(settings);
        EXPECT_EQ(options.windowTitle(), QString::fromUtf8(c.option)) << c.locale;
        Schedule times;
        ScheduleDlg schedule(nullptr, times, nullptr);
        EXPECT_EQ(schedule.findChild<QCheckBox*>(QStringLiteral("enableCheck"))->text(), QString::fromUtf8(c.enable)) << c.locale;
    }
}

} // namespace
} // namespace tarnwick
