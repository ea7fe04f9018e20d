// The support e-mail's way into the mail program: xdg-email with arguments, else a mailto
// link whose values survive "&", "?", "+", "%", "#" and line ends.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "platform/mail/MailComposer.h"
#include "platform/processes/CommandRunner.h"

namespace {

// The body uses bare carriage returns and the attachment path has a space, so the tests see line
// ends converted and the path kept in one piece.
Mail::Message sample() {
    return {QStringLiteral("support@ferrylark.invalid"), QStringLiteral("Ferrylark 4.9.43 (build 0059)"),
            QStringLiteral("Hi,\rmy iPod & iPhone?\rThanks"), QStringLiteral("/home/u/Desktop/Ferrylark Report.zip")};
}

// Puts a fake in place of the command runner for as long as it lives, so no mail program is
// started. The kept pointer serves to queue answers and to read the recorded calls. The destructor
// removes the fake even when an assertion leaves the test early.
struct Runner {
    Runner() : fake(std::make_shared<FakeCommandRunner>()) { CommandRunner::setCurrent(fake); }
    ~Runner() { CommandRunner::setCurrent(nullptr); }
    std::shared_ptr<FakeCommandRunner> fake;
};

// A program that ran and ended with this code. A default CommandResult, by contrast, counts as
// never started.
CommandResult exited(int code) {
    CommandResult r;
    r.started = true;
    r.exitCode = code;
    return r;
}

TEST(MailComposer, XdgEmailGetsEachPartAsOneArgument) {
    const QStringList args = Mail::xdgEmailArguments(sample());
    // Carriage returns arrive as line feeds, and the address comes last, after all options.
    EXPECT_EQ(args, (QStringList{"--utf8", "--subject", "Ferrylark 4.9.43 (build 0059)", "--body",
                                 "Hi,\nmy iPod & iPhone?\nThanks", "--attach", "/home/u/Desktop/Ferrylark Report.zip",
                                 "support@ferrylark.invalid"}));
    Mail::Message plain = sample();
    // With no attachment the option itself must go too, or it would swallow the address that
    // follows it.
    plain.attachment.clear();
    EXPECT_FALSE(Mail::xdgEmailArguments(plain).contains(QStringLiteral("--attach")));
}

// Encodes a subject and body into a link, then decodes them again and compares. Every kind of line
// end comes back as CR LF, and the hint follows the body on a line of its own.
TEST(MailComposer, MailtoValuesRoundTripTable) {
    const QString hint = QStringLiteral("- On your desktop you'll find the file \"Ferrylark Report\". Please attach it.");
    struct Case {
        const char* name;
        QString subject;
        QString body;
        // An empty body gives the hint alone, with no blank line before it.
        QString expectedBody;  // after decoding
    };
    const Case cases[] = {
        {"ampersand and question mark", "Q&A? yes", "a & b?c=d", "a & b?c=d\r\n" + hint},
        {"carriage returns", "s", "one\rtwo\r", "one\r\ntwo\r\n" + hint},
        {"line feeds", "s", "one\ntwo", "one\r\ntwo\r\n" + hint},
        {"plus, percent, hash", "1+1=2 %20 #x", "50% + #tag", "50% + #tag\r\n" + hint},
        {"non-ASCII", "Grüße", "Straße – ok", "Straße – ok\r\n" + hint},
        {"empty body", "s", "", hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mail::Message m = sample();
        m.subject = c.subject;
        m.body = c.body;
        const QUrl url = Mail::mailtoUrl(m, hint);
        const QString text = url.toString(QUrl::FullyEncoded);
        ASSERT_TRUE(text.startsWith(QStringLiteral("mailto:support@ferrylark.invalid?subject="))) << text.toStdString();
        // Exactly one "&" separates the two values; nothing raw that a mail program could misread.
        const QString query = text.mid(text.indexOf(u'?') + 1);
        // An ampersand from the subject or body has to be percent-encoded, or it would count here
        // as a second separator and cut the value short.
        EXPECT_EQ(query.count(u'&'), 1) << text.toStdString();
        EXPECT_FALSE(query.contains(u'?'));
        // Some programs read a raw plus as a space, so "1+1=2" must carry it encoded.
        EXPECT_FALSE(query.contains(u'+'));
        EXPECT_FALSE(query.contains(u'#'));
        EXPECT_FALSE(query.contains(u' '));
        EXPECT_FALSE(query.contains(u'\n'));
        const QUrlQuery parsed(QUrl(text).query(QUrl::FullyEncoded));
        // The value is fetched still encoded and decoded once, so a subject with a literal "%20"
        // comes back as those three characters and not as a space.
        EXPECT_EQ(QUrl::fromPercentEncoding(parsed.queryItemValue("subject", QUrl::FullyEncoded).toUtf8()), c.subject);
        EXPECT_EQ(QUrl::fromPercentEncoding(parsed.queryItemValue("body", QUrl::FullyEncoded).toUtf8()), c.expectedBody);
    }
}

// xdg-email is tried first, and xdg-open with a mailto link is used when it is missing, fails, or
// must not be given the text.
TEST(MailComposer, ChoosesTheWayTable) {
    struct Case {
        const char* name;
        QList<CommandResult> answers;  // xdg-email, then xdg-open
        // Adds the separator "*#*" to the body. Such a message skips xdg-email, so the first
        // queued answer goes to xdg-open.
        bool unsafeField;
        QString reply;
        QStringList programs;
        bool mailto;
    };
    CommandResult missing;  // not started
    const Case cases[] = {
        {"xdg-email works", {exited(0)}, false, "true", {"xdg-email"}, false},
        {"xdg-email missing", {missing, exited(0)}, false, "true", {"xdg-email", "xdg-open"}, true},
        {"xdg-email fails", {exited(1), exited(0)}, false, "true", {"xdg-email", "xdg-open"}, true},
        {"field separator in a field", {exited(0)}, true, "true", {"xdg-open"}, true},
        {"nothing can open mail", {missing, missing}, false, "app not found", {"xdg-email", "xdg-open"}, true},
        {"no mailto handler", {missing, exited(3)}, false, "app not found", {"xdg-email", "xdg-open"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Runner runner;
        // Answers are used up in the order queued, one for each program started.
        for (const CommandResult& r : c.answers) runner.fake->answer(r);
        Mail::Message m = sample();
        if (c.unsafeField) m.body += QStringLiteral(" *#* shifted");
        bool usedMailto = false;
        EXPECT_EQ(Mail::compose(m, QStringLiteral("hint"), &usedMailto), c.reply);
        EXPECT_EQ(usedMailto, c.mailto);
        QStringList programs;
        for (const auto& call : runner.fake->calls()) programs << call.program;
        EXPECT_EQ(programs, c.programs);
        // The last call is the one to xdg-open. The whole link must travel as one argument, with
        // the hint at its very end.
        if (c.mailto) {
            const auto call = runner.fake->calls().last();
            ASSERT_EQ(call.arguments.size(), 1);
            EXPECT_TRUE(call.arguments[0].startsWith(QStringLiteral("mailto:")));
            EXPECT_TRUE(call.arguments[0].endsWith(QStringLiteral("hint")));
        }
    }
    // A failing xdg-open is an error text, not "true".
    Runner runner;
    runner.fake->answer(exited(1));
    // An exit code of 3 was reported as "app not found" in the table, while 4 has to give some
    // other text.
    runner.fake->answer(exited(4));
    const QString reply = Mail::compose(sample(), QString());
    EXPECT_NE(reply, QStringLiteral("true"));
    EXPECT_NE(reply, QStringLiteral("app not found"));
}

}  // namespace
