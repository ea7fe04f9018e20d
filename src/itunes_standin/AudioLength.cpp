/*
 * Works out playing time and bit rate from a file's headers, without decoding any audio.
 * readAudioLength chooses a parser from the first bytes and the suffix: mp4Length walks nested
 * atoms to the movie header, while mpegLength skips the tags and looks for a credible first frame.
 * Whatever cannot be read yields a default AudioLength. The byte helpers check no bounds, so each
 * caller makes sure of the length first.
 */
#include "itunes_standin/AudioLength.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// How far past the ID3 tag the first frame is looked for.
constexpr qint64 kScanBytes = 128 * 1024;
// Atoms looked at per level before a file counts as damaged.
constexpr int kMaxAtoms = 4096;

// Widening each byte before the shift keeps a high top byte out of the sign bit of an int.
quint32 be32(const uchar* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }
quint64 be64(const uchar* p) { return quint64(be32(p)) << 32 | be32(p + 4); }

// Kilobits per second of `bytes` over `seconds`, kept within an int.
int kbpsOf(double bytes, double seconds) {
    // 4,000,000 bytes over 250 seconds give 128. Zero seconds give infinity or NaN, which is
    // answered as 0.
    const double kbps = bytes * 8 / seconds / 1000;
    return std::isfinite(kbps) ? int(std::lround(std::clamp(kbps, 0.0, double(INT_MAX)))) : 0;
}

struct Frame {
    int version = 0;  // 1, 2, or 25 for 2.5
    int layer = 0;
    int kbps = 0;
    int sampleRate = 0;
    int samples = 0;  // per frame
    // Whole frame with its header, thus the distance to the next header.
    int bytes = 0;
    bool mono = false;
};

// Needs four readable bytes at h; *out is written only on success.
bool parseFrame(const uchar* h, Frame* out) {
    // A header starts with eleven set bits: the whole first byte and the top three of the second.
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0) return false;
    // Bytes ff fb 90 00 give v 3, l 1, bi 9 and si 0: version 1, Layer III, 128 kbps, 44100 Hz,
    // and 144 * 128000 / 44100 = 417 bytes.
    const int v = (h[1] >> 3) & 3, l = (h[1] >> 1) & 3, bi = h[2] >> 4, si = (h[2] >> 2) & 3;
    if (v == 1 || l == 0 || bi == 0 || bi == 15 || si == 3) return false;  // reserved, free format, bad
    static const int v1[3][14] = {{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                  {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                  {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    // Layers II and III share the second row. Index 0 is rejected above, so the tables start at
    // index 1.
    static const int v2[2][14] = {{32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                  {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static const int sampleRates[3] = {44100, 48000, 32000};
    Frame f;
    f.version = v == 3 ? 1 : v == 2 ? 2 : 25;
    f.layer = 4 - l;
    f.kbps = f.version == 1 ? v1[f.layer - 1][bi - 1] : v2[f.layer == 1 ? 0 : 1][bi - 1];
    f.sampleRate = sampleRates[si] / (f.version == 1 ? 1 : f.version == 2 ? 2 : 4);
    f.samples = f.layer == 1 ? 384 : (f.layer == 3 && f.version != 1) ? 576 : 1152;
    const int padding = (h[2] >> 1) & 1;
    f.bytes = f.layer == 1 ? (12 * f.kbps * 1000 / f.sampleRate + padding) * 4
                           : f.samples / 8 * f.kbps * 1000 / f.sampleRate + padding;
    f.mono = (h[3] >> 6) == 3;
    *out = f;
    return true;
}

// Frames counted by a Xing/Info header (Layer III, after the side information) or a VBRI
// header (32 bytes after the frame header); 0 when there is none.
quint32 vbrFrames(const uchar* frame, qint64 available, const Frame& f) {
    if (f.layer == 3) {
        // The side information is 32 bytes for version 1 stereo, so the header is sought at 36;
        // for version 1 mono it is at 21.
        const qint64 at = 4 + (f.version == 1 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17));
        if (at + 12 <= available) {
            const uchar* x = frame + at;
            // The lowest flag bit says that a frame count is present; without it the next four
            // bytes mean something else.
            if ((memcmp(x, "Xing", 4) == 0 || memcmp(x, "Info", 4) == 0) && (be32(x + 4) & 1)) return be32(x + 8);
        }
    }
    if (36 + 18 <= available && memcmp(frame + 36, "VBRI", 4) == 0) return be32(frame + 36 + 14);
    return 0;
}

AudioLength mpegLength(QFile& file) {
    const qint64 size = file.size();
    qint64 start = 0;
    const QByteArray id3 = file.read(10);
    if (id3.size() == 10 && id3.startsWith("ID3")) {
        const auto* p = reinterpret_cast<const uchar*>(id3.constData());
        // Each size byte carries seven bits, so 00 00 02 01 means 2 * 128 + 1 = 257. The ten
        // header bytes are not included, and audio starts at 267 without a footer.
        const qint64 body = qint64(p[6] & 0x7f) << 21 | (p[7] & 0x7f) << 14 | (p[8] & 0x7f) << 7 | (p[9] & 0x7f);
        start = 10 + body + ((p[5] & 0x10) ? 10 : 0);  // footer
    }
    qint64 end = size;
    // A closing 128-byte tag is not audio. The length test keeps it from overlapping the opening
    // tag.
    if (size - start >= 128 && file.seek(size - 128) && file.read(3) == "TAG") end = size - 128;
    if (start >= end || !file.seek(start)) return {};
    const QByteArray buf = file.read(std::min(end - start, kScanBytes));
    const auto* b = reinterpret_cast<const uchar*>(buf.constData());
    const qint64 n = buf.size();
    for (qint64 pos = 0; pos + 4 <= n; ++pos) {
        Frame f;
        if (!parseFrame(b + pos, &f)) continue;
        const quint32 frames = vbrFrames(b + pos, n - pos, f);
        // A lone sync pattern in other bytes is common: a frame counts when its header says
        // VBR, the next frame follows where it should, or it ends the audio.
        const qint64 next = pos + f.bytes;
        Frame g;
        // The bit rate is left out of the comparison because it may change from frame to frame.
        const bool followed = next + 4 <= n && parseFrame(b + next, &g) && g.version == f.version &&
                              g.layer == f.layer && g.sampleRate == f.sampleRate;
        if (frames == 0 && !followed && start + next != end) continue;
        const qint64 audioBytes = end - start - pos;
        AudioLength out;
        if (frames > 0) {
            // 10000 frames of 1152 samples at 44100 Hz last about 261 seconds.
            out.seconds = double(frames) * f.samples / f.sampleRate;
            out.kbps = kbpsOf(double(audioBytes), out.seconds);
        } else {
            // Without a frame count the first frame's rate is taken for the whole file: 1,600,000
            // bytes at 128 kbps are 100 seconds.
            out.seconds = double(audioBytes) * 8 / (f.kbps * 1000.0);
            out.kbps = f.kbps;
        }
        return out;
    }
    return {};
}

// Offsets from the start of the file; body lies after the atom's header and end is exclusive.
struct Atom {
    qint64 body = 0, end = 0;
};

// The first child of type `type` among the atoms in [from, to); false when absent or damaged.
bool findAtom(QFile& file, qint64 from, qint64 to, const char* type, Atom* out) {
    qint64 pos = from;
    for (int i = 0; i < kMaxAtoms && pos + 8 <= to; ++i) {
        if (!file.seek(pos)) return false;
        // Sixteen bytes cover the long form with a 64-bit size, but a short atom at the end of the
        // file may supply only eight.
        const QByteArray h = file.read(16);
        if (h.size() < 8) return false;
        const auto* p = reinterpret_cast<const uchar*>(h.constData());
        quint64 size = be32(p);
        qint64 header = 8;
        if (size == 1) {
            if (h.size() < 16) return false;
            size = be64(p + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(to - pos);  // to the end of its parent
        }
        // A size below the header could keep the loop in place, and one beyond the parent would
        // leave it. After this check the size also fits a qint64.
        if (size < quint64(header) || size > quint64(to - pos)) return false;
        if (memcmp(p + 4, type, 4) == 0) {
            *out = {pos + header, pos + qint64(size)};
            return true;
        }
        pos += qint64(size);
    }
    return false;
}

AudioLength mp4Length(QFile& file) {
    const qint64 size = file.size();
    Atom moov, mvhd;
    if (!findAtom(file, 0, size, "moov", &moov) || !findAtom(file, moov.body, moov.end, "mvhd", &mvhd)) return {};
    if (!file.seek(mvhd.body)) return {};
    const QByteArray m = file.read(std::min<qint64>(mvhd.end - mvhd.body, 32));
    const auto* p = reinterpret_cast<const uchar*>(m.constData());
    quint32 timescale = 0;
    quint64 duration = 0;
    // Version 0 stores 32-bit times, version 1 stores 64-bit ones, which moves the timescale from
    // offset 12 to 20 and the duration from 16 to 24.
    if (m.size() >= 20 && p[0] == 0) {
        timescale = be32(p + 12);
        duration = be32(p + 16);
        if (duration == 0xffffffffu) duration = 0;  // unknown
    } else if (m.size() >= 32 && p[0] == 1) {
        timescale = be32(p + 20);
        duration = be64(p + 24);
        if (duration == ~quint64(0)) duration = 0;
    }
    if (timescale == 0 || duration == 0) return {};
    AudioLength out;
    // The duration counts timescale units: 11,025,000 at 44100 per second are 250 seconds.
    out.seconds = double(duration) / timescale;
    out.kbps = kbpsOf(double(size), out.seconds);
    return out;
}

}  // namespace

AudioLength readAudioLength(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = file.read(12);
    const QString ext = QFileInfo(path).suffix().toLower();
    static const QStringList mp4Kinds{"m4a", "m4v", "mp4", "m4b", "m4p", "mov"};
    // The "ftyp" mark wins over the suffix, so an MP4 file named .mp3 is still read as atoms.
    if ((head.size() == 12 && head.mid(4, 4) == "ftyp") || mp4Kinds.contains(ext)) return mp4Length(file);
    if (ext == QLatin1String("mp3") || head.startsWith("ID3")) {
        // mpegLength reads its tag from the current position, and the 12 bytes read above have
        // moved it.
        file.seek(0);
        return mpegLength(file);
    }
    return {};
}
