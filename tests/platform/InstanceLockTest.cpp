#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/instance/InstanceLock.h"

namespace {

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    QTemporaryDir dir;
    auto first = std::make_unique<InstanceLock>("Ferrylark protect123", dir.path());
    EXPECT_EQ(first->tryAcquire(), InstanceLock::Result::Acquired);
    EXPECT_EQ(first->tryAcquire(), InstanceLock::Result::Acquired);  // asking again keeps it
    InstanceLock second("Ferrylark protect123", dir.path());
    EXPECT_EQ(second.tryAcquire(), InstanceLock::Result::HeldElsewhere);
    InstanceLock other("Other protect123", dir.path());
    EXPECT_EQ(other.tryAcquire(), InstanceLock::Result::Acquired);
    first.reset();
    EXPECT_EQ(second.tryAcquire(), InstanceLock::Result::Acquired);
}

TEST(InstanceLock, MissingFolderCannotBeLocked) {
    InstanceLock lock("Ferrylark protect123", "/nonexistent-folder/for-test");
    EXPECT_EQ(lock.tryAcquire(), InstanceLock::Result::CannotCreate);
}

TEST(InstanceLock, LivesInTheUsersRuntimeFolder) {
    // The shared test main points XDG_RUNTIME_DIR at this process's own folder.
    InstanceLock lock("Ferrylark protect123");
    EXPECT_TRUE(lock.path().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + '/'));
    EXPECT_TRUE(lock.path().endsWith("/Ferrylark protect123.lock"));
    InstanceLock slash("a/b");
    EXPECT_TRUE(slash.path().endsWith("/a_b.lock"));
}

}  // namespace
