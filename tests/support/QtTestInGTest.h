#pragma once
// QtTest's checks inside gtest tests: QVERIFY and QCOMPARE, and so the QTRY_ waits built on
// them, report to gtest. QtTest's own versions report to a QtTest runner that these test
// programs never start: a failed check only ended the test early, and the test passed.
#include <gtest/gtest.h>

#include <QTest>

#undef QVERIFY
#define QVERIFY(statement) ASSERT_TRUE(static_cast<bool>(statement)) << "QVERIFY(" #statement ")"
#undef QVERIFY2
#define QVERIFY2(statement, description) \
    ASSERT_TRUE(static_cast<bool>(statement)) << "QVERIFY(" #statement "): " << (description)
#undef QCOMPARE
#define QCOMPARE(actual, expected) ASSERT_TRUE((actual) == (expected)) << "QCOMPARE(" #actual ", " #expected ")"
