#pragma once
// A text field that also holds the text last committed (the playlist-name prefix). Code
// acting on the prefix reads the committed text, never the text being typed. The
// comparison may read it from a worker thread, so a locked copy is kept beside it.
#include <QLineEdit>
#include <QString>
#include <functional>
#include <mutex>

class CommittedTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit CommittedTextField(QWidget* parent = nullptr);

    QString CommittedText() const { return committed_; }
    void setCommittedText(const QString& text);
    // The committed text, readable from any thread.
    QString committedTextLocked() const;
    // Runs after every write of the committed text (the window passes it on).
    std::function<void(const QString&)> committed;

    // The owner's commit rules. Each answers whether a commit happened that must rerun
    // the library comparison (when a device is selected) and rebuild the sidebar.
    // Getting the focus: the visit starts from the current text.
    void CommitOnGotFocus();
    // Return: always commits, changed or not.
    bool CommitOnReturn();
    // Losing the focus: commits only a changed text (letter case ignored).
    bool CommitOnLostFocus();
    // A device was selected: text and committed text both become `text`.
    void SetTextAndCommit(const QString& text);

private:
    QString committed_;
    mutable std::mutex lockedMutex_;
    QString locked_;
};
