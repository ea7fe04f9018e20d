// The feed format, the newer-release decision and the address rule.
#include <gtest/gtest.h>

#include "update/UpdateFeed.h"

namespace {

// 64 hex digits, the length the parser expects. The parser tests never hash anything, so only the
// form of this value matters.
const char* kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// One feed body with its expected result. The body's fields are separated by '#': version, build,
// free or paid, hash, size in bytes. The expected values after ok are compared only when ok is
// true.
struct FeedCase {
    const char* name;
    QByteArray body;
    bool ok;
    const char* version;
    const char* build;
    bool paid;
    qint64 bytes;
};

TEST(UpdateFeed, ParsesInfoTable) {
    const QByteArray h(kHash);
    const FeedCase cases[] = {
        {"plain free", "4.9.44#0060#free#" + h + "#12345", true, "4.9.44", "0060", false, 12345},
        {"paid, upper case", "5.0#0100#PAID#" + h.toUpper() + "#7", true, "5.0", "0100", true, 7},
        {"extra fields ignored", "4.9.44#0060#free#" + h + "#10#later#more", true, "4.9.44", "0060", false, 10},
        {"line end and blanks around", "  4.9.44#0060#free#" + h + "#10\r\n", true, "4.9.44", "0060", false, 10},
        {"empty", "", false, "", "", false, 0},
        {"too few fields", "4.9.44#0060#free#" + h, false, "", "", false, 0},
        {"html error page", "<html><body>Not here</body></html>", false, "", "", false, 0},
        {"build not a number", "4.9.44#60a#free#" + h + "#10", false, "", "", false, 0},
        {"unknown kind", "4.9.44#0060#cheap#" + h + "#10", false, "", "", false, 0},
        {"short hash", "4.9.44#0060#free#abcd#10", false, "", "", false, 0},
        {"hash not hex", "4.9.44#0060#free#" + QByteArray(64, 'z') + "#10", false, "", "", false, 0},
        {"size zero", "4.9.44#0060#free#" + h + "#0", false, "", "", false, 0},
        {"size negative", "4.9.44#0060#free#" + h + "#-5", false, "", "", false, 0},
        {"size not a number", "4.9.44#0060#free#" + h + "#lots", false, "", "", false, 0},
        {"version not a version", "four#0060#free#" + h + "#10", false, "", "", false, 0},
    };
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so values left from an earlier row cannot make a later one
        // pass.
        UpdateInfo info;
        QString error;
        EXPECT_EQ(UpdateFeed::parseInfo(c.body, &info, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(info.version, QString::fromLatin1(c.version));
            // The build stays text with its leading zeros: "0060" is not turned into "60".
            EXPECT_EQ(info.build, QString::fromLatin1(c.build));
            EXPECT_EQ(info.paid, c.paid);
            EXPECT_EQ(info.bytes, c.bytes);
            // The hash is stored as 32 raw bytes, not as text, which is why the row with
            // upper-case digits must give the same value as the lower-case ones.
            EXPECT_EQ(info.sha256, QByteArray::fromHex(h));
            EXPECT_TRUE(error.isEmpty());
        } else {
            // Each refused body must come with a reason; its wording is left open.
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(UpdateFeed, DetailsTurnHashesIntoLines) {
    // Each '#' becomes a line break, and the line end that closes the body is dropped, so the
    // result does not end in an empty line.
    EXPECT_EQ(UpdateFeed::parseDetails("New in 4.9.44:#- faster reading#- fixes\n"),
              QStringLiteral("New in 4.9.44:\n- faster reading\n- fixes"));
    EXPECT_EQ(UpdateFeed::parseDetails(""), QString());
}

// One decision: the offered build, the build the user chose to skip (empty for none), and whether
// that choice is to be ignored.
struct DecideCase {
    const char* remote;
    const char* skipped;
    bool ignoreSkip;
    const char* expected;  // "ja", "nein" or "error"
};

TEST(UpdateFeed, DecidesNewerOlderEqualSkippedTable) {
    // The local build is "0059".
    const DecideCase cases[] = {
        {"0060", "", false, "ja"},     {"0060", "", true, "ja"},
        {"60", "", false, "ja"},       // numeric, not text: "60" > "0059"
        {"0100", "", false, "ja"},     // "0100" > "0059" as numbers
        {"0059", "", false, "nein"},   {"0059", "", true, "nein"},
        {"59", "", false, "nein"},     {"0058", "", false, "nein"},
        {"0058", "", true, "nein"},    {"0009", "", false, "nein"},  // text order would say newer
        {"0060", "0060", false, "nein"}, {"0060", "0060", true, "ja"},
        {"0060", "60", false, "nein"},   // the skipped build compares as a number too
        {"0061", "0060", false, "ja"},   // only the skipped build is passed over
        {"0058", "0058", true, "nein"},
        {"x60", "", false, "error"},
    };
    // The skip matters only for a build that is newer. Build "0060" with "60" skipped gives "nein"
    // because both are 60, and ignoring the skip turns it into "ja". Build "0058" stays "nein"
    // even when the skip is ignored, since 58 is below 59.
    for (const DecideCase& c : cases) {
        SCOPED_TRACE(std::string(c.remote) + " skip=" + c.skipped + (c.ignoreSkip ? " ignore" : ""));
        const QString got = UpdateFeed::decide(QString::fromLatin1(c.remote), QStringLiteral("0059"),
                                               QString::fromLatin1(c.skipped), c.ignoreSkip);
        // For a build that is not a number, whatever text comes back must be neither answer and
        // not empty; its wording is not fixed here.
        if (QString::fromLatin1(c.expected) == QStringLiteral("error")) {
            EXPECT_NE(got, QStringLiteral("ja"));
            EXPECT_NE(got, QStringLiteral("nein"));
            EXPECT_FALSE(got.isEmpty());
        } else {
            EXPECT_EQ(got, QString::fromLatin1(c.expected));
        }
    }
}

// An address, the one that led to it (empty for a first request), and whether it may be fetched.
struct UrlCase {
    const char* url;
    const char* previous;
    bool allowed;
};

TEST(UpdateFeed, AddressRuleTable) {
    // Plain http passes only for loopback hosts; an address in a private network is refused like
    // any other. Hosts under the reserved "invalid" ending are refused even with https and in
    // upper case. Moving to another host is fine as long as https stays https.
    const UrlCase cases[] = {
        {"https://updates.example.net/app_qo/update_info_mac", "", true},
        {"http://updates.example.net/app_qo/update_info_mac", "", false},
        {"http://127.0.0.1:8080/app_qo/update_info_mac", "", true},
        {"http://127.0.0.7/x", "", true},
        {"http://[::1]:8080/x", "", true},
        {"http://localhost/x", "", true},
        {"http://ferrylark.invalid/app_qo/update_info_mac", "", false},
        {"https://ferrylark.invalid/app_qo/update_info_mac", "", false},
        {"https://UPDATES.FERRYLARK.INVALID/x", "", false},
        {"ftp://updates.example.net/x", "", false},
        {"file:///etc/passwd", "", false},
        {"http://127.0.0.1/x", "https://updates.example.net/y", false},  // https never goes down to http
        {"http://127.0.0.1/x", "http://127.0.0.1/y", true},
        {"https://mirror.example.net/x", "https://updates.example.net/y", true},
        {"http://10.0.0.1/x", "", false},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " from " + c.previous);
        // refusal() returns the reason for saying no, so an empty text means allowed. The reason
        // is printed when a row fails.
        const QString why = UpdateFeed::refusal(QUrl(QString::fromLatin1(c.url)), QUrl(QString::fromLatin1(c.previous)));
        EXPECT_EQ(why.isEmpty(), c.allowed) << why.toStdString();
    }
}

}  // namespace
