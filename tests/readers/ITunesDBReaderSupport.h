#pragma once
// A device with its category playlists, selected, and a reader set up to run its passes
// directly on the test's thread without pauses, library step or log output.
#include <QByteArray>
#include <memory>

#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "fixtures/itunesdb/ITunesDBBuilder.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "readers/ITunesDBReader.h"

struct ReaderBench {
    std::shared_ptr<MediaDevice> device;
    std::shared_ptr<ITunesDBReader> reader = std::make_shared<ITunesDBReader>();

    explicit ReaderBench(std::shared_ptr<MediaDevice> d = std::make_shared<MediaDevice>(DeviceLayer::program())) : device(std::move(d)) {
        device->CategoryPlaylists_create();
        Globals::setSelectedDevice(device);
        reader->setDevice(device);
        reader->setOptions({false, false, false});
    }
    ~ReaderBench() { Globals::setSelectedDevice(nullptr); }

    void read(const QByteArray& bytes) {
        reader->MediaItems_readImage(bytes);
        reader->Playlists_readImage(bytes);
    }
    void read(const ITunesDBFixture::Database& db) { read(db.bytes()); }

    std::shared_ptr<MediaItem> item(const QString& key) const { return device->MediaItemById(key); }
    std::shared_ptr<Playlist> category(const char* key) const {
        return device->PlaylistByKey(QString::fromLatin1(key));
    }
    QStringList playlistNames() const {
        QStringList names;
        for (const auto& p : device->PlaylistsSnapshot()) names << p->name.get();
        return names;
    }
};
