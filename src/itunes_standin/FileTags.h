#pragma once
// The few tags iTunes takes from a file it adds: ID3v2 (2.3, 2.4) text frames, else an ID3v1
// block. Reads at most the tag's bytes; a damaged tag gives what was read before the damage.
#include <QString>

struct FileTags {
    QString title, artist, album, genre;
    int trackNumber = 0, trackCount = 0, year = 0;
};

FileTags readFileTags(const QString& path);
