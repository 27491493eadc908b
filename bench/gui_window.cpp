// Measures the real main window: opens the table named on the command line in a maximised main
// window and prints, one "name value" per line, the milliseconds from openTableFile to the grid's
// first paint, from Ctrl+End to the paint of the last screen, and the resident memory before and
// after opening; then, from the first record, the milliseconds Edit > Find takes to reach the last
// record (its ID as the whole value, in all fields) and Table > Order by takes to order by NAME.
// bench/run starts it with QT_QPA_PLATFORM=offscreen.
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTableView>
#include <cstdio>

#include "app/app_icons.h"
#include "app/main_window.h"
#include "engine/table.h"
#include "table/find_dialog.h"
#include "table/grid_model.h"

using namespace tabvue;
using namespace tabvue::gui;

namespace {

long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

class PaintProbe : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

bool waitForPaint(PaintProbe& probe, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!probe.painted && clock.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return probe.painted;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tabvue"));
    initResources();
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_gui_window TABLE.dbf\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);

    MainWindow window;
    window.showMaximized();
    QApplication::processEvents();
    const long before = residentKb();

    QElapsedTimer clock;
    clock.start();
    TableWindow* table = window.openTableFile(path);
    if (!table || !table->table().isOpen()) {
        std::fprintf(stderr, "bench_gui_window: could not open %s\n", qPrintable(path));
        return 1;
    }
    PaintProbe probe;
    table->grid()->viewport()->installEventFilter(&probe);
    if (!waitForPaint(probe, 60000)) {
        std::fprintf(stderr, "bench_gui_window: the grid was never painted\n");
        return 1;
    }
    const qint64 firstPaint = clock.elapsed();
    const long after = residentKb();

    probe.painted = false;
    table->grid()->setFocus();
    clock.restart();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(table->grid(), &end);
    waitForPaint(probe, 60000);
    const qint64 lastPaint = clock.elapsed();
    const int row = table->grid()->currentIndex().row();

    const long afterEnd = residentKb();
    const int rows = table->model()->rowCount() - 1;

    // Find from the first record: the match is the last record, so the whole view is looked at.
    engine::Table& t = table->table();
    const engine::RecordNo lastRecord = table->model()->recordAt(row);
    FindRequest request;
    request.text = QString::fromStdString(t.displayText(lastRecord, 0)).trimmed();
    request.mode = FindRequest::Mode::Whole;
    table->grid()->setCurrentIndex(table->model()->index(1, 0));
    clock.restart();
    const bool found = table->find(request, false);
    const qint64 findMs = clock.elapsed();
    const bool foundLast = found && table->model()->recordAt(table->grid()->currentIndex().row()) == lastRecord;

    const int nameField = t.fieldIndex("NAME");
    qint64 orderMs = -1;
    if (nameField >= 0) {
        clock.restart();
        table->setOrder({engine::OrderKey{nameField, false, false}});
        orderMs = clock.elapsed();
    }

    std::printf("rows %d\n", rows);
    std::printf("open_to_first_paint_ms %lld\n", static_cast<long long>(firstPaint));
    std::printf("ctrl_end_to_paint_ms %lld\n", static_cast<long long>(lastPaint));
    std::printf("last_row_focused %d\n", row);
    std::printf("rss_before_open_kb %ld\n", before);
    std::printf("rss_after_open_kb %ld\n", after);
    std::printf("rss_after_ctrl_end_kb %ld\n", afterEnd);
    std::printf("find_last_record_ms %lld\n", static_cast<long long>(findMs));
    std::printf("find_reached_last_record %d\n", foundLast ? 1 : 0);
    std::printf("order_by_name_ms %lld\n", static_cast<long long>(orderMs));
    std::printf("rss_after_order_kb %ld\n", residentKb());
    return 0;
}
