#include "core/TextConstants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTranslator>
#include <memory>
#include <mutex>

#include "core/SpecialFolders.h"

// Translation key: context = module, source text = the full name "Module.Name". A key that
// comes back unchanged means "no translation", and the English default is used.
namespace TextConstants {
namespace {

std::mutex g_mutex;  // guards both below; constants are read on worker threads too
QString g_folder;
QHash<QString, std::shared_ptr<QTranslator>> g_translators;  // null entry: no file for that language

QStringList searchFolders() {
    if (!g_folder.isEmpty()) return {g_folder};
    const QString app = SpecialFolders::applicationFolder().posixPath();
    return {QStringLiteral(":/translations"), app + QStringLiteral("/translations"), app + QStringLiteral("/../share/ferrylark/translations"),
            app + QStringLiteral("/../resources/translations")};
}

// Loaded once per language; QTranslator::load falls back from "de_DE" to "de" by itself.
std::shared_ptr<QTranslator> translatorFor(const QString& language) {
    auto it = g_translators.constFind(language);
    if (it != g_translators.constEnd()) return it.value();
    std::shared_ptr<QTranslator> found;
    // The language only ever names a file in the folder, never a path.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    if (valid.match(language).hasMatch()) {
        for (const QString& folder : searchFolders()) {
            if (!QFileInfo(folder).isDir()) continue;
            auto t = std::make_shared<QTranslator>();
            if (t->load(QStringLiteral("ferrylark_") + language, QDir::cleanPath(folder))) {
                found = std::move(t);
                break;
            }
        }
    }
    g_translators.insert(language, found);
    return found;
}

}  // namespace

QString lookup(const char* module, const char* name, const char* englishDefault, const QString& language) {
    const QByteArray key = QByteArray(module) + '.' + QByteArray(name);
    QString text;
    if (language.isEmpty()) {
        // The user's language: whatever translators the application installed.
        text = QCoreApplication::translate(module, key.constData());
        if (text == QLatin1String(key)) text.clear();
    } else {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (auto t = translatorFor(language)) text = t->translate(module, key.constData());
    }
    return text.isEmpty() ? QString::fromUtf8(englishDefault) : text;
}

void setTranslationsFolder(const QString& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folder = folder;
    g_translators.clear();
}

}  // namespace TextConstants
