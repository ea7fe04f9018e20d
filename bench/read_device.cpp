// Reads a device folder the way the program does and prints what it found:
//   read_device FOLDER [--dump]
// FOLDER stands for a connected device: an iPod volume folder holding "iPod_Control", or
// a simulated iOS device folder (device.json + afc/), which is connected through the
// simulated device provider and whose media library is fetched over the simulated AFC.
// Both are opened by DeviceFolderSetup, as the program meets such a device. The matching
// reader runs to its end on this thread, as the program reads (whatever it pauses is
// slept) but without the iTunes library step, and one line follows:
//   items=N playlists=M entries=K seconds=S
// A read that fails (or a folder that is no device) exits with 1, the failure on stderr.
// With --dump, one JSON object per media item (every MediaItem field under its name in
// the code) and then one per user or smart playlist (name, itemKey, isSmart, entries)
// come first.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../tools/ToolArguments.h"
#include "compare/ComparisonSetup.h"
#include "platform/memory/HeapTuning.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"

namespace {

QString jsonText(const QString& s) {
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
            if (c.unicode() < 0x20) out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else out += c;
        }
    }
    return out + QLatin1Char('"');
}

// One JSON object written field by field, in the order given.
class JsonLine {
public:
    JsonLine& add(const char* key, const QString& v) { return raw(key, jsonText(v)); }
    JsonLine& add(const char* key, bool v) { return raw(key, v ? QStringLiteral("true") : QStringLiteral("false")); }
    JsonLine& add(const char* key, double v) { return raw(key, QString::number(v, 'g', 17)); }
    template <class N>
    JsonLine& add(const char* key, N v) requires std::is_integral_v<N> {
        return raw(key, QString::number(v));
    }
    JsonLine& raw(const char* key, const QString& json) {
        text_ += (text_.isEmpty() ? QStringLiteral("{") : QStringLiteral(",")) + jsonText(QString::fromLatin1(key)) +
                 QLatin1Char(':') + json;
        return *this;
    }
    QString done() const { return text_.isEmpty() ? QStringLiteral("{}") : text_ + QLatin1Char('}'); }

private:
    QString text_;
};

QString itemJson(const MediaItem& i) {
    JsonLine j;
#define F(name) j.add(#name, i.name)
#define G(name) j.add(#name, i.name.get())
    G(transferStatus); G(copyStatus); F(dateFormat); F(fileExtension); F(itemKey);
    j.add("inITunes", i.inITunes.load());
    F(album); F(albumArtist); F(albumRating); F(artist); F(artworkCount); F(hasArtwork); F(artworkSize); F(bpm);
    F(bitRate); F(bookmarkTime); F(category); F(cloudOnly); F(comment); F(compilation); F(composer); F(dateAdded);
    F(datePlayed); F(dateSkipped); F(dateModified); F(dateReleased); F(description); F(discNumber); F(discCount);
    F(episodeID); F(episodeNumber); F(episodeIDNumber); F(eqPreset); F(fileType); F(genre); F(grouping);
    G(deviceSourceTrackID); G(iTunesID); G(iTunesPersistentID); F(persistentID2); F(persistentID); F(pid);
    F(trackID); F(isMovie); F(sourcePath); G(targetPath); F(hasLyrics);
    j.add("categoryText", i.categoryText());
    F(mediaKind); F(kindText); F(name); F(playCount); F(playCountRecent); F(isProtected); F(rating);
    F(rememberBookmark); F(sampleRate); F(seasonText); F(seasonNumber); F(show); F(size); F(skipCount);
    F(skipCountRecent); F(excludeFromShuffle); F(sortAlbum); F(sortAlbumArtist); F(sortArtist); F(sortComposer);
    F(episodeSortID); F(sortName); F(sortShow); F(subtitle); F(totalTimeText); F(startTime); F(stopTime);
    F(trackNumber); F(trackCount); F(volume); F(year);
#undef F
#undef G
    return j.done();
}

QString playlistJson(const Playlist& p) {
    QString entries = QStringLiteral("[");
    for (size_t n = 0; n < p.entries.size(); ++n) {
        if (n) entries += QLatin1Char(',');
        entries += jsonText(p.entries[n]->item ? p.entries[n]->item->itemKey.toString() : QString());
    }
    entries += QLatin1Char(']');
    return JsonLine().add("name", p.name.get()).add("itemKey", p.itemKey).add("isSmart", p.isSmart)
        .raw("entries", entries).done();
}

// The dump (with --dump) and the one summary line every reader prints; 1 when the read
// failed, with the failure on stderr.
int report(const MediaDevice& device, const DeviceFolderSetup::ReadResult& result, bool dump) {
    if (dump) {
        for (const auto& item : device.MediaItemsSnapshot()) std::printf("%s\n", itemJson(*item).toUtf8().constData());
        for (const auto& p : device.PlaylistsSnapshot()) std::printf("%s\n", playlistJson(*p).toUtf8().constData());
    }
    std::printf("items=%lld playlists=%lld entries=%lld seconds=%.3f\n", static_cast<long long>(result.items),
                static_cast<long long>(result.playlists), static_cast<long long>(result.entries), result.seconds);
    std::fflush(stdout);
    if (result.ok) return 0;
    std::fprintf(stderr, "%s\n", qPrintable(result.failure));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    ToolArguments args(argc, argv, "usage: read_device FOLDER [--dump]");
    args.expect(1, 2);
    const QString folder = args.existingFolder(1, "FOLDER");
    const bool dump = !args.choice(2, "option", {"--dump"}).isEmpty();
    if (!args.ok()) return args.refuse();
    HeapTuning::reexecWithHugePages(argv);  // as the program itself runs
    QCoreApplication app(argc, argv);

    // The local copies of the device's databases: a folder of this run, gone at its end.
    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fprintf(stderr, "Could not make the temporary folder: %s\n", qPrintable(temp.errorString()));
        return 1;
    }
    int rc = 1;
    {
        QString error;
        std::shared_ptr<MediaDevice> device = DeviceFolderSetup::open(DeviceLayer::program(), folder, &error);
        if (!device) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
        } else {
            const DeviceFolderSetup::ReadResult result = DeviceFolderSetup::read(device, FolderItem(temp.path()));
            rc = report(*device, result, dump);
            // The process ends here, so the device's items and playlists are not freed one
            // by one (a good part of the run on a large library); the copies still go.
            temp.remove();
            std::fflush(nullptr);
            std::_Exit(rc);
        }
    }
    DeviceFolderSetup::release();
    return rc;
}
