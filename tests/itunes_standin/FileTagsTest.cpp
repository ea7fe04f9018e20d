#include <gtest/gtest.h>

#include <QFile>

#include "itunes_standin/FileTags.h"
#include "support/TestEnv.h"

namespace {

QByteArray be32(quint32 v, bool synchsafe) {
    // Synchsafe form keeps seven bits in each byte so that no byte has its top bit set: 200 (0xC8)
    // becomes 0x148, stored as 00 00 01 48.
    if (synchsafe) v = (v & 0x7f) | (v & 0x3f80) << 1 | (v & 0x1fc000) << 2 | (v & 0xfe00000) << 3;
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

QByteArray frame(const char* id, const QByteArray& data, int version) {
    // Only version 4 frames carry a synchsafe size; version 3 uses a plain big-endian number. The
    // two zero bytes are the frame flags.
    return QByteArray(id, 4) + be32(quint32(data.size()), version == 4) + QByteArray(2, '\0') + data;
}

QByteArray tag(int version, const QByteArray& frames) {
    // The tag size is synchsafe in both versions. It counts the frames and the 16 padding bytes,
    // but neither the ten-byte header nor the audio after it.
    return QByteArray("ID3") + char(version) + char(0) + char(0) + be32(quint32(frames.size() + 16), true) + frames +
           QByteArray(16, '\0') + QByteArray("audio bytes");
}

// A Latin-1 text frame body: encoding byte 0, then the text.
QByteArray latin(const char* text) { return QByteArray(1, '\0') + QByteArray(text); }

QString write(const QString& name, const QByteArray& bytes) {
    return TestEnv::writeFile("tags/" + name, bytes).posixPath();
}

TEST(FileTags, ReadsTheTextFramesOfBothVersionsAndTheOldBlock) {
    // Encoding byte 1 announces UTF-16 with a byte order mark, here FF FE for little-endian. The
    // text is copied below in the host's own byte order, so the two agree only on a little-endian
    // host.
    QByteArray utf16 = QByteArray("\x01\xff\xfe", 3);
    const QString artist = QString::fromUtf8("Ann 😀 ’");
    utf16 += QByteArray(reinterpret_cast<const char*>(artist.utf16()), artist.size() * 2);
    const QString v3 = write("v3.mp3", tag(3, frame("TIT2", latin("Caf\xe9"), 3) +
                                                  frame("TPE1", utf16, 3) + frame("TRCK", latin("3/12"), 3) +
                                                  frame("TCON", latin("(17)Rock"), 3) + frame("TYER", latin("1999"), 3)));
    FileTags t = readFileTags(v3);
    EXPECT_EQ(t.title, QString::fromUtf8("Café"));
    EXPECT_EQ(t.artist, artist);
    EXPECT_EQ(t.trackNumber, 3);
    EXPECT_EQ(t.trackCount, 12);
    EXPECT_EQ(t.genre, "Rock");
    EXPECT_EQ(t.year, 1999);

    // Encoding byte 3 means UTF-8. The date literal is split after \x03 because the hex escape
    // would otherwise swallow the digits of 2011.
    const QString v4 = write("v4.mp3", tag(4, frame("TALB", QByteArray("\x03") + QString::fromUtf8("Über").toUtf8(), 4) +
                                                  frame("TDRC", "\x03" "2011-06-06", 4)));
    t = readFileTags(v4);
    EXPECT_EQ(t.album, QString::fromUtf8("Über"));
    EXPECT_EQ(t.year, 2011);

    // The old block is the last 128 bytes of the file. Byte 125 stays zero, which marks byte 126
    // as a track number and not as part of the comment.
    QByteArray v1(128, '\0');
    v1.replace(0, 3, "TAG");
    v1.replace(3, 5, "Title");
    v1.replace(33, 6, "Artist");
    v1[126] = 7;
    t = readFileTags(write("v1.mp3", QByteArray(300, 'x') + v1));
    EXPECT_EQ(t.title, "Title");
    EXPECT_EQ(t.artist, "Artist");
    EXPECT_EQ(t.trackNumber, 7);
}

TEST(FileTags, ADamagedTagKeepsWhatCameBeforeAndNoTagGivesNothing) {
    QByteArray frames = frame("TIT2", latin("Good"), 3);
    // This frame claims 100000 bytes, far more than the file holds, so reading has to stop here
    // and still keep the title before it.
    frames += QByteArray("TPE1") + be32(100000, false) + QByteArray(2, '\0') + latin("short");
    const FileTags t = readFileTags(write("bad.mp3", tag(3, frames)));
    EXPECT_EQ(t.title, "Good");
    EXPECT_EQ(t.artist, "");
    const FileTags none = readFileTags(write("none.mp3", "just bytes"));
    EXPECT_TRUE(none.title.isEmpty());
    EXPECT_TRUE(readFileTags("/nonexistent/file.mp3").title.isEmpty());
}

}  // namespace
