#pragma once
// The program's own exception hierarchy. Every failure that a handler reports carries a
// message, an error number and the call stack captured where it was raised.
#include <QString>
#include <QStringList>
#include <exception>
#include <string>

class RuntimeException : public std::exception {
public:
    explicit RuntimeException(QString message = {}, int errorNumber = 0);
    ~RuntimeException() override = default;

    QString Message;
    int ErrorNumber = 0;
    QStringList Stack;  // one frame per entry, innermost first

    // Full type name as reported in logs and error reports.
    virtual QString typeName() const { return QStringLiteral("RuntimeException"); }
    const char* what() const noexcept override;

private:
    mutable std::string what_;
};

// A nil object was about to be used: code checks and throws this instead of
// dereferencing null.
class NilObjectException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
    QString typeName() const override { return QStringLiteral("NilObjectException"); }
};

class TypeMismatchException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
    QString typeName() const override { return QStringLiteral("TypeMismatchException"); }
};

class OutOfBoundsException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
    QString typeName() const override { return QStringLiteral("OutOfBoundsException"); }
};

class IOException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
    QString typeName() const override { return QStringLiteral("IOException"); }
};

// The program is ending: passed on unchanged by every handler.
class EndException : public RuntimeException {
public:
    EndException() : RuntimeException(QStringLiteral("End")) {}
    QString typeName() const override { return QStringLiteral("EndException"); }
};

// The current thread is asked to end: passed on unchanged by every handler.
class ThreadEndException : public RuntimeException {
public:
    ThreadEndException() : RuntimeException(QStringLiteral("ThreadEnd")) {}
    QString typeName() const override { return QStringLiteral("ThreadEndException"); }
};

// The current call stack, one readable frame per entry, innermost first.
// `skip` frames of the caller's own are dropped.
QStringList captureStack(int skip = 0);

// Wraps a foreign exception (std::exception or unknown) as a RuntimeException so that
// handlers always see one type.
RuntimeException toRuntimeException(const std::exception& e);

// Throws NilObjectException when p is null; returns p otherwise.
template <class P>
inline P& requireObject(P& p, const char* what = "object") {
    if (!p) throw NilObjectException(QStringLiteral("Nil %1").arg(QLatin1String(what)));
    return p;
}
