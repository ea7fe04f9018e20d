// The thread body every reader shares: the closing steps run however the read ends, a
// failure is reported with the step it stopped in, and the end exceptions go on to the
// thread's end unreported.
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <stdexcept>

#include "core/Exceptions.h"
#include "readers/ReaderFrame.h"

namespace {

// A reader whose read is a function handed in by the test. It counts the closing steps and keeps
// the failure reports, so the shared thread body can be watched without a database.
class ProbeReader : public ReaderFrame {
public:
    explicit ProbeReader(std::function<void(QString& step)> body)
        : ReaderFrame(QStringLiteral("ReaderFrameTest.ProgressTimer"), [] {}), body_(std::move(body)) {}

    int ended = 0;
    QStringList reports;

protected:
    void runSteps(QString& step, const std::shared_ptr<ReadDisplay>&) override { body_(step); }
    void endSteps(const std::shared_ptr<ReadDisplay>&) override { ++ended; }
    // Step and message are joined into one text, as in "items: the disk is gone", so a single
    // comparison checks both.
    void reportThreadFailure(const RuntimeException& e, const QString& step) override {
        reports << step + QStringLiteral(": ") + e.Message;
    }

private:
    std::function<void(QString&)> body_;
};

// Which end exception came out of ReaderThread_Run; Nothing means that it returned normally.
enum class Passed { Nothing, End, ThreadEnd };

TEST(ReaderFrame, EveryEndingClosesAndOnlyFailuresAreReported) {
    struct Case {
        const char* what;
        std::function<void(QString&)> body;
        QStringList reports;
        Passed passed;
    } cases[] = {
        {"runs to its end", [](QString& step) { step = QStringLiteral("items"); }, {}, Passed::Nothing},
        {"the program's failure",
         [](QString& step) {
             // The step is set before the throw, since the report names the step last written.
             step = QStringLiteral("items");
             throw IOException(QStringLiteral("the disk is gone"));
         },
         {QStringLiteral("items: the disk is gone")}, Passed::Nothing},
        {"a library's failure",
         [](QString& step) {
             // An exception of the standard library must reach the report as a RuntimeException
             // carrying its what() text.
             step = QStringLiteral("playlists");
             throw std::runtime_error("bad alloc of rows");
         },
         {QStringLiteral("playlists: bad alloc of rows")}, Passed::Nothing},
        {"the program ends", [](QString&) { throw EndException(); }, {}, Passed::End},
        {"the thread ends", [](QString&) { throw ThreadEndException(); }, {}, Passed::ThreadEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeReader reader(c.body);
        Passed passed = Passed::Nothing;
        try {
            // Called directly rather than on a thread of its own, so an exception that is passed
            // on can be caught here.
            reader.ReaderThread_Run();
        } catch (const EndException&) {
            passed = Passed::End;
        } catch (const ThreadEndException&) {
            passed = Passed::ThreadEnd;
        }
        EXPECT_EQ(passed, c.passed);
        // Exactly one: the closing steps must be neither skipped by an exception nor run twice.
        EXPECT_EQ(reader.ended, 1);
        EXPECT_EQ(reader.reports, c.reports);
        EXPECT_FALSE(reader.threadRunning());
    }
}

}  // namespace
