/*
 * Lays a table's chosen fields out as a printed grid report, and shows it in a scrollable,
 * zoomable preview that can print it. GridReport measures each column's natural width and counts
 * the view's rows when built. paginate must run before paintPage, because it fixes the paper,
 * body, column widths, row heights and page count from a page layout. Printing and the preview's
 * page view both draw through paintPage: the first is scaled from points to printer pixels, the
 * second by the zoom. The preview dialog paginates again from the printer's layout whenever page
 * setup or printing may have changed it.
 */
#include "table/print_report.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "engine/table.h"
#include "table/ansi_text.h"
#include "table/messages.h"
#include "table/table_window.h"

namespace tabvue::gui {

namespace {

// A point is 1/72 inch and an inch is 25.4 mm, so millimetres times this give points; the header
// band is converted this way.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kCellPadding = 2.5;  // points left and right of a cell's text
constexpr int kBodyPixelSize = 9;      // points, as the report paints one point per unit
constexpr double kRuleWidth = 0.5;

// Both fonts start from the application font, so the caption and body differ only in weight.
QFont reportFont(bool bold) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(kBodyPixelSize);
    font.setBold(bold);
    return font;
}

// Characters a column of this kind usually needs, for its share of the page width.
int typicalCharacters(const engine::Field& f) {
    using engine::FieldKind;
    // A string's width is its declared size cut to 1..40 characters, and unlisted kinds are cut to
    // 1..20, so one wide field cannot claim most of the page. For example, a 254-character string
    // counts as 40.
    switch (f.kind) {
    case FieldKind::String: return std::clamp(f.size, 1, 40);
    case FieldKind::Memo: return 20;
    case FieldKind::Date: return 10;
    case FieldKind::DateTime: return 19;
    case FieldKind::Boolean: return 1;
    case FieldKind::Blob: return 8;
    default: return std::clamp(f.size, 1, 20);
    }
}

// These kinds are drawn right-aligned in body cells.
bool isNumeric(engine::FieldKind kind) {
    using engine::FieldKind;
    return kind == FieldKind::SmallInt || kind == FieldKind::Integer || kind == FieldKind::AutoInc ||
           kind == FieldKind::Float || kind == FieldKind::Currency;
}

} // namespace

// Letter paper, portrait, with 12.7 mm margins on every side.
QPageLayout reportPageLayout() {
    const double margin = 12.7;
    QPageLayout layout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                       QMarginsF(margin, margin, margin, margin), QPageLayout::Millimeter);
    return layout;
}

// In full-page mode the painter's origin is the paper's corner, so the layout's margins take
// effect through body_ in paginate and not through the printer.
void configureReportPrinter(QPrinter& printer) {
    printer.setPageLayout(reportPageLayout());
    printer.setDocName(QStringLiteral("printgrig"));
    printer.setFullPage(true);
}

// For example, a body of 700, a caption of 18 and rows of 16 give floor(682 / 16) = 42 rows per
// page, so 100 rows need (100 + 41) / 42 = 3 pages. The 1e-9 keeps an exact fit from losing a row
// to rounding.
ReportPagination paginateReport(std::int64_t rows, double bodyHeight, double captionHeight, double rowHeight) {
    ReportPagination p;
    // When rowHeight is not positive, rowsPerPage keeps the value ReportPagination starts with.
    if (rowHeight > 0)
        p.rowsPerPage = std::max(1, int(std::floor((bodyHeight - captionHeight) / rowHeight + 1e-9)));
    // Zero rows still make one page, so the captions, header and footer print. The count is capped
    // at the int maximum.
    const std::int64_t pages = rows <= 0 ? 1 : (rows + p.rowsPerPage - 1) / p.rowsPerPage;
    p.pageCount = int(std::min<std::int64_t>(pages, std::numeric_limits<int>::max()));
    return p;
}

// Returns one width per column summing to available, except when every column is narrow enough to
// keep its width. For example, {20, 60} in 160 grows to {40, 120}.
std::vector<double> fitColumnWidths(const std::vector<double>& natural, double available) {
    const std::size_t n = natural.size();
    std::vector<double> widths(n, 0.0);
    if (n == 0)
        return widths;
    double total = 0;
    for (double w : natural)
        total += std::max(0.0, w);
    // When no natural width is positive, the columns share the space equally.
    if (total <= 0) {
        std::fill(widths.begin(), widths.end(), available / double(n));
        return widths;
    }
    if (total <= available) {
        // Room to spare: every column grows in proportion.
        for (std::size_t i = 0; i < n; ++i)
            widths[i] = available * std::max(0.0, natural[i]) / total;
        return widths;
    }
    // Too wide: narrow columns keep their width and the widest share what is left, all cut to
    // one common limit.
    std::vector<double> sorted;
    for (double w : natural)
        sorted.push_back(std::max(0.0, w));
    std::sort(sorted.begin(), sorted.end());
    // Walks the widths from narrowest. At each step, candidate is an even share of what the
    // narrower columns left, and the first width above it sets the limit. For example, {10, 50,
    // 100} in 120: the candidates are 40, 55 and 60, so 10 and 50 stay, the limit is 60, and the
    // widths are {10, 50, 60}.
    double limit = available / double(n);
    double below = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double candidate = (available - below) / double(n - i);
        if (sorted[i] > candidate) {
            limit = candidate;
            break;
        }
        below += sorted[i];
        limit = sorted[i];
    }
    for (std::size_t i = 0; i < n; ++i)
        widths[i] = std::min(std::max(0.0, natural[i]), limit);
    return widths;
}

// A null or closed table leaves table_ null and the report empty. Out-of-range field numbers are
// skipped, so fields_, captions_, rightAligned_ and natural_ stay parallel. A natural width is the
// larger of the bold caption's width and the typical characters times the width of '0', plus
// padding on both sides.
GridReport::GridReport(engine::Table* table, std::vector<int> fields, QString title)
    : table_(table && table->isOpen() ? table : nullptr), title_(std::move(title)) {
    if (!table_)
        return;
    const QFontMetricsF captionMetrics(reportFont(true));
    const QFontMetricsF bodyMetrics(reportFont(false));
    const double charWidth = bodyMetrics.horizontalAdvance(QLatin1Char('0'));
    const auto& all = table_->fields();
    for (int f : fields) {
        if (f < 0 || std::size_t(f) >= all.size())
            continue;
        const engine::Field& field = all[std::size_t(f)];
        fields_.push_back(f);
        captions_ << fromAnsi(field.name);
        rightAligned_.push_back(isNumeric(field.kind));
        natural_.push_back(std::max(captionMetrics.horizontalAdvance(captions_.back()),
                                    typicalCharacters(field) * charWidth) + 2 * kCellPadding);
    }
    // Settle the view once: its count is the number of records that pass the filter.
    while (!table_->advanceView(1 << 16)) {
    }
    // rows_ is read only here, after advanceView has been called until it returns true. paginate
    // and paintPage use this count and never read it again.
    rows_ = table_->viewCount();
}

// Works in points throughout, and must run before paintPage and again whenever the page layout
// changes. Row and caption heights are rounded up to whole points. A report with no fields
// paginates as zero rows, which is one page.
int GridReport::paginate(const QPageLayout& layout) {
    paper_ = QRectF(QPointF(0, 0), layout.fullRect(QPageLayout::Point).size());
    const QMarginsF m = layout.margins(QPageLayout::Point);
    body_ = paper_.marginsRemoved(m);
    widths_ = fitColumnWidths(natural_, body_.width());
    rowHeight_ = std::ceil(QFontMetricsF(reportFont(false)).height() + 2 * kCellPadding);
    captionHeight_ = std::ceil(QFontMetricsF(reportFont(true)).height() + 2 * kCellPadding);
    pagination_ = paginateReport(fields_.empty() ? 0 : rows_, body_.height(), captionHeight_, rowHeight_);
    return pagination_.pageCount;
}

// row is a view position. When viewRecord gives 0 for it, the cell stays empty.
QString GridReport::cellText(std::int64_t row, std::size_t column) const {
    const engine::RecordNo rec = table_->viewRecord(row);
    if (rec == 0)
        return {};
    return fromTable(*table_, table_->displayText(rec, fields_[column]));
}

// Pages outside the pagination, a report with no fields and a missing table paint nothing. The
// painter's state is saved and restored, so callers keep their own transform.
void GridReport::paintPage(QPainter& painter, int page) {
    if (!table_ || fields_.empty() || page < 0 || page >= pagination_.pageCount)
        return;
    ++painted_;
    painter.save();
    const QFont bodyFont = reportFont(false);
    const QFont captionFont = reportFont(true);
    const QFontMetricsF bodyMetrics(bodyFont);
    const QFontMetricsF captionMetrics(captionFont);
    // The header band is kReportHeaderFooterMm from the paper's top and bottom edges. The title
    // sits between that band and the body top, at least one text line high, elided in the middle.
    const double headerBand = kReportHeaderFooterMm * kPointsPerMm;

    // Header: the table; footer: the page number.
    painter.setPen(Qt::black);
    painter.setFont(bodyFont);
    const QRectF header(body_.left(), headerBand, body_.width(), std::max(body_.top() - headerBand, bodyMetrics.height()));
    painter.drawText(header, Qt::AlignLeft | Qt::AlignTop,
                     bodyMetrics.elidedText(title_, Qt::ElideMiddle, header.width()));
    const double footerBottom = paper_.height() - headerBand;
    const QRectF footer(body_.left(), footerBottom - bodyMetrics.height(), body_.width(), bodyMetrics.height());
    painter.drawText(footer, Qt::AlignHCenter | Qt::AlignBottom,
                     QStringLiteral("Page %1 of %2").arg(page + 1).arg(pagination_.pageCount));

    // The last page gets only the rows left. For example, 100 rows at 42 per page put rows 84 to
    // 99 on page 3 (index 2).
    const std::int64_t first = std::int64_t(page) * pagination_.rowsPerPage;
    const int rows = int(std::min<std::int64_t>(pagination_.rowsPerPage, rows_ - first));

    // Caption row, repeated on every page.
    double y = body_.top();
    double x = body_.left();
    painter.setFont(captionFont);
    for (std::size_t c = 0; c < fields_.size(); ++c) {
        const QRectF cell(x, y, widths_[c], captionHeight_);
        painter.fillRect(cell, QColor(224, 224, 224));
        const QRectF textRect = cell.adjusted(kCellPadding, 0, -kCellPadding, 0);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         captionMetrics.elidedText(captions_[int(c)], Qt::ElideRight, textRect.width()));
        x += widths_[c];
    }
    y += captionHeight_;

    painter.setFont(bodyFont);
    for (int r = 0; r < rows; ++r) {
        x = body_.left();
        for (std::size_t c = 0; c < fields_.size(); ++c) {
            // The text is inset by the padding on both sides, aligned right for numeric fields,
            // and elided on the right when too long.
            const QRectF textRect(x + kCellPadding, y, widths_[c] - 2 * kCellPadding, rowHeight_);
            const QString text = cellText(first + r, c);
            painter.drawText(textRect, (rightAligned_[c] ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                             bodyMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
            x += widths_[c];
        }
        y += rowHeight_;
    }

    // Rules around and between the cells.
    painter.setPen(QPen(QColor(128, 128, 128), kRuleWidth));
    // The rules stop at the last drawn row, so a short last page gets a short grid. Horizontal
    // rules go at the body top, under the caption and under each row (rows + 1 lines), and
    // vertical rules go at the left edge and after each column.
    const double bottom = body_.top() + captionHeight_ + rows * rowHeight_;
    painter.drawLine(QPointF(body_.left(), body_.top()), QPointF(body_.right(), body_.top()));
    for (int r = 0; r <= rows; ++r) {
        const double ry = body_.top() + captionHeight_ + r * rowHeight_;
        painter.drawLine(QPointF(body_.left(), ry), QPointF(body_.right(), ry));
    }
    x = body_.left();
    painter.drawLine(QPointF(x, body_.top()), QPointF(x, bottom));
    for (double w : widths_) {
        x += w;
        painter.drawLine(QPointF(x, body_.top()), QPointF(x, bottom));
    }
    painter.restore();
}

// Paginates against the printer's own layout, then scales each page by logical DPI over 72, so one
// report unit is one point. At 600 dpi, for example, the scale is about 8.33. newPage is called
// only between pages, and the result is whether the painter ended.
bool GridReport::print(QPrinter& printer) {
    printer.setFullPage(true);
    paginate(printer.pageLayout());
    int from = printer.fromPage();
    int to = printer.toPage();
    // With no page range chosen, or with an end left at 0, every page prints. A range past the end
    // is cut, so 2..99 on a 5-page report prints 2..5.
    if (printer.printRange() != QPrinter::PageRange || from <= 0 || to <= 0) {
        from = 1;
        to = pagination_.pageCount;
    }
    from = std::max(from, 1);
    to = std::min(to, pagination_.pageCount);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const double sx = printer.logicalDpiX() / 72.0;
    const double sy = printer.logicalDpiY() / 72.0;
    for (int page = from; page <= to; ++page) {
        if (page > from)
            printer.newPage();
        painter.save();
        painter.scale(sx, sy);
        paintPage(painter, page - 1);
        painter.restore();
    }
    return painter.end();
}

// ---- preview ----

class ReportPageView : public QAbstractScrollArea {
public:
    // The pages are stacked vertically, one pitch apart.
    static constexpr int gap = 12; // pixels around and between pages

    ReportPageView(GridReport& report, QWidget* parent) : QAbstractScrollArea(parent), report_(report) {
        setObjectName(QStringLiteral("previewPages"));
        viewport()->setBackgroundRole(QPalette::Dark);
        viewport()->setAutoFillBackground(true);
        verticalScrollBar()->setSingleStep(40);
        horizontalScrollBar()->setSingleStep(40);
    }

    // Called after every scroll, so the dialog can keep its page box in step.
    std::function<void()> onScrolled;

    double zoom() const { return zoom_; }
    // Remembers the page holding the view's upper third and scrolls back to it, so zooming keeps
    // the reader's place. The zoom is kept within 0.1..8.
    void setZoom(double zoom) {
        const int page = currentPage();
        zoom_ = std::clamp(zoom, 0.1, 8.0);
        layoutChanged();
        scrollToPage(page);
    }
    // For example, a viewport 800 pixels wide and paper 612 points wide give (800 - 24) / 612,
    // about 1.27.
    double fitWidthZoom() const {
        return std::max(0.1, (viewport()->width() - 2.0 * gap) / std::max(1.0, report_.paperSize().width()));
    }
    // The smaller of the width fit and the height fit, so one whole page is visible.
    double fitPageZoom() const {
        return std::min(fitWidthZoom(),
                        std::max(0.1, (viewport()->height() - 2.0 * gap) / std::max(1.0, report_.paperSize().height())));
    }

    // The scroll height is pageCount pitches plus a trailing gap, minus the viewport, clamped into
    // int. The horizontal range lets a zoomed page plus its side gaps scroll across.
    void layoutChanged() {
        const QSize page = pageSize();
        const std::int64_t total = std::int64_t(report_.pageCount()) * pitch() + gap;
        const int maxInt = std::numeric_limits<int>::max();
        verticalScrollBar()->setRange(0, int(std::clamp<std::int64_t>(total - viewport()->height(), 0, maxInt)));
        verticalScrollBar()->setPageStep(viewport()->height());
        horizontalScrollBar()->setRange(0, std::max(0, page.width() + 2 * gap - viewport()->width()));
        horizontalScrollBar()->setPageStep(viewport()->width());
        viewport()->update();
    }

    // For example, a pitch of 800, a scroll value of 1500 and a viewport 600 high give y = 1700,
    // which is page 2 (0-based).
    int currentPage() const { // 0-based: the page that holds the view's upper third
        const std::int64_t y = verticalScrollBar()->value() + viewport()->height() / 3;
        return int(std::clamp<std::int64_t>(y / pitch(), 0, std::max(0, report_.pageCount() - 1)));
    }
    // Puts the page's leading gap at the top of the view; the value is capped at the int maximum.
    void scrollToPage(int page) {
        verticalScrollBar()->setValue(int(std::min<std::int64_t>(std::int64_t(page) * pitch(), std::numeric_limits<int>::max())));
    }

protected:
    // Starts at the first page whose area may show and stops once a page's top passes the viewport
    // bottom. Each page gets an offset shadow and a white sheet, then is clipped, translated and
    // scaled so paintPage draws in points.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(viewport());
        const QSize page = pageSize();
        const int top0 = verticalScrollBar()->value();
        const int left = std::max(gap, (viewport()->width() - page.width()) / 2) - horizontalScrollBar()->value();
        for (std::int64_t p = std::max(0, top0 - gap) / pitch(); p < report_.pageCount(); ++p) {
            const std::int64_t top = gap + p * pitch() - top0;
            if (top > viewport()->height())
                break;
            const QRect paper(left, int(top), page.width(), page.height());
            painter.fillRect(paper.translated(3, 3), QColor(0, 0, 0, 80));
            painter.fillRect(paper, Qt::white);
            painter.save();
            painter.setClipRect(paper);
            painter.translate(paper.topLeft());
            painter.scale(zoom_, zoom_);
            report_.paintPage(painter, int(p));
            painter.restore();
        }
    }
    void resizeEvent(QResizeEvent* e) override {
        QAbstractScrollArea::resizeEvent(e);
        layoutChanged();
    }
    void scrollContentsBy(int, int) override {
        viewport()->update();
        if (onScrolled)
            onScrolled();
    }

private:
    // pitch is at least 1, so currentPage and paintEvent never divide by zero.
    QSize pageSize() const { return (report_.paperSize() * zoom_).toSize(); }
    int pitch() const { return std::max(1, pageSize().height() + gap); }

    GridReport& report_;
    double zoom_ = 1.0;
};

// The closing relayout paginates against the printer's layout before the first paint, so the page
// count and page box are ready.
ReportPreviewDialog::ReportPreviewDialog(GridReport& report, QPrinter& printer, QWidget* parent)
    : QDialog(parent), report_(report), printer_(printer), view_(new ReportPageView(report, this)),
      pageBox_(new QSpinBox(this)), pageCount_(new QLabel(this)) {
    setObjectName(QStringLiteral("printPreview"));
    setWindowTitle(QStringLiteral("Print preview"));
    auto* tools = new QToolBar(this);
    tools->addAction(QStringLiteral("Print..."), this, &ReportPreviewDialog::printReport)->setObjectName("previewPrint");
    QAction* setup = tools->addAction(QStringLiteral("Page setup..."), this, &ReportPreviewDialog::pageSetup);
    setup->setObjectName("previewPageSetup");
    // The page setup dialog works on installed printers only; without one, the print dialog's
    // own properties set up the page of a PDF file.
    if (printer_.outputFormat() != QPrinter::NativeFormat) {
        setup->setEnabled(false);
        setup->setToolTip(QStringLiteral("No printer is installed"));
    }
    tools->addSeparator();
    tools->addAction(QStringLiteral("Fit width"), this, &ReportPreviewDialog::fitWidth);
    tools->addAction(QStringLiteral("Fit page"), this, &ReportPreviewDialog::fitPage);
    tools->addAction(QStringLiteral("Zoom in"), this, [this] { setZoom(zoom() * 1.25); })->setShortcut(QKeySequence::ZoomIn);
    tools->addAction(QStringLiteral("Zoom out"), this, [this] { setZoom(zoom() / 1.25); })->setShortcut(QKeySequence::ZoomOut);
    tools->addSeparator();
    tools->addAction(QStringLiteral("|<"), this, [this] { showPage(1); })->setToolTip(QStringLiteral("First page"));
    tools->addAction(QStringLiteral("<"), this, [this] { showPage(currentPage() - 1); })->setToolTip(QStringLiteral("Previous page"));
    pageBox_->setObjectName(QStringLiteral("previewPage"));
    tools->addWidget(pageBox_);
    tools->addWidget(pageCount_);
    tools->addAction(QStringLiteral(">"), this, [this] { showPage(currentPage() + 1); })->setToolTip(QStringLiteral("Next page"));
    tools->addAction(QStringLiteral(">|"), this, [this] { showPage(report_.pageCount()); })->setToolTip(QStringLiteral("Last page"));
    // Jumps only when the value differs from the current page. updatePageBox blocks this signal,
    // so scrolling does not loop back into showPage.
    connect(pageBox_, &QSpinBox::valueChanged, this, [this](int page) {
        if (page != currentPage())
            showPage(page);
    });
    view_->onScrolled = [this] { updatePageBox(); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tools);
    layout->addWidget(view_, 1);

    QSize size(760, 900);
    // The starting size is cut to 90% of the screen's available area, taken from the parent's
    // screen or else the primary screen.
    if (const QScreen* screen = (parent ? parent->screen() : QGuiApplication::primaryScreen()))
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    resize(size);
    relayout();
}

// fitted_ makes the width fit run only on the first show, so later shows keep the user's zoom.
void ReportPreviewDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The page fills the view's width once the view has its real size.
    if (!fitted_) {
        fitted_ = true;
        fitWidth();
    }
}

int ReportPreviewDialog::currentPage() const { return view_->currentPage() + 1; }

// Takes a 1-based page, clamped to 1..pageCount.
void ReportPreviewDialog::showPage(int page) {
    view_->scrollToPage(std::clamp(page, 1, report_.pageCount()) - 1);
    updatePageBox();
}

void ReportPreviewDialog::setZoom(double factor) { view_->setZoom(factor); }
double ReportPreviewDialog::zoom() const { return view_->zoom(); }
void ReportPreviewDialog::fitWidth() { view_->setZoom(view_->fitWidthZoom()); }
void ReportPreviewDialog::fitPage() { view_->setZoom(view_->fitPageZoom()); }

// The signal blocker keeps the range and value updates from firing the spin box's handler.
void ReportPreviewDialog::relayout() {
    printer_.setFullPage(true);
    report_.paginate(printer_.pageLayout());
    QSignalBlocker block(pageBox_);
    pageBox_->setRange(1, report_.pageCount());
    pageCount_->setText(QStringLiteral(" of %1 ").arg(report_.pageCount()));
    view_->layoutChanged();
    updatePageBox();
}

void ReportPreviewDialog::updatePageBox() {
    QSignalBlocker block(pageBox_);
    pageBox_->setValue(currentPage());
}

// Page ranges are enabled, bounded by the report's pages. Afterwards the report is paginated
// again, because the print dialog can change the printer's page layout.
void ReportPreviewDialog::printReport() {
    QPrintDialog dialog(&printer_, this);
    dialog.setMinMax(1, report_.pageCount());
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!report_.print(printer_))
        showMessage(this, QStringLiteral("The report could not be printed."));
    relayout();
}

void ReportPreviewDialog::pageSetup() {
    QPageSetupDialog dialog(&printer_, this);
    if (dialog.exec() == QDialog::Accepted)
        relayout();
}

// Without a window the report has no table and previews as one empty page.
void showPrintPreview(QWidget* parent, TableWindow* window) {
    QPrinter printer(QPrinter::HighResolution);
    configureReportPrinter(printer);
    GridReport report(window ? &window->table() : nullptr,
                      window ? window->visibleFields() : std::vector<int>{},
                      window ? window->windowTitle() : QString());
    ReportPreviewDialog preview(report, printer, parent);
    preview.exec();
}

} // namespace tabvue::gui
