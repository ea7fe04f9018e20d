#pragma once
// The playlist pass over the media library of an iOS device, the same for every iOS
// version: each accepted container becomes a Playlist whose entries come from its packed
// item list, resolved through the device's MediaItemsById.
class MediaLibraryReader;

namespace IOSPlaylistReader {

// Opens the database through the reader, fills the device's playlists and the reader's
// playlist counters, and reports its own failures.
void read(MediaLibraryReader& reader);

}  // namespace IOSPlaylistReader
