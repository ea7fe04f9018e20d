#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include "core/Paths.h"
#include "itunes_standin/AudioLength.h"
#include "itunes_standin/StandInFixture.h"
#include "platform/AppleScriptSources.h"
#include "support/TestEnv.h"

namespace {

QByteArray be32(quint32 v) {
    // Most significant byte first, the order that MP4 atoms and the VBR headers use; 1 becomes 00
    // 00 00 01.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}
QByteArray be64(quint64 v) { return be32(quint32(v >> 32)) + be32(quint32(v)); }

// `count` MPEG frames of `bytes` each with the 4-byte header `h` and silence.
QByteArray frames(const char* h, int bytes, int count) {
    QByteArray frame(bytes, '\0');
    // The header overwrites the first four bytes, so the frame keeps its size. The explicit length
    // matters because a header may contain a zero byte, as kStereo128 does.
    frame.replace(0, 4, QByteArray(h, 4));
    return frame.repeated(count);
}
// MPEG-1 Layer III, 44.1 kHz, 128 kbit/s: 417 bytes a frame.
constexpr const char* kMono128 = "\xff\xfb\x90\xc0";
// Only the channel bits differ from kMono128, but they change the side info from 17 to 32 bytes. A
// Xing or Info tag after the 4-byte header thus sits at 21 for mono and 36 for stereo.
constexpr const char* kStereo128 = "\xff\xfb\x90\x00";

// An ID3v2.3 tag whose body looks like 32 kbit/s frames: read as audio, they would give
// another length.
QByteArray id3v2() {
    const QByteArray body = frames("\xff\xfb\x10\xc0", 104, 5);
    const quint32 n = quint32(body.size());
    // ID3v2 sizes hold seven bits per byte. The body is 5 * 104 = 520 bytes, stored as 0, 0, 4, 8,
    // since 4 * 128 + 8 = 520.
    const char size[4] = {char(n >> 21 & 0x7f), char(n >> 14 & 0x7f), char(n >> 7 & 0x7f), char(n & 0x7f)};
    return QByteArray("ID3\x03\x00\x00", 6) + QByteArray(size, 4) + body;
}
QByteArray id3v1() { return QByteArray("TAG") + QByteArray(125, 'x'); }

// A first frame carrying a VBR header (`tag` at `at`, frame count at `countAt`) and `count`
// more frames.
QByteArray vbr(const char* header, const char* tag, int at, int countAt, quint32 count) {
    QByteArray first = frames(header, 417, 1);
    first.replace(at, 4, QByteArray(tag, 4));
    // Xing and Info keep the count 8 bytes after the tag, behind the flags; VBRI keeps it 14 bytes
    // after (36 to 50) and gets no flags.
    if (countAt == at + 8) first.replace(at + 4, 4, be32(1));  // Xing flags: frame count present
    first.replace(countAt, 4, be32(count));
    // The header frame is not part of the count but does add bytes. With 20 frames that is 21 *
    // 417 * 8 bits over 0.5224 s, hence the 134 kbit/s expected below.
    return first + frames(header, 417, int(count));
}

// An atom's size field counts its own 8-byte header.
QByteArray atom(const char* type, const QByteArray& body) { return be32(quint32(body.size() + 8)) + type + body; }
// In version 0 the time scale follows 12 bytes: version, flags and two 32-bit dates.
QByteArray mvhd0(quint32 scale, quint32 duration) {
    return atom("mvhd", QByteArray(12, '\0') + be32(scale) + be32(duration) + QByteArray(80, '\0'));
}
// Version 1 has 64-bit dates, so the time scale moves to byte 20 and the duration takes 8 bytes.
QByteArray mvhd1(quint32 scale, quint64 duration) {
    return atom("mvhd", QByteArray("\x01", 1) + QByteArray(19, '\0') + be32(scale) + be64(duration) +
                            QByteArray(80, '\0'));
}
QByteArray ftyp() { return atom("ftyp", "M4A \x00\x00\x00\x00M4A mp42"); }

struct Case {
    const char* name;
    QByteArray bytes;
    double seconds;
    int kbps;
};

TEST(AudioLength, ReadsLengthAndBitRateFromTheAudioOrGivesZero) {
    // The movie header comes after another atom inside moov, so the reader has to step over
    // siblings to find it; 1800 / 600 gives 3 s.
    const QByteArray m4aV0 = ftyp() + atom("free", QByteArray(30, '\0')) +
                             atom("moov", atom("trak", QByteArray(40, '\0')) + mvhd0(600, 1800)) +
                             atom("mdat", QByteArray(12000, '\0'));
    // A 64-bit sized mdat before the movie.
    const QByteArray m4aV1 = ftyp() + be32(1) + "mdat" + be64(16 + 20000) + QByteArray(20000, '\0') +
                             atom("moov", mvhd1(44100, 44100ull * 90));
    const QByteArray cbr = frames(kMono128, 417, 100);
    // Length is bytes over bit rate, 2.60625 s. Counting 1152 samples a frame would give about
    // 2.612 s, which the 1e-9 tolerance rejects.
    const double cbrSeconds = 100 * 417 * 8 / 128000.0;
    // M4A rates are taken over the whole file size, while the tagged MP3 cases must match the
    // untagged figures. Among the unreadable ones, the lone sync has no second frame to confirm
    // it, the tiny atom claims 4 bytes, less than its own header, and the short version 1 header
    // has 26 of the 32 bytes needed to reach the end of the duration.
    const std::vector<Case> cases = {
        {"cbr.mp3", cbr, cbrSeconds, 128},
        {"tagged.mp3", id3v2() + cbr + id3v1(), cbrSeconds, 128},
        {"mpeg2.mp3", frames("\xff\xf3\x80\x00", 208, 50), 50 * 208 * 8 / 64000.0, 64},  // 22.05 kHz, 64 kbit/s
        {"xing.mp3", vbr(kStereo128, "Xing", 36, 44, 20), 20 * 1152 / 44100.0, 134},
        {"info.mp3", id3v2() + vbr(kMono128, "Info", 21, 29, 20), 20 * 1152 / 44100.0, 134},
        {"vbri.mp3", vbr(kMono128, "VBRI", 36, 50, 20), 20 * 1152 / 44100.0, 134},
        {"v0.m4a", m4aV0, 3.0, int(std::lround(m4aV0.size() * 8 / 3.0 / 1000))},
        {"v1.m4a", m4aV1, 90.0, int(std::lround(m4aV1.size() * 8 / 90.0 / 1000))},
        // What cannot be read is 0.
        {"empty.mp3", {}, 0, 0},
        {"lone-sync.mp3", QByteArray(kMono128, 4) + QByteArray(600, 'x'), 0, 0},
        {"tag-past-end.mp3", QByteArray("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10) + cbr, 0, 0},
        {"garbage.mp3", QByteArray("\xff\xe0 not audio \xff\xff", 16).repeated(200), 0, 0},
        {"cut-moov.m4a", ftyp() + atom("moov", mvhd0(600, 1800)).chopped(40), 0, 0},
        {"tiny-atom.m4a", ftyp() + be32(4) + "free" + atom("moov", mvhd0(600, 1800)), 0, 0},
        {"short-mvhd.m4a", ftyp() + atom("moov", atom("mvhd", QByteArray(10, '\0'))), 0, 0},
        {"no-timescale.m4a", ftyp() + atom("moov", mvhd0(0, 1800)), 0, 0},
        {"short-v1.m4a", ftyp() + atom("moov", atom("mvhd", QByteArray("\x01", 1) + QByteArray(25, '\0'))), 0, 0},
    };
    for (const Case& c : cases) {
        const AudioLength l = readAudioLength(TestEnv::writeFile("audio/" + QString(c.name), c.bytes).posixPath());
        EXPECT_NEAR(l.seconds, c.seconds, 1e-9) << c.name;
        EXPECT_EQ(l.kbps, c.kbps) << c.name;
    }
    EXPECT_EQ(readAudioLength("/nonexistent/a.mp3").seconds, 0);
}

TEST(AudioLength, AddedFilesKeepTheirLengthAndBitRate) {
    StandInFixture f("addlength");
    const QString mp3 = TestEnv::writeFile("addlength/song.mp3", id3v2() + frames(kMono128, 417, 100)).posixPath();
    const QString m4a =
        TestEnv::writeFile("addlength/song.m4a", ftyp() + atom("moov", mvhd0(1000, 2500)) + atom("mdat", QByteArray(9000, 0)))
            .posixPath();
    const QString junk = TestEnv::writeFile("addlength/junk.mp3", QByteArray(5000, 'j')).posixPath();
    // The engine works on the fixture's service, so the tracks added by the script show up in the
    // dump below.
    AppleScript s(std::make_shared<StandInEngine>(f.service));
    s.Compile(AppleScriptSources::addMediaFile());
    for (const QString& path : {mp3, m4a, junk}) {
        s.ExecuteEvent("AddMediaFile", {Paths::posixToColon(path, false)});
        ASSERT_TRUE(s.ResultDisplayString().startsWith("*debugMsg:")) << s.ResultDisplayString().toStdString();
    }
    const QJsonArray tracks = f.service->library().dump()["tracks"].toArray();
    // Three tracks are there beforehand, so the added ones are at 3 to 5 in the order of the loop.
    // The junk file is added too, only without figures.
    ASSERT_EQ(tracks.size(), 6);
    const QJsonObject a = tracks[3].toObject(), b = tracks[4].toObject(), c = tracks[5].toObject();
    EXPECT_NEAR(a["duration"].toDouble(), 100 * 417 * 8 / 128000.0, 1e-9);
    EXPECT_EQ(a["bit rate"].toInt(), 128);
    EXPECT_NEAR(b["duration"].toDouble(), 2.5, 1e-9);
    EXPECT_GT(b["bit rate"].toInt(), 0);
    // The default of -1 makes a missing key fail instead of passing as 0.
    EXPECT_EQ(c["duration"].toDouble(-1), 0);
    EXPECT_EQ(c["bit rate"].toInt(-1), 0);
}

}  // namespace
