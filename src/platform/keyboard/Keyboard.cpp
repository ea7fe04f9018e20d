/*
 * Answers whether Alt and P are down right now, through one shared keyboard object that can be
 * replaced at run time. resetKeysHeld combines two answers that may each be unknown: Alt comes
 * from a query handed to the constructor, P from an X connection opened and closed within one
 * call. An unknown answer makes the result false.
 */
#include "platform/keyboard/Keyboard.h"

#include <QDebug>
#include <dlfcn.h>
#include <mutex>

namespace {
std::mutex g_mutex;
std::shared_ptr<Keyboard> g_current;

// The few libX11 entry points, bound by name so the program runs where libX11 is absent.
struct X11Api {
    void* lib = nullptr;
    void* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(void*) = nullptr;
    unsigned char (*keysymToKeycode)(void*, unsigned long) = nullptr;
    int (*queryKeymap)(void*, char[32]) = nullptr;

    bool load() {
        if (lib) return true;
        lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (!lib) return false;
        openDisplay = reinterpret_cast<void* (*)(const char*)>(dlsym(lib, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<int (*)(void*)>(dlsym(lib, "XCloseDisplay"));
        keysymToKeycode = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(lib, "XKeysymToKeycode"));
        queryKeymap = reinterpret_cast<int (*)(void*, char[32])>(dlsym(lib, "XQueryKeymap"));
        return openDisplay && closeDisplay && keysymToKeycode && queryKeymap;
    }
};

constexpr unsigned long kKeysymP = 0x0070;  // XK_p
}  // namespace

// Alt is asked first: when it is up or unknown, && stops there and no X connection is opened for
// P.
bool Keyboard::resetKeysHeld() { return altHeld().value_or(false) && keyPHeld().value_or(false); }

Keyboard& Keyboard::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Built without an Alt query, this default answers nullopt for Alt, so resetKeysHeld stays
    // false until setCurrent installs a keyboard that has one.
    if (!g_current) g_current = std::make_shared<X11Keyboard>(nullptr, QStringLiteral("xcb"));
    return *g_current;
}

void Keyboard::setCurrent(std::shared_ptr<Keyboard> keyboard) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_current = std::move(keyboard);
}

X11Keyboard::X11Keyboard(std::function<std::optional<bool>()> modifierAlt, QString platformName,
                         std::function<void(const QString&)> log)
    : modifierAlt_(std::move(modifierAlt)), log_(std::move(log)), x11_(platformName == QLatin1String("xcb")) {}

X11Keyboard::~X11Keyboard() = default;

void X11Keyboard::sayOnce() {
    if (said_) return;
    said_ = true;
    const QString text = QStringLiteral(
        "Held keys cannot be read in this session (Wayland or no X display): "
        "the keys that reset the settings count as not held.");
    if (log_) log_(text);
    else qInfo("%s", qPrintable(text));
}

std::optional<bool> X11Keyboard::altHeld() {
    if (!x11_ || !modifierAlt_) {
        sayOnce();
        return std::nullopt;
    }
    return modifierAlt_();
}

std::optional<bool> X11Keyboard::keyPHeld() {
    static X11Api api;
    if (!x11_ || !api.load()) {
        sayOnce();
        return std::nullopt;
    }
    void* display = api.openDisplay(nullptr);
    if (!display) {
        sayOnce();
        return std::nullopt;
    }
    char keys[32] = {};
    api.queryKeymap(display, keys);
    const unsigned code = api.keysymToKeycode(display, kKeysymP);
    api.closeDisplay(display);
    // Keycode 0 means that no key yields P: a known "not held", so no notice is given.
    if (code == 0) return false;
    // The map has one bit per keycode, 256 in 32 bytes, lowest bit first: keycode 33 is byte 4,
    // bit 1.
    return (keys[code / 8] & (1 << (code % 8))) != 0;
}
