// Measures the real main window: opens the table named on the command line in a maximised main
// window and prints, one "name value" per line, the milliseconds from openTableFile to the grid's
// first paint, from Ctrl+End to the paint of the last screen and from Ctrl+Home back to the first,
// and the resident memory along the way. With --export FORMAT TARGET it then runs the main
// window's own export action, the format and the target answered as the dialogs would be, and
// times it to the closed progress window; with --filter TEXT it applies the grid filter through the
// table window and times it to the first painted screen of matches. bench/run starts it with
// QT_QPA_PLATFORM=offscreen.
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTableView>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/app_icons.h"
#include "app/main_window.h"
#include "export/custom_export.h"
#include "export/ui/qt_export_host.h"
#include "table/grid_model.h"

using namespace tabvue::gui;
using namespace tabvue::exporter;

namespace {

// A line of /proc/self/status in kB: VmRSS (resident now) or VmHWM (the peak so far).
long statusKb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    return -1;
}
long residentKb() { return statusKb("VmRSS"); }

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

// The Qt desktop with the two questions answered: the format and the target file. The progress
// window is the real one.
class AnsweringHost : public QtExportHost {
public:
    AnsweringHost(QWidget* parent, ExportType type, std::string target)
        : QtExportHost(parent), type_(type), target_(std::move(target)) {}
    bool selectFormat(CustomExport& component) override {
        component.setExportType(type_);
        component.setExportStyle(ExportStyle::xsFile); // "save to a file", not "open"
        return true;
    }
    std::optional<std::string> saveFileName(const SaveDialogRequest&) override { return target_; }
    bool askYesNo(const std::string&) override { return true; }
    void showError(const std::string& message) override { std::fprintf(stderr, "export: %s\n", message.c_str()); }
    void showInformation(const std::string&) override {}
    bool openDocument(const std::string&) override { return true; }

private:
    ExportType type_;
    std::string target_;
};

std::optional<ExportType> exportTypeNamed(const char* name) {
    static const std::pair<const char*, ExportType> types[] = {
        {"html", ExportType::xtHTML}, {"xls", ExportType::xtExcel}, {"doc", ExportType::xtWord},
        {"txt", ExportType::xtTXT},   {"csv", ExportType::xtCSV},   {"tab", ExportType::xtTAB},
        {"rtf", ExportType::xtRTF},   {"dif", ExportType::xtDIF},   {"slk", ExportType::xtSYLK}};
    for (const auto& [n, t] : types)
        if (std::strcmp(n, name) == 0)
            return t;
    return std::nullopt;
}

// Sends a key to the grid and returns the milliseconds to the next paint of its rows.
qint64 keyToPaint(QTableView* grid, PaintProbe& probe, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    probe.painted = false;
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(grid, &press);
    waitForPaint(probe, 600000);
    return clock.elapsed();
}

int usage() {
    std::fprintf(stderr, "usage: bench_gui_window TABLE.dbf [--export FORMAT TARGET] [--filter TEXT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tabvue"));
    initResources();
    if (argc < 2)
        return usage();
    const QString path = QString::fromLocal8Bit(argv[1]);
    std::optional<ExportType> exportType;
    std::string exportTarget;
    QString filter;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--export") == 0 && i + 2 < argc) {
            exportType = exportTypeNamed(argv[i + 1]);
            exportTarget = QFileInfo(QString::fromLocal8Bit(argv[i + 2])).absoluteFilePath().toStdString();
            if (!exportType)
                return usage();
            i += 2;
        } else if (std::strcmp(argv[i], "--filter") == 0 && i + 1 < argc) {
            filter = QString::fromLocal8Bit(argv[++i]);
        } else {
            return usage();
        }
    }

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
    const long afterOpen = residentKb();

    QTableView* grid = table->grid();
    GridModel* model = table->model();
    grid->setFocus();
    const qint64 endPaint = keyToPaint(grid, probe, Qt::Key_End, Qt::ControlModifier);
    const long long lastRecord = static_cast<long long>(model->recordAt(grid->currentIndex().row()));
    const long afterEnd = residentKb();
    const qint64 homePaint = keyToPaint(grid, probe, Qt::Key_Home, Qt::ControlModifier);
    const long long firstRecord = static_cast<long long>(model->recordAt(grid->currentIndex().row()));

    std::printf("rows %lld\n", static_cast<long long>(model->viewCount()));
    std::printf("model_rows %d\n", model->rowCount());
    std::printf("open_to_first_paint_ms %lld\n", static_cast<long long>(firstPaint));
    std::printf("ctrl_end_to_paint_ms %lld\n", static_cast<long long>(endPaint));
    std::printf("last_record_focused %lld\n", lastRecord);
    std::printf("ctrl_home_to_paint_ms %lld\n", static_cast<long long>(homePaint));
    std::printf("first_row_focused %lld\n", firstRecord);
    std::printf("rss_before_open_kb %ld\n", before);
    std::printf("rss_after_open_kb %ld\n", afterOpen);
    std::printf("rss_after_ctrl_end_kb %ld\n", afterEnd);
    std::printf("rss_after_ctrl_home_kb %ld\n", residentKb());
    std::printf("peak_rss_kb %ld\n", statusKb("VmHWM"));

    if (exportType) {
        AnsweringHost host(&window, *exportType, exportTarget);
        window.exportHost = &host;
        clock.restart();
        window.exportTable();
        const qint64 exported = clock.elapsed();
        window.exportHost = nullptr;
        std::printf("export_ms %lld\n", static_cast<long long>(exported));
        std::printf("export_bytes %lld\n", static_cast<long long>(QFileInfo(QString::fromStdString(exportTarget)).size()));
        std::printf("peak_rss_after_export_kb %ld\n", statusKb("VmHWM"));
    }
    if (!filter.isEmpty()) {
        probe.painted = false;
        clock.restart();
        table->applyGridFilter(filter);
        waitForPaint(probe, 60000);
        std::printf("filter_to_first_paint_ms %lld\n", static_cast<long long>(clock.elapsed()));
        std::printf("filter_rows_at_paint %lld\n", static_cast<long long>(model->viewCount()));
    }
    return 0;
}
