#pragma once
// The length and bit rate iTunes reads from a file it adds: MPEG audio (MP3) from its first
// frame header and a Xing/Info/VBRI header, MP4 (m4a, m4v, mp4) from the movie header.
// Every read is bounded by the file; what cannot be read is 0.
#include <QString>

struct AudioLength {
    double seconds = 0;
    int kbps = 0;
};

AudioLength readAudioLength(const QString& path);
