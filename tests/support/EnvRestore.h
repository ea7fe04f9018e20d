/*
 * The constructor takes a snapshot and the destructor writes it back, so changes made in between
 * do not outlive the object.
 */
#pragma once
// Puts the named environment variables back as they were when the object goes.
#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <initializer_list>

class EnvRestore {
public:
    explicit EnvRestore(std::initializer_list<const char*> names) {
        for (const char* n : names) saved_.append({n, qEnvironmentVariableIsSet(n), qgetenv(n)});
    }
    ~EnvRestore() {
        for (const auto& [name, set, value] : saved_) {
            if (set) qputenv(name, value);
            else qunsetenv(name);
        }
    }
    EnvRestore(const EnvRestore&) = delete;
    EnvRestore& operator=(const EnvRestore&) = delete;

private:
    struct Saved {
        // Only the pointer is kept, so the string must outlive this object, as a literal does.
        const char* name;
        // Tells an unset variable from an empty one: qgetenv gives an empty array for both.
        bool set;
        QByteArray value;
    };
    QList<Saved> saved_;
};
