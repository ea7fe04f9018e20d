/*
 * Builds the About window from the application constants and paints the program's mark above the
 * labels. The constructor stacks the labels below a tall top margin, and paintEvent() draws into
 * that strip, so the layout and the drawing coordinates have to change together. Show and close
 * events keep the shared open flag in WindowRegistry current.
 */
#include "ui/windows/AboutWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "core/App.h"
#include "ui/widgets/WindowRegistry.h"

namespace {
// A link label: the caption is escaped, the address is ours (constants), never outside text.
QLabel* linkLabel(const QString& href, const QString& caption, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    // Both values are escaped because the label parses its text as HTML. Passing them in one arg()
    // call fills both places in a single pass, so a "%2" inside the address would not be replaced.
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), caption.toHtmlEscaped()));
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// A pointSize of 0 keeps the label's inherited font size.
QLabel* plainLabel(const QString& text, QWidget* parent, int pointSize = 0, bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    QFont f = label->font();
    if (pointSize > 0) f.setPointSize(pointSize);
    f.setBold(bold);
    label->setFont(f);
    return label;
}
}  // namespace

QString AboutWindow::versionText() {
    AppConstants& c = App::requireConstants();
    return QStringLiteral("Version ") + c.version + (c.isPreview ? QStringLiteral(" Preview") : QString()) +
           QStringLiteral(" (build ") + c.build + QStringLiteral(")");
}

QString AboutWindow::homepageText() {
    QString text = App::requireConstants().homepageURL;
    // The prefix is 7 characters long and matches in any case. Another scheme, such as https,
    // stays visible. Only the caption is shortened; the link keeps the full address.
    if (text.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) text.remove(0, 7);
    return text;
}

AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("AboutWindow"));
    // Closing destroys the window, so it must be created with new, and pointers to it or its
    // labels end with it.
    setAttribute(Qt::WA_DeleteOnClose);
    AppConstants& c = App::requireConstants();
    setWindowTitle(QStringLiteral("About ") + c.appName);
    auto* layout = new QVBoxLayout(this);
    // The top margin of 100 leaves room for the painted circle, which spans y 14 to 90 (centre 52,
    // radius 38).
    layout->setContentsMargins(24, 100, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(plainLabel(c.appName, this, 20, true));
    version_ = plainLabel(versionText(), this);
    version_->setObjectName(QStringLiteral("VersionLabel"));
    layout->addWidget(version_);
    notice_ = plainLabel(c.aboutNotice, this);
    notice_->setObjectName(QStringLiteral("NoticeLabel"));
    layout->addWidget(notice_);
    layout->addSpacing(8);
    homepage_ = linkLabel(c.homepageURL, homepageText(), this);
    homepage_->setObjectName(QStringLiteral("HomepageLink"));
    layout->addWidget(homepage_);
    email_ = linkLabel(QStringLiteral("mailto:") + c.supportEmail, c.supportEmail, this);
    email_->setObjectName(QStringLiteral("EmailLink"));
    layout->addWidget(email_);
    layout->addStretch(1);
    setFixedSize(360, 320);
}

void AboutWindow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The program's mark: a ferry's hull on two waves, drawn here.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With the fixed width of 360 the centre is at (180, 52); the shapes below are offsets from
    // it.
    const QPointF c(width() / 2.0, 52);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2d, 0x6c, 0xb5));
    p.drawEllipse(c, 38, 38);
    p.setBrush(Qt::white);
    QPolygonF hull;
    hull << QPointF(c.x() - 24, c.y() + 2) << QPointF(c.x() + 24, c.y() + 2) << QPointF(c.x() + 16, c.y() + 14)
         << QPointF(c.x() - 16, c.y() + 14);
    p.drawPolygon(hull);
    // The cabin covers y 40 to 52, leaving a 2 pixel blue gap above the hull, which starts at y
    // 54.
    p.drawRect(QRectF(c.x() - 10, c.y() - 12, 20, 12));
    QPen wave(Qt::white, 2.5);
    p.setPen(wave);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 2; ++i) {
        QPainterPath path;
        // The two waves lie at y 72 and y 79.
        const double y = c.y() + 20 + i * 7;
        path.moveTo(c.x() - 26, y);
        // Four arcs, each 13 wide, run from x 154 to 206. Even arcs bend up and odd ones down,
        // because y grows downward; each starts where the last ended, so the line is unbroken.
        for (int k = 0; k < 4; ++k) path.quadTo(c.x() - 26 + k * 13 + 6.5, y + (k % 2 ? 4 : -4), c.x() - 26 + (k + 1) * 13, y);
        p.drawPath(path);
    }
}

void AboutWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a show made by the program sets the flag, not a restore by the window system.
    if (!event->spontaneous()) WindowRegistry::setOpen(WindowRegistry::AboutWindow, true);
}

void AboutWindow::closeEvent(QCloseEvent* event) {
    WindowRegistry::setOpen(WindowRegistry::AboutWindow, false);
    QWidget::closeEvent(event);
}
