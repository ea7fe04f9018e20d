#pragma once
// The main window's handlers of the media list and the controls on it: column set-up,
// layout on resize, scroll memory per playlist, limited horizontal jumps, wheel, clicks,
// double clicks, and the button switching between hiding and greying items iTunes holds.
#include <QString>

class GridFiller;
class MediaGrid;
class MediaListHost;
class QLineEdit;
class QPushButton;
class QWidget;

class GridEvents {
public:
    GridEvents(MediaGrid& grid, GridFiller& filler, MediaListHost& host);

    // The horizontal scroll value after the last horizontal scroll event (starts at 1).
    int LastHScrollValue = 1;
    // The value a horizontal scroll event leaves: one-unit steps pass, larger jumps become
    // three units in their direction.
    static int limitedHScroll(int value, int last);
    // The last column's width: what the others leave of the grid, at least 600.
    static int lastColumnWidth(int gridWidth, int othersWidth);

    void ContentView_ControlCreated();
    // Centres the given controls horizontally over the grid (window coordinates) and
    // widens the last column.
    void ContentView_ControlResized(QWidget* optionsButton, QWidget* logButton, QWidget* gridBusyWheel);
    void ContentView_OnVScoll();
    void ContentView_OnHScoll();
    bool ContentView_MouseWheel(int x, int y, int deltaX, int deltaY);
    // `commandDown`: the press came with the command (Ctrl) key.
    bool ContentView_MouseDown(int x, int y, bool commandDown);
    void ContentView_SelectionChanged();
    void ContentView_CellDblClick();

    static QString showCaption() { return QStringLiteral("Show Items in iTunes"); }
    static QString hideCaption() { return QStringLiteral("Hide Items in iTunes"); }
    void ShowInITunesButton_Open(QPushButton& button);
    // `searchHasFocus`: the window's focus is in the search field.
    void ShowInITunesButton_Action(QPushButton& button, QLineEdit& searchText, bool searchHasFocus);

private:
    MediaGrid& grid_;
    GridFiller& filler_;
    MediaListHost& host_;
    bool hScrollGuard_ = false;
};
