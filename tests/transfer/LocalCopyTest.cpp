// A local source copied in the kernel keeps the copy rules: progress, no pause between
// calls, chunk by chunk while the update window is open, and cancelling without a half file.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <algorithm>

#include "TransferFakes.h"

using namespace transferfakes;

namespace {

QByteArray contentsOf(const FolderItem& file) {
    QFile in(file.posixPath());
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

TEST(LocalCopy, KernelCopyKeepsProgressPausesAndCancel) {
    TestEnv::constants();
    const QByteArray bytes = pattern(5000000, 3);  // chunks of 500000: ten of them
    const FolderItem source = TestEnv::writeFile("src/big.bin", bytes);
    const FolderItem folder = TestEnv::freshFolder("local copy");

    TransferPause::recordOnly();
    QList<int> percents;
    MediaFileCopy::Hooks hooks;
    hooks.freeBytes = [](const FolderItem&) { return qint64(1) << 50; };
    hooks.setPercent = [&](int p) { percents << p; };
    {
        MediaFileCopy::FileSource file(source);
        EXPECT_EQ(MediaFileCopy::copy(file, folder.child("a.bin"), false, hooks, "t"), "copied");
    }
    EXPECT_EQ(contentsOf(folder.child("a.bin")), bytes);
    // The first call ends on the cache's block boundary after the first chunk; later calls
    // take as much as the measured speed allows. Progress climbs to 100 after every call.
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.first(), int(MediaFileCopy::KernelCopyAlign * 100 / 5000000));
    EXPECT_EQ(percents.last(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.size(), QSet<int>(percents.begin(), percents.end()).size());
    EXPECT_EQ(TransferPause::tally().pauses, 0);  // the calls follow each other without a pause

    // The update window open: one chunk a call (each ended on a page), a second's pause after each.
    QList<int> sleeps;
    percents.clear();
    MediaFileCopy::Hooks paced = hooks;
    paced.updateWindowOpen = [] { return true; };
    paced.sleepMs = [&](int ms) { sleeps << ms; };
    {
        MediaFileCopy::FileSource file(source);
        EXPECT_EQ(MediaFileCopy::copy(file, folder.child("paced.bin"), false, paced, "t"), "copied");
    }
    EXPECT_EQ(contentsOf(folder.child("paced.bin")), bytes);
    EXPECT_EQ(percents, QList<int>({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(sleeps, QList<int>(10, 1000));

    // Cancelled after the first call: nothing stays.
    int calls = 0;
    hooks.setPercent = [&](int) { ++calls; };
    hooks.cancelRequested = [&] { return calls >= 1; };
    {
        MediaFileCopy::FileSource file(source);
        EXPECT_TRUE(MediaFileCopy::copy(file, folder.child("b.bin"), false, hooks, "t").startsWith("Cancelling"));
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(folder.child("b.bin").exists());
    TransferPause::setRecorder({});
}

TEST(LocalCopy, KernelSpanFollowsTheMeasuredSpeed) {
    constexpr qint64 chunk = 500000;
    const quint64 most = MediaFileCopy::KernelSpanMaxBytes / chunk;
    struct Case {
        double bytesPerMs;
        quint64 chunks;
    };
    const Case cases[] = {
        {0, 1},                                                      // nothing measured
        {-5, 1},                                                     // a clock that went back
        {1000, 1},                                                   // a slow disk: one chunk a call
        {chunk / double(MediaFileCopy::KernelSpanMs) * 3.5, 3},      // whole chunks only
        {5e6, 200},                                                  // the cache: 100 MB a call
        {1e12, most},                                                // never beyond the cap
    };
    for (const Case& c : cases) EXPECT_EQ(MediaFileCopy::kernelSpanChunks(c.bytesPerMs, chunk), c.chunks) << c.bytesPerMs;
    EXPECT_EQ(MediaFileCopy::kernelSpanChunks(1e6, 0), 1u);
}

}  // namespace
