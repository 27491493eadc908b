/*
 * Qt Test suite that drives TableWindow end to end over small DBF tables it writes into a
 * temporary folder, and checks the grid, the status panels, the host callbacks and the bytes on
 * disk. Each test opens its own table, usually from freshTable() or tableWithDeleted(), so edits
 * never leak between tests. User-facing messages and yes/no questions go through hooks that the
 * tests replace, so nothing blocks on a dialog and every message can be counted. In the grid, row
 * 0 is the new-item row and rows 1 onward are the records shown, so row numbers and record numbers
 * only match while nothing is hidden.
 */
#include <QAction>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <unistd.h>
#include <stdlib.h>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QClipboard>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "engine/table.h"
#include "table/code_page_dialog.h"
#include "table/dbf_fixture.h"
#include "table/grid_model.h"
#include "table/line_scroll.h"
#include "table/messages.h"
#include "table/print_report.h"
#include "table/record_commands.h"
#include "table/remembered_state.h"
#include "table/table_window.h"

using namespace tabvue;
using namespace tabvue::gui;
using namespace tabvue::testing;

namespace {

struct FakeHost : TableWindowHost {
    QList<bool> checks; // whether OEM was checked
    // Every code page mode announced, in order; tests read the last one to see the current state.
    QList<CodePageMode> modes;
    // Label of the table's own code page from the latest announcement; empty when the table names
    // none.
    QString ownLabel;
    // Ids passed to selectTabById, in call order.
    QList<int> selected;
    // Count of tableWindowDestroyed calls, checked after the window's scope ends.
    int destroyed = 0;
    // Called whenever the window's code page changes, including once on a successful open.
    void setCodePageChecks(CodePageMode mode, const QString& label) override {
        checks.append(mode == CodePageMode::Oem);
        modes.append(mode);
        ownLabel = label;
    }
    void selectTabById(int id) override { selected.append(id); }
    void tableWindowDestroyed(TableWindow&) override { ++destroyed; }
};

} // namespace

// Test class: one private slot per behaviour, with helpers that write the tables the slots open.
class TableWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Every message the window reports through the message hook, cleared before each test so
    // counts are per test.
    QStringList messages_;
    // Suffix for generated file names, so each helper call gets a new file in dir_.
    int serial_ = 0;

    // Writes the standard people table (Alice, Bob, Carol) to a new file and returns its path;
    // each call gives a separate file.
    QString freshTable() {
        const QString path = dir_.filePath(QStringLiteral("t%1.dbf").arg(++serial_));
        writeTable(path, peopleSpec());
        return path;
    }

private slots:
    // Installs the message hook once for the whole run; init() then empties the list before each
    // slot.
    void initTestCase() {
        setMessageHook([this](const QString& text) { messages_.append(text); });
    }
    void init() { messages_.clear(); }

    // A window scoped inside a block, so its destructor runs before host.destroyed is checked.
    void opensWithColumnsStatusAndOem() {
        FakeHost host;
        {
            TableWindow window(&host);
            const QString path = freshTable();
            // openTable returns false on failure, so QVERIFY also proves the open succeeded.
            QVERIFY(window.openTable(path));
            // The child widgets carry fixed object names, and the accessors must return those same
            // objects.
            QCOMPARE(window.findChild<QTableView*>("dbview"), window.grid());
            QVERIFY(window.findChild<QWidget*>("dbdbf"));
            QCOMPARE(window.findChild<QStatusBar*>("stat"), window.statusBar());
            // Three records and no filter: the status panel counts records, not grid rows (which
            // add the new-item row).
            QCOMPARE(window.statusText(), QStringLiteral("Row count: [3]"));
            // A table without a code page mark opens with OEM translation on.
            QVERIFY(window.table().oemTranslate());
            // Exactly one announcement on open, in OEM mode.
            QCOMPARE(host.checks, QList<bool>{true});
            // Field indexes in display order; all six fields are visible at first.
            QCOMPARE(window.visibleFields(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
            QCOMPARE(window.grid()->model()->headerData(5, Qt::Horizontal).toString(), QStringLiteral("NOTES"));
            // Columns are as wide as their fields can be, not as the first screen's values.
            const QFontMetrics metrics = window.grid()->fontMetrics();
            // Width comes from the field's declared size: twelve digit-wide characters for a C(12)
            // field.
            QVERIFY(window.grid()->columnWidth(0) >= metrics.horizontalAdvance(QString(12, '0'))); // NAME C(12)
            QVERIFY(window.grid()->columnWidth(3) >= metrics.horizontalAdvance("00.00.0000"));      // BORN
            QVERIFY(window.grid()->columnWidth(1) >= metrics.horizontalAdvance("AGE"));
            // Clicking a header must not sort the view; order is set only through setOrder.
            QVERIFY(!window.grid()->isSortingEnabled());
            // Hidden and moved columns: visible fields in display order.
            window.grid()->setColumnHidden(1, true);
            // Moves NOTES (field 5) to the first visual position, so visibleFields must follow the
            // visual order, not the logical one.
            window.grid()->horizontalHeader()->moveSection(5, 0);
            QCOMPARE(window.visibleFields(), (std::vector<int>{5, 0, 2, 3, 4}));
            // The row count follows the records shown.
            window.model()->deleteRow(1);
            QCOMPARE(window.statusText(), QStringLiteral("Row count: [2]"));
            // Activating the window announces its code page again and selects a tab in the host.
            window.activated();
            QCOMPARE(host.checks.last(), true);
            // The only tab selection recorded is id -1.
            QCOMPARE(host.selected, QList<int>{-1});
        }
        // The destructor told the host exactly once.
        QCOMPARE(host.destroyed, 1);
        // No message was reported anywhere in the sequence.
        QVERIFY(messages_.isEmpty());
    }

    // A file of plain text under a .dbf name must fail to open with one message, and leave the
    // window empty and usable.
    void openFailureShowsItsMessageAndKeepsTheWindow() {
        const QString path = dir_.filePath("not_a_table.dbf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is plain text, not a table");
        f.close();
        FakeHost host;
        TableWindow window(&host);
        // openTable returns false instead of throwing.
        QVERIFY(!window.openTable(path));
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.first().startsWith("Unable to open table: "), qPrintable(messages_.first()));
        QVERIFY(!window.table().isOpen());
        // The model shows no columns after the failed open.
        QCOMPARE(window.model()->columnCount(), 0);
        QVERIFY(host.checks.isEmpty()); // the steps after the failing one are not done
        // No status text is shown without a table.
        QCOMPARE(window.statusText(), QString());
    }

    // Escape throws away typed text; Return writes it to the file at once.
    void cellEditorCommitsAndEscapeCancels() {
        const QString path = freshTable();
        // A window without a host; the tests that follow run without one.
        TableWindow window;
        QVERIFY(window.openTable(path));
        window.show();
        // Editors open only in a shown, exposed window.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* grid = window.grid();
        // Row 1 is the first record (Alice); row 0 is the new-item row.
        const QModelIndex cell = window.model()->index(1, 0);

        grid->setCurrentIndex(cell);
        grid->edit(cell);
        // The cell editor for a character field is a QLineEdit inside the viewport.
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, "Zed");
        QTest::keyClick(editor, Qt::Key_Escape);
        QCoreApplication::processEvents();
        // Reads record 1's NAME through a second engine Table, so the check sees what is on disk,
        // not what the window holds.
        auto nameOnFile = [&] {
            engine::Table other;
            other.open(path.toStdString());
            return other.displayText(1, 0);
        };
        // After Escape the file still holds the old name.
        QCOMPARE(nameOnFile(), std::string("Alice"));
        // Deletes the closed editor now, so the next findChild finds the new editor rather than
        // the old one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed editor goes

        grid->edit(cell);
        editor = grid->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, "Zed");
        // Return commits: the second Table reads the new name from the file.
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(nameOnFile(), std::string("Zed"));
        QVERIFY(messages_.isEmpty());
    }

    // A memo field opens a multi-line editor where Return adds a line and Ctrl+Return commits.
    void memoEditorTakesLinesAndCommitsOnCtrlEnter() {
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Row 2 is record 2 (Bob), column 5 is NOTES.
        const QModelIndex cell = window.model()->index(2, 5); // Bob has no notes
        window.grid()->setCurrentIndex(cell);
        window.grid()->edit(cell);
        // The memo editor is a QPlainTextEdit found by its object name.
        auto* editor = window.grid()->viewport()->findChild<QPlainTextEdit*>("memoEditor");
        QVERIFY(editor);
        // The editor must be taller than three grid rows.
        QVERIFY(editor->height() > window.grid()->rowHeight(2) * 3); // room for several lines
        QTest::keyClicks(editor, "line one");
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, "line two");
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        QCoreApplication::processEvents();
        engine::Table other;
        other.open(path.toStdString());
        // Line breaks are stored as CR LF in the memo file.
        QCOMPARE(other.memoText(2, 5), std::string("line one\r\nline two"));
        // The grid cell shows only the first line, followed by an ellipsis.
        QCOMPARE(window.model()->index(2, 5).data().toString(), QStringLiteral("line one\u2026"));
    }

    // The column menu has one checkable action per field and toggles that field's column.
    void columnMenuShowsAndHidesColumns() {
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        QMenu menu;
        window.fillColumnMenu(menu);
        // Six fields, six actions, in field order.
        QCOMPARE(menu.actions().size(), 6);
        QCOMPARE(menu.actions().at(1)->text(), QStringLiteral("AGE"));
        // First trigger hides AGE, second shows it again.
        menu.actions().at(1)->trigger();
        QCOMPARE(window.visibleFields(), (std::vector<int>{0, 2, 3, 4, 5}));
        menu.actions().at(1)->trigger();
        QCOMPARE(window.visibleFields(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
        // A column shown again has a width greater than zero, not the zero of a hidden section.
        QVERIFY(window.grid()->columnWidth(1) > 0);
        // The last visible column stays.
        for (int c = 1; c < 6; ++c)
            window.grid()->setColumnHidden(c, true);
        // With only NAME visible, its action is disabled so the last column cannot be hidden; the
        // hidden ones stay enabled.
        QMenu last;
        window.fillColumnMenu(last);
        QVERIFY(!last.actions().at(0)->isEnabled());
        QVERIFY(last.actions().at(1)->isEnabled());
    }

    // Every table of the corpus opens into a window whose first screen reads, or fails with a
    // message; none crashes or leaves the window unusable.
    void corpusTablesOpenOrExplain() {
        // The corpus path comes from the build-time macro TABVUE_SHARED_DIR; the test is skipped
        // when the folder is absent.
        const QString corpus = QStringLiteral(TABVUE_SHARED_DIR "/corpus/dbf");
        if (!QDir(corpus).exists())
            QSKIP("the DBF corpus is not present");
        // Both extension cases, in every subfolder.
        QDirIterator it(corpus, {"*.dbf", "*.DBF"}, QDir::Files, QDirIterator::Subdirectories);
        int opened = 0, refused = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            // Messages are counted per file.
            messages_.clear();
            // A fresh window per file, so one bad table cannot affect the next.
            TableWindow window;
            if (window.openTable(path)) {
                ++opened;
                // A table that opens reports nothing.
                QVERIFY2(messages_.isEmpty(), qPrintable(path));
                QVERIFY2(window.statusText().startsWith("Row count: ["), qPrintable(path));
                GridModel* model = window.model();
                // Reads at most the first 40 rows of every column in both roles, which exercises
                // the decoding of the first screen.
                const int rows = std::min(model->rowCount(), 40);
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < model->columnCount(); ++c) {
                        model->index(r, c).data(Qt::DisplayRole);
                        model->index(r, c).data(Qt::CheckStateRole);
                    }
            } else {
                // A refused table reports exactly one message, and it is not empty.
                ++refused;
                QCOMPARE(messages_.size(), 1);
                QVERIFY2(!messages_.first().isEmpty(), qPrintable(path));
            }
        }
        qInfo("corpus: %d opened, %d refused with a message", opened, refused);
        // More than 200 tables must open, so a regression that refuses most of the corpus fails
        // even with no crash.
        QVERIFY(opened > 200);
    }

    // Two windows on one file: edits made through a are seen in b only after b is activated.
    void secondWindowOnTheFileShowsEditsWhenActivated() {
        const QString path = freshTable();
        TableWindow a, b;
        QVERIFY(a.openTable(path));
        QVERIFY(b.openTable(path));
        // Row 3 is record 3, Carol.
        QCOMPARE(b.model()->index(3, 0).data().toString(), QStringLiteral("Carol"));
        QVERIFY(a.model()->setData(a.model()->index(3, 0), QStringLiteral("Caroline")));
        // setData on row 0, the new-item row, appends a fourth record.
        QVERIFY(a.model()->setData(a.model()->index(0, 0), QStringLiteral("Eve"))); // appended
        b.activated();
        QCOMPARE(b.model()->index(3, 0).data().toString(), QStringLiteral("Caroline"));
        // Five rows: the new-item row plus four records.
        QCOMPARE(b.model()->rowCount(), 5);
        QCOMPARE(b.model()->index(4, 0).data().toString(), QStringLiteral("Eve"));
    }

    // Truncates the file under an open window; on activation the window shows only the records
    // still whole.
    void fileCutShortByAnotherProgram() {
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // 32-byte file header, one 32-byte descriptor for each of the six fields, and one
        // terminator byte: 32 + 192 + 1 = 225 bytes.
        const qint64 header = 32 + 32 * 6 + 1;
        // Keeps record 1 whole plus 5 bytes of record 2.
        QVERIFY(QFile::resize(path, header + window.table().recordLength() + 5)); // one record and a piece
        window.activated();
        QCoreApplication::processEvents();
        // Two rows: the new-item row and Alice; the partial record is not shown.
        QCOMPARE(window.model()->rowCount(), 2);
        QCOMPARE(window.model()->index(1, 0).data().toString(), QStringLiteral("Alice"));
        QVERIFY(!window.model()->index(2, 0).isValid());
    }

    // A table that says its code page opens in it; other pages are a choice away, the file stays.
    void opensInTheTablesOwnCodePage() {
        // A one-field table with a code page mark; the window must open in that page, convert
        // typed text into it, and leave the file unchanged until an edit.
        const QString path = dir_.filePath(QStringLiteral("ru.dbf"));
        DbfBuilder b(0x03, {{"NAME", 'C', 10}});
        b.codePageMark(0xC9).record({"\xC1\xE0\xED\xEA"}).record({"plain"});
        b.write(path.toStdString());
        // The file's bytes before any edit; the offset read later is counted from this size.
        const QByteArray before = fileBytes(path);
        FakeHost host;
        TableWindow window(&host);
        QVERIFY(window.openTable(path));
        // The mark selects the table's own code page, and the host is told with the page's label.
        QCOMPARE(window.codePageMode(), CodePageMode::Own);
        QCOMPARE(host.modes.last(), CodePageMode::Own);
        QCOMPARE(host.ownLabel, QStringLiteral("1251 (Cyrillic)"));
        QCOMPARE(window.model()->data(window.model()->index(1, 0)).toString(), QStringLiteral("Банк"));
        window.setCodePage(CodePageMode::Other, 866);
        // The same bytes read in code page 866 give different text; the window only reinterprets,
        // the file is untouched.
        QCOMPARE(window.model()->data(window.model()->index(1, 0)).toString(), QStringLiteral("┴рэъ"));
        window.setCodePage(CodePageMode::Own);
        // Typed text goes in the page shown; a character it lacks is refused and named.
        QVERIFY(window.model()->setData(window.model()->index(1, 0), QStringLiteral("Ромашка")));
        // Reads back the seven bytes of the new name from the first record, found by counting back
        // from the end of the file, whose size the edit does not change.
        QCOMPARE(fileBytes(path).mid(before.size() - 22, 7), QByteArray("\xD0\xEE\xEC\xE0\xF8\xEA\xE0"));
        // A character outside the page is refused; the message names the page and the character's
        // code point.
        QVERIFY(!window.model()->setData(window.model()->index(1, 0), QStringLiteral("中")));
        QVERIFY(messages_.last().contains(QStringLiteral("1251 (Cyrillic)")));
        QVERIFY(messages_.last().contains(QStringLiteral("U+4E2D")));

        // The chooser previews the first non-ASCII values in any page.
        const std::vector<std::string> samples = nonAsciiSamples(window.table());
        QCOMPARE(samples.size(), std::size_t{1});
        QCOMPARE(codePagePreview(samples, 1251), QStringList{QStringLiteral("Ромашка")});
        // The same bytes previewed in code page 20866 give the text shown here.
        QCOMPARE(codePagePreview(samples, 20866), QStringList{QStringLiteral("пНЛЮЬЙЮ")});
        // The dialog starts on the page it was given and lists the preview for that page.
        CodePageDialog dialog(window.table(), 1251);
        QCOMPARE(dialog.selectedPage(), 1251);
        QCOMPARE(dialog.previewList()->item(0)->text(), QStringLiteral("Ромашка"));

        // Without a code page the window opens with OEM translation.
        TableWindow plain(&host);
        QVERIFY(plain.openTable(freshTable()));
        QCOMPARE(plain.codePageMode(), CodePageMode::Oem);
        // A table without a mark sends an empty label.
        QVERIFY(host.ownLabel.isEmpty());
    }

    void newItemRowTabMovesThroughTheNewRecord() {
        // Any Qt warning that mentions closeEditor fails the test, so the Tab hand-offs between
        // editors must produce none.
        QTest::failOnWarning(QRegularExpression("closeEditor"));
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        // Uses a comma as decimal point for this window, so numeric input is read with a comma.
        window.model()->setDecimalPoint(QLatin1Char(','));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* grid = window.grid();
        // Finds the current line editor in the viewport.
        auto editor = [&] { return grid->viewport()->findChild<QLineEdit*>(); };
        // Selects the editor's text, types over it, presses the given key, then lets events run
        // and deletes closed editors so the next lookup finds the new one.
        auto type = [&](const char* text, Qt::Key key) {
            QLineEdit* e = editor();
            QVERIFY(e && e->isVisible());
            e->selectAll();
            QTest::keyClicks(e, text);
            QTest::keyClick(e, key);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        grid->setFocus();
        // Starts editing the new-item row at NAME.
        grid->setCurrentIndex(window.model()->index(GridModel::newItemRow, 0));
        grid->edit(grid->currentIndex());
        // Tab out of the new-item row appends the record (now four) and opens an editor on the
        // same record's next field.
        type("Zed", Qt::Key_Tab);
        QCOMPARE(window.table().recCount(), 4);
        // The new record is at row 4: the new-item row plus records 1 to 4.
        QCOMPARE(grid->currentIndex(), window.model()->index(4, 1)); // the new record's next field, editing
        // Further Tabs move along the same record without appending again.
        type("51", Qt::Key_Tab);
        QCOMPARE(grid->currentIndex(), window.model()->index(4, 2));
        // "12,5" read with the comma gives 12.5, stored with the field's two decimals as "12.50".
        type("12,5", Qt::Key_Tab); // the locale's decimal comma
        // Still four records after three Tabs.
        QCOMPARE(window.table().recCount(), 4);
        QCOMPARE(window.table().displayText(4, 0), std::string("Zed"));
        QCOMPARE(window.table().displayText(4, 1), std::string("51"));
        QCOMPARE(window.table().displayText(4, 2), std::string("12.50"));

        // A refused date stays in its editor, selected, with the forms it may take.
        type("5.1.21", Qt::Key_Return);
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.first().contains("dd.mm.yyyy or yyyy-mm-dd"), qPrintable(messages_.first()));
        // The editor stays open with the refused text, all selected, so typing replaces it.
        QVERIFY(editor() && editor()->isVisible());
        QCOMPARE(editor()->text(), QStringLiteral("5.1.21"));
        QCOMPARE(editor()->selectedText(), QStringLiteral("5.1.21"));
        // The ISO form is accepted and shown as dd.mm.yyyy.
        type("2024-01-31", Qt::Key_Return);
        QCOMPARE(window.table().displayText(4, 3), std::string("31.01.2024"));
        QCOMPARE(grid->currentIndex(), window.model()->index(4, 3)); // Enter stays
        // Still only the one message from the refused date.
        QCOMPARE(messages_.size(), 1);

        // Enter on the new-item row appends and goes to the new record.
        grid->setCurrentIndex(window.model()->index(GridModel::newItemRow, 0));
        grid->edit(grid->currentIndex());
        // Return on the new-item row appends record 5 and moves to it.
        type("Yan", Qt::Key_Return);
        QCOMPARE(window.table().recCount(), 5);
        QCOMPARE(grid->currentIndex(), window.model()->index(5, 0));
        // Return closes the editor rather than opening one on the next field.
        QVERIFY(!editor() || !editor()->isVisible());
    }

    // setData on a record cell either stores the text parsed for the field type or refuses it with
    // a message that names the reason.
    void typedValuesAreReadAsTypedOrRefused() {
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        // A point as decimal separator, so a comma is refused below.
        window.model()->setDecimalPoint(QLatin1Char('.'));
        struct Case {
            int column;
            const char* typed;
            // The text expected back from displayText when stored.
            const char* stored; // nullptr: refused, with `why` in the message
            const char* why;
        };
        // Column 0 is NAME C(12), column 2 the numeric SALARY, column 3 the date BORN; every case
        // writes to record 1.
        const Case cases[] = {
            {0, "A name far too long", nullptr, "12"},
            {0, "two\nlines", nullptr, "line break"},
            {0, "tab\there", nullptr, "tab"},
            {3, "02/03/2024", nullptr, "dd.mm.yyyy or yyyy-mm-dd"}, // day and month never guessed
            {3, "31.02.2024", nullptr, "dd.mm.yyyy or yyyy-mm-dd"},
            {3, "2024-01-31", "31.01.2024", nullptr},
            {3, "1.2.2024", "01.02.2024", nullptr},
            {3, "", "", nullptr},
            {2, "1,5", nullptr, "decimal point"}, // a comma is no decimal point here
            {2, "1.000,5", nullptr, "not a number"},
            {2, " 7.25 ", "7.25", nullptr},
        };
        // Each case starts with no messages, so exactly one message means exactly one refusal.
        for (const Case& c : cases) {
            messages_.clear();
            const bool stored = window.model()->setData(window.model()->index(1, c.column), QString::fromUtf8(c.typed));
            // setData's result must match whether the case expects the text to be stored.
            QCOMPARE(stored, c.stored != nullptr);
            if (c.stored) {
                QCOMPARE(window.table().displayText(1, c.column), std::string(c.stored));
                QVERIFY(messages_.isEmpty());
            } else {
                QCOMPARE(messages_.size(), 1);
                QVERIFY2(messages_.first().contains(QString::fromUtf8(c.why)), qPrintable(messages_.first()));
            }
        }
        // Every NAME case was refused, so Alice's name is unchanged.
        QCOMPARE(window.table().displayText(1, 0), std::string("Alice"));
    }

    // Ctrl+Home goes to the first record (row 1, not the new-item row) and Ctrl+End to the last,
    // keeping the column.
    void ctrlHomeGoesToTheFirstRecord() {
        TableWindow window;
        QVERIFY(window.openTable(freshTable()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.grid()->setFocus();
        window.grid()->setCurrentIndex(window.model()->index(3, 1));
        QTest::keyClick(window.grid(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(window.grid()->currentIndex(), window.model()->index(1, 1));
        QTest::keyClick(window.grid(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(window.grid()->currentIndex().row(), 3);
    }

    // A table with more lines than the model's window (64 rows here, over 1,000 records): the
    // grid's own scroll bar spans them all and the window follows the keys and the bar.
    void windowedGridReachesEveryRecord() {
        // 1000 records with an ID equal to the record number, so a cell's text names its record.
        const QString path = dir_.filePath("windowed.dbf");
        TableSpec layout;
        layout.fields = {{"ID", 'N', 7}, {"NAME", 'C', 10}};
        for (int i = 1; i <= 1000; ++i)
            layout.rows.push_back({std::to_string(i), "n" + std::to_string(i)});
        writeTable(path, layout);
        TableWindow window;
        QVERIFY(window.openTable(path));
        // The model holds only 64 rows at a time; windowStart() gives the first line held.
        window.model()->setWindowRows(64);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* grid = window.grid();
        // The window's own lines scroll bar replaces the grid's vertical bar, which is switched
        // off.
        QScrollBar* lines = window.linesScrollBar();
        grid->setFocus();
        QVERIFY(lines->isVisible());
        QCOMPARE(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(window.statusText(), QStringLiteral("Row count: [1000]"));
        // The record number behind the current grid row.
        const auto record = [&] { return window.model()->recordAt(grid->currentIndex().row()); };

        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        // Ctrl+End moves the model's window to the end, and the lines bar follows to its maximum.
        QCOMPARE(window.positionText(), QStringLiteral("Record 1000"));
        QCOMPARE(lines->value(), lines->maximum());
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(window.positionText(), QStringLiteral("Record 1"));
        QCOMPARE(lines->value(), 0);
        // Back at the start, row 0 is the new-item row, marked with an asterisk.
        QCOMPARE(window.model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("*"));
        // goToRecord returns an empty string on success and moves the window so record 900 is
        // current.
        QCOMPARE(window.goToRecord(900), QString()); // Go to record brings the window along
        QCOMPARE(record(), engine::RecordNo(900));
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);

        // Arrows and pages walk on past the window's edges, one record or one page at a time.
        for (engine::RecordNo expected = 2; expected <= 200; ++expected) {
            QTest::keyClick(grid, Qt::Key_Down);
            QApplication::processEvents();
            QCOMPARE(record(), expected);
        }
        // The window has moved off the start.
        QVERIFY(window.model()->windowStart() > 0);
        engine::RecordNo last = record();
        // Each Page Down must land on a later record until record 1000 is reached.
        while (last < 1000) {
            QTest::keyClick(grid, Qt::Key_PageDown);
            QApplication::processEvents();
            QVERIFY(record() > last);
            last = record();
        }
        QCOMPARE(lines->value(), lines->maximum());
        // 300 Up presses from record 1000 give record 700.
        for (int i = 0; i < 300; ++i) {
            QTest::keyClick(grid, Qt::Key_Up);
            QApplication::processEvents();
        }
        QCOMPARE(record(), engine::RecordNo(700));
        // The mouse wheel scrolls the lines too.
        const std::int64_t before = window.model()->lineOfRow(grid->rowAt(0));
        // A wheel turn of one notch downwards (negative angle delta) over the viewport.
        QWheelEvent wheel(QPointF(20, 20), grid->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &wheel);
        QApplication::processEvents();
        // The top line moves down by the wheel turn.
        QVERIFY(window.model()->lineOfRow(grid->rowAt(0)) > before);

        // The bar dragged to the middle shows the lines there at the top of the grid; the current
        // cell, far away, comes to the top line.
        const int middle = lines->maximum() / 2;
        // Dragging the bar to the middle shows the lines there at the top, and the current cell
        // goes there too.
        lines->setValue(middle);
        QApplication::processEvents();
        const std::int64_t top = window.model()->lineOfRow(grid->rowAt(0));
        // topLineFor maps a bar value to a top line, given the last line that can be at the top
        // (line count minus one page of rows).
        QCOMPARE(top, topLineFor(middle, window.model()->lineCount() - grid->verticalScrollBar()->pageStep()));
        // The ID in the top row equals the line number, as IDs run 1 to 1000.
        QCOMPARE(window.model()->index(grid->rowAt(0), 0).data().toString(), QString::number(top));
        QCOMPARE(record(), engine::RecordNo(top));
        QCOMPARE(lines->value(), middle);

        // A paste runs down the lines across the window's edge.
        const std::int64_t edge = window.model()->windowStart() + window.model()->rowCount() - 2;
        // revealLine returns the grid row showing the given line, moving the window first if
        // needed.
        grid->setCurrentIndex(window.model()->index(window.model()->revealLine(edge), 1));
        const engine::RecordNo from = record();
        // Four lines, one value each, pasted down the NAME column.
        QApplication::clipboard()->setText(QStringLiteral("p1\np2\np3\np4\n"));
        window.pasteClipboard();
        engine::Table check;
        check.open(path.toStdString());
        // Read back from disk: four records hold p1 to p4 in turn, and the record after them keeps
        // its own name.
        for (engine::RecordNo r = from; r < from + 4; ++r)
            QCOMPARE(check.displayText(r, 1), "p" + std::to_string(r - from + 1));
        QCOMPARE(check.displayText(from + 4, 1), "n" + std::to_string(from + 4));

        // A cell editor open when the bar moves the window writes its text first.
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        // Row 5 with the window at the start, which is record 5.
        const QModelIndex cell = window.model()->index(5, 1);
        grid->setCurrentIndex(cell);
        grid->edit(cell);
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->setFocus();
        editor->setText(QStringLiteral("kept"));
        // Moving the bar to the end moves the window while the editor is open; its text must be
        // written before the rows change.
        lines->setValue(lines->maximum());
        QApplication::processEvents();
        QVERIFY(window.model()->windowStart() > 0);
        engine::Table after;
        after.open(path.toStdString());
        // The text typed into record 5 reached the file.
        QCOMPARE(after.displayText(5, 1), std::string("kept"));
        QVERIFY(messages_.isEmpty());
    }

    void refusedCellShowsTheEngineMessage() {
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        const QByteArray before = fileBytes(path);
        // "x1" is not a number for AGE, so it is refused with one message and the file is left
        // byte for byte the same.
        QVERIFY(!window.model()->setData(window.model()->index(1, 1), QStringLiteral("x1")));
        QCOMPARE(messages_.size(), 1);
        QCOMPARE(fileBytes(path), before);
    }

    // An invalid date left by clicking another cell is refused like Tab or Enter would be, and the
    // editor and current cell stay.
    void valueRefusedOnAClickElsewhereStaysInItsEditor() {
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* grid = window.grid();
        // Returns the visible line editor; closed editors may still be children until deleted, so
        // visibility decides.
        auto editor = [&] {
            for (auto* e : grid->viewport()->findChildren<QLineEdit*>())
                if (e->isVisible())
                    return e;
            return static_cast<QLineEdit*>(nullptr);
        };
        const QByteArray before = fileBytes(path);
        // Record 1's BORN field.
        const QModelIndex date = window.model()->index(1, 3);
        grid->setFocus();
        grid->setCurrentIndex(date);
        grid->edit(date);
        QVERIFY(editor());
        editor()->selectAll();
        QTest::keyClicks(editor(), "5.1.21");
        // The user clicks another cell instead of pressing Tab or Enter.
        const QModelIndex other = window.model()->index(2, 0);
        // Clicks the centre of record 2's NAME cell.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(other).center());
        // Waits until the refused editor is back with the typed text.
        QTRY_VERIFY(editor() && editor()->text() == QStringLiteral("5.1.21"));
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.first().contains("dd.mm.yyyy or yyyy-mm-dd"), qPrintable(messages_.first()));
        // The current cell did not move to the clicked one.
        QCOMPARE(grid->currentIndex(), date);
        QCOMPARE(editor()->selectedText(), QStringLiteral("5.1.21"));
        // Nothing was written.
        QCOMPARE(fileBytes(path), before);
        // The selection is typed over, so only the new date remains.
        QTest::keyClicks(editor(), "2024-01-31");
        QTest::keyClick(editor(), Qt::Key_Return);
        QCOMPARE(window.table().displayText(1, 3), std::string("31.01.2024"));
        // The accepted date adds no message.
        QCOMPARE(messages_.size(), 1);
    }

    // An empty .NTX file beside the table makes it open read-only until the user allows editing;
    // the question comes each time it is asked for until answered yes.
    void indexFilesKeepTheTableReadOnlyUntilAllowedOnce() {
        const QString path = freshTable();
        // Index file named after the table, in the same folder, with the .NTX extension.
        QFile index(QFileInfo(path).path() + "/" + QFileInfo(path).completeBaseName() + ".NTX");
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.close();
        TableWindow window;
        QVERIFY(window.openTable(path));
        QVERIFY(window.table().readOnly());
        QVERIFY(QString::fromStdString(window.table().readOnlyReason()).contains(".NTX"));
        // The allow-editing action is shown while the table is read-only, and record cells are not
        // editable.
        QVERIFY(window.allowEditingAction()->isVisible());
        QVERIFY(!(window.model()->flags(window.model()->index(1, 0)) & Qt::ItemIsEditable));
        QStringList asked;
        bool answer = false;
        // The question hook records each question and returns whatever answer currently holds.
        setQuestionHook([&](const QString& text) {
            asked.append(text);
            return answer;
        });
        // Answering no keeps the table read-only.
        QVERIFY(!window.allowStaleIndexes()); // "no" changes nothing
        QVERIFY(window.table().readOnly());
        answer = true;
        // The action asks again; answering yes lifts the read-only state.
        window.allowEditingAction()->trigger();
        setQuestionHook({});
        // Two questions in all, one per request; the first names the index file.
        QCOMPARE(asked.size(), 2);
        QVERIFY(asked[0].contains(".NTX"));
        QVERIFY(!window.table().readOnly());
        QVERIFY(!window.allowEditingAction()->isVisible());
        // After yes, there is nothing left to allow, so it returns false without asking.
        QVERIFY(!window.allowStaleIndexes()); // asked once: nothing more to allow
        QVERIFY(window.model()->setData(window.model()->index(1, 0), QStringLiteral("Zed")));
        QCOMPARE(window.table().displayText(1, 0), std::string("Zed"));
    }

    // Ctrl+Delete marks the focused record deleted with no question and hides it.
    void ctrlDeleteDeletesWithoutAsking() {
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.grid()->setFocus();
        window.grid()->setCurrentIndex(window.model()->index(2, 0));
        // Row 2 is record 2, Bob.
        QTest::keyClick(window.grid(), Qt::Key_Delete, Qt::ControlModifier);
        // Four rows before, three after: Bob is hidden.
        QCOMPARE(window.model()->rowCount(), 3);
        QVERIFY(window.table().isDeleted(2));
        QVERIFY(messages_.isEmpty());
        // The new-item row has no record to delete.
        window.grid()->setCurrentIndex(window.model()->index(0, 0));
        // With row 0 focused, deleteFocusedRecord returns false and changes nothing.
        QVERIFY(!window.deleteFocusedRecord());
        QCOMPARE(window.model()->rowCount(), 3);
    }

    // Save As writes a full copy, memo included, keeps the window on the original, and throws
    // instead of writing over the open file itself.
    void saveCopyWritesACopyAndRefusesItself() {
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        const QString copy = dir_.filePath("copy.dbf");
        window.saveCopy(copy);
        engine::Table other;
        other.open(copy.toStdString());
        // All three records and their memos are in the copy.
        QCOMPARE(other.recCount(), 3u);
        QCOMPARE(other.memoText(1, 5), std::string("first line\r\nsecond line"));
        // The window still points at the original file, as an absolute path.
        QCOMPARE(QString::fromStdString(window.table().path()), QFileInfo(path).absoluteFilePath());

        const QByteArray before = fileBytes(path);
        const QString link = dir_.filePath("link.dbf");
        QVERIFY(QFile::link(path, link));
        // The file's own path, a symlink to it, and a path with "/./" in it must all be seen as
        // the same file and refused.
        for (const QString& self : {path, link, dir_.path() + "/./" + QFileInfo(path).fileName()}) {
            bool refused = false;
            try {
                window.saveCopy(self);
            } catch (const Error&) {
                refused = true;
            }
            QVERIFY2(refused, qPrintable(self));
        }
        // The refused saves left the original untouched and open.
        QCOMPARE(fileBytes(path), before);
        QVERIFY(window.table().isOpen());

        // A copy that cannot be written says so.
        bool failed = false;
        try {
            // A folder that does not exist makes saveCopy throw.
            window.saveCopy(dir_.filePath("no/such/folder/x.dbf"));
        } catch (const Error&) {
            failed = true;
        }
        QVERIFY(failed);

        // Without a table Save As says so and writes nothing.
        TableWindow empty;
        // A window with no table throws, and no file appears.
        QVERIFY_THROWS_EXCEPTION(Error, empty.saveCopy(dir_.filePath("nothing.dbf")));
        QVERIFY(!QFile::exists(dir_.filePath("nothing.dbf")));
    }

    void filterHandlerInstallsAndRefuses() {
        const QString path = freshTable();
        TableWindow window;
        QVERIFY(window.openTable(path));
        // A filter leaves two of three records: Alice 34 and Bob 41, so row 2 is Bob.
        window.applyGridFilter(QStringLiteral("AGE > 30"));
        QVERIFY(window.table().filtered());
        QCOMPARE(window.model()->rowCount(), 3);
        QCOMPARE(window.model()->index(2, 0).data().toString(), QStringLiteral("Bob"));
        bool refused = false;
        try {
            // An incomplete expression throws, and the message starts with the text checked below.
            window.applyGridFilter(QStringLiteral("AGE >"));
        } catch (const Error& e) {
            refused = true;
            QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Invalid Query Expression")));
        }
        QVERIFY(refused);
        // An empty string removes the filter: the new-item row and all three records.
        window.applyGridFilter(QString());
        QCOMPARE(window.model()->rowCount(), 4);
    }

    // Read-only files are a matter of permissions, which root does not have: as root the checks
    // run again in a child process as an ordinary user, over files root prepared for it.
    void readOnlyFilesSaySoAndRefuseEditsOnce() {
        // Set only in the child run below; then the folder and files already exist and this run
        // does the checks.
        const QByteArray given = qgetenv("TABVUE_READ_ONLY_DIR");
        QString folder = QString::fromLocal8Bit(given);
        if (folder.isEmpty()) {
            // mkdtemp replaces the X characters with a unique name.
            char name[] = "/tmp/tabvue-ro-XXXXXX";
            QVERIFY(::mkdtemp(name));
            folder = QString::fromLocal8Bit(name);
            // Owner may do everything; others may list and enter the folder, so the child's user
            // can open the files.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                      QFileDevice::ReadOther | QFileDevice::ExeOther));
            const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadOther;
            const auto writable = readOnly | QFileDevice::WriteOwner | QFileDevice::WriteOther;
            // writeTable also writes the table's memo file beside it; here the table is read-only
            // and its memo writable.
            writeTable(folder + "/table.dbf", peopleSpec()); // the table itself read-only
            QVERIFY(QFile::setPermissions(folder + "/table.dbf", readOnly));
            QVERIFY(QFile::setPermissions(folder + "/table.fpt", writable));
            // The second table is the other way round: table writable, memo read-only.
            writeTable(folder + "/memo.dbf", peopleSpec()); // only its memo file read-only
            QVERIFY(QFile::setPermissions(folder + "/memo.dbf", writable));
            QVERIFY(QFile::setPermissions(folder + "/memo.fpt", readOnly));
            // As root the permission bits would not stop writes, so the checks run in a child
            // under another user id and group.
            if (::geteuid() == 0) {
                QProcess child;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert("TABVUE_READ_ONLY_DIR", folder);
                child.setProcessEnvironment(env);
                child.setProcessChannelMode(QProcess::MergedChannels);
                // setpriv drops to the given ids and clears extra groups, then runs this test
                // binary with only this slot.
                child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                        QCoreApplication::applicationFilePath(), "readOnlyFilesSaySoAndRefuseEditsOnce"});
                QVERIFY(child.waitForFinished(60000));
                const QByteArray output = child.readAll();
                QDir(folder).removeRecursively();
                // The child must exit normally with code 0; its merged output is shown on failure.
                QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
                // Requires the PASS line for this slot, so a child that skipped or ran nothing
                // does not count.
                QVERIFY2(output.contains("PASS   : TableWindowTest::readOnlyFilesSaySoAndRefuseEditsOnce"), output.constData());
                // The root run's work ends here; the checks ran in the child.
                return;
            }
        }
        for (const char* name : {"table.dbf", "memo.dbf"}) {
            messages_.clear();
            TableWindow window;
            // Sets a title first so the read-only suffix can be checked on it.
            window.setWindowTitle(folder + "/" + name);
            QVERIFY(window.openTable(folder + "/" + name));
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(window.table().readOnly());
            QVERIFY(window.windowTitle().endsWith(" (read-only)"));
            // The status bar has a panel that says Read-only, with a tooltip naming the file that
            // cannot be written.
            auto* panel = window.findChild<QLabel*>("statReadOnly");
            QVERIFY(panel);
            QCOMPARE(panel->text(), QStringLiteral("Read-only"));
            // The tooltip names table.dbf for the first table and memo.fpt for the second.
            QVERIFY2(panel->toolTip().contains(name == std::string("table.dbf") ? "table.dbf" : "memo.fpt"),
                     qPrintable(panel->toolTip()));
            // The first attempt to edit explains why, once; no editor opens.
            window.grid()->setFocus();
            window.grid()->setCurrentIndex(window.model()->index(1, 0));
            // Typing a letter and then F2 are two attempts to edit; both are refused but only one
            // message is shown.
            QTest::keyClick(window.grid(), Qt::Key_Z);
            QTest::keyClick(window.grid(), Qt::Key_F2);
            QCOMPARE(messages_.size(), 1);
            // The message is the same text as the panel's tooltip.
            QCOMPARE(messages_.first(), panel->toolTip());
            // No editor opened.
            QVERIFY(!window.grid()->viewport()->findChild<QLineEdit*>());
            QCOMPARE(window.table().displayText(1, 0), std::string("Alice"));
        }
        // Only the run that made the folder removes it.
        if (given.isEmpty())
            QDir(folder).removeRecursively();
    }

    // A table whose memo file is gone opens with a notice above the grid; memo cells show a
    // placeholder and cannot be edited while other fields can.
    void missingMemoFileIsNamedAboveTheGrid() {
        const QString path = dir_.filePath("nomemo.dbf");
        writeTable(path, peopleSpec());
        // writeTable writes nomemo.fpt beside the table; removing it leaves the table with no memo
        // file.
        QVERIFY(QFile::remove(dir_.filePath("nomemo.fpt")));
        TableWindow window;
        QVERIFY(window.openTable(path));
        QCOMPARE(window.noticeText(),
                 QStringLiteral("memo file nomemo.fpt not found: memo fields are shown empty and cannot be edited"));
        const QModelIndex memo = window.model()->index(1, 5);
        QCOMPARE(memo.data().toString(), QStringLiteral("(memo file missing)"));
        QVERIFY(!(window.model()->flags(memo) & Qt::ItemIsEditable));
        QVERIFY(window.model()->flags(window.model()->index(1, 0)) & Qt::ItemIsEditable); // the rest can be
        // The missing memo file does not make the whole table read-only.
        QVERIFY(!window.table().readOnly());
    }

    // A memo holding non-text bytes shows its size instead of its content.
    void binaryMemoShowsWhatItIs() {
        const QString path = dir_.filePath("picture.dbf");
        TableSpec layout = peopleSpec();
        // The length argument keeps the embedded NUL byte, so the memo is ten bytes, not six.
        layout.rows[0][5] = std::string("GIF89a\0\x01\x02\x03", 10);
        writeTable(path, layout);
        TableWindow window;
        QVERIFY(window.openTable(path));
        // Record 1's memo is shown as ten bytes of binary; record 3's text memo is shown as text.
        QCOMPARE(window.model()->index(1, 5).data().toString(), QStringLiteral("(binary, 10 bytes)"));
        QCOMPARE(window.model()->index(3, 5).data().toString(), QStringLiteral("likes tea"));
    }

    // Status and position panels follow the current row through appends, filters and deletes from
    // the context menu.
    void statusPanelsFollowTheGrid() {
        const QString path = dir_.filePath("status.dbf");
        TableSpec layout = peopleSpec();
        layout.deleted = {false, true, false}; // Bob is deleted
        writeTable(path, layout);
        TableWindow window;
        QVERIFY(window.openTable(path));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Bob, deleted, is hidden, leaving Alice and Carol.
        QCOMPARE(window.statusText(), QStringLiteral("Row count: [2]")); // deleted records are not shown
        window.grid()->setCurrentIndex(window.model()->index(2, 0));
        // Row 2 is Carol, which is record 3, since Bob is hidden.
        QCOMPARE(window.positionText(), QStringLiteral("Record 3"));

        // Appending counts; the filter shows its first match and says so.
        QVERIFY(window.model()->setData(window.model()->index(GridModel::newItemRow, 1), QStringLiteral("44")));
        // The row count is updated later, so the check waits for it.
        QTRY_COMPARE(window.statusText(), QStringLiteral("Row count: [3]"));
        window.grid()->scrollToBottom();
        // AGE > 30 matches Alice 34 and the new record with 44; the current row goes to the first
        // match.
        window.applyGridFilter(QStringLiteral("AGE > 30"));
        QCOMPARE(window.statusText(), QStringLiteral("Row count: [2]"));
        QCOMPARE(window.grid()->currentIndex().row(), 1);
        QCOMPARE(window.positionText(), QStringLiteral("Record 1, filtered"));

        // Deleting from the grid's context menu says which record went.
        bool menuShown = false;
        // Runs once the popup's event loop starts: checks the menu items, then triggers Delete
        // record and closes the menu.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QStringList items;
            for (QAction* a : menu->actions())
                if (!a->isSeparator())
                    items << a->text();
            QCOMPARE(items, (QStringList{"&Delete record", "&Copy", "&Paste"}));
            menuShown = true;
            menu->actions().first()->trigger();
            menu->close();
        });
        // Emitting the signal opens the context menu and returns once it closes, so the timer
        // above has run by the next line.
        emit window.grid()->customContextMenuRequested(QPoint(5, 5));
        QVERIFY(menuShown);
        // Record 1, Alice, was deleted and hidden, leaving one record in the filter.
        QCOMPARE(window.positionText(), QStringLiteral("Record 1 deleted"));
        QCOMPARE(window.statusText(), QStringLiteral("Row count: [1]"));
        QVERIFY(window.table().isDeleted(1));
        QVERIFY(messages_.isEmpty());
    }

    // goToRecord moves to the record and keeps the column, or returns why it cannot and moves
    // nothing.
    void goToRecordSelectsItOrSaysWhyNot() {
        const QString path = dir_.filePath("goto.dbf");
        TableSpec layout = peopleSpec();
        layout.rows.push_back({"Dave", "52", "700.00", "19700101", "F", ""});
        layout.deleted = {false, true, false, false}; // Bob is deleted
        writeTable(path, layout);
        TableWindow window;
        QVERIFY(window.openTable(path));
        window.grid()->setCurrentIndex(window.model()->index(1, 2));
        // Record 4 (Dave) is at row 3, as Bob is hidden.
        QCOMPARE(window.goToRecord(4), QString());
        QCOMPARE(window.grid()->currentIndex(), window.model()->index(3, 2)); // the column stays
        // The record's cell is selected as well as current.
        QVERIFY(window.grid()->selectionModel()->isSelected(window.grid()->currentIndex()));
        QCOMPARE(window.positionText(), QStringLiteral("Record 4"));

        // Each case sets a filter and asks for a record the grid does not show; the returned
        // sentence must match exactly.
        const struct {
            QString filter;
            engine::RecordNo rec;
            QString said;
        } cases[] = {
            {"AGE > 30", 2, "Record 2 is deleted: Table > Show deleted records shows it."},
            {"AGE > 30", 3, "Record 3 is hidden by the filter."},
            {"AGE < 40", 2, "Record 2 is deleted, and the filter hides it."},
            {"AGE < 40", 5, "There is no record 5: the table has records 1 to 4."},
            {"AGE < 40", 0, "There is no record 0: the table has records 1 to 4."},
        };
        // Record 1 stays current through every case, as none moves the cursor.
        for (const auto& c : cases) {
            window.applyGridFilter(c.filter);
            const QModelIndex before = window.grid()->currentIndex();
            QCOMPARE(window.goToRecord(c.rec), c.said);
            QCOMPARE(window.grid()->currentIndex(), before); // nothing moved
        }
        window.applyGridFilter(QString());
        // Without a filter, record 2 is still hidden as deleted, while record 3 can be reached.
        QCOMPARE(window.goToRecord(2), QStringLiteral("Record 2 is deleted: Table > Show deleted records shows it."));
        QCOMPARE(window.goToRecord(3), QString());
        QCOMPARE(window.model()->recordAt(window.grid()->currentIndex().row()), engine::RecordNo(3));
    }

    // goToRecord finds a record far past the rows the model has worked out so far, and in a
    // windowed grid Go to, Find and setOrder all move the window.
    void goToRecordReachesRowsNotSettledYet() {
        // A record far beyond the rows the grid has settled is found and shown.
        const QString path = dir_.filePath("gofar.dbf");
        // One numeric field; every third record is deleted.
        TableSpec layout{{{"N", 'N', 6}}, {}, {}};
        for (int i = 1; i <= 3000; ++i) {
            layout.rows.push_back({std::to_string(i)});
            layout.deleted.push_back(i % 3 == 0);
        }
        writeTable(path, layout);
        TableWindow window;
        // The model works out at most 16 rows at a time, set before opening so it applies from the
        // start.
        window.model()->setSettleBudget(16);
        QVERIFY(window.openTable(path));
        QCOMPARE(window.goToRecord(2999), QString());
        QCOMPARE(window.model()->recordAt(window.grid()->currentIndex().row()), engine::RecordNo(2999));
        // 1999 records before it shown: 2998 earlier records minus the 999 deleted (multiples of
        // 3), so it sits at row 1999 + 1 for the new-item row.
        QCOMPARE(window.grid()->currentIndex().row(), 2000); // 1999 records before it are shown

        // With a grid that shows a window of the lines, Go to, Find and a new order move it.
        TableWindow windowed;
        // The second window holds only 64 rows at a time.
        windowed.model()->setWindowRows(64);
        QVERIFY(windowed.openTable(path));
        auto focused = [&windowed] { return windowed.model()->recordAt(windowed.grid()->currentIndex().row()); };
        QCOMPARE(windowed.goToRecord(2999), QString());
        QCOMPARE(focused(), engine::RecordNo(2999));
        // From 2999 the search goes past the end and on from the start to record 1000.
        QVERIFY(windowed.find({QStringLiteral("1000"), 0, FindRequest::Mode::Whole, false}, true)); // round the end
        QCOMPARE(focused(), engine::RecordNo(1000));
        QVERIFY(windowed.find({QStringLiteral("2"), 0, FindRequest::Mode::Whole, false}, true));
        QCOMPARE(focused(), engine::RecordNo(2));
        QCOMPARE(windowed.goToRecord(2500), QString());
        // One key, field 0 descending: the first record shown is 2999, as 3000 is deleted, and the
        // window is back at its start.
        windowed.setOrder({{0, true}});
        QCOMPARE(focused(), engine::RecordNo(3000 - 1)); // 3000 is deleted
        QCOMPARE(windowed.model()->windowStart(), 0);
    }

    // parseRecordNumber trims spaces, accepts 1 to the record count, and otherwise gives a message
    // naming the range.
    void recordNumbersAreParsedWithinTheTable() {
        QString error;
        QCOMPARE(parseRecordNumber(QStringLiteral(" 7 "), 10, error), std::optional<engine::RecordNo>(7));
        // Zero, one past the end, a non-number, a negative and an empty string all give the same
        // range message.
        for (const QString& bad : {QStringLiteral("0"), QStringLiteral("11"), QStringLiteral("x"), QStringLiteral("-1"), QString()}) {
            QVERIFY(!parseRecordNumber(bad, 10, error));
            QCOMPARE(error, QStringLiteral("Type a record number from 1 to 10."));
        }
        // A table of no records gets its own message.
        QVERIFY(!parseRecordNumber(QStringLiteral("1"), 0, error));
        QCOMPARE(error, QStringLiteral("The table has no records."));
    }

    // Code page, hidden columns and widths are saved per table in the settings file when the
    // window closes and applied on the next open.
    void viewStateIsRememberedPerTable() {
        QTemporaryDir settingsDir;
        // Points the settings at a temporary file; reset at the end so later tests remember
        // nothing.
        setSettingsFile(settingsDir.filePath("tabvue.conf"));
        const QString path = freshTable();
        {
            TableWindow window;
            QVERIFY(window.openTable(path));
            QCOMPARE(window.codePageMode(), CodePageMode::Oem);
            window.setCodePage(CodePageMode::Other, 1251);
            window.grid()->setColumnHidden(1, true);
            window.grid()->setColumnWidth(0, 177);
        } // closing remembers
        {
            TableWindow window;
            QVERIFY(window.openTable(path));
            QCOMPARE(window.codePageMode(), CodePageMode::Other);
            QCOMPARE(window.table().textCodePage(), 1251);
            QCOMPARE(window.visibleFields(), (std::vector<int>{0, 2, 3, 4, 5}));
            QCOMPARE(window.grid()->columnWidth(0), 177);
            // Changed in the second window and saved when it closes.
            window.setCodePage(CodePageMode::Ansi);
        }
        const auto state = loadTableState(path);
        QVERIFY(state);
        QCOMPARE(state->codePage, CodePageMode::Ansi);
        // Hidden fields are stored by name.
        QCOMPARE(state->hiddenFields, QStringList{"AGE"});
        // Another table, and the same table by another spelling of its path, are their own.
        const QString other = freshTable();
        QVERIFY(!loadTableState(other));
        // The same table by a path with "/./" finds the same state.
        QVERIFY(loadTableState(dir_.path() + "/./" + QFileInfo(path).fileName()));
        // Nothing was written beside the tables.
        QCOMPARE(QDir(dir_.path()).entryList({"*.conf", "*.ini"}, QDir::Files), QStringList());

        // A remembered choice this system cannot follow, or fields that are gone, change nothing.
        TableViewState odd;
        odd.codePage = CodePageMode::Other;
        // A code page that this system does not have makes the window fall back to OEM.
        odd.page = 99999;
        // Every field hidden, plus a name no longer in the table.
        odd.hiddenFields = {"NAME", "AGE", "SALARY", "BORN", "MARRIED", "NOTES", "GONE"};
        saveTableState(other, odd);
        {
            TableWindow window;
            QVERIFY(window.openTable(other));
            QCOMPARE(window.codePageMode(), CodePageMode::Oem);
            // Of all fields hidden, NOTES, the last, stays shown.
            QCOMPARE(window.visibleFields(), (std::vector<int>{5})); // never all of them hidden
        }
        // Unsets the settings file, so nothing is saved by later windows.
        setSettingsFile(QString());
    }

    void rememberedStateKeysAndLists() {
        // The recent list: newest first, once each, ten at most.
        QStringList recent;
        // Twelve opens keep the ten newest: 11 first down to 2.
        for (int i = 0; i < 12; ++i)
            recent = recentFilesAfterOpening(recent, QStringLiteral("/t/%1.dbf").arg(i));
        QCOMPARE(recent.size(), maxRecentFiles);
        QCOMPARE(recent.first(), QStringLiteral("/t/11.dbf"));
        QCOMPARE(recent.last(), QStringLiteral("/t/2.dbf"));
        // Opening one already listed moves it to the front without a duplicate or a change in
        // size.
        recent = recentFilesAfterOpening(recent, QStringLiteral("/t/5.dbf"));
        QCOMPARE(recent.first(), QStringLiteral("/t/5.dbf"));
        QCOMPARE(recent.count(QStringLiteral("/t/5.dbf")), 1);
        QCOMPARE(recent.size(), maxRecentFiles);
        // The first nine captions get an & shortcut from their number, and & in a path is doubled
        // so it shows as itself; the tenth has no shortcut.
        QCOMPARE(recentFileCaption(0, "/a&b/t.dbf"), QStringLiteral("&1 /a&&b/t.dbf"));
        QCOMPARE(recentFileCaption(9, "/t.dbf"), QStringLiteral("10 /t.dbf"));
        const QString here = freshTable();
        // A missing file and a folder are dropped, keeping only files that exist.
        QCOMPARE(existingFiles({here, dir_.filePath("gone.dbf"), dir_.path()}), QStringList{here});

        // The settings key is built from the path but has no slashes, and paths with ".." resolve
        // to the same key.
        QVERIFY(!tableStateKey("/a/b.dbf").contains(QLatin1Char('/')));
        QCOMPARE(tableStateKey("/a/x/../b.dbf"), tableStateKey("/a/b.dbf"));
        for (const auto mode : {CodePageMode::Ansi, CodePageMode::Oem, CodePageMode::Own, CodePageMode::Other}) {
            // Each mode survives the round trip through its text form; Other also carries a page
            // number.
            const auto back = parseCodePageChoice(codePageChoiceText(mode, mode == CodePageMode::Other ? 866 : 0));
            QVERIFY(back);
            QCOMPARE(back->first, mode);
        }
        // A non-number page or an empty string is not a choice.
        QVERIFY(!parseCodePageChoice("other:x"));
        QVERIFY(!parseCodePageChoice(""));
        // Without a settings file nothing is remembered.
        setSettingsFile(QString());
        // With no settings file, noting a file leaves the recent list empty.
        noteRecentFile(here);
        QVERIFY(loadRecentFiles().isEmpty());
    }

    // A table whose records 2 and 4 are marked deleted: Alice 34, Bob 41 (deleted), Carol 29,
    // Dave 52 (deleted), Eve 41.
    QString tableWithDeleted() {
        // A new file per call, so edits do not carry over between tests.
        const QString path = dir_.filePath(QStringLiteral("del%1.dbf").arg(++serial_));
        TableSpec layout = peopleSpec();
        layout.rows.push_back({"Dave", "52", "700.00", "19700101", "F", ""});
        layout.rows.push_back({"Eve", "41", "1100.00", "19830702", "T", "tea and cake"});
        layout.deleted = {false, true, false, true, false};
        writeTable(path, layout);
        return path;
    }

    // NAME texts (or another column's) of the record rows, skipping row 0, the new-item row.
    static QStringList columnTexts(TableWindow& window, int column) {
        QStringList texts;
        for (int row = 1; row < window.model()->rowCount(); ++row)
            texts << window.model()->index(row, column).data().toString();
        return texts;
    }

    // Showing deleted records adds them, marked and dimmed; the current record is kept, and Recall
    // clears a mark.
    void showDeletedMarksAndDimsThemAndRecallClearsTheMark() {
        TableWindow window;
        QVERIFY(window.openTable(tableWithDeleted()));
        QCOMPARE(columnTexts(window, 0), (QStringList{"Alice", "Carol", "Eve"}));
        QVERIFY(!window.focusedRecordDeleted());
        window.grid()->setCurrentIndex(window.model()->index(2, 1)); // Carol
        // Showing deleted records keeps Carol current though she moves from row 2 to row 3.
        window.setShowDeleted(true);
        QVERIFY(window.showsDeleted());
        QCOMPARE(columnTexts(window, 0), (QStringList{"Alice", "Bob", "Carol", "Dave", "Eve"}));
        QCOMPARE(window.model()->recordAt(window.grid()->currentIndex().row()), engine::RecordNo(3)); // still Carol
        QCOMPARE(window.statusText(), QStringLiteral("Row count: [5]"));
        auto mark = [&](int row) { return window.model()->headerData(row, Qt::Vertical).toString(); };
        // Bob's row has the deleted mark, Alice's none, and Carol's, the current one, the arrow.
        QCOMPARE(mark(2), GridModel::deletedMark());
        QCOMPARE(mark(1), QString());
        QCOMPARE(mark(3), QStringLiteral("\u25B6")); // the focused row
        // Deleted rows are drawn in the palette's disabled text colour; other rows set no
        // foreground.
        const QBrush dim = window.model()->index(2, 0).data(Qt::ForegroundRole).value<QBrush>();
        QCOMPARE(dim.color(), QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
        QVERIFY(!window.model()->index(1, 0).data(Qt::ForegroundRole).isValid());

        // Go to reaches a deleted record now; Recall clears its mark through the edit protocol.
        QCOMPARE(window.goToRecord(4), QString());
        QVERIFY(window.focusedRecordDeleted());
        QCOMPARE(window.positionText(), QStringLiteral("Record 4, deleted"));
        // Recall clears the mark on file; the row loses its dim colour and shows the current-row
        // arrow.
        QVERIFY(window.recallFocusedRecord());
        QVERIFY(!window.table().isDeleted(4));
        QCOMPARE(window.positionText(), QStringLiteral("Record 4 recalled"));
        QCOMPARE(mark(4), QStringLiteral("\u25B6"));
        QVERIFY(!window.model()->index(4, 0).data(Qt::ForegroundRole).isValid());
        // Returns false once the current record is not deleted.
        QVERIFY(!window.recallFocusedRecord()); // nothing more to recall

        // Hiding deleted records again keeps Dave, now recalled, as the current record.
        window.setShowDeleted(false);
        QCOMPARE(columnTexts(window, 0), (QStringList{"Alice", "Carol", "Dave", "Eve"}));
        QCOMPARE(window.model()->recordAt(window.grid()->currentIndex().row()), engine::RecordNo(4));
        QVERIFY(messages_.isEmpty());
    }

    // Recall all counts only deleted records the filter matches, asks with that count, and on no
    // changes nothing.
    void recallAllAsksWithTheCountOfTheFilter() {
        const QString path = tableWithDeleted();
        TableWindow window;
        QVERIFY(window.openTable(path));
        QStringList asked;
        bool answer = false;
        // The previous hook is kept and restored at the end.
        const QuestionHook previous = setQuestionHook([&](const QString& q) {
            asked << q;
            return answer;
        });
        // Among deleted records only Dave, 52, passes AGE > 45.
        window.applyGridFilter(QStringLiteral("AGE > 45"));
        // Declined: returns 0 and Dave stays deleted.
        QCOMPARE(window.recallAllRecords(), 0u);
        QCOMPARE(asked, QStringList{"Recall 1 deleted record matching the filter?"});
        QVERIFY(window.table().isDeleted(4)); // declined: nothing changed
        answer = true;
        QCOMPARE(window.recallAllRecords(), 1u);
        QVERIFY(!window.table().isDeleted(4));
        QVERIFY(window.table().isDeleted(2)); // outside the filter
        // Under the filter only Dave is shown, now recalled.
        QCOMPARE(columnTexts(window, 0), QStringList{"Dave"});
        window.applyGridFilter(QString());
        asked.clear();
        // Without a filter only Bob is left to recall.
        QCOMPARE(window.recallAllRecords(), 1u);
        QCOMPARE(asked, QStringList{"Recall 1 deleted record?"});
        // No deleted records left: returns 0 and reports one message.
        QCOMPARE(window.recallAllRecords(), 0u);
        QCOMPARE(messages_, QStringList{"The table has no deleted records: there is nothing to recall."});
        QCOMPARE(columnTexts(window, 0), (QStringList{"Alice", "Bob", "Carol", "Dave", "Eve"}));
        setQuestionHook(previous);
    }

    // find searches from the current record, wraps around past the end, skips records the view
    // hides, and stays put when nothing matches.
    void findLooksFromTheCurrentRecordRoundTheEnd() {
        TableWindow window;
        QVERIFY(window.openTable(tableWithDeleted()));
        using Mode = FindRequest::Mode;
        // field -1 searches all fields; next starts after the current record instead of at it.
        const struct {
            QString text;
            int field;
            Mode mode;
            bool caseSensitive;
            bool next;
            engine::RecordNo from; // the record focused first
            engine::RecordNo found; // 0: not found
        } cases[] = {
            {"a", -1, Mode::Contains, false, false, 1, 1},        // from the current record itself
            {"a", -1, Mode::Contains, false, true, 1, 3},         // next: Carol (Bob and Dave are deleted)
            {"ALICE", 0, Mode::Contains, false, false, 3, 1},     // round the end, case-insensitive
            {"ALICE", 0, Mode::Contains, true, false, 3, 0},      // case matters when asked
            {"Car", 0, Mode::StartsWith, false, false, 1, 3},
            {"arol", 0, Mode::StartsWith, false, false, 1, 0},
            {"Eve", 0, Mode::Whole, false, false, 1, 5},
            {"Ev", 0, Mode::Whole, false, false, 1, 0},
            {"41", 1, Mode::Whole, false, false, 1, 5},           // Bob is 41 too, but deleted
            {"41", 0, Mode::Contains, false, false, 1, 0},        // not in that column
            {"cake", -1, Mode::Contains, false, false, 1, 5},     // memo text
            {"Dave", -1, Mode::Contains, false, false, 1, 0},     // deleted records are not looked at
        };
        for (const auto& c : cases) {
            // Each case starts by going to its starting record.
            QVERIFY(window.goToRecord(c.from).isEmpty());
            const FindRequest request{c.text, c.field, c.mode, c.caseSensitive};
            const bool found = window.find(request, c.next);
            QCOMPARE(found, c.found != 0);
            const engine::RecordNo at = window.model()->recordAt(window.grid()->currentIndex().row());
            // With no match the current record is still the starting one.
            QCOMPARE(at, c.found ? c.found : c.from);
            // A match in a named field puts the cursor in that column.
            if (c.found && c.field >= 0)
                QCOMPARE(window.grid()->currentIndex().column(), c.field);
        }
        // The filter and the deleted records shown decide what is looked at.
        window.setShowDeleted(true);
        QVERIFY(window.find({"Dave", -1, Mode::Contains, false}, false));
        QCOMPARE(window.model()->recordAt(window.grid()->currentIndex().row()), engine::RecordNo(4));
        window.applyGridFilter(QStringLiteral("AGE < 40"));
        // Eve, 41, is outside AGE < 40.
        QVERIFY(!window.find({"Eve", -1, Mode::Contains, false}, false));
        QVERIFY(window.find({"alice", -1, Mode::Contains, false}, true)); // the only match, round the end
        QVERIFY(messages_.isEmpty());
    }

    // find converts the search text into the window's code page before comparing, and refuses text
    // the page cannot hold.
    void findReadsTheWindowsCodePage() {
        const QString path = dir_.filePath("find1251.dbf");
        TableSpec layout{{{"NAME", 'C', 12}}, {{"Anna"}, {"\xCC\xE0\xF8\xE0"}, {"\xD1\xE0\xF8\xE0"}}, {}}; // Маша, Саша in 1251
        writeTable(path, layout);
        TableWindow window;
        QVERIFY(window.openTable(path));
        // The table has no mark, so the page is set by hand.
        window.setCodePage(CodePageMode::Other, 1251);
        // A lower-case search with case-insensitive Whole mode finds record 3.
        QVERIFY(window.find({QStringLiteral("\u0441\u0430\u0448\u0430"), 0, FindRequest::Mode::Whole, false}, false)); // "саша"
        QCOMPARE(window.model()->recordAt(window.grid()->currentIndex().row()), engine::RecordNo(3));
        QVERIFY(window.find({QStringLiteral("\u041C\u0410\u0428"), 0, FindRequest::Mode::StartsWith, false}, false)); // "МАШ"
        QCOMPARE(window.model()->recordAt(window.grid()->currentIndex().row()), engine::RecordNo(2));
        // A character the page cannot hold is refused, never looked for as something else.
        QVERIFY_THROWS_EXCEPTION(Error, window.find({QStringLiteral("\u4E2D"), -1, FindRequest::Mode::Contains, false}, false));
    }

    // setOrder shows records sorted by given fields, with ties in record order; filters, edits,
    // reports and the table cursor all follow it.
    void orderShowsTheViewInItsOrderAndKeepsEditingAndTheFilter() {
        const QString path = tableWithDeleted();
        TableWindow window;
        QVERIFY(window.openTable(path));
        window.grid()->setCurrentIndex(window.model()->index(2, 0)); // Carol
        // Each pair is field index and a flag that is true for descending.
        window.setOrder({{1, true}, {0, false}}); // AGE descending, then NAME
        QCOMPARE(columnTexts(window, 0), (QStringList{"Eve", "Alice", "Carol"}));
        // The current cell goes to the first record in the new order, at row 1.
        QCOMPARE(window.grid()->currentIndex(), window.model()->index(1, 0)); // from the first record
        QCOMPARE(window.positionText(), QStringLiteral("Record 5, in order of AGE descending, NAME"));
        window.setShowDeleted(true);
        // Bob and Eve are both 41, and Bob comes first as record 2 is before record 5.
        QCOMPARE(columnTexts(window, 0), (QStringList{"Dave", "Bob", "Eve", "Alice", "Carol"})); // ties in record order
        window.setShowDeleted(false);

        // The print report walks the records as the grid shows them.
        GridReport report(&window.table(), {0}, QStringLiteral("t"));
        QCOMPARE(report.cellText(0, 0), QStringLiteral("Eve"));
        QCOMPARE(report.cellText(2, 0), QStringLiteral("Carol"));
        // So does the export's cursor.
        QStringList walked;
        // The table cursor walks the same order and skips deleted records.
        for (window.table().first(); !window.table().eof(); window.table().next())
            walked << QString::fromStdString(window.table().displayText(window.table().recNo(), 0));
        QCOMPARE(walked, (QStringList{"Eve", "Alice", "Carol"}));

        // Editing while ordered writes the record shown.
        QVERIFY(window.model()->setData(window.model()->index(2, 0), QStringLiteral("Alicia")));
        QCOMPARE(window.table().displayText(1, 0), std::string("Alicia"));
        window.applyGridFilter(QStringLiteral("AGE < 40"));
        // The filter applies within the order.
        QCOMPARE(columnTexts(window, 0), (QStringList{"Alicia", "Carol"}));
        window.applyGridFilter(QString());
        window.setOrder({});
        QCOMPARE(columnTexts(window, 0), (QStringList{"Alicia", "Carol", "Eve"}));
        // With the order cleared, the current record is record 1.
        QCOMPARE(window.positionText(), QStringLiteral("Record 1"));
        // A memo field cannot be ordered by: the engine says so and the order stays.
        QVERIFY_THROWS_EXCEPTION(Error, window.setOrder({{5, false}}));
        QVERIFY(!window.table().ordered());
    }

    // Pack asks with the count of all deleted records regardless of the filter, removes them for
    // good on yes, and rewrites the file.
    void packAsksRemovesAndShowsThePackedTable() {
        const QString path = tableWithDeleted();
        TableWindow window;
        QVERIFY(window.openTable(path));
        // The filter matches nothing, yet the question still counts both deleted records.
        window.applyGridFilter(QStringLiteral("AGE > 100")); // the filter does not narrow a pack
        QStringList asked;
        bool answer = false;
        const QuestionHook previous = setQuestionHook([&](const QString& q) {
            asked << q;
            return answer;
        });
        // Declined: returns 0 and the table still has five records.
        QCOMPARE(window.packTable(), 0u);
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().startsWith("Pack removes the 2 deleted records for good"));
        QCOMPARE(window.table().recCount(), engine::RecordNo(5));
        answer = true;
        window.applyGridFilter(QString());
        // Two removed, three left, and Eve's memo kept.
        QCOMPARE(window.packTable(), 2u);
        QCOMPARE(window.table().recCount(), engine::RecordNo(3));
        QCOMPARE(columnTexts(window, 0), (QStringList{"Alice", "Carol", "Eve"}));
        QCOMPARE(columnTexts(window, 5).last(), QStringLiteral("tea and cake"));
        QCOMPARE(window.positionText(), QStringLiteral("Packed: 2 records removed"));
        // Nothing left to pack: returns 0, no question, one message.
        QCOMPARE(window.packTable(), 0u);
        QCOMPARE(messages_, QStringList{"The table has no deleted records: there is nothing to pack."});
        setQuestionHook(previous);
        // The file on disk is the packed one.
        engine::Table check;
        // A second engine Table reads three records from the file.
        check.open(path.toStdString());
        QCOMPARE(check.recCount(), engine::RecordNo(3));
    }

    void packLeavesAnotherWindowOnTheTableSafe() {
        // Another window on the same file must never write into the file that pack replaced.
        const QString path = tableWithDeleted();
        // Both windows open the same file before the pack.
        TableWindow first, second;
        QVERIFY(first.openTable(path));
        QVERIFY(second.openTable(path));
        const QuestionHook previous = setQuestionHook([](const QString&) { return true; });
        QCOMPARE(first.packTable(), 2u);
        setQuestionHook(previous);
        // On activation the second window sees its file was replaced and turns read-only.
        second.activated();
        // The other window knows its file was replaced: it takes no edit until reloaded.
        QVERIFY(second.table().readOnly());
        QVERIFY(!second.model()->setData(second.model()->index(2, 0), QStringLiteral("Zed")));
        engine::Table check;
        check.open(path.toStdString());
        QStringList names;
        // The packed file still holds only the three kept names, so the refused edit wrote
        // nothing.
        for (engine::RecordNo rec = 1; rec <= check.recCount(); ++rec)
            names << QString::fromStdString(check.displayText(rec, 0));
        QCOMPARE(names, (QStringList{"Alice", "Carol", "Eve"}));
        // Opened again, it shows the packed table and edits it.
        QVERIFY(second.openTable(path));
        QCOMPARE(columnTexts(second, 0), (QStringList{"Alice", "Carol", "Eve"}));
        QVERIFY(second.model()->setData(second.model()->index(2, 0), QStringLiteral("Zed")));
        // The window that packed has three records.
        QCOMPARE(first.table().recCount(), engine::RecordNo(3));
    }

    // While an index file is not kept up to date, pack and recall all throw with a reason naming
    // it, without asking anything.
    void packIsRefusedWhileIndexesAreNotKeptUpToDate() {
        const QString path = tableWithDeleted();
        QFile ntx(QFileInfo(path).path() + "/" + QFileInfo(path).completeBaseName() + ".NTX");
        QVERIFY(ntx.open(QIODevice::WriteOnly));
        // A 1024-byte index file of zero bytes beside the table.
        ntx.write(QByteArray(1024, '\0'));
        ntx.close();
        TableWindow window;
        QVERIFY(window.openTable(path));
        int asked = 0;
        // Counts questions and answers yes to each.
        const QuestionHook previous = setQuestionHook([&](const QString&) { return ++asked > 0; });
        // Refused with the reason each time, before anything is asked.
        for (int i = 0; i < 2; ++i) {
            try {
                window.packTable();
                QFAIL("pack was not refused");
            } catch (const Error& e) {
                QVERIFY(QString::fromUtf8(e.what()).contains(".NTX"));
            }
            QVERIFY_THROWS_EXCEPTION(Error, window.recallAllRecords());
        }
        // No question was asked during the refusals.
        QCOMPARE(asked, 0);
        QCOMPARE(window.table().recCount(), engine::RecordNo(5));
        // Nothing was removed or recalled.
        QCOMPARE(columnTexts(window, 0), (QStringList{"Alice", "Carol", "Eve"}));
        // Once editing is allowed, the pack goes ahead.
        QVERIFY(window.allowStaleIndexes());
        QCOMPARE(window.packTable(), 2u);
        QCOMPARE(window.table().recCount(), engine::RecordNo(3));
        setQuestionHook(previous);
    }
};

// Creates the application object and runs every private slot in turn.
QTEST_MAIN(TableWindowTest)
#include "table_window_test.moc"
