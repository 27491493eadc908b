// The table window over 300 million records: far more rows than an item view can lay out in its
// 32-bit pixel positions. The table is a sparse file (its records between the first and the last
// read as zero bytes and take no disk), so the test needs a few kilobytes.
#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include "engine/table.h"
#include "table/dbf_fixture.h"
#include "table/grid_model.h"
#include "table/table_window.h"

using namespace tabvue;
using namespace tabvue::gui;
using namespace tabvue::testing;

namespace {

constexpr engine::RecordNo kRecords = 300'000'000;

// NAME C(8): 9-byte records, 2.7 GB as the header counts them; only the first and the last are
// written. Returns "" when the file system holds no sparse file that large.
QString sparseTable(const QTemporaryDir& dir) {
    DbfBuilder b(0x03, {{"NAME", 'C', 8}});
    std::string header = b.bytes();
    header.pop_back(); // no records, no end mark
    putLe32(header, 4, static_cast<std::uint32_t>(kRecords));
    const std::string path = dir.filePath("huge.dbf").toStdString();
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        return {};
    const auto offset = [&](engine::RecordNo rec) { return static_cast<off_t>(header.size() + (rec - 1) * 9); };
    bool ok = ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) &&
              ::ftruncate(fd, offset(kRecords + 1)) == 0 && ::pwrite(fd, " first   ", 9, offset(1)) == 9 &&
              ::pwrite(fd, " last    ", 9, offset(kRecords)) == 9;
    ok = ::close(fd) == 0 && ok;
    return ok ? QString::fromStdString(path) : QString();
}

} // namespace

class SparseGridTest : public QObject {
    Q_OBJECT

private slots:
    void scrollsEndsAndEditsThreeHundredMillionRows() {
        QTemporaryDir dir;
        const QString path = sparseTable(dir);
        if (path.isEmpty())
            QSKIP("the file system holds no sparse file of 2.7 GB");
        TableWindow window;
        QVERIFY(window.openTable(path));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* grid = window.grid();
        QScrollBar* lines = window.linesScrollBar();
        GridModel* model = window.model();
        grid->setFocus();
        const auto record = [&] { return model->recordAt(grid->currentIndex().row()); };
        const auto topRecord = [&] { return model->recordAt(grid->rowAt(0)); };

        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(window.statusText(), QStringLiteral("Row count: [300000000]"));
        QCOMPARE(window.positionText(), QStringLiteral("Record 300000000"));
        QCOMPARE(model->index(grid->currentIndex().row(), 0).data().toString(), QStringLiteral("last"));
        QVERIFY(lines->isVisible());
        QCOMPARE(lines->value(), lines->maximum());
        QVERIFY(model->rowCount() <= GridModel::defaultWindowRows);

        // The bar's middle is the table's middle; every record here is in the view, so a line's
        // record is the line's number.
        lines->setValue(lines->maximum() / 2);
        QApplication::processEvents();
        QVERIFY(qAbs(qint64(topRecord()) - qint64(kRecords / 2)) < 1000);
        QCOMPARE(qint64(record()), qint64(topRecord()));
        const engine::RecordNo middle = record();
        QTest::keyClick(grid, Qt::Key_PageDown);
        QApplication::processEvents();
        QVERIFY(record() > middle);

        // An edit next to the end reaches the file.
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(grid, Qt::Key_Up);
        QCOMPARE(record(), kRecords - 1);
        QString error;
        QVERIFY2(model->storeText(grid->currentIndex(), QStringLiteral("edited"), error), qPrintable(error));
        QCOMPARE(model->index(grid->currentIndex().row(), 0).data().toString(), QStringLiteral("edited"));
        {
            engine::Table other;
            other.open(path.toStdString());
            QCOMPARE(other.displayText(kRecords - 1, 0), std::string("edited"));
            QCOMPARE(other.displayText(kRecords, 0), std::string("last"));
        }

        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(window.positionText(), QStringLiteral("Record 1"));
        QCOMPARE(model->index(grid->currentIndex().row(), 0).data().toString(), QStringLiteral("first"));
        QCOMPARE(lines->value(), 0);
        QCOMPARE(window.statusText(), QStringLiteral("Row count: [300000000]"));
    }
};

QTEST_MAIN(SparseGridTest)
#include "sparse_grid_test.moc"
