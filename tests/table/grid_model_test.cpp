/*
 * Checks GridModel over an engine::Table: how fields and records map to columns and rows, with row
 * 0 as the new-item row, and how edits, appends and deletions reach the DBF file. The file is
 * checked by reopening it with a second Table and by reading it with the dbfread Python library.
 * Refused edits must leave the file byte-for-byte unchanged and emit editRefused with a message.
 * GridModelTest writes a new file and builds a new table and model in init for each test, watched
 * by QAbstractItemModelTester. LargeGridTest covers on-demand reading of a large table, a 100-row
 * window over 901 lines, and the scroll-bar arithmetic. main runs both under one QApplication.
 */
#include <QAbstractItemModelTester>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "common/lock_holder.h"
#include "engine/table.h"
#include "table/dbf_fixture.h"
#include "table/grid_model.h"
#include "table/line_scroll.h"

using namespace tabvue;
using namespace tabvue::gui;
using namespace tabvue::testing;

namespace {

// What dbfread, a reader we did not write, sees in the file: one line per live record,
// "FIELD=value" pairs joined by '|'.
QStringList readWithDbfread(const QString& path) {
    // Line breaks inside values are escaped, so each record stays on one output line. Characters
    // outside cp1252 become replacement characters instead of failing the read.
    QProcess p;
    p.start("/usr/bin/python3", {"-c",
                                 "import sys, dbfread\n"
                                 "for r in dbfread.DBF(sys.argv[1], encoding='cp1252', char_decode_errors='replace'):\n"
                                 "    print('|'.join(f'{k}={v}' for k, v in r.items()).replace('\\r', '\\\\r').replace('\\n', '\\\\n'))\n",
                                 path});
    p.waitForFinished(30000);
    // A failure comes back as a single line carrying dbfread's stderr, so the caller's QVERIFY2
    // prints the cause.
    if (p.exitCode() != 0)
        return {QStringLiteral("dbfread failed: ") + QString::fromUtf8(p.readAllStandardError())};
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// A separate Table on the file reads what is on disk, not what the model's table or cache holds.
std::string textOf(const QString& path, engine::RecordNo rec, const char* field) {
    engine::Table other;
    other.open(path.toStdString());
    return other.displayText(rec, other.fieldIndex(field));
}

} // namespace

class GridModelTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString path_;
    engine::Table table_;
    // The model is built over table_, so cleanup resets it before closing the table.
    std::unique_ptr<GridModel> model_;

    int col(const char* name) const { return table_.fieldIndex(name); }

private slots:
    void init() {
        // A millisecond stamp gives each test its own file inside the shared directory, so edits
        // from one test never reach the next.
        path_ = dir_.filePath(QStringLiteral("people%1.dbf").arg(QDateTime::currentMSecsSinceEpoch()));
        writeTable(path_, peopleSpec());
        table_.open(path_.toStdString());
        model_ = std::make_unique<GridModel>(table_);
        model_->reload();
        // Given model_ as parent, the tester is deleted together with the model in cleanup.
        new QAbstractItemModelTester(model_.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, model_.get());
    }
    void cleanup() {
        model_.reset();
        table_.close();
    }

    void showsEveryFieldAndRecord() {
        QCOMPARE(model_->columnCount(), 6);
        // peopleSpec has three records and no deleted ones, so row n shows record n here.
        QCOMPARE(model_->rowCount(), 4); // the new-item row and three records
        QStringList captions;
        for (int c = 0; c < model_->columnCount(); ++c)
            captions << model_->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(captions, QStringList({"NAME", "AGE", "SALARY", "BORN", "MARRIED", "NOTES"}));
        QCOMPARE(model_->headerData(0, Qt::Vertical).toString(), QStringLiteral("*"));
        QCOMPARE(model_->index(1, col("NAME")).data().toString(), QStringLiteral("Alice"));
        QCOMPARE(model_->index(3, col("NAME")).data().toString(), QStringLiteral("Carol"));
        // Dates show as dd.mm.yyyy, not as the stored yyyymmdd.
        QCOMPARE(model_->index(1, col("BORN")).data().toString(), QStringLiteral("14.02.1990"));
        // Logicals are check boxes, memos show their first line and edit in full.
        QCOMPARE(model_->index(1, col("MARRIED")).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(model_->index(2, col("MARRIED")).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(model_->flags(model_->index(1, col("MARRIED"))) & Qt::ItemIsUserCheckable);
        QVERIFY(model_->index(1, col("NOTES")).data().toString().startsWith("first line"));
        QVERIFY(!model_->index(1, col("NOTES")).data().toString().contains("second"));
        QCOMPARE(model_->index(1, col("NOTES")).data(Qt::EditRole).toString(), QStringLiteral("first line\nsecond line"));
        QCOMPARE(model_->index(1, col("AGE")).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    }

    void editReachesTheFile() {
        QSignalSpy refused(model_.get(), &GridModel::editRefused);
        QVERIFY(model_->setData(model_->index(2, col("NAME")), QStringLiteral("Robert")));
        QVERIFY(model_->setData(model_->index(2, col("AGE")), QStringLiteral("42")));
        QVERIFY(model_->setData(model_->index(2, col("MARRIED")), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model_->setData(model_->index(3, col("NOTES")), QStringLiteral("one\ntwo")));
        QCOMPARE(refused.count(), 0);
        QCOMPARE(model_->index(2, col("NAME")).data().toString(), QStringLiteral("Robert"));

        QCOMPARE(textOf(path_, 2, "NAME"), std::string("Robert"));
        QCOMPARE(textOf(path_, 2, "AGE"), std::string("42"));
        engine::Table other;
        other.open(path_.toStdString());
        QVERIFY(other.logicalValue(2, other.fieldIndex("MARRIED")));
        // A typed line break is stored in the memo as CR LF.
        QCOMPARE(other.memoText(3, other.fieldIndex("NOTES")), std::string("one\r\ntwo"));

        const QStringList rows = readWithDbfread(path_);
        QVERIFY2(rows.size() == 3, qPrintable(rows.join('\n')));
        // dbfread lists only live records, so rows[1] is the second record, the one edited at grid
        // row 2.
        QVERIFY2(rows[1].startsWith("NAME=Robert|AGE=42|"), qPrintable(rows[1]));
        QVERIFY2(rows[1].contains("MARRIED=True"), qPrintable(rows[1]));
    }

    void unchangedTextWritesNothing() {
        // Text equal to what is stored, the memo included with its \n form, must leave every byte
        // of the file unchanged.
        const QByteArray before = fileBytes(path_);
        QVERIFY(model_->setData(model_->index(1, col("NAME")), QStringLiteral("Alice")));
        QVERIFY(model_->setData(model_->index(1, col("NOTES")), QStringLiteral("first line\nsecond line")));
        QCOMPARE(fileBytes(path_), before);
    }

    void refusedValueLeavesTheFileUnchanged_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("letters in a number") << 1 << "AGE" << "abc";
        QTest::newRow("impossible date") << 1 << "BORN" << "31.02.2001";
        // Five digits do not fit the AGE field.
        QTest::newRow("number too wide") << 2 << "AGE" << "12345";
        QTest::newRow("outside the code page") << 1 << "NAME" << QStringLiteral("\u4E2D\u6587");
        // A refused value typed into the new-item row must not append a record, which the rowCount
        // check below confirms.
        QTest::newRow("new row, letters in a number") << 0 << "AGE" << "abc";
    }
    void refusedValueLeavesTheFileUnchanged() {
        QFETCH(int, row);
        QFETCH(QString, field);
        QFETCH(QString, value);
        const QByteArray before = fileBytes(path_);
        QSignalSpy refused(model_.get(), &GridModel::editRefused);
        QVERIFY(!model_->setData(model_->index(row, col(field.toLatin1().constData())), value));
        QCOMPARE(refused.count(), 1);
        QVERIFY(!refused.first().first().toString().isEmpty());
        QCOMPARE(fileBytes(path_), before);
        QCOMPARE(model_->rowCount(), 4);
        // A refused edit must also leave no edit open on the table.
        QVERIFY(!table_.editing());
    }

    void newItemRowAppends() {
        QSignalSpy appended(model_.get(), &GridModel::recordAppended);
        QVERIFY(model_->setData(model_->index(0, col("NAME")), QStringLiteral("Dave")));
        QCOMPARE(model_->rowCount(), 5);
        QCOMPARE(appended.count(), 1);
        // The appended record becomes row 4, after the three existing records.
        QCOMPARE(appended.first().first().toInt(), 4);
        QCOMPARE(model_->index(4, col("NAME")).data().toString(), QStringLiteral("Dave"));
        QCOMPARE(model_->index(0, col("NAME")).data().toString(), QString()); // the new-item row stays empty
        // Empty text and an unchecked box in the new-item row append nothing.
        QVERIFY(model_->setData(model_->index(0, col("NAME")), QString()));
        QVERIFY(model_->setData(model_->index(0, col("MARRIED")), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(model_->rowCount(), 5);

        engine::Table other;
        other.open(path_.toStdString());
        QCOMPARE(other.recCount(), 4u);
        QCOMPARE(other.displayText(4, other.fieldIndex("NAME")), std::string("Dave"));
        const QStringList rows = readWithDbfread(path_);
        QCOMPARE(rows.size(), 4);
        QVERIFY2(rows[3].startsWith("NAME=Dave|"), qPrintable(rows[3]));
    }

    void deleteRowReachesTheFile() {
        model_->deleteRow(2);
        QCOMPARE(model_->rowCount(), 3);
        QCOMPARE(model_->index(2, col("NAME")).data().toString(), QStringLiteral("Carol"));
        // The DBF header is 32 bytes plus 32 per field descriptor (six here) plus one terminator
        // byte, so 225 + recordLength is the first byte of record 2, its deletion flag.
        QCOMPARE(fileBytes(path_).at(32 + 32 * 6 + 1 + table_.recordLength()), '*');
        const QStringList rows = readWithDbfread(path_);
        QVERIFY2(rows.size() == 2, qPrintable(rows.join('\n')));
        QVERIFY(rows[1].startsWith("NAME=Carol|"));
        // The new-item row and rows outside the view delete nothing.
        model_->deleteRow(0);
        model_->deleteRow(99);
        QCOMPARE(model_->rowCount(), 3);
    }

    void translationSwitchRedrawsText() {
        // 0x82 is e-acute in code page 437 and a low quotation mark in 1252.
        table_.beginEdit(1);
        // Writes the raw byte through the table, bypassing the model's text conversion.
        table_.setFieldText(col("NAME"), std::string("Ren\x82"));
        table_.post();
        model_->reload();
        QCOMPARE(model_->index(1, col("NAME")).data().toString(), QStringLiteral("Ren\u201A"));
        QSignalSpy changed(model_.get(), &QAbstractItemModel::dataChanged);
        // The translation switch goes through runOwnChange and the redraw through invalidate.
        // Exactly one dataChanged is expected.
        model_->runOwnChange([&] { table_.setOemTranslate(true); });
        model_->invalidate();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model_->index(1, col("NAME")).data().toString(), QStringLiteral("Ren\u00E9"));
        // Typing under OEM translation stores the OEM byte.
        QVERIFY(model_->setData(model_->index(2, col("NAME")), QStringLiteral("J\u00E9r\u00F4me")));
        // Under OEM translation, é is stored as 0x82 and ô as 0x93, the same table that gave é for
        // 0x82 above.
        QCOMPARE(textOf(path_, 2, "NAME"), std::string("J\x82r\x93me"));
    }

    void editOfARecordAnotherProgramChangedIsRefused() {
        QCOMPARE(model_->index(1, col("NAME")).data().toString(), QStringLiteral("Alice"));
        // Another program renames Alice while the grid shows her.
        {
            engine::Table other;
            other.open(path_.toStdString());
            other.beginEdit(1);
            other.setFieldText(other.fieldIndex("NAME"), "Alicia");
            other.post();
        }
        QSignalSpy refused(model_.get(), &GridModel::editRefused);
        // The edit is made against the text the grid showed before. Since the file now differs, it
        // is refused and the grid takes up the current value.
        QVERIFY(!model_->setData(model_->index(1, col("NAME")), QStringLiteral("Alison")));
        QCOMPARE(refused.count(), 1);
        QVERIFY(refused.at(0).at(0).toString().contains("changed this record"));
        QCOMPARE(textOf(path_, 1, "NAME"), std::string("Alicia"));
        QCOMPARE(model_->index(1, col("NAME")).data().toString(), QStringLiteral("Alicia")); // shown now
        // Typed again over what is shown, it goes through.
        QVERIFY(model_->setData(model_->index(1, col("NAME")), QStringLiteral("Alison")));
        QCOMPARE(textOf(path_, 1, "NAME"), std::string("Alison"));
    }

    void lockHeldElsewhereIsWaitedForWithoutFreezing() {
        LockHolder other(path_.toStdString(), 0, 0); // another program holds the whole table
        QVERIFY(other.ready());
        // 300 ms bounds the wait for the lock, after which the edit is refused with the exact
        // message checked below.
        table_.setLockTimeout(std::chrono::milliseconds(300));
        bool painted = false;
        // The timer fires only if the event loop runs while setData waits for the lock.
        QTimer::singleShot(50, [&] { painted = true; }); // the event loop runs during the wait
        QSignalSpy refused(model_.get(), &GridModel::editRefused);
        QVERIFY(!model_->setData(model_->index(1, col("NAME")), QStringLiteral("Alison")));
        QVERIFY(painted);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("The record is in use by another program"));
        // After the lock is released, the file still holds the old name: the refused edit wrote
        // nothing.
        other.stop();
        QCOMPARE(textOf(path_, 1, "NAME"), std::string("Alice"));
    }

    void foreignViewChangeIsPickedUp() {
        // A filter installed behind the model's back (no reload by the caller) still reaches it.
        table_.setFilter("AGE > 30");
        table_.setFiltered(true);
        // The model notices the change on its own later, hence the QTRY. Three rows means the
        // new-item row plus two records over 30.
        QTRY_COMPARE(model_->rowCount(), 3);
        QCOMPARE(model_->index(2, col("NAME")).data().toString(), QStringLiteral("Bob"));
    }
};

// A table much larger than the cache: the model shows every record without reading them all.
class LargeGridTest : public QObject {
    Q_OBJECT
private slots:
    // 60,000 records with every thousandth deleted leaves 59,940 live records, so 59,941 rows
    // counting the new-item row. With a settle budget of 5000, the count is reached over several
    // idle steps.
    void readsOnDemandAndStaysBounded() {
        QTemporaryDir dir;
        const QString path = dir.filePath("large.dbf");
        TableSpec layout;
        layout.fields = {{"ID", 'N', 7}, {"NAME", 'C', 10}};
        const int count = 60000;
        layout.rows.reserve(count);
        layout.deleted.assign(count, false);
        for (int i = 1; i <= count; ++i) {
            layout.rows.push_back({std::to_string(i), "n" + std::to_string(i)});
            layout.deleted[static_cast<std::size_t>(i - 1)] = i % 1000 == 0; // every thousandth is deleted
        }
        writeTable(path, layout);
        engine::Table table;
        table.open(path.toStdString());
        GridModel model(table);
        model.setSettleBudget(5000);
        model.reload();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // With deleted records the view settles from idle time in steps.
        QTRY_VERIFY_WITH_TIMEOUT(model.rowCount() == count - count / 1000 + 1, 20000);
        QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("1"));
        // Rows 1 to 999 show records 1 to 999. Record 1000 is deleted, so row 1000 shows record
        // 1001.
        QCOMPARE(model.index(1000, 0).data().toString(), QStringLiteral("1001"));
        // Record 60000 is deleted, so the last row shows record 59999.
        QCOMPARE(model.index(model.rowCount() - 1, 1).data().toString(), QStringLiteral("n59999"));
        QCOMPARE(model.recordAt(model.rowCount() - 1), engine::RecordNo(59999));
        QCOMPARE(model.rowOfRecord(1001), 1000);
        QCOMPARE(model.rowOfRecord(1000), -1);
        // Touch rows all over the table: far more blocks than the cache keeps.
        for (int row = 1; row < model.rowCount(); row += GridModel::blockRows)
            QVERIFY(!model.index(row, 1).data().toString().isEmpty());
        // Row 30000 holds record r with r minus floor(r / 1000) = 30000, giving 30030.
        QCOMPARE(model.index(30000, 0).data().toString(), QStringLiteral("30030"));
    }

    // A window of 100 rows over 901 lines: the new-item line and 900 records, every tenth of the
    // table's 1,000 deleted, so lines, view positions and record numbers all differ.
    void windowShowsPartOfTheLines() {
        QTemporaryDir dir;
        const QString path = dir.filePath("window.dbf");
        TableSpec layout;
        layout.fields = {{"ID", 'N', 7}, {"NAME", 'C', 10}};
        for (int i = 1; i <= 1000; ++i) {
            layout.rows.push_back({std::to_string(i), "n" + std::to_string(i)});
            layout.deleted.push_back(i % 10 == 0);
        }
        writeTable(path, layout);
        // Maps a 0-based view position to its record: nine live records, then one deleted.
        // Position 8 gives 9, and position 9 gives 9 + 1 + 1 = 11, skipping deleted record 10.
        const auto recordOf = [](std::int64_t pos) { return engine::RecordNo(pos + pos / 9 + 1); };
        engine::Table table;
        table.open(path.toStdString());
        GridModel model(table);
        model.reload();
        // The view is settled in full before windowing, so all counts below are final.
        model.settleAll();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(!model.windowed());
        QCOMPARE(model.rowCount(), 901); // a table that fits is shown whole
        model.setWindowRows(100);
        QVERIFY(model.windowed());
        QCOMPARE(model.lineCount(), std::int64_t(901));
        QCOMPARE(model.viewCount(), std::int64_t(900));
        QCOMPARE(model.rowCount(), 100);
        QVERIFY(model.isNewItemRow(0));
        QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("*"));

        model.moveWindow(500);
        QCOMPARE(model.windowStart(), std::int64_t(500));
        QVERIFY(!model.isNewItemRow(0));
        QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QString());
        QCOMPARE(model.positionOfRow(0), std::int64_t(499));
        QCOMPARE(model.recordAt(0), recordOf(499));
        QCOMPARE(model.index(99, 1).data().toString(), QStringLiteral("n%1").arg(recordOf(598)));
        QCOMPARE(model.rowOfRecord(recordOf(550)), 51);
        QCOMPARE(model.lineOfRow(100), std::int64_t(-1));

        // The window stays inside the lines; revealing a line outside it centres the window on it.
        model.moveWindow(5000);
        QCOMPARE(model.windowStart(), std::int64_t(801));
        QCOMPARE(model.recordAt(99), engine::RecordNo(999));
        QCOMPARE(model.revealLine(300), 50);
        QCOMPARE(model.windowStart(), std::int64_t(250));
        QCOMPARE(model.revealLine(320), 70); // inside: the window stays
        QCOMPARE(model.revealLine(10), 10);
        QCOMPARE(model.windowStart(), std::int64_t(0));
        QCOMPARE(model.revealLine(901), -1);
        model.moveWindow(500);
        QCOMPARE(model.rowOfRecord(recordOf(700)), 50); // a record outside the window brings it along
        QCOMPARE(model.windowStart(), std::int64_t(651));
        QCOMPARE(model.rowOfRecord(10), -1);            // deleted: not in the view

        // Edits in a moved window reach the record the row shows.
        model.moveWindow(700);
        QString error;
        QVERIFY(model.storeText(model.index(5, 1), QStringLiteral("edited"), error));
        QCOMPARE(textOf(path, recordOf(704), "NAME"), std::string("edited"));
        QCOMPARE(model.index(5, 1).data().toString(), QStringLiteral("edited"));

        // A deletion in a full window takes the next line in from below.
        model.moveWindow(300);
        // Taken before the deletion: once position 309 goes, position 399 moves up into the last
        // row of the window at 300.
        const engine::RecordNo below = recordOf(399);
        model.deleteRow(10);
        QCOMPARE(model.viewCount(), std::int64_t(899));
        QCOMPARE(model.rowCount(), 100);
        QCOMPARE(model.recordAt(99), below);
        QVERIFY(table.isDeleted(recordOf(309)));

        // An append from the new-item line moves the window to the new record at the end.
        model.moveWindow(0);
        QVERIFY(model.storeText(model.index(GridModel::newItemRow, 1), QStringLiteral("appended"), error));
        QVERIFY(model.appendedRow() >= 0);
        QCOMPARE(model.recordAt(model.appendedRow()), engine::RecordNo(1001));
        // 1000 records plus one appended, minus the deleted 100, gives 901 view positions. With
        // the new-item line the window sits at the last 100 lines.
        QCOMPARE(model.windowStart(), model.lineCount() - 100);
        QCOMPARE(model.viewCount(), std::int64_t(900));
    }

    // The grid's own scroll bar: one step per line while that fits, else proportional, both ends
    // exact, and a value and the top line it stands for agree both ways.
    void linesBarArithmetic_data() {
        QTest::addColumn<qint64>("maxTop");
        QTest::newRow("few lines") << qint64(890);
        QTest::newRow("steps at the limit") << qint64(maxScrollSteps);
        QTest::newRow("most records") << qint64(0xFFFFFFFFll + 1 - 20);
    }
    void linesBarArithmetic() {
        QFETCH(qint64, maxTop);
        // The maximum equals maxTop while it fits within maxScrollSteps, and is capped there
        // otherwise. The three rows cover below, at and above the cap.
        const int maximum = scrollMaximumFor(maxTop);
        QCOMPARE(qint64(maximum), std::min<qint64>(maxTop, maxScrollSteps));
        QCOMPARE(scrollValueFor(0, maxTop), 0);
        QCOMPARE(scrollValueFor(maxTop, maxTop), maximum);
        QCOMPARE(qint64(topLineFor(maximum, maxTop)), maxTop);
        QCOMPARE(qint64(topLineFor(0, maxTop)), qint64(0));
        // Each value maps to a top line and back to itself, and top lines rise strictly with the
        // value, so no two values show the same top line.
        for (const int value : {1, 2, maximum / 3, maximum / 2, maximum - 1}) {
            const std::int64_t top = topLineFor(value, maxTop);
            QCOMPARE(scrollValueFor(top, maxTop), value);
            QVERIFY(top > topLineFor(value - 1, maxTop));
        }
        // A 20-line page must still be at least one scroll step, even when values are
        // proportional.
        QVERIFY(scrollPageFor(20, maxTop) >= 1);
    }
};

// Runs two test objects, each destroyed before the next starts. The status is OR-ed, so any
// failure makes the exit code nonzero.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int status = 0;
    {
        GridModelTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        LargeGridTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "grid_model_test.moc"
