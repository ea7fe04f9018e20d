/*
 * Each commit path ends in setCommittedText, which writes the plain copy, then the mutex-guarded
 * one, then notifies the owner.
 */
#include "ui/main/CommittedTextField.h"

CommittedTextField::CommittedTextField(QWidget* parent) : QLineEdit(parent) {}

void CommittedTextField::setCommittedText(const QString& text) {
    committed_ = text;
    {
        std::lock_guard<std::mutex> lock(lockedMutex_);
        locked_ = text;
    }
    // The inner block has released the lock by now, so a callback that calls committedTextLocked
    // doesn't deadlock on the non-recursive mutex.
    if (committed) committed(text);
}

QString CommittedTextField::committedTextLocked() const {
    std::lock_guard<std::mutex> lock(lockedMutex_);
    return locked_;
}

void CommittedTextField::CommitOnGotFocus() { setCommittedText(text()); }

bool CommittedTextField::CommitOnReturn() {
    setCommittedText(text());
    return true;
}

bool CommittedTextField::CommitOnLostFocus() {
    // A change of letter case alone is no change here (Return commits it).
    if (text().compare(committed_, Qt::CaseInsensitive) == 0) return false;
    setCommittedText(text());
    return true;
}

void CommittedTextField::SetTextAndCommit(const QString& text) {
    setText(text);
    setCommittedText(text);
}
