/*
 * Numbers each playlist row and guards the way to its media item: the metadata getters go through
 * requireItem, so a row without an item throws there.
 */
#include "model/PlaylistEntry.h"

#include "core/Exceptions.h"
#include "core/Logger.h"
#include "core/TextCI.h"

// fetch_add returns the value before the increment, hence the + 1: the first row gets "1".
std::atomic<qint32> PlaylistEntry::entryCounter{0};

PlaylistEntry::PlaylistEntry(std::shared_ptr<MediaItem> itemIn) : item(std::move(itemIn)) {
    // Increment and read in one step, so two threads never draw the same id.
    itemKey = QString::number(entryCounter.fetch_add(1) + 1);
}

const MediaItem& PlaylistEntry::requireItem() const {
    if (!item) throw NilObjectException(QStringLiteral("PlaylistEntry.item is Nil"));
    return *item;
}

void PlaylistEntry::Log(const QString& mode) const {
    // With "full" the getters are not reached, so even a row without an item passes.
    if (TextCI::equals(mode, QStringLiteral("full"))) return;
    const QString eol = QStringLiteral("\n");
    QString text = eol;
    text += QStringLiteral("artist: ") + artist() + eol;
    text += QStringLiteral("album: ") + album() + eol;
    text += QStringLiteral("name: ") + name() + eol;
    text += QStringLiteral("genre: ") + genre() + eol;
    Logger::lg(text, QString());
}
