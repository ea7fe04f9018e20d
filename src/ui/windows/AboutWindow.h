#pragma once
// The About window: version line, notice, the homepage (shown without "http://") and the
// support address as links. Showing it sets the shared open flag; closing clears it.
#include <QWidget>

class QLabel;

class AboutWindow : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);

    // "Version 4.9.43 Preview (build 0059)" ("Preview" only for preview builds).
    static QString versionText();
    // The homepage as shown: without "http://".
    static QString homepageText();

    QLabel* VersionLabel() const { return version_; }
    QLabel* NoticeLabel() const { return notice_; }
    QLabel* HomepageLink() const { return homepage_; }
    QLabel* EmailLink() const { return email_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* version_;
    QLabel* notice_;
    QLabel* homepage_;
    QLabel* email_;
};
