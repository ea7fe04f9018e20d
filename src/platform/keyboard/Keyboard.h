#pragma once
// Which keys are held at this moment, read asynchronously (no key event needed): the
// program deletes its settings when Alt and P are held at start. Alt comes from the
// GUI toolkit's modifier query (installed by the application shell); P from the X11
// key map. Under Wayland or without a display the keys count as not held (said once).
#include <functional>
#include <memory>
#include <optional>

#include <QString>

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // nullopt: this session cannot tell.
    virtual std::optional<bool> altHeld() = 0;
    virtual std::optional<bool> keyPHeld() = 0;

    // Alt and P both held. A key that cannot be read counts as not held.
    bool resetKeysHeld();

    // The keyboard of this run (the X11 one unless a test installed another).
    static Keyboard& current();
    static void setCurrent(std::shared_ptr<Keyboard> keyboard);
};

// X11: P from XQueryKeymap (libX11 loaded at run time); Alt from the installed query.
class X11Keyboard : public Keyboard {
public:
    // modifierAlt: the toolkit's asynchronous modifier state; platformName: the GUI
    // platform in use ("xcb" reads the key map; anything else cannot tell).
    // log: where the one notice goes when the keys cannot be read.
    X11Keyboard(std::function<std::optional<bool>()> modifierAlt, QString platformName,
                std::function<void(const QString&)> log = {});
    ~X11Keyboard() override;
    std::optional<bool> altHeld() override;
    std::optional<bool> keyPHeld() override;

private:
    void sayOnce();
    std::function<std::optional<bool>()> modifierAlt_;
    std::function<void(const QString&)> log_;
    bool x11_ = false;
    bool said_ = false;
};

class FakeKeyboard : public Keyboard {
public:
    std::optional<bool> alt = false;
    std::optional<bool> p = false;
    std::optional<bool> altHeld() override { return alt; }
    std::optional<bool> keyPHeld() override { return p; }
};
