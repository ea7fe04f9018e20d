#pragma once
// The rows of a table test that this machine cannot run (no mounting, not root, a tool
// missing). Each is said as it is met; the test runs the rows it can, then ends with
//     if (skipped.any()) GTEST_SKIP() << skipped.said();
// so a run that left a row out is reported skipped, never passed. A row that ran and
// failed still fails the test.
#include <QString>
#include <QStringList>

#include <iostream>
#include <string>

class SkippedRows {
public:
    void add(const QString& row, const QString& why) {
        std::cout << "[ SKIPPED  ] " << row.toStdString() << ": " << why.toStdString() << '\n';
        rows_ << row + QStringLiteral(" (") + why + QLatin1Char(')');
    }
    bool any() const { return !rows_.isEmpty(); }
    std::string said() const { return "rows not run here: " + rows_.join(QStringLiteral("; ")).toStdString(); }

private:
    QStringList rows_;
};
