// The printed grid: page settings, pagination, and the report rendered to PDF and read back
// with pdftotext / pdfinfo.
#include <QHeaderView>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "engine/table.h"
#include "table/dbf_fixture.h"
#include "table/filter_builder.h"
#include "table/print_report.h"
#include "table/table_window.h"

using namespace tabvue::gui;

namespace {

// Starts the program and waits up to 60 seconds for it. A timeout or a nonzero exit gives an empty
// string, so later checks on the output (the Pages line, contains) fail as test failures instead
// of crashing. Standard output is decoded as UTF-8.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Holds what was read back from one printed PDF. pages is 0 when printing failed and -1 when
// pdfinfo's output has no Pages line. info is the raw pdfinfo text, which later checks search for
// the paper size and the document name. pageTexts holds one entry per page.
struct Pdf {
    int pages = 0;
    QString info;
    QStringList pageTexts;
};

// Prints the report into a PDF file and reads it back.
Pdf printToPdf(GridReport& report, const QString& file) {
    // Output format and file name are set after configureReportPrinter, so the PDF file target is
    // applied last.
    QPrinter printer(QPrinter::HighResolution);
    configureReportPrinter(printer);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    Pdf pdf;
    // A failed print returns pages == 0, which no test expects, so the failure shows up in the
    // page comparisons.
    if (!report.print(printer))
        return pdf;
    pdf.info = run("pdfinfo", {file});
    const QRegularExpressionMatch m = QRegularExpression("Pages:\\s+(\\d+)").match(pdf.info);
    pdf.pages = m.hasMatch() ? m.captured(1).toInt() : -1;
    // -layout keeps each row's cells on one line, so the header regex "ID\s+NAME\s+KIND\s+NOTE"
    // can match. pdftotext separates pages with form feeds, and "-" sends the text to standard
    // output.
    pdf.pageTexts = run("pdftotext", {"-layout", file, "-"}).split('\f');
    // The text after the last form feed is blank. Dropping it makes pageTexts.size() equal the
    // page count, which everyRecordOverSeveralPages compares.
    if (!pdf.pageTexts.isEmpty() && pdf.pageTexts.last().trimmed().isEmpty())
        pdf.pageTexts.removeLast();
    return pdf;
}

// Gives zero-padded names: name(7) is "Name0007" and name(130) is "Name0130". With a fixed width
// of four digits, no name is a substring of another, so contains() checks can't match the wrong
// record. The names fit the NAME C(12) field.
QString name(int i) { return QStringLiteral("Name%1").arg(i, 4, 10, QLatin1Char('0')); }

} // namespace

class PrintReportTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path_;
    // 130 records is enough to need at least three printed pages, as everyRecordOverSeveralPages
    // checks.
    static constexpr int kRecords = 130;

    // Delete-on-close is turned off so that closing the window can't delete an object the
    // unique_ptr still owns. A failed openTable returns nullptr, which stops the caller at
    // QVERIFY(w).
    std::unique_ptr<TableWindow> openWindow() {
        auto w = std::make_unique<TableWindow>();
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        if (!w->openTable(path_))
            return nullptr;
        return w;
    }

private slots:
    // Skips the whole test when the poppler tools are missing. Rows alternate KIND between "Odd"
    // and "Even" by ID parity. The second member of each row, i == 7, marks record 7 deleted, so
    // it never shows in the report.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        if (QStandardPaths::findExecutable("pdftotext").isEmpty() || QStandardPaths::findExecutable("pdfinfo").isEmpty())
            QSKIP("poppler-utils are not installed");
        path_ = dir_.filePath("report.dbf");
        std::vector<tabvue::testing::Row> rows;
        for (int i = 1; i <= kRecords; ++i)
            rows.push_back({{std::to_string(i), name(i).toStdString(), i % 2 ? "Odd" : "Even",
                             "NOTE" + std::to_string(i)}, i == 7});
        QVERIFY(tabvue::testing::writeDbf(path_, {{"ID", 'N', 4}, {"NAME", 'C', 12}, {"KIND", 'C', 6}, {"NOTE", 'C', 10}},
                                          rows));
    }

    // The margins of 12.7 mm are half an inch. 215.9 × 279.4 mm is Letter size, 8.5 × 11 inches.
    // The document name checked here is also looked for in pdfinfo's output later.
    void pageSettings() {
        const QPageLayout layout = reportPageLayout();
        QCOMPARE(layout.pageSize().id(), QPageSize::Letter);
        QCOMPARE(layout.orientation(), QPageLayout::Portrait);
        QCOMPARE(layout.units(), QPageLayout::Millimeter);
        QCOMPARE(layout.margins(), QMarginsF(12.7, 12.7, 12.7, 12.7));
        const QSizeF mm = layout.fullRect(QPageLayout::Millimeter).size();
        QVERIFY(qAbs(mm.width() - 215.9) < 0.1 && qAbs(mm.height() - 279.4) < 0.1);
        QPrinter printer;
        configureReportPrinter(printer);
        QCOMPARE(printer.docName(), QStringLiteral("printgrig"));
    }

    // Each case fits (body − caption) / row rounded down. For example (720 − 15) / 15 = 47 rows
    // per page. So 48 rows need 2 pages, and 1,000,000 / 47 = 21276.6 becomes 21277 pages. Zero
    // rows still give one page.
    void pagination() {
        // rows, body height, caption height, row height -> rows per page, pages
        const struct { std::int64_t rows; double body, caption, row; int perPage, pages; } cases[] = {
            {0, 720, 15, 15, 47, 1},
            {1, 720, 15, 15, 47, 1},
            {47, 720, 15, 15, 47, 1},
            {48, 720, 15, 15, 47, 2},
            {1000000, 720, 15, 15, 47, 21277},
            {5, 10, 15, 15, 1, 5}, // a page too small for a row still takes one
        };
        for (const auto& c : cases) {
            const ReportPagination p = paginateReport(c.rows, c.body, c.caption, c.row);
            QCOMPARE(p.rowsPerPage, c.perPage);
            QCOMPARE(p.pageCount, c.pages);
        }
    }

    // {10, 30, 60} totals 100 and is scaled by 540 / 100 = 5.4. With {50, 500, 50, 400} in 400 the
    // even share is 100: both 50s keep their width, and the 300 left is split evenly, 150 and 150,
    // rather than in proportion to 500 and 400.
    void columnsFillThePrintableWidth() {
        const std::vector<double> w = fitColumnWidths({10, 30, 60}, 540);
        QCOMPARE(w, (std::vector<double>{54, 162, 324}));
        const std::vector<double> wide = fitColumnWidths({400, 400}, 540); // narrowed as well
        QCOMPARE(wide, (std::vector<double>{270, 270}));
        QCOMPARE(fitColumnWidths({0, 0}, 100), (std::vector<double>{50, 50}));
        // Narrow columns keep their width; the wide ones share the rest.
        QCOMPARE(fitColumnWidths({50, 500, 50, 400}, 400), (std::vector<double>{50, 150, 50, 150}));
        QCOMPARE(fitColumnWidths({100, 100, 100}, 150), (std::vector<double>{50, 50, 50}));
        QVERIFY(fitColumnWidths({}, 100).empty());
    }

    void everyRecordOverSeveralPages() {
        auto w = openWindow();
        QVERIFY(w);
        GridReport report(&w->table(), w->visibleFields(), w->windowTitle());
        QCOMPARE(report.rowCount(), std::int64_t(kRecords - 1)); // record 7 is deleted
        const Pdf pdf = printToPdf(report, dir_.filePath("all.pdf"));
        QVERIFY2(pdf.pages >= 3, qPrintable(pdf.info));
        QCOMPARE(pdf.pages, report.pageCount());
        // This is the ceiling of 129 / rowsPerPage written in integer arithmetic: (129 + r − 1) /
        // r.
        QCOMPARE(report.pageCount(), int((kRecords - 1 + report.rowsPerPage() - 1) / report.rowsPerPage()));
        // Letter is 612 × 792 points, 8.5 × 11 inches at 72 points per inch. pdfinfo may report
        // either the name or the size.
        QVERIFY(pdf.info.contains("letter") || pdf.info.contains("612 x 792"));
        QVERIFY(pdf.info.contains("printgrig"));
        QCOMPARE(pdf.pageTexts.size(), pdf.pages);
        const QString all = pdf.pageTexts.join('\n');
        for (int i = 1; i <= kRecords; ++i)
            QVERIFY2(all.contains(name(i)) == (i != 7), qPrintable(name(i)));
        for (int p = 0; p < pdf.pages; ++p) {
            const QString& page = pdf.pageTexts[p];
            // Each page repeats the column header and carries a "Page n of N" footer.
            QVERIFY2(QRegularExpression("ID\\s+NAME\\s+KIND\\s+NOTE").match(page).hasMatch(), qPrintable(page.left(300)));
            QVERIFY(page.contains(QStringLiteral("Page %1 of %2").arg(p + 1).arg(pdf.pages)));
        }
        // Rows run on from one page to the next in view order.
        QVERIFY(pdf.pageTexts[0].contains(name(1)));
        QVERIFY(pdf.pageTexts.last().contains(name(kRecords)));
    }

    // The filter leaves the odd IDs 101 to 129, 15 records, which fit on one page. Hiding NOTE
    // must drop both its header and its "NOTEn" cells, while KIND stays. \b keeps the name checks
    // to whole words.
    void filterAndHiddenColumnsRespected() {
        auto w = openWindow();
        QVERIFY(w);
        w->applyGridFilter("(KIND = 'Odd') AND (ID > 100)");
        w->grid()->setColumnHidden(w->table().fieldIndex("NOTE"), true);
        GridReport report(&w->table(), w->visibleFields(), w->windowTitle());
        const Pdf pdf = printToPdf(report, dir_.filePath("filtered.pdf"));
        QCOMPARE(pdf.pages, 1);
        const QString page = pdf.pageTexts.value(0);
        for (int i = 1; i <= kRecords; ++i)
            QVERIFY2(page.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(name(i)))) == (i % 2 && i > 100),
                     qPrintable(name(i)));
        QVERIFY(!page.contains("NOTE"));
        QVERIFY(page.contains("KIND"));
    }

    // 20,000 one-letter rows make more than 400 pages. The paint counts stay at 6 after the first
    // view and at 12 after jumping to the last page, which shows that only pages near the view are
    // painted.
    void previewPaintsOnlyThePagesInView() {
        const QString path = dir_.filePath("long.dbf");
        std::vector<tabvue::testing::Row> rows(20000, tabvue::testing::Row{{"x"}});
        QVERIFY(tabvue::testing::writeDbf(path, {{"X", 'C', 2}}, rows));
        tabvue::engine::Table table;
        table.open(path.toStdString());
        GridReport report(&table, {0}, "long");
        QPrinter printer;
        configureReportPrinter(printer);
        ReportPreviewDialog preview(report, printer);
        preview.resize(600, 800);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        preview.grab();
        QVERIFY(report.pageCount() > 400);
        QCOMPARE(preview.currentPage(), 1);
        QVERIFY(report.paintedPages() > 0);
        QVERIFY2(report.paintedPages() <= 6, qPrintable(QString::number(report.paintedPages())));
        preview.showPage(report.pageCount());
        preview.grab();
        QCOMPARE(preview.currentPage(), report.pageCount());
        QVERIFY(report.paintedPages() <= 12);
        // A page range set in the print dialog prints only those pages.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir_.filePath("range.pdf"));
        // The same printer that drove the preview is switched to PDF output. Pages 2 to 3 must
        // give a PDF of exactly two pages.
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(2, 3);
        QVERIFY(report.print(printer));
        QVERIFY(run("pdfinfo", {dir_.filePath("range.pdf")}).contains(QRegularExpression("Pages:\\s+2\\n")));
    }

    // A window with no table still prints one page, and that page has no text at all. A report
    // over a null table also prints one page.
    void emptyWindowGivesAnEmptyReport() {
        TableWindow w;
        GridReport report(&w.table(), w.visibleFields(), w.windowTitle());
        QCOMPARE(report.rowCount(), std::int64_t(0));
        const Pdf pdf = printToPdf(report, dir_.filePath("empty.pdf"));
        QCOMPARE(pdf.pages, 1);
        QVERIFY(pdf.pageTexts.join("").trimmed().isEmpty());
        GridReport none(nullptr, {}, QString());
        QCOMPARE(printToPdf(none, dir_.filePath("none.pdf")).pages, 1);
    }
};

QTEST_MAIN(PrintReportTest)
#include "print_report_test.moc"
