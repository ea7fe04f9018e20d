/*
 * Lets the user remove dead tracks or playlists by prefix, with the iTunes work done through a set
 * of replaceable functions shared by the whole program. Both removals take the same path: count,
 * ask, count again, and remove if the two counts agree, then hide. Typing in the prefix field
 * recounts the matches, which sets the label and decides whether its Remove button is enabled.
 * registerToolsWindow() has to run first: without links a count fails and the removals stop there.
 */
#include "ui/windows/ToolsWindow.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>

#include "core/App.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "ui/widgets/WindowRegistry.h"

namespace {

// Read at each use and not copied into the window, so setLinks() also takes effect on a window
// that already exists.
ToolsWindowLinks g_links;

const QString kDisconnectedInfo = QStringLiteral(
    "This will remove all media items in your iTunes library which have no association to a media file on your "
    "hard drive (aka \"dead tracks\"). They appear in iTunes with a (!) on the left of each item.\n\n"
    "Important: In case you have media files on external disk(s), then mount all these disks before cleaning the "
    "library from disconnected songs!\"");
const QString kPrefixInfo = QStringLiteral(
    "This will remove all playlists in your iTunes library which match the given prefix.\n\n"
    "It doesn't remove any files or media items from your iTunes library, only playlists together with their "
    "entries.");
// Both texts continue the number shown in the label to their left, as in "1 playlist matches...",
// so they begin in lower case.
const QString kMatchOne = QStringLiteral("playlist matches the prefix above and is ready to be removed.");
const QString kMatchMany = QStringLiteral("playlists match the prefix above and are ready to be removed.");

// The font is copied from the new label, which takes it from its parent: inside a bold group the
// copy is bold too, and the constructor has to clear that afterwards.
QLabel* smallLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(11);  // the form's sizes are in pixels
    l->setFont(f);
    return l;
}

// Blocks in its own event loop until answered. Enter, Escape and closing the box all come out as
// Cancel, so a removal takes a deliberate OK.
bool messageBoxConfirm(QWidget* window, const QString& question) {
    QMessageBox box(window);
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);  // it names the prefix the user typed
    box.setText(question);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

}  // namespace

void ToolsWindow::setLinks(ToolsWindowLinks links) { g_links = std::move(links); }
ToolsWindowLinks& ToolsWindow::links() { return g_links; }

// Rectangles are given in window coordinates, while setGeometry() wants them relative to the
// parent. For a control inside a group the group's origin is subtracted: the prefix field at (84,
// 265) in the group at (20, 183) lands at (64, 82), its size unchanged. The group must therefore
// be placed before its contents.
template <class T>
T* ToolsWindow::place(T* control, const QRect& windowRect) {
    QWidget* parent = control->parentWidget();
    control->setGeometry(parent == this ? windowRect : windowRect.translated(-parent->mapTo(this, QPoint(0, 0))));
    return control;
}

ToolsWindow::ToolsWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Tools"));
    setFixedSize(610, 436);
    setModal(false);
    setWindowFlags((windowFlags() | Qt::WindowCloseButtonHint) & ~Qt::WindowMinMaxButtonsHint &
                   ~Qt::WindowContextHelpButtonHint);

    QFont bold = font();
    bold.setBold(true);

    DisconnectedGroup = place(new QGroupBox(QStringLiteral("Remove disconnected media items in iTunes"), this),
                              {20, 14, 570, 146});
    DisconnectedGroup->setFont(bold);
    DisconnectedInfoLabel = place(smallLabel(kDisconnectedInfo, DisconnectedGroup), {28, 37, 542, 79});
    DisconnectedInfoLabel->setWordWrap(true);
    DisconnectedInfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    RemoveDisconnectedButton = place(new QPushButton(QStringLiteral("Remove"), DisconnectedGroup), {28, 120, 80, 20});

    CloseButton = place(new QPushButton(QStringLiteral("Close"), this), {510, 396, 80, 20});
    CloseButton->setDefault(true);

    PrefixGroup = place(new QGroupBox(QStringLiteral("Remove playlists in iTunes by prefix"), this), {20, 183, 570, 182});
    PrefixGroup->setFont(bold);
    PrefixInfoLabel = place(smallLabel(kPrefixInfo, PrefixGroup), {28, 206, 542, 57});
    PrefixInfoLabel->setWordWrap(true);
    PrefixInfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    RemoveByPrefixButton = place(new QPushButton(QStringLiteral("Remove"), PrefixGroup), {28, 325, 80, 20});
    PrefixField = place(new QLineEdit(PrefixGroup), {84, 265, 347, 22});
    PrefixField->setPlaceholderText(QStringLiteral("Zoe's iPhone"));
    PrefixLabel = place(new QLabel(QStringLiteral("Prefix:"), PrefixGroup), {35, 266, 44, 20});
    MatchCountLabel = place(smallLabel(QStringLiteral("0"), PrefixGroup), {71, 298, 24, 16});
    MatchCountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A child of the window and not of the group, so its rectangle is used as it stands and it
    // does not take on the bold font. Being created after the group, it is stacked above it.
    MatchTextLabel = place(smallLabel(kMatchMany, this), {100, 298, 470, 16});

    // Group captions are bold; what stands inside them is not.
    for (QWidget* w : {static_cast<QWidget*>(RemoveDisconnectedButton), static_cast<QWidget*>(RemoveByPrefixButton),
                       static_cast<QWidget*>(PrefixField), static_cast<QWidget*>(PrefixLabel)}) {
        QFont f = w->font();
        f.setBold(false);
        w->setFont(f);
    }
    for (QLabel* l : {DisconnectedInfoLabel, PrefixInfoLabel, MatchCountLabel}) {
        QFont f = l->font();
        f.setBold(false);
        l->setFont(f);
    }

    connect(RemoveDisconnectedButton, &QPushButton::clicked, this, [this] { RemoveDisconnectedButton_Action(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButton_Action(); });
    connect(RemoveByPrefixButton, &QPushButton::clicked, this, [this] { RemoveByPrefixButton_Action(); });
    connect(PrefixField, &QLineEdit::textChanged, this, [this] { PrefixField_TextChange(); });
    // Qt maps CTRL to the Command key on macOS, so these are the usual close shortcuts there as
    // well.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this] { CloseButton_Action(); });
    }
}

// A confirm link, when set, replaces the message box, so the removals can be driven without a
// dialog.
bool ToolsWindow::confirm(const QString& question) {
    return g_links.confirm ? g_links.confirm(this, question) : messageBoxConfirm(this, question);
}

// An unreadable count is kept apart from a count of zero: nullopt ends the action before any
// question is asked.
void ToolsWindow::RemoveDisconnectedButton_Action() {
    const std::optional<int> count = g_links.countDisconnected ? g_links.countDisconnected() : std::nullopt;
    if (!count) {
        Logger::lg(QStringLiteral("The disconnected media items could not be counted, so none were removed."),
                   QStringLiteral("toUser FontRed"));
        return;
    }
    const QString question =
        *count == 1 ? QStringLiteral("Remove 1 disconnected media item from iTunes? This cannot be undone.")
                    : QStringLiteral("Remove %1 disconnected media items from iTunes? This cannot be undone.").arg(*count);
    if (!confirm(question)) return;
    // A disk unmounted while the question stood would add its whole collection.
    const std::optional<int> again = g_links.countDisconnected ? g_links.countDisconnected() : std::nullopt;
    // Compares the optionals, not just their numbers, so a second count that fails also differs
    // and stops the removal. With 12 at first, both 3012 and nullopt end here.
    if (again != count) {
        Logger::lg(QStringLiteral("The number of disconnected media items changed while you were asked, so none were "
                                  "removed. Please check your disks and try again."),
                   QStringLiteral("toUser FontRed"));
        return;
    }
    Logger::lg(QStringLiteral("Removing disconnected media items..."), QStringLiteral("toUser"));
    if (g_links.removeDisconnected) g_links.removeDisconnected();
    hide();
}

void ToolsWindow::CloseButton_Action() { close(); }

// The button is off while the count is under way and comes back for a result other than "0". An
// empty field is first refilled with the selected device's name, so clearing it by hand brings
// that name back; without a device it stays empty. A failed count, "false", is shown as 0 and so
// leaves the button off.
void ToolsWindow::CountPrefixPlaylists() {
    RemoveByPrefixButton->setEnabled(false);
    if (const auto device = Globals::SelectedDevice(); device && PrefixField->text().isEmpty()) {
        // The refill is no edit of the user's: it must not count a second time.
        const QSignalBlocker quiet(PrefixField);
        PrefixField->setText(device->DeviceName());
    }
    const QString reply =
        g_links.playlistsByPrefix ? g_links.playlistsByPrefix(PrefixField->text(), true) : QStringLiteral("false");
    MatchCountLabel->setText(reply == QLatin1String("false") ? QStringLiteral("0") : reply);
    MatchTextLabel->setText(MatchCountLabel->text() == QLatin1String("1") ? kMatchOne : kMatchMany);
    RemoveByPrefixButton->setEnabled(MatchCountLabel->text() != QLatin1String("0"));
}

void ToolsWindow::PrefixField_TextChange() { CountPrefixPlaylists(); }

// The prefix is read once and used for the counts, the question and the removal, so what is
// removed is what the user was asked about.
void ToolsWindow::RemoveByPrefixButton_Action() {
    const QString prefix = PrefixField->text();
    // Count again: the library may have changed since the last keystroke.
    const QString reply = g_links.playlistsByPrefix ? g_links.playlistsByPrefix(prefix, true) : QStringLiteral("false");
    bool isNumber = false;
    const int count = reply.toInt(&isNumber);
    // "false" is no number, so a failed count ends here with a message, unlike in
    // CountPrefixPlaylists(), where it passes for 0. A missing link gives the same "false", which
    // is why the calls further down need no test for it.
    if (!isNumber || count < 0) {
        Logger::lg(QStringLiteral("The playlists could not be counted, so none were removed."),
                   QStringLiteral("toUser FontRed"));
        return;
    }
    MatchCountLabel->setText(reply);
    MatchTextLabel->setText(count == 1 ? kMatchOne : kMatchMany);
    RemoveByPrefixButton->setEnabled(count != 0);
    if (count == 0) return;
    // Joined, not formatted: the prefix may hold "%1".
    const QString what = count == 1 ? QStringLiteral("1 playlist") : QString::number(count) + QStringLiteral(" playlists");
    const QString question = QStringLiteral("Remove ") + what + QStringLiteral(" starting with \"") + prefix +
                             QStringLiteral("\" from iTunes? Their entries go with them; no media item is removed. "
                                            "This cannot be undone.");
    if (!confirm(question)) return;
    // Compared as text with the first reply: after "7", both "8" and "false" count as a change.
    // The recount that follows brings label and button in line with the library again.
    if (g_links.playlistsByPrefix(prefix, true) != reply) {
        Logger::lg(QStringLiteral("The number of matching playlists changed while you were asked, so none were "
                                  "removed. Please try again."),
                   QStringLiteral("toUser FontRed"));
        CountPrefixPlaylists();
        return;
    }
    const QString done = g_links.playlistsByPrefix(prefix, false);
    MatchCountLabel->setText(done);
    hide();
}

// Ignoring the event keeps the window object, with its typed prefix, for the next showing. hide()
// comes first because an ignored close leaves the window visible.
void ToolsWindow::closeEvent(QCloseEvent* e) {
    hide();
    // Qt closes every window when the program quits; refusing then would stop the quit.
    if (App::Quitting.load()) e->accept();
    else e->ignore();
}

// With no bridge the links return the same values as a failed count, nullopt and "false", so the
// window's own checks stop a removal and no separate test for iTunes is needed.
ToolsWindowLinks ToolsWindow::bridgeLinks() {
    ToolsWindowLinks l;
    l.countDisconnected = []() -> std::optional<int> {
        const auto bridge = Globals::iTunes();
        return bridge ? bridge->DisconnectedTracks_count() : std::nullopt;
    };
    l.removeDisconnected = [] {
        const auto bridge = Globals::iTunes();
        return bridge && bridge->DisconnectedTracks_remove();
    };
    l.playlistsByPrefix = [](const QString& prefix, bool countOnly) {
        const auto bridge = Globals::iTunes();
        return bridge ? bridge->Playlists_removeByPrefix(prefix, countOnly) : QStringLiteral("false");
    };
    return l;
}

void registerToolsWindow() {
    WindowRegistry::registerFactory(WindowRegistry::ToolsWindow, [] { return new ToolsWindow(); });
    ToolsWindow::setLinks(ToolsWindow::bridgeLinks());
}
