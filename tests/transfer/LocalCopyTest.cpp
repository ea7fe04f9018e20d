// A local source copied in the kernel keeps the copy rules: chunks, progress, no pause
// between chunks, and cancelling without a half file.
#include <gtest/gtest.h>

#include <QFile>

#include "TransferFakes.h"

using namespace transferfakes;

namespace {

TEST(LocalCopy, KernelCopyKeepsChunksProgressPausesAndCancel) {
    TestEnv::constants();
    const QByteArray bytes = pattern(2500000, 3);  // chunks of 250000: ten of them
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
    QFile out(folder.child("a.bin").posixPath());
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), bytes);
    EXPECT_EQ(percents, QList<int>({10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(TransferPause::tally().pauses, 0);  // the chunks follow each other without a pause

    // Cancelled after the third chunk: nothing stays.
    int chunks = 0;
    hooks.setPercent = [&](int) { ++chunks; };
    hooks.cancelRequested = [&] { return chunks >= 3; };
    {
        MediaFileCopy::FileSource file(source);
        EXPECT_TRUE(MediaFileCopy::copy(file, folder.child("b.bin"), false, hooks, "t").startsWith("Cancelling"));
    }
    EXPECT_FALSE(folder.child("b.bin").exists());
    TransferPause::setRecorder({});
}

}  // namespace
