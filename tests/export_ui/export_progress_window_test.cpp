// The progress window's layout and the Qt export host, offscreen.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>

#include "export/fake_source.h"
#include "export/format_selection.h"
#include "export/ui/export_progress_window.h"
#include "export/ui/format_selection_dialog.h"
#include "export/ui/qt_export_host.h"

using namespace tabvue::exporter;
using tabvue::exporter::testing::FakeExport;

// Counts the paint events of the object it is installed on and returns false, so painting still
// goes ahead.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

class ExportProgressWindowTest : public QObject {
    Q_OBJECT
private slots:
    void layoutArithmetic() {
        // Outer 80 high with a 26-pixel frame: client 54; label 13, bar 16.
        ProgressLayout withText = progressLayout(80, 294, 54, 13, 16, true);
        // The bar sits 8 pixels in from each side: 294 - 16 = 278.
        QCOMPARE(withText.barLeft, 8);
        QCOMPARE(withText.barWidth, 278);
        // Traced: 26 + (54 - 13 - 16 - 16) / 2 = 26 + 9 / 2 = 30, with the odd pixel dropped.
        QCOMPARE(withText.barTop, 26 + (54 - 13 - 16 - 16) / 2);
        ProgressLayout bare = progressLayout(80, 294, 54, 13, 16, false);
        // Without a label the bar is centred in the outer height: (80 - 32) / 2 = 24.
        QCOMPARE(bare.barTop, (80 - 16 - 16) / 2);
        QVERIFY(!bare.showLabel);
        // Halving drops the fraction toward zero, also below zero.
        QCOMPARE(progressLayout(20, 100, 15, 13, 16, true).barTop, 5 + (15 - 13 - 16 - 16) / 2);
    }

    void windowForOneRun() {
        ExportProgressWindow w;
        QCOMPARE(w.objectName(), QString("frm_ProgressForm"));
        ProgressRequest r;
        r.caption = "Exporting DataSet";
        r.text = "Processing...";
        r.width = 300;
        r.height = 80;
        r.total = 1234;
        w.start(r);
        QVERIFY(w.isVisible());
        QCOMPARE(w.windowTitle(), QString("Exporting DataSet"));
        QCOMPARE(w.ProgressLabel->text(), QString("Processing..."));
        QCOMPARE(w.ProgressLabel->pos(), QPoint(8, 8));
        QCOMPARE(w.ProgressBar->x(), 8);
        // These are the same 8-pixel margins as the layout function gives, checked on the real
        // widget.
        QCOMPARE(w.ProgressBar->width(), w.width() - 16);
        QCOMPARE(w.ProgressBar->height(), 16);
        QVERIFY(w.ProgressBar->y() >= w.ProgressLabel->geometry().bottom());
        QVERIFY(w.ProgressBar->geometry().bottom() < w.height());
        QCOMPARE(w.ProgressBar->maximum(), 1234);
        QCOMPARE(w.ProgressBar->value(), 0);
        w.setPosition(17);
        QCOMPARE(w.ProgressBar->value(), 17);
        w.finish();

        // Every record moves the bar no more often than the bar can show a step: one paint per
        // pixel or so, and the last position always.
        r.total = 100000;
        w.start(r);
        PaintCounter paints;
        w.ProgressBar->installEventFilter(&paints);
        // 100,000 calls are made; the upper bound allows about one repaint per pixel of bar width,
        // plus two.
        for (std::uint32_t i = 0; i < r.total; ++i)
            w.setPosition(i);
        QVERIFY(paints.count > 10);
        QVERIFY(paints.count <= w.ProgressBar->width() + 2);
        w.setPosition(r.total);
        QCOMPARE(w.ProgressBar->value(), 100000);
        w.finish();
        QVERIFY(!w.isVisible());

        // An empty text hides the label and switches the window to the bare layout.
        r.text.clear();
        w.start(r);
        QVERIFY(!w.ProgressLabel->isVisible());
        // w.height() is the client height, so 80 minus it is the frame, and the bar's y matches
        // the bare formula (frame + client - 32) / 2.
        const int frameHeight = 80 - w.height();
        QCOMPARE(w.ProgressBar->y(), (frameHeight + (w.height() - 16 - 16)) / 2);
        // A new run restarts the bar at zero.
        QCOMPARE(w.ProgressBar->value(), 0);
    }

    void hostNameFilterAndClipboard() {
        // The pattern after the bar joins the list inside the description's parentheses.
        QCOMPARE(QtExportHost::qtNameFilter("Excel Files (*.xls)|*.XLS"), QString("Excel Files (*.xls *.XLS)"));
        QtExportHost host(nullptr);
        // The 12-byte view holds a NUL; only the bytes before it arrive, converted from page 1252
        // to the UTF-8 shown.
        host.setClipboardText(std::string_view("caf\xE9\r\nB\0rest", 12), 1252);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("caf\xC3\xA9\r\nB"));
        host.setClipboardText("\xCF\xF0\xE8", 1251); // the text's own page, not the ANSI one
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8"));
        QVERIFY(host.pixelsPerInch() > 0);
    }

    void runThroughTheHost() {
        FakeExport e({{"NAME", 4}}, {{std::string("Ann")}, {std::string("Bob")}});
        e.setOptions({ExportOption::xoShowProgress, ExportOption::xoShowHeader});
        QtExportHost host(nullptr);
        // This fires once execute's selection dialog runs its loop: it picks Clipboard and presses
        // Export, so no user is needed.
        QTimer::singleShot(0, [&] {
            host.selectionDialog().SelectionCombo->setCurrentText("Clipboard");
            host.selectionDialog().btn_Selection->click();
        });
        std::vector<ExportError> errors;
        e.onError = [&](CustomExport&, ExportError err) { errors.push_back(err); };
        e.execute(host);
        QVERIFY(errors.empty());
        // Each value is padded to the field width of 4, and every line ends in CR LF.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("NAME\r\nAnn \r\nBob \r\n"));
        // The window is hidden again after the run, and the bar's maximum was the record count, 2.
        QVERIFY(!host.progressWindow().isVisible());
        QCOMPARE(host.progressWindow().ProgressBar->maximum(), 2);
    }
};

QTEST_MAIN(ExportProgressWindowTest)
#include "export_progress_window_test.moc"
