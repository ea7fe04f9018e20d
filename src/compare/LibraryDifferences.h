#pragma once
// Compares what was read from a device with the iTunes library and marks, on the device's
// own items, playlists and entries, what iTunes already holds. It also owns the device's
// copy queue.
#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>

class CopyQueue;
class ITunesBridge;
class MediaDevice;
class MediaItem;

class LibraryDifferences {
public:
    // Keeps the device (which owns this object) and makes the device's copy queue, which
    // works with the device's services.
    explicit LibraryDifferences(MediaDevice* device);
    virtual ~LibraryDifferences();
    LibraryDifferences(const LibraryDifferences&) = delete;
    LibraryDifferences& operator=(const LibraryDifferences&) = delete;

    // Runs the whole comparison for its own device, or clears all marks when only
    // missing content is not wanted, or does nothing (quitting, no device selected, a reading
    // runs, folder target). Holds the library lock and the device's model lock
    // throughout, so the bridge cannot refill its lists half-way. With the library unknown
    // (its read failed) nothing is compared and the device keeps no mark of being in
    // iTunes.
    virtual void CompareWithLibrary();

    // The suffix that marks a device playlist whose name iTunes has more than once.
    static QString duplicatesSuffix() { return QStringLiteral(" DuplicatesIniTunes"); }

    std::shared_ptr<::CopyQueue> CopyQueue;

private:
    void ResetMatches();
    void ForgetLibraryMatches();
    void MarkDuplicatesIniTunes();
    qint32 LibraryDifferencesMediaItems_get();
    std::array<qint32, 2> LibraryDifferencesPlaylistEntries_get();

    MediaDevice* Device = nullptr;
    // Key buffers and hash tables of the comparison, kept between runs so that a repeated
    // comparison reuses their memory instead of allocating it again.
    struct Work;
    std::unique_ptr<Work> work_;
};
