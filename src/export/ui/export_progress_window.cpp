#include "export/ui/export_progress_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include "export/format_selection.h"
#include "export/ui/qt_export_host.h"

namespace tabvue::exporter {

ExportProgressWindow::ExportProgressWindow(QWidget* parent) : QWidget(parent) {
    setObjectName("frm_ProgressForm");
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    QFont f("MS Sans Serif");
    f.setPointSize(8);
    setFont(f);
    resize(186, 61);

    ProgressLabel = new QLabel(this);
    ProgressLabel->setObjectName("ProgressLabel");
    ProgressLabel->setGeometry(8, 8, 67, 13);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(8, 32, 169, 16);
    ProgressBar->setMinimum(0);
    ProgressBar->setTextVisible(false);
}

void ExportProgressWindow::start(const ProgressRequest& r) {
    setWindowTitle(fromAnsi(r.caption));
    const bool hasText = !r.text.empty();
    ProgressLabel->setText(hasText ? fromAnsi(r.text) : QString());
    ProgressLabel->adjustSize();
    ProgressLabel->setVisible(hasText);
    ProgressBar->setMaximum(static_cast<int>(std::min<std::uint32_t>(r.total, INT32_MAX)));
    ProgressBar->setValue(0);

    // The outer size includes the caption bar and border. The window manager reports them once
    // the window has been framed; before that (and on platforms without frames) a tool window's
    // usual caption bar and borders stand in, and the window is fitted again once it is shown.
    QSize frame = fit(r, QSize());
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(r.width / 2, r.height / 2));
    show();
    // Painted now, with its text: the walk that follows processes no other window messages. A new
    // window can be painted once the platform shows it, which takes a moment; user input waits.
    QElapsedTimer clock;
    clock.start();
    do
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    while (windowHandle() && !windowHandle()->isExposed() && clock.elapsed() < 500);
    if (frameGeometry().size() - geometry().size() != frame && frameGeometry().size() != geometry().size()) {
        frame = fit(r, frameGeometry().size() - geometry().size());
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    total_ = r.total;
    step_ = std::max<std::uint32_t>(1, r.total / static_cast<std::uint32_t>(std::max(1, ProgressBar->width())));
    nextStep_ = step_;
    repaint();
}

QSize ExportProgressWindow::fit(const ProgressRequest& r, QSize frame) {
    if (frame.width() <= 0 || frame.height() <= 0) {
        const int border = 3;
        const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        frame = QSize(2 * border, caption + 2 * border);
    }
    const int clientWidth = std::max(0, r.width - frame.width());
    const int clientHeight = std::max(0, r.height - frame.height());
    setFixedSize(clientWidth, clientHeight);
    const bool hasText = !r.text.empty();
    const int barHeight = 16;
    ProgressLayout layout =
        progressLayout(r.height, clientWidth, clientHeight, ProgressLabel->height(), barHeight, hasText);
    if (hasText) {
        ProgressLabel->move(layout.labelLeft, layout.labelTop);
        // A thin frame would bring the bar up over the label: it stays below it.
        layout.barTop = std::max(layout.barTop, layout.labelTop + ProgressLabel->height() + 2);
    }
    ProgressBar->setGeometry(layout.barLeft, layout.barTop, layout.barWidth, barHeight);
    return frame;
}

void ExportProgressWindow::setPosition(std::uint32_t position) {
    if (position < nextStep_ && position < total_)
        return;
    nextStep_ = std::uint64_t{position} + step_;
    ProgressBar->setValue(static_cast<int>(std::min<std::uint32_t>(position, INT32_MAX)));
    repaint();
}

void ExportProgressWindow::finish() { hide(); }

} // namespace tabvue::exporter
