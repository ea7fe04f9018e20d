#pragma once
// The preferences: hide or grey the items iTunes already holds (UI/ShowExistingItemsInGreyF),
// bring the program to the front after a read or copy (UI/AppToForegroundAfterCopyF) and
// let the content view grow (UI/AllowContentViewToGrowF). The state shown on opening
// changes nothing; each change by the user stores its setting at once, and a change of
// the hide/grey choice has the main window rebuild its sidebar once.
#include <QWidget>
#include <functional>

class QCheckBox;
class QRadioButton;

class PreferencesWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesWindow(QWidget* parent = nullptr);

    // What rebuilds the sidebar (default: the main window's BuildSidebar with ""). Tests.
    static void setSidebarRebuilder(std::function<void()> rebuild);

    QRadioButton* HideExistingRadio() const { return hide_; }
    QRadioButton* GreyExistingRadio() const { return grey_; }
    QCheckBox* ForegroundCheckBox() const { return foreground_; }
    QCheckBox* GrowCheckBox() const { return grow_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ExistingRadio_Action(bool grey);

    QRadioButton* hide_;
    QRadioButton* grey_;
    QCheckBox* foreground_;
    QCheckBox* grow_;
};
