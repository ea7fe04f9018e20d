#pragma once
// The small control classes the main window's form is built from where Qt has no
// ready equivalent: painted rectangles, separators, busy wheels, the round "?" help
// button, a picture canvas, a popup list with the change rule the window relies on,
// the sidebar splitter and the search thread.
#include <QColor>
#include <QComboBox>
#include <QFuture>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

// Rectangle and RoundRectangle: a fill with a one-colour or two-colour (top-left,
// bottom-right) border.
class FormRectangle : public QWidget {
    Q_OBJECT
public:
    explicit FormRectangle(QWidget* parent = nullptr);
    QColor fillColor{0xFF, 0xFF, 0xFF};
    QColor topLeftColor{0, 0, 0};
    QColor bottomRightColor{0, 0, 0};
    int borderWidth = 0;
    int cornerWidth = 0;   // non-zero: a round rectangle with these corner ovals
    int cornerHeight = 0;

protected:
    void paintEvent(QPaintEvent*) override;
};

// A horizontal engraved line.
class FormSeparator : public QWidget {
    Q_OBJECT
public:
    explicit FormSeparator(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// The spinning progress wheel; it turns only while visible.
class BusyWheel : public QWidget {
    Q_OBJECT
public:
    explicit BusyWheel(QWidget* parent = nullptr);
    int step() const { return step_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer* timer_;
    int step_ = 0;
};

// The small round button with a question mark beside the controls it explains.
class HelpButton : public QPushButton {
    Q_OBJECT
public:
    explicit HelpButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A control that draws itself through its Paint handler (and an optional backdrop
// picture) and takes its clicks through MouseDown: a press that MouseDown answers with
// true is consumed, and the moves that follow until the release reach MouseDrag.
class FormCanvas : public QWidget {
    Q_OBJECT
public:
    explicit FormCanvas(QWidget* parent = nullptr);
    QPixmap backdrop;
    std::function<void(QPainter&)> onPaint;
    std::function<bool(int x, int y)> onMouseDown;
    std::function<void(int x, int y)> onMouseDrag;
    std::function<void(int x, int y)> onMouseUp;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool tracking_ = false;
};

// The framework's popup menu over a combo box. Change is raised only when code sets
// ListIndex to another row or the user picks another row, never from the combo box's
// own bookkeeping; the first row added is shown without Change. The wheel does nothing
// (over the device list it would switch devices).
class PopupMenu : public QComboBox {
    Q_OBJECT
public:
    explicit PopupMenu(QWidget* parent = nullptr);

    int ListIndex() const { return listIndex_; }
    void setListIndex(int index);
    // Adds a row; its text is shown as it is (never as markup).
    void AddRow(const QString& text, const QString& tag = QString());
    QString RowTag(int index) const;
    QString Text() const;
    void DeleteAllRows();
    int ListCount() const { return count(); }
    // Forgets the chosen row without a Change, so the next setListIndex raises one even
    // for the row Qt already shows (rows rebuilt under it).
    void forgetListIndex() { listIndex_ = -1; }

Q_SIGNALS:
    void Change();

protected:
    void wheelEvent(QWheelEvent* e) override;

private:
    int listIndex_ = -1;
};

// The vertical bar between the sidebar and the content side. Position is its left edge
// in its parent's coordinates; the position stays between MinBeforeArea from the left
// edge and MinAfterArea (plus the bar) from the right edge of the parent. Registered
// controls follow a move: those before it are resized (those added without resizing stay
// as they are), those after it are moved (and resized unless added without resizing).
class WindowSplitter : public QWidget {
    Q_OBJECT
public:
    explicit WindowSplitter(QWidget* parent = nullptr);

    int Position() const { return x(); }
    // Moves the bar (limits applied) and the registered controls by the change. Without
    // `limitAfter` only MinBeforeArea applies (the parent may not have its real width yet).
    void setPosition(int position, bool limitAfter = true);
    int MinBeforeArea = 0;
    int MinAfterArea = 0;

    void AddControl(QWidget* control, bool before);
    void AddControlNoResize(QWidget* control, bool before);
    struct Registered {
        QWidget* control;
        bool before;
        bool resize;
    };
    const std::vector<Registered>& registered() const { return registered_; }
    // The clamp of setPosition for the parent's current width.
    int clampedPosition(int position, bool limitAfter = true) const;

    std::function<void(QPainter&)> onPaint;
    // The strip (from its left edge) that takes the pointer; the rest of the bar lets
    // presses through to the controls it lies over. The whole bar when never set.
    void setGrip(int left, int width);
    QRect grip() const;

Q_SIGNALS:
    // After every change of the position (also from code).
    void positionChanged();
    void SplitterMoved(int x, int y);
    void MouseUp(int x, int y);
    void MouseExit();
    void ChangeMouseCursor(bool over, bool dragging);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void applyGrip();
    int gripLeft_ = 0;
    int gripWidth_ = -1;
    std::vector<Registered> registered_;
    bool dragging_ = false;
    int grabX_ = 0;
};

// The framework's Thread control: Run starts the body on a worker (inside safeCall);
// a running thread is not started twice. Kill asks it to stop and waits for it.
class FormThread : public QObject {
    Q_OBJECT
public:
    explicit FormThread(QObject* parent = nullptr);
    ~FormThread() override;
    std::function<void()> body;
    void Run();
    void Kill();
    bool running() const { return running_.load(); }
    // Set by Kill; the body tests it between steps.
    bool stopRequested() const { return stop_.load(); }

private:
    void join();
    QFuture<bool> job_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
};

// Tool tips that show outside text literally (Qt guesses rich text otherwise).
QString plainToolTip(const QString& text);
