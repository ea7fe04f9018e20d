/*
 * Gives a RuntimeException the call stack of the place that made it, as readable function names,
 * and its text for what(); foreign std exceptions are turned into the same type.
 */
#include "core/Exceptions.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <cstdlib>
#include <memory>

namespace {
QString demangleFrame(const char* frame) {
    // glibc frames look like "binary(mangled+0x12) [0xaddr]".
    std::string s(frame);
    // "app(_Z3foov+0x12)" gives "foo()" and "app(main+0x5)" gives "main"; "lib.so(+0x1f)" has no
    // name between '(' and '+', so the whole frame is kept.
    auto open = s.find('(');
    auto plus = s.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
        std::string mangled = s.substr(open + 1, plus - open - 1);
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> d(
            abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
        if (status == 0 && d) return QString::fromLocal8Bit(d.get());
        return QString::fromStdString(mangled);
    }
    return QString::fromLocal8Bit(frame);
}
}  // namespace

QStringList captureStack(int skip) {
    void* frames[64];
    int n = backtrace(frames, 64);
    QStringList out;
    std::unique_ptr<char*, void (*)(void*)> syms(backtrace_symbols(frames, n), std::free);
    if (!syms) return out;
    // Frame 0 is captureStack itself.
    for (int i = 1 + skip; i < n; ++i) out << demangleFrame(syms.get()[i]);
    return out;
}

RuntimeException::RuntimeException(QString message, int errorNumber)
    : Message(std::move(message)), ErrorNumber(errorNumber), Stack(captureStack(1)) {}

const char* RuntimeException::what() const noexcept {
    // The returned pointer points into what_, so it holds only until the next what() on this
    // object or the object's end.
    what_ = (typeName() + QStringLiteral(": ") + Message).toStdString();
    return what_.c_str();
}

RuntimeException toRuntimeException(const std::exception& e) {
    if (auto r = dynamic_cast<const RuntimeException*>(&e)) return *r;
    // The stack is that of this call, as the foreign exception carries none.
    RuntimeException out(QString::fromLocal8Bit(e.what()));
    return out;
}
