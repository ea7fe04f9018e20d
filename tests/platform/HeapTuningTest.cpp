#include <gtest/gtest.h>

#include <string>

#include "platform/memory/HeapTuning.h"

TEST(HeapTuning, TunableIsAddedOnlyWhenItHelpsAndOnlyOnce) {
    struct Case {
        const char* tunables;
        const char* thp;
        bool done;
        const char* expected;  // nullptr: nothing to do
    } cases[] = {
        {nullptr, "always [madvise] never\n", false, "glibc.malloc.hugetlb=1"},
        {"", "always [madvise] never\n", false, "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "always [madvise] never", false, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "always [madvise] never", false, nullptr},  // the user's choice stands
        {nullptr, "[always] madvise never", false, nullptr},                    // already huge
        {nullptr, "always madvise [never]", false, nullptr},
        {nullptr, "", false, nullptr},                                          // no such file
        {nullptr, "always [madvise] never", true, nullptr},                     // second start
    };
    for (const auto& c : cases) {
        char buffer[256];
        const char* got = HeapTuning::tunablesToSet(c.tunables, c.thp, c.done, buffer, sizeof buffer);
        if (!c.expected) {
            EXPECT_EQ(got, nullptr) << (c.tunables ? c.tunables : "(null)") << " / " << c.thp;
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), c.expected);
        }
    }
}
