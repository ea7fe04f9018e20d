// The shared SQLite layer and the value helpers of the SQLite readers.
#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>
#include <ctime>
#include <string>

#include "readers/SqliteDb.h"
#include "readers/SqliteDbReaderCommon.h"
#include "support/TestEnv.h"

namespace {

// Creates db.sqlite in a fresh folder and runs the SQL on it. The checks are EXPECT because ASSERT
// can't be used in a function that returns a value.
FolderItem makeDb(const char* name, const QString& sql) {
    const FolderItem file = TestEnv::freshFolder(QString::fromLatin1(name)).child(QStringLiteral("db.sqlite"));
    SqliteDb db;
    EXPECT_TRUE(db.open(file.posixPath(), SqliteDb::Mode::ReadWriteCreate)) << db.error().text().toStdString();
    EXPECT_TRUE(db.exec(sql)) << db.error().text().toStdString();
    return file;
}

// Sets the time zone of the whole process for one scope and puts the former one back, so later
// tests are not affected.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        // The text is copied because the pointer from getenv may no longer be valid once setenv
        // has changed the variable.
        if (hadOld_) old_ = old;
        setenv("TZ", zone, 1);
        // The C library takes over a changed TZ for certain only after this call, so the
        // destructor needs it as well.
        tzset();
    }
    ~ScopedTZ() {
        // A variable that was not set is removed again rather than set to an empty text, which
        // would be a different state.
        if (hadOld_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

}  // namespace

TEST(SqliteDb, OpenFailuresCarrySqlitesCodeAndMessage) {
    SqliteDb db;
    const FolderItem folder = TestEnv::freshFolder("sqlite-open");
    EXPECT_FALSE(db.open(folder.child("missing.db").posixPath(), SqliteDb::Mode::ReadOnly));
    // 14 is SQLITE_CANTOPEN. The error text puts the message first and the code after the colon.
    EXPECT_EQ(db.error().code, 14);
    EXPECT_EQ(db.error().text(), QStringLiteral("unable to open database file: 14"));
    EXPECT_FALSE(folder.child("missing.db").exists()) << "read-only must not create the file";

    // SQLite itself reads a file only when it is first used, so a plain open would accept this
    // junk. The refusal, 26 or SQLITE_NOTADB, must come from open already.
    const FolderItem junk = TestEnv::writeFile("sqlite-open/junk.db", QByteArray(4096, 'x'));
    EXPECT_FALSE(db.open(junk.posixPath(), SqliteDb::Mode::ReadOnly));
    EXPECT_EQ(db.error().text(), QStringLiteral("file is not a database: 26"));
    EXPECT_FALSE(db.isOpen());
}

TEST(SqliteDb, ReadOnlyNeverWrites) {
    const FolderItem file = makeDb("sqlite-ro", QStringLiteral("CREATE TABLE t (a INTEGER);"));
    QFile f(file.posixPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The whole file is compared byte by byte, which would also show a change that no query
    // reveals.
    const QByteArray before = f.readAll();
    f.close();
    SqliteDb db;
    ASSERT_TRUE(db.open(file.posixPath(), SqliteDb::Mode::ReadOnly));
    EXPECT_FALSE(db.exec(QStringLiteral("INSERT INTO t VALUES (1)")));
    EXPECT_EQ(db.error().code, 8);  // SQLITE_READONLY
    db.close();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST(SqliteDb, BoundTextIsAValueNeverSql) {
    const FolderItem file = makeDb("sqlite-bind", QStringLiteral(
        "CREATE TABLE item (pid INTEGER PRIMARY KEY, name TEXT);"
        "INSERT INTO item VALUES (5, 'five'), (6, 'six');"));
    SqliteDb db;
    ASSERT_TRUE(db.open(file.posixPath(), SqliteDb::Mode::ReadOnly));
    SqliteStatement st = db.prepare(QStringLiteral("SELECT * FROM item WHERE pid = ?"));
    ASSERT_TRUE(st.ok());
    // The text of a number finds its integer key, as a quoted literal would.
    st.bind(1, QStringLiteral("6"));
    ASSERT_EQ(st.step(), SqliteStatement::Step::Row);
    // Column names are found without regard to case: the table calls it name.
    EXPECT_EQ(st.text("NAME"), QStringLiteral("six"));
    EXPECT_EQ(st.step(), SqliteStatement::Step::Done);
    // A key that tries to leave its quotes is only a key that matches nothing.
    st.reset();
    // The statement is reset first, because SQLite refuses to bind while a statement is in the
    // middle of a run. This text is no number, so it stays text and equals no integer key.
    st.bind(1, QStringLiteral("5' OR '1'='1"));
    EXPECT_EQ(st.step(), SqliteStatement::Step::Done);
}

TEST(SqliteDb, NullsAndMissingRowsReadAsEmptyAndZeroUnknownColumnsThrow) {
    const FolderItem file = makeDb("sqlite-null", QStringLiteral(
        "CREATE TABLE t (id INTEGER, txt TEXT, num INTEGER, r REAL, b BLOB);"
        "INSERT INTO t VALUES (1, NULL, NULL, NULL, NULL);"));
    SqliteDb db;
    ASSERT_TRUE(db.open(file.posixPath(), SqliteDb::Mode::ReadOnly));
    SqliteStatement st = db.prepare(QStringLiteral("SELECT * FROM t WHERE id = ?"));
    // Id 1 finds the row of NULLs and id 2 finds no row. The values must read alike in both cases.
    for (qint64 id : {1, 2}) {
        SCOPED_TRACE(id);
        st.reset();
        st.bind(1, id);
        EXPECT_EQ(st.step(), id == 1 ? SqliteStatement::Step::Row : SqliteStatement::Step::Done);
        EXPECT_EQ(st.text("txt"), QString());
        EXPECT_EQ(st.int64("num"), 0);
        EXPECT_EQ(st.real("r"), 0.0);
        EXPECT_TRUE(st.blob("b").isEmpty());
        EXPECT_TRUE(st.isNull("txt"));
        // A misspelled column must not pass for a NULL, even when there is no row to read from.
        EXPECT_THROW(st.text("nope"), SqliteException);
    }
    // Indexes count from 0: id, txt, num.
    EXPECT_EQ(st.columnIndex(QStringLiteral("NUM")), 2);
}

TEST(SqliteDb, StepErrorsCarryTheConnectionsCodeAndMessage) {
    // The absolute value of the smallest 64-bit integer doesn't fit into 64 bits, so SQLite raises
    // an overflow. Only v = 2 reaches it, so the first step succeeds and the second fails in the
    // middle of the result.
    const FolderItem file = makeDb("sqlite-steperr", QStringLiteral(
        "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2);"
        "CREATE VIEW bad AS SELECT v, CASE WHEN v = 2 THEN abs(-9223372036854775808) ELSE v END AS w FROM t;"));
    SqliteDb db;
    ASSERT_TRUE(db.open(file.posixPath(), SqliteDb::Mode::ReadOnly));
    SqliteStatement st = db.prepare(QStringLiteral("SELECT * FROM bad"));
    EXPECT_EQ(st.step(), SqliteStatement::Step::Row);
    EXPECT_EQ(st.step(), SqliteStatement::Step::Error);
    EXPECT_EQ(st.error().text(), QStringLiteral("integer overflow: 1"));
    // After the error the row of the first step must no longer count as the current one.
    EXPECT_FALSE(st.hasRow());

    SqliteStatement missing = db.prepare(QStringLiteral("SELECT * FROM nothere"));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), QStringLiteral("no such table: nothere: 1"));
    // Stepping a statement that never compiled gives an error as well, so a caller that skips ok()
    // still finds out.
    EXPECT_EQ(missing.step(), SqliteStatement::Step::Error);
}

// Closing finalises the statements still alive, so the file is free again at once.
TEST(SqliteDb, CloseFinalisesLiveStatementsAndFreesTheFile) {
    const FolderItem file = makeDb("sqlite-close", QStringLiteral("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2);"));
    SqliteDb reader;
    ASSERT_TRUE(reader.open(file.posixPath(), SqliteDb::Mode::ReadOnly));
    // Inside a transaction the read lock stays until the transaction ends, so closing has to end
    // it too.
    reader.exec(QStringLiteral("BEGIN"));
    SqliteStatement st = reader.prepare(QStringLiteral("SELECT * FROM t"));
    ASSERT_EQ(st.step(), SqliteStatement::Step::Row);  // holds a read lock
    reader.close();
    EXPECT_FALSE(reader.isOpen());
    EXPECT_FALSE(st.ok());
    // The statement object outlives its connection and must then answer with an error.
    EXPECT_EQ(st.step(), SqliteStatement::Step::Error);

    SqliteDb writer;
    ASSERT_TRUE(writer.open(file.posixPath(), SqliteDb::Mode::ReadWrite));
    // An exclusive transaction can't start while another connection holds a read lock, so this
    // succeeds only if close() let go of it.
    EXPECT_TRUE(writer.exec(QStringLiteral("BEGIN EXCLUSIVE; DELETE FROM t; COMMIT;"))) << writer.error().text().toStdString();
}

TEST(SqliteReaderValues, PackedPidsAreWholeLittleEndianSignedValues) {
    QByteArray bytes;
    // Writes each value as eight bytes with the lowest first, so 1 becomes 01 followed by seven
    // zero bytes.
    for (qint64 v : {qint64(1), qint64(-2), qint64(0x0102030405060708)})
        for (int b = 0; b < 8; ++b) bytes.append(static_cast<char>((static_cast<quint64>(v) >> (8 * b)) & 0xFF));
    EXPECT_EQ(SqliteReaderCommon::pidTexts(bytes), QStringList({"1", "-2", "72623859790382856"}));
    // 20 bytes are two whole values and four bytes left over; the remainder is dropped and not
    // read as a shorter number.
    EXPECT_EQ(SqliteReaderCommon::pidTexts(bytes.left(20)), QStringList({"1", "-2"}));
    EXPECT_TRUE(SqliteReaderCommon::pidTexts(bytes.left(7)).isEmpty());
}

TEST(SqliteReaderValues, TimeStampsIgnoreTheComputersTimeZone) {
    struct Case {
        qint32 seconds;
        const char* text;
    };
    // Seconds count from the start of 2001 in UTC. 0 stands for no date and gives an empty text,
    // while negative values are real dates before it. The last two rows are the limits of a signed
    // 32-bit number.
    const Case cases[] = {
        {0, ""},
        {1, "2001.01.01 00:00:01"},
        {86400, "2001.01.02 00:00:00"},
        {-1, "2000.12.31 23:59:59"},
        {-86400, "2000.12.31 00:00:00"},
        {2147483647, "2069.01.19 03:14:07"},
        {-2147483647 - 1, "1932.12.13 20:45:52"},
    };
    // One zone lies west of UTC and one east with an offset that isn't a whole hour, so local time
    // slipping in would show up in the hours or minutes.
    for (const char* zone : {"UTC", "America/New_York", "Pacific/Chatham"}) {
        ScopedTZ tz(zone);
        for (const Case& c : cases)
            EXPECT_EQ(SqliteReaderCommon::cocoaDateText(c.seconds), QString::fromLatin1(c.text)) << zone << " " << c.seconds;
    }
}

TEST(SqliteReaderValues, DurationsAreMinutesAndSecondsOrHours) {
    // 245000 ms are 245 seconds, that is 4 times 60 plus 5.
    EXPECT_EQ(SqliteReaderCommon::durationText(245000), QStringLiteral("4:05"));
    // 3725 seconds are one hour, two minutes and five seconds. Minutes get two digits only when an
    // hour stands before them.
    EXPECT_EQ(SqliteReaderCommon::durationText(3725000), QStringLiteral("1:02:05"));
    // Parts of a second are cut off, not rounded up.
    EXPECT_EQ(SqliteReaderCommon::durationText(999), QStringLiteral("0:00"));
}
