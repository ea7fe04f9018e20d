#pragma once
// Two clean-ups of the iTunes library: removing the disconnected media items, and
// removing the playlists whose names start with a prefix (the selected device's name by
// default). One window for the whole run; closing only hides it.
//
// Both removals are irreversible, so each first counts anew and asks for a confirmation
// naming the count (Cancel is the default); a count that cannot be read, or that differs
// after the answer, removes nothing.
#include <QDialog>
#include <functional>
#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The iTunes operations the window uses; the application fills them from the bridge.
struct ToolsWindowLinks {
    // The number of disconnected media items; nullopt when it could not be read.
    std::function<std::optional<int>()> countDisconnected;
    // Removes them; false when iTunes did not do it.
    std::function<bool()> removeDisconnected;
    // countOnly: the number of matching user playlists as text, or "false"; otherwise
    // "true" after a removal, else "false".
    std::function<QString(const QString& prefix, bool countOnly)> playlistsByPrefix;
    // Asks the question; true for OK. Default: a message box with Cancel as its default.
    std::function<bool(QWidget* window, const QString& question)> confirm;
};

class ToolsWindow : public QDialog {
    Q_OBJECT
public:
    explicit ToolsWindow(QWidget* parent = nullptr);

    static void setLinks(ToolsWindowLinks links);
    static ToolsWindowLinks& links();
    // The links to the iTunes bridge of the run (Globals::iTunes(), looked up at each call;
    // none: nothing is counted or removed); the confirmation stays the default one.
    static ToolsWindowLinks bridgeLinks();

    // --- controls, in form order ---
    QGroupBox* DisconnectedGroup = nullptr;
    QLabel* DisconnectedInfoLabel = nullptr;
    QPushButton* RemoveDisconnectedButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QGroupBox* PrefixGroup = nullptr;
    QLabel* PrefixInfoLabel = nullptr;
    QPushButton* RemoveByPrefixButton = nullptr;
    QLineEdit* PrefixField = nullptr;
    QLabel* PrefixLabel = nullptr;
    QLabel* MatchCountLabel = nullptr;
    QLabel* MatchTextLabel = nullptr;

    void RemoveDisconnectedButton_Action();
    void CloseButton_Action();
    void RemoveByPrefixButton_Action();
    void PrefixField_TextChange();

    // Brings the match count and the prefix Remove button up to date.
    Q_INVOKABLE void CountPrefixPlaylists();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    template <class T>
    T* place(T* control, const QRect& windowRect);
    bool confirm(const QString& question);
};

// Registers the window's factory with the window registry and links the window to the
// iTunes bridge (bridgeLinks).
void registerToolsWindow();
