/*
 * Checks the parsers that turn the text of system files and tool answers into names: the
 * distribution, the processor, the mail program and the user's full name. They get the text as an
 * argument, so tables of input and expected output can try them without the machine's own files,
 * and text without a usable value gives an empty string. The last test reads through
 * LinuxSystemFacts itself, below a root that does not exist.
 */
#include <gtest/gtest.h>

#include "platform/sysinfo/SystemFacts.h"

namespace {

struct DistCase {
    const char* text;
    const char* name;
};

TEST(SysInfoParse, DistributionNameFromOsRelease) {
    // PRETTY_NAME wins where there is one; otherwise NAME and VERSION are joined with a blank, or
    // NAME stands alone. Quotes of both kinds are taken off, and an escaped quote inside them
    // becomes a plain one.
    const DistCase cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION='39 (Workstation)'\n", "Fedora 39 (Workstation)"},
        {"# comment\nNAME=Arch\n\n", "Arch"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" Linux\"\n", "Say \"hi\" Linux"},
        {"garbage without equals\n=novalue\n", ""},
        {"", ""},
    };
    for (const DistCase& c : cases) EXPECT_EQ(SysInfoParse::distributionName(c.text), QString::fromUtf8(c.name)) << c.text;
}

// A line is split at its first equals sign only, or the address would be cut at "?a".
TEST(SysInfoParse, OsReleaseKeepsEqualsInsideValues) {
    const auto m = SysInfoParse::osRelease("HOME_URL=\"https://x.invalid/?a=b\"\nID=debian\n");
    EXPECT_EQ(m.value("HOME_URL"), "https://x.invalid/?a=b");
    EXPECT_EQ(m.value("ID"), "debian");
}

TEST(SysInfoParse, CpuModelFromCpuinfo) {
    // The first processor's model name is the answer, so "other" is not. A model name left empty
    // gives nothing and does not pick up the flags of the next line.
    const DistCase cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz\n"
         "processor\t: 1\nmodel name\t: other\n",
         "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz"},
        // ARM: "Processor" names the core only when it is no number; "Hardware" names the board.
        {"processor\t: 0\nBogoMIPS\t: 38.40\nHardware\t: BCM2835\n", "BCM2835"},
        {"Processor\t: ARMv7 Processor rev 4 (v7l)\nprocessor\t: 0\n", "ARMv7 Processor rev 4 (v7l)"},
        {"processor\t: 0\ncpu\t\t: POWER9 (raw), altivec supported\n", "POWER9 (raw), altivec supported"},
        {"model name\t:\nflags\t: fpu\n", ""},
        {"", ""},
    };
    for (const DistCase& c : cases) EXPECT_EQ(SysInfoParse::cpuModel(c.text), QString::fromUtf8(c.name)) << c.text;
}

TEST(SysInfoParse, MailtoHandlerAnswer) {
    // The first line is trimmed and must be a bare desktop file name, so an error message, a lone
    // ".desktop" and a name with a path in it all give nothing.
    const DistCase cases[] = {
        {"thunderbird.desktop\n", "thunderbird.desktop"},
        {"  org.gnome.Evolution.desktop  \n", "org.gnome.Evolution.desktop"},
        {"\n", ""},
        {"", ""},
        {"xdg-mime: no method available for querying default application\n", ""},
        {".desktop\n", ""},
        {"../evil.desktop\n", ""},
        {"a.desktop\nsecond.desktop\n", "a.desktop"},
    };
    for (const DistCase& c : cases) EXPECT_EQ(SysInfoParse::mailtoHandler(QString::fromUtf8(c.text)), QString::fromUtf8(c.name)) << c.text;
}

TEST(SysInfoParse, GecosFullName) {
    EXPECT_EQ(SysInfoParse::gecosFullName("Ada Lovelace,Room 1,555,"), "Ada Lovelace");
    EXPECT_EQ(SysInfoParse::gecosFullName(""), "");
    EXPECT_EQ(SysInfoParse::gecosFullName(",,,"), "");
}

TEST(LinuxSystemFacts, ReadsFactsBelowItsRoot) {
    // The real machine's files are not looked at: a missing root gives the fall-backs.
    LinuxSystemFacts facts(QStringLiteral("/nonexistent-root-for-test"));
    EXPECT_TRUE(facts.cpuInfo().isEmpty());
    EXPECT_TRUE(facts.osRelease().isEmpty());
    EXPECT_FALSE(facts.model().isEmpty());  // the architecture stands in
    // The user's name does not depend on the root, so it is there even though the folder is not.
    ASSERT_TRUE(facts.shortUserName().has_value());
    EXPECT_FALSE(facts.shortUserName()->isEmpty());
}

}  // namespace
