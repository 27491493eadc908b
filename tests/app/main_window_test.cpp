/*
 * Drives the application's MainWindow through its actions, menus, tab bar, keys and drag events
 * against small DBF tables written to a temporary folder. It checks that table windows, tabs,
 * check marks and command states stay in step. Tests keep dialogs off screen by replacing the
 * window's runDialog, askSaveFileName, askIndexFileNames or exportHost hooks with lambdas or
 * FakeExportHost, which inspect each dialog and answer it. User messages reach messages_ through a
 * hook set once in initTestCase and cleared by init before each test, so tests count exactly what
 * the user was told. Tests that touch remembered state point the settings file at a temporary
 * folder and reset it at the end.
 */
#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMimeData>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include "app/about_box.h"
#include "app/help_viewer.h"
#include "app/main_window.h"
#include "engine/table.h"
#include "export/custom_export.h"
#include "export/dataset_export.h"
#include "export/export_host.h"
#include "table/code_page_dialog.h"
#include "table/dbf_fixture.h"
#include "table/grid_model.h"
#include "table/find_dialog.h"
#include "table/structure_dialog.h"
#include "table/messages.h"
#include "table/order_dialog.h"
#include "table/remembered_state.h"

using namespace tabvue;
using namespace tabvue::gui;
using namespace tabvue::testing;

namespace {

// The desktop side of an export without windows: picks CSV to a file, names the target.
struct FakeExportHost : exporter::ExportHost {
    // Returned by saveFileName as the chosen path; the optional it returns is always engaged, so
    // this fake does not model a cancelled save dialog.
    std::string target;
    // Collects showError texts, so a test can count failures reported through the host as well as
    // through the message hook.
    QStringList errors;
    QStringList startFolders; // one per save dialog shown
    // Each yes/no question in order, so a test can check that a replace prompt named the target.
    QStringList questions;
    bool replace = false; // the answer to "replace it?"
    // Answers the format choice without a dialog: CSV written to a file, and true so the export
    // goes on.
    bool selectFormat(exporter::CustomExport& c) override {
        c.setExportType(exporter::ExportType::xtCSV);
        c.setExportStyle(exporter::ExportStyle::xsFile);
        return true;
    }
    // Records the start folder of each save dialog, which shows where the main window points the
    // dialog between runs.
    std::optional<std::string> saveFileName(const exporter::SaveDialogRequest& r) override {
        startFolders << QString::fromStdString(r.initialDir);
        return target;
    }
    // Kept rather than shown; information texts and clipboard text below are dropped, and
    // openDocument claims success without opening anything.
    void showError(const std::string& m) override { errors << QString::fromStdString(m); }
    void showInformation(const std::string&) override {}
    // Logs the question and answers with replace, so a test flips replace to accept or decline an
    // overwrite.
    bool askYesNo(const std::string& q) override {
        questions << QString::fromStdString(q);
        return replace;
    }
    void setClipboardText(std::string_view, int) override {}
    bool openDocument(const std::string&) override { return true; }
};

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Every text the message hook received since init cleared it; tests compare its size with how
    // many things the user was told.
    QStringList messages_;
    // Both are written with the same people layout in initTestCase, so they are valid tables with
    // identical records.
    QString tableA_, tableB_;

    // findChild returns null when no child has that name; most callers use the result at once, so
    // the name must be one the window creates.
    static QAction* action(MainWindow& w, const char* name) { return w.findChild<QAction*>(name); }

    // Runs pending deferred deletions at once, so a table window whose deletion was deferred on
    // close is gone from the lists before the next check.
    static void closeDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Tags of the table windows in the window's order; tests compare them with tabIds to show that
    // a window and its tab leave together.
    static QList<int> tags(MainWindow& w) {
        QList<int> result;
        for (TableWindow* t : w.tableWindows())
            result.append(t->tag());
        return result;
    }
    // The ID stored as each tab's data, left to right; IDs are not reused, so after closes the
    // list shows gaps such as {0, 3}.
    static QList<int> tabIds(MainWindow& w) {
        QList<int> result;
        for (int i = 0; i < w.tabBar()->count(); ++i)
            result.append(w.tabBar()->tabData(i).toInt());
        return result;
    }
    // True when all five table actions and the Codepage1 menu are enabled, false when none are; a
    // mix prints a warning and returns whether any action is on, so a half-enabled state passes a
    // check for enabled but fails one for disabled.
    static bool tableCommandsEnabled(MainWindow& w) {
        bool all = true, any = false;
        for (const char* name : {"actfilter", "acprop", "acexport", "actprint", "FileSave1"}) {
            all = all && action(w, name)->isEnabled();
            any = any || action(w, name)->isEnabled();
        }
        const bool menu = w.findChild<QMenu*>("Codepage1")->isEnabled();
        if (all && menu)
            return true;
        if (!any && !menu)
            return false;
        qWarning("table commands are half enabled");
        return any;
    }

private slots:
    // Runs once for the whole class: both tables and the message hook outlive every test, which is
    // why init only clears the collected messages.
    void initTestCase() {
        tableA_ = dir_.filePath("alpha.dbf");
        tableB_ = dir_.filePath("beta.dbf");
        writeTable(tableA_, peopleSpec());
        writeTable(tableB_, peopleSpec());
        // Sends user messages into messages_ instead of a message box, so tests do not block and
        // can count them.
        setMessageHook([this](const QString& text) { messages_.append(text); });
    }
    void init() { messages_.clear(); }

    // A window given no file opens nothing: the bare program name as title, no tabs, table
    // commands and Close off, Windows12511 checked and DOS8661 not.
    void startsEmptyWithoutArgument() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Lets queued startup work run, so any deferred opening would show up in the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(w.windowTitle(), QStringLiteral("Tabvue"));
        QVERIFY(w.tableWindows().isEmpty());
        QCOMPARE(w.tabBar()->count(), 0);
        // The same bar is found by the object name tab.
        QCOMPARE(w.findChild<QTabBar*>("tab"), w.tabBar());
        QVERIFY(!tableCommandsEnabled(w));
        QVERIFY(!w.findChild<QAction*>("Property1")->isEnabled()); // the menu's face of acprop
        QVERIFY(!action(w, "FileClose1")->isEnabled());
        QVERIFY(action(w, "Windows12511")->isChecked());
        QVERIFY(!action(w, "DOS8661")->isChecked());
        QVERIFY(action(w, "FileOpen1")->isEnabled());
        QVERIFY(messages_.isEmpty());
    }

    // The path given to the constructor opens only once the window is shown and active, then stays
    // one window through later activations and an explicit openStartupFiles call.
    void opensTheArgumentOnceAtFirstActivation() {
        MainWindow w(tableA_);
        QVERIFY(w.tableWindows().isEmpty()); // nothing before the window is shown and activated
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The open follows activation and may be queued, so the count is polled until it reaches
        // one.
        QTRY_COMPARE(w.tableWindows().size(), 1);
        TableWindow* t = w.tableWindows().first();
        QVERIFY(t->table().isOpen());
        QVERIFY(t->isMaximized());
        QCOMPARE(t->windowTitle(), tableA_);
        QCOMPARE(w.tabBar()->tabText(0), QStringLiteral("alpha.dbf"));
        QCOMPARE(w.tabBar()->currentIndex(), 0);
        // For this table DOS8661 is checked, where the empty window had Windows12511.
        QVERIFY(action(w, "DOS8661")->isChecked());
        // Switching away and back does not open it again.
        QEvent deactivate(QEvent::WindowDeactivate), activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&w, &deactivate);
        QCoreApplication::sendEvent(&w, &activate);
        // Calling the startup opener again by hand must not reopen the argument already consumed.
        w.openStartupFiles();
        // Gives any queued open a moment to happen before the count is checked.
        QTest::qWait(20);
        QCOMPARE(w.tableWindows().size(), 1);
    }

    // Opening one path twice is not merged: each open gets its own window, tag and tab ID, and the
    // newest becomes current and active.
    void sameFileTwiceGivesTwoWindowsAndTabs() {
        MainWindow w;
        w.show();
        w.openTableFile(tableA_);
        w.openTableFile(tableA_);
        QCOMPARE(w.tableWindows().size(), 2);
        // IDs start at zero in a fresh window and rise by one per open.
        QCOMPARE(tabIds(w), (QList<int>{0, 1}));
        QCOMPARE(tags(w), (QList<int>{0, 1}));
        QCOMPARE(w.tabBar()->tabText(1), QStringLiteral("alpha.dbf"));
        QCOMPARE(w.tabBar()->currentIndex(), 1);
        QCOMPARE(w.activeTableWindow(), w.tableWindows().at(1));
        QVERIFY(tableCommandsEnabled(w));
    }

    // Each way of closing (the tab's button, the window's close, File > Close and closeTab) must
    // remove only its own window and tab and leave the others' IDs alone.
    void closingByTabOrWindowRemovesExactlyItsPair() {
        MainWindow w;
        w.show();
        // i % 2 picks tableA_ for odd i, so the order is B, A, B, A with IDs 0 to 3.
        for (int i = 0; i < 4; ++i)
            w.openTableFile(i % 2 ? tableA_ : tableB_);
        QCOMPARE(tabIds(w), (QList<int>{0, 1, 2, 3}));

        // The tab's own close button.
        QAbstractButton* close = qobject_cast<QAbstractButton*>(w.tabBar()->tabButton(1, QTabBar::RightSide));
        // The tab at index 1 holds ID 1; after its button is clicked the pair is gone with no
        // deferred deletion to flush.
        QVERIFY(close);
        close->click();
        QCOMPARE(tags(w), (QList<int>{0, 2, 3}));
        QCOMPARE(tabIds(w), (QList<int>{0, 2, 3}));

        // The window's own close.
        w.tableWindows().at(1)->close();
        closeDeferred();
        QCOMPARE(tags(w), (QList<int>{0, 3}));
        QCOMPARE(tabIds(w), (QList<int>{0, 3}));

        // File > Close closes the active window.
        w.mdiArea()->setActiveSubWindow(w.tableWindows().at(0));
        action(w, "FileClose1")->trigger();
        closeDeferred();
        QCOMPARE(tags(w), (QList<int>{3}));
        QCOMPARE(tabIds(w), (QList<int>{3}));
        QVERIFY(tableCommandsEnabled(w));

        // The last one disables the table commands; a new tab gets a new ID.
        w.closeTab(0);
        QVERIFY(w.tableWindows().isEmpty());
        QCOMPARE(w.tabBar()->count(), 0);
        QVERIFY(!tableCommandsEnabled(w));
        w.openTableFile(tableA_);
        // The next open gets 4, one past the highest ID issued, even though every window was
        // closed.
        QCOMPARE(tabIds(w), (QList<int>{4}));
        QVERIFY(tableCommandsEnabled(w));
        QVERIFY(messages_.isEmpty());
    }

    // The code page check marks show the active table's setting and a page command changes only
    // the active table; activating by tab or by MDI window must both refresh the marks and keep
    // tab and window in step.
    void checkMarksFollowTheActiveTable() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        TableWindow* a = w.openTableFile(tableA_);
        TableWindow* b = w.openTableFile(tableB_);
        QCOMPARE(w.activeTableWindow(), b);
        // b is active, so only b loses OEM translation; a keeps it.
        action(w, "Windows12511")->trigger();
        QVERIFY(!b->table().oemTranslate());
        QVERIFY(a->table().oemTranslate());
        QVERIFY(action(w, "Windows12511")->isChecked() && !action(w, "DOS8661")->isChecked());

        w.tabBar()->setCurrentIndex(0); // by tab
        QCOMPARE(w.activeTableWindow(), a);
        QVERIFY(action(w, "DOS8661")->isChecked() && !action(w, "Windows12511")->isChecked());

        w.mdiArea()->setActiveSubWindow(b); // by window: the tab follows
        QVERIFY(action(w, "Windows12511")->isChecked() && !action(w, "DOS8661")->isChecked());
        QCOMPARE(w.tabBar()->currentIndex(), 1);

        action(w, "DOS8661")->trigger();
        QVERIFY(b->table().oemTranslate());
        QVERIFY(action(w, "DOS8661")->isChecked() && !action(w, "Windows12511")->isChecked());
    }

    // The table's own page is an item of its own, checked at open; "Other…" picks any page.
    void codePageMenuOffersTheTablesOwnPageAndOthers() {
        const QString ru = dir_.filePath("ru.dbf");
        // A one-field table whose header carries a code page mark, unlike the people tables, so
        // the menu gains its own-page item while it is active.
        DbfBuilder b(0x03, {{"NAME", 'C', 10}});
        b.codePageMark(0xC9).record({"\xC1\xE0\xED\xEA"});
        b.write(ru.toStdString());
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        TableWindow* a = w.openTableFile(tableA_);
        // ownCodePage stays hidden while the active table declares no page of its own.
        QVERIFY(!action(w, "ownCodePage")->isVisible());
        QVERIFY(action(w, "DOS8661")->isChecked());
        TableWindow* r = w.openTableFile(ru);
        QVERIFY(action(w, "ownCodePage")->isVisible());
        QCOMPARE(action(w, "ownCodePage")->text(), QStringLiteral("1251 (Cyrillic)"));
        QVERIFY(action(w, "ownCodePage")->isChecked() && !action(w, "DOS8661")->isChecked());
        QCOMPARE(r->table().textCodePage(), 1251);

        // Instead of showing the page picker, selects the 866 item and accepts; any other dialog
        // gets 0, which QDialog reads as rejected.
        w.runDialog = [](QDialog& d) {
            auto* dialog = qobject_cast<CodePageDialog*>(&d);
            if (!dialog)
                return 0;
            const auto items = dialog->pageList()->findItems(QStringLiteral("866 (Cyrillic)"), Qt::MatchExactly);
            // value(0) yields a null item instead of failing when no item has that text.
            dialog->pageList()->setCurrentItem(items.value(0));
            return int(QDialog::Accepted);
        };
        action(w, "otherCodePage")->trigger();
        QCOMPARE(r->table().textCodePage(), 866);
        // A page chosen through Other… is marked on otherCodePage, not on the own-page item.
        QVERIFY(action(w, "otherCodePage")->isChecked() && !action(w, "ownCodePage")->isChecked());

        w.tabBar()->setCurrentIndex(0);
        QCOMPARE(w.activeTableWindow(), a);
        // Back on the plain table the own-page item hides and DOS8661 is checked again, so each
        // table keeps its own choice.
        QVERIFY(!action(w, "ownCodePage")->isVisible() && action(w, "DOS8661")->isChecked());
        w.tabBar()->setCurrentIndex(1);
        QVERIFY(action(w, "otherCodePage")->isChecked());
        // The own-page item goes back to the page the table declares.
        action(w, "ownCodePage")->trigger();
        QCOMPARE(r->table().textCodePage(), 1251);
        QVERIFY(action(w, "ownCodePage")->isChecked());
        QVERIFY(messages_.isEmpty());
    }

    // A path that does not exist still gets a window and tab, with the table closed and a notice
    // inside, and one message naming the path.
    void missingPathIsToldAndLeavesAnEmptyWindow() {
        MainWindow w;
        w.show();
        const QString nowhere = dir_.filePath("nowhere.dbf");
        TableWindow* t = w.openTableFile(nowhere);
        QVERIFY(t);
        QVERIFY(!t->table().isOpen());
        QCOMPARE(w.tabBar()->count(), 1);
        QCOMPARE(t->tag(), 0);
        // The empty window counts as a table window, so the table commands are enabled for it.
        QVERIFY(tableCommandsEnabled(w));
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.first().startsWith("Unable to open table: " + nowhere), qPrintable(messages_.first()));
        QVERIFY(t->noticeText().startsWith("No table is open"));
        // The table commands still run on the empty window without harm; Print and Save As say why
        // they do nothing.
        messages_.clear();
        action(w, "Windows12511")->trigger();
        QVERIFY(messages_.isEmpty());
        // Replaces the save dialog so that Save As gets past asking for a name.
        w.askSaveFileName = [&] { return dir_.filePath("copy_of_nothing.dbf"); };
        action(w, "FileSave1")->trigger();
        action(w, "actprint")->trigger();
        // Only Save As and Print report; the window switch above said nothing.
        QCOMPARE(messages_.size(), 2);
        QVERIFY(messages_.at(0).startsWith("No table is open") && messages_.at(1).startsWith("No table is open"));
    }

    // Startup files open in order, one window each even for a file that fails, and the failures
    // are gathered into a single message.
    void everyCommandLineFileOpensAndFailuresAreListedOnce() {
        MainWindow w;
        w.setStartupFiles({tableA_, dir_.filePath("gone.dbf"), tableB_});
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Three windows, not two: the missing file keeps its empty window too.
        QTRY_COMPARE(w.tableWindows().size(), 3);
        QVERIFY(w.tableWindows().at(0)->table().isOpen());
        QVERIFY(w.tableWindows().at(2)->table().isOpen());
        QCOMPARE(messages_.size(), 1);
        QVERIFY(messages_.first().startsWith("These files could not be opened:"));
        QVERIFY(messages_.first().contains("gone.dbf"));
    }

    // Ten bytes of x are not a readable table; the open reports once, and the window and tab stay,
    // current and captioned with the file name.
    void fileThatIsNotATableShowsWhyAndKeepsItsWindow() {
        const QString junk = dir_.filePath("junk.dbf");
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(10, 'x'));
        f.close();
        MainWindow w;
        w.show();
        w.openTableFile(tableA_);
        TableWindow* t = w.openTableFile(junk);
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.first().startsWith("Unable to open table: "), qPrintable(messages_.first()));
        QCOMPARE(w.tableWindows().size(), 2);
        QVERIFY(!t->table().isOpen());
        QCOMPARE(w.tabBar()->count(), 2);
        QCOMPARE(w.tabBar()->currentIndex(), 1);
        QCOMPARE(w.tabBar()->tabText(1), QStringLiteral("junk.dbf"));
    }

    // F1 opens the help viewer on the overview text, read-only, through a shortcut rather than a
    // Help menu item.
    void helpViewerShowsTheOverview() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QString text;
        bool readOnly = false;
        QString title;
        // Captures what the viewer holds when it would be shown; returning 0 ends it as rejected.
        w.runDialog = [&](QDialog& d) -> int {
            if (auto* viewer = qobject_cast<HelpViewer*>(&d)) {
                text = viewer->editor()->toPlainText();
                readOnly = viewer->editor()->isReadOnly();
                title = viewer->windowTitle();
            }
            return 0;
        };
        QTest::keyClick(&w, Qt::Key_F1); // no menu item: the key reaches it
        QVERIFY(readOnly);
        QCOMPARE(title, QStringLiteral("Contents"));
        QVERIFY2(text.contains("Opening tables") && text.contains("Exporting") && text.contains("Printing"),
                 qPrintable(text.left(200)));
        QVERIFY(messages_.isEmpty());
        // The help command is not in the Help menu.
        for (QAction* item : w.findChild<QMenu*>("Help1")->actions())
            QVERIFY(item->objectName() != QStringLiteral("achelp"));
    }

    // With the help text pointed at a resource that does not exist, the viewer is not run and one
    // message names the missing resource.
    void missingHelpShowsItsError() {
        MainWindow w;
        int shown = 0;
        // Counts dialogs run; it must stay zero.
        w.runDialog = [&](QDialog&) { return ++shown; };
        w.setHelpResource(QStringLiteral(":/RTF/NOSUCHTEXT"));
        action(w, "achelp")->trigger();
        QCOMPARE(shown, 0);
        QCOMPARE(messages_, QStringList{QStringLiteral("Resource OVERVIEWRTF not found")});
    }

    // The About box is built on first use and kept, so two triggers run the same dialog object;
    // its labels, default button and fixed size are checked on that object.
    void aboutBoxIsMadeOnceAndReused() {
        MainWindow w;
        QList<QDialog*> shown;
        w.runDialog = [&](QDialog& d) {
            shown.append(&d);
            return 1;
        };
        action(w, "HelpAbout1")->trigger();
        action(w, "HelpAbout1")->trigger();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0], shown[1]);
        AboutBox* box = qobject_cast<AboutBox*>(shown[0]);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("About"));
        QCOMPARE(box->findChild<QLabel*>("ProductName")->text(), QStringLiteral("Program: tabvue"));
        QCOMPARE(box->findChild<QLabel*>("Version")->text(), QStringLiteral("Version 1.0"));
        QVERIFY(box->findChild<QLabel*>("Label1")->text().startsWith("Contact: "));
        QVERIFY(box->okButton()->isDefault());
        QCOMPARE(box->size(), QSize(298, 155));
    }

    // One row per action: object name, menu text with its mnemonic, tool tip and shortcut; an
    // empty QKeySequence means the action has no key.
    void actionsCarryTheirTextsAndKeys_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("FileOpen1") << "FileOpen1" << "&Open" << "Open" << QKeySequence("Ctrl+O");
        QTest::newRow("FileClose1") << "FileClose1" << "&Close" << "Close" << QKeySequence("Ctrl+W");
        QTest::newRow("FileSave1") << "FileSave1" << "&Save As" << "Save" << QKeySequence("Ctrl+S");
        QTest::newRow("FileExit1") << "FileExit1" << "E&xit" << "Exit" << QKeySequence();
        QTest::newRow("EditCut1") << "EditCut1" << "Cu&t" << "Cut" << QKeySequence("Ctrl+X");
        QTest::newRow("EditCopy1") << "EditCopy1" << "&Copy" << "Copy" << QKeySequence("Ctrl+C");
        QTest::newRow("EditPaste1") << "EditPaste1" << "&Paste" << "Paste" << QKeySequence("Ctrl+V");
        QTest::newRow("WindowCascade1") << "WindowCascade1" << "&Cascade" << "Cascade" << QKeySequence();
        QTest::newRow("WindowTileHorizontal1") << "WindowTileHorizontal1" << "Tile &Horizontally" << "Tile Horizontally" << QKeySequence();
        QTest::newRow("WindowTileVertical1") << "WindowTileVertical1" << "Tile &Vertically" << "Tile Vertically" << QKeySequence();
        QTest::newRow("WindowMinimizeAll1") << "WindowMinimizeAll1" << "&Minimize All" << "Minimize All" << QKeySequence();
        QTest::newRow("WindowArrangeAll1") << "WindowArrangeAll1" << "&Arrange All" << "Arrange All" << QKeySequence();
        QTest::newRow("HelpAbout1") << "HelpAbout1" << "&About..." << "About" << QKeySequence();
        QTest::newRow("actfilter") << "actfilter" << "&Filter" << "filter data" << QKeySequence("Ctrl+F");
        QTest::newRow("acprop") << "acprop" << "table property" << "table property" << QKeySequence("Ctrl+L");
        QTest::newRow("acexport") << "acexport" << "&Export" << "Export" << QKeySequence("Ctrl+E");
        QTest::newRow("achelp") << "achelp" << "Contents" << "Contents" << QKeySequence("F1");
        QTest::newRow("actprint") << "actprint" << "P&rint" << "Print table" << QKeySequence("Ctrl+P");
    }
    void actionsCarryTheirTextsAndKeys() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, tip);
        QFETCH(QKeySequence, keys);
        // The window is only built, not shown, so texts and keys must already be set by the
        // constructor.
        MainWindow w;
        // Object names are plain ASCII, so the Latin-1 bytes serve as the char* key for findChild.
        QAction* a = action(w, name.toLatin1().constData());
        QVERIFY(a);
        QCOMPARE(a->text(), text);
        QCOMPARE(a->toolTip(), tip);
        QCOMPARE(a->shortcut(), keys);
    }

    // Checks the menu bar order, the Table menu items, a mnemonic on every menu item, and the
    // Window menu's numbered list of open tables with the active one checked.
    void menusAndWindowList() {
        MainWindow w;
        w.show();
        QStringList titles;
        for (QAction* m : w.menuBar()->actions())
            titles << m->text();
        QCOMPARE(titles, (QStringList{"&File", "&Edit", "&Table", "&Window", "&Help"}));
        QStringList table;
        for (QAction* a : w.findChild<QMenu*>("Table1")->actions())
            if (!a->isSeparator())
                table << a->text();
        // Separators are left out, so the list holds the twelve items in menu order.
        QCOMPARE(table, (QStringList{"&Filter", "&Order by\u2026", "Show &deleted records", "Re&call record",
                                     "Recall a&ll\u2026", "Pac&k\u2026", "&Indexes", "Re&build indexes\u2026", "&Property", "&Export", "P&rint",
                                     "Code p&age"}));
        // Every item of every menu has a mnemonic.
        for (QMenu* menu : w.findChildren<QMenu*>())
            for (QAction* a : menu->actions())
                if (!a->isSeparator() && !a->text().isEmpty())
                    QVERIFY2(a->text().contains('&'), qPrintable(a->text()));

        w.openTableFile(tableA_);
        w.openTableFile(tableB_);
        QMenu* list = w.findChild<QMenu*>("Window1");
        // The Window list is filled when the menu is about to show, so the signal is emitted by
        // hand instead of opening the menu.
        emit list->aboutToShow();
        QStringList items;
        for (QAction* a : list->actions())
            if (a->objectName().startsWith("windowItem"))
                items << a->text() + (a->isChecked() ? "*" : "");
        // Items read "&<n> <path>", with * added here for the checked one; tableB_, opened last,
        // is active.
        QCOMPARE(items, (QStringList{"&1 " + tableA_, "&2 " + tableB_ + "*"}));
        // Picking windowItem1 activates the first table, and the tab follows.
        for (QAction* a : list->actions())
            if (a->objectName() == "windowItem1")
                a->trigger();
        QCOMPARE(w.activeTableWindow(), w.tableWindows().at(0));
        QCOMPARE(w.tabBar()->currentIndex(), 0);
    }

    // Save As goes through the replaced name prompt: an empty answer is a cancel with no message,
    // a new path gets a copy while the window stays on the original, and the open file's own path
    // is refused with one message and left unchanged byte for byte.
    void saveAsCopiesAndRefusesTheOpenFile() {
        MainWindow w;
        w.show();
        w.openTableFile(tableA_);
        QString answer;
        w.askSaveFileName = [&] { return answer; };
        answer = QString(); // cancelled
        action(w, "FileSave1")->trigger();
        QVERIFY(messages_.isEmpty());

        answer = dir_.filePath("saved.dbf");
        action(w, "FileSave1")->trigger();
        QVERIFY(messages_.isEmpty());
        engine::Table copy;
        copy.open(answer.toStdString());
        // 3u: the people layout holds three records.
        QCOMPARE(copy.recCount(), 3u);
        QCOMPARE(w.activeTableWindow()->windowTitle(), tableA_); // the window stays on the original

        const QByteArray before = fileBytes(tableA_);
        answer = tableA_;
        action(w, "FileSave1")->trigger();
        QCOMPARE(messages_.size(), 1);
        QCOMPARE(fileBytes(tableA_), before);
    }

    // Edit commands follow focus: on the grid Copy takes the current cell's text, and inside a
    // cell editor Cut and Paste work on the editor's text.
    void editCommandsActOnTheFocusedWidget() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        TableWindow* t = w.openTableFile(tableA_);
        t->grid()->setFocus();
        // Rows match record numbers here, row 0 standing before the first record, so row 3, column
        // 0 is Carol's NAME.
        t->grid()->setCurrentIndex(t->grid()->model()->index(3, 0));
        QCoreApplication::processEvents();
        QVERIFY(action(w, "EditCopy1")->isEnabled());
        QVERIFY(action(w, "EditPaste1")->isEnabled()); // cells take pastes too
        action(w, "EditCopy1")->trigger();
        // Even a single copied cell ends in a newline.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Carol\n"));

        // In a cell editor the commands work on the editor's text.
        t->grid()->edit(t->grid()->currentIndex());
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QVERIFY(action(w, "EditPaste1")->isEnabled());
        editor->selectAll();
        action(w, "EditCut1")->trigger();
        QCOMPARE(editor->text(), QString());
        // Two pastes of the cut text put it in twice, each at the cursor.
        action(w, "EditPaste1")->trigger();
        action(w, "EditPaste1")->trigger();
        QCOMPARE(editor->text(), QStringLiteral("CarolCarol"));
    }

    // Closing a tab while a cell editor still holds a new value must write that value to the file
    // before the window goes.
    void closingAWindowKeepsTheEditInProgress() {
        // A separate copy, so the written change leaves tableA_ as the other tests expect.
        const QString path = dir_.filePath("pending.dbf");
        writeTable(path, peopleSpec());
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        TableWindow* t = w.openTableFile(path);
        const QModelIndex cell = t->grid()->model()->index(1, 0);
        t->grid()->setCurrentIndex(cell);
        t->grid()->edit(cell);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        editor->setText("Alicia");
        w.closeTab(0); // by the tab, while the cell is still being edited
        QVERIFY(w.tableWindows().isEmpty());
        // Opened from disk in its own Table, so the check sees what was written, not the window's
        // state.
        engine::Table file;
        file.open(path.toStdString());
        QCOMPARE(file.displayText(1, 0), std::string("Alicia"));
    }

    // Dropped URLs that are tables open and the rest are skipped; a drag carrying no table is
    // refused at enter.
    void droppedTablesOpen() {
        MainWindow w;
        w.show();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(tableA_), QUrl::fromLocalFile(dir_.filePath("notes.txt")),
                      QUrl::fromLocalFile(tableB_)});
        // The enter must be accepted before a drop is delivered.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &drop);
        // Three URLs, two windows: notes.txt is passed over; polled in case the open is queued.
        QTRY_COMPARE(w.tableWindows().size(), 2);
        QCOMPARE(w.tabBar()->tabText(1), QStringLiteral("beta.dbf"));

        QMimeData other;
        other.setUrls({QUrl::fromLocalFile(dir_.filePath("notes.txt"))});
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &refused);
        QVERIFY(!refused.isAccepted());
    }

    // Keys pressed inside a table window reach the main window's commands; Export uses the active
    // table, writes the file, reports a failed write once and lets go of the table when its window
    // closes.
    void commandsReachTheActiveTable() {
        MainWindow w;
        w.show();
        TableWindow* t = w.openTableFile(tableA_);
        QStringList dialogs;
        // Records each dialog's class name instead of showing it.
        w.runDialog = [&](QDialog& d) {
            dialogs << d.metaObject()->className();
            return 0;
        };
        QVERIFY(QTest::qWaitForWindowActive(&w));
        t->grid()->setFocus();
        QTest::keyClick(t->grid(), Qt::Key_L, Qt::ControlModifier); // the menu item and the tool button share it
        QTest::keyClick(t->grid(), Qt::Key_F1);                      // help from inside a table window
        // Ctrl+L ran the structure dialog and F1 the help viewer, in that order.
        QCOMPARE(dialogs, (QStringList{"tabvue::gui::StructureDialog", "tabvue::gui::HelpViewer"}));
        QVERIFY(t->table().isOpen());

        // Export runs on the active table; a failed run is told to the user.
        FakeExportHost host;
        // Export talks to the fake host, so no format or save dialog appears.
        w.exportHost = &host;
        host.target = dir_.filePath("people.csv").toStdString();
        action(w, "acexport")->trigger();
        QCOMPARE(w.dsexport().dataSet(), &t->table());
        const QStringList written = QDir(dir_.path()).entryList({"people.*"}, QDir::Files);
        QCOMPARE(written.size(), 1); // the component gives the name its format's extension
        QFile csv(dir_.filePath(written.first()));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QVERIFY(csv.readAll().contains("Carol"));
        QVERIFY(messages_.isEmpty());

        // Clears the file name kept from the first run, so the second run asks the host again and
        // gets the path in a folder that does not exist.
        w.dsexport().setFileName(std::string());
        host.target = dir_.filePath("no/such/folder/people.csv").toStdString();
        action(w, "acexport")->trigger();
        // The failure may come through the message hook or the host's showError; either way there
        // is one report.
        QCOMPARE(messages_.size() + host.errors.size(), 1);

        // Closing the table clears the component's reference to it.
        t->close();
        closeDeferred();
        QCOMPARE(w.dsexport().dataSet(), nullptr);
    }

    // Tab texts carry folder names only while two open tables share a file name; tool tips hold
    // the full path, and when one closes the other goes back to the plain name.
    void tabsOfTheSameNameShowTheirFolders() {
        MainWindow w;
        // Two sibling folders with a data.dbf each: equal names, different parents.
        QVERIFY(QDir(dir_.path()).mkpath("north") && QDir(dir_.path()).mkpath("south"));
        const QString north = dir_.filePath("north/data.dbf"), south = dir_.filePath("south/data.dbf");
        writeTable(north, peopleSpec());
        writeTable(south, peopleSpec());
        w.openTableFile(north);
        QCOMPARE(w.tabBar()->tabText(0), QStringLiteral("data.dbf"));
        TableWindow* second = w.openTableFile(south);
        QCOMPARE(w.tabBar()->tabText(0), QStringLiteral("north/data.dbf"));
        QCOMPARE(w.tabBar()->tabText(1), QStringLiteral("south/data.dbf"));
        QCOMPARE(w.tabBar()->tabToolTip(1), south);
        second->close();
        closeDeferred();
        QCOMPARE(w.tabBar()->count(), 1);
        QCOMPARE(w.tabBar()->tabText(0), QStringLiteral("data.dbf"));
    }

    // Ctrl+Tab and Ctrl+Shift+Tab walk the tables in tab order, wrapping at both ends; Ctrl+F4 and
    // Ctrl+W close the active one.
    void keyboardWalksTheTablesAndClosesThem() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        for (int i = 0; i < 3; ++i)
            w.openTableFile(i % 2 ? tableA_ : tableB_);
        QCOMPARE(w.tabBar()->currentIndex(), 2);
        // Sends each key to whatever has focus, falling back to the main window, then lets the
        // switch take effect.
        auto key = [&](Qt::Key k, Qt::KeyboardModifiers m) {
            QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
            QTest::keyClick(focus, k, m);
            QCoreApplication::processEvents();
        };
        key(Qt::Key_Tab, Qt::ControlModifier); // round the end, through every table in tab order
        QCOMPARE(w.tabBar()->currentIndex(), 0);
        QCOMPARE(w.activeTableWindow(), w.tableWindows().at(0));
        key(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(w.tabBar()->currentIndex(), 1);
        // Two steps back from 1 pass 0 and wrap to the last tab, 2.
        key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w.tabBar()->currentIndex(), 2);
        QCOMPARE(w.activeTableWindow(), w.tableWindows().at(2));
        // Ctrl+F4 closes the active window through deferred deletion, hence the flush.
        key(Qt::Key_F4, Qt::ControlModifier);
        closeDeferred();
        QCOMPARE(w.tableWindows().size(), 2);
        // Ctrl+W, File > Close's key, closes the next active one.
        key(Qt::Key_W, Qt::ControlModifier);
        closeDeferred();
        QCOMPARE(w.tableWindows().size(), 1);
    }

    // Minimize All minimises every table window, yet the tab bar still restores one; Cascade then
    // leaves windows at least the restored size the area allows, inside the viewport, and offset
    // from each other.
    void minimizeAllMinimisesEveryWindowAndCascadeKeepsThemLarge() {
        MainWindow w;
        // A fixed size, so the cascade bounds below do not hang on the screen's default.
        w.resize(1000, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        for (int i = 0; i < 4; ++i)
            w.openTableFile(i % 2 ? tableA_ : tableB_);
        action(w, "WindowMinimizeAll1")->trigger();
        QCoreApplication::processEvents();
        for (TableWindow* t : w.tableWindows())
            QVERIFY(t->isMinimized());
        // The tab bar still brings a window back.
        w.tabBar()->setCurrentIndex(1);
        QVERIFY(!w.tableWindows().at(1)->isMinimized());
        QCOMPARE(w.activeTableWindow(), w.tableWindows().at(1));

        // Restored first, so Cascade starts from normal windows rather than minimised ones.
        for (TableWindow* t : w.tableWindows())
            t->showNormal();
        action(w, "WindowCascade1")->trigger();
        const QSize area = w.mdiArea()->viewport()->size();
        for (TableWindow* t : w.tableWindows()) {
            QVERIFY(!t->isMinimized() && !t->isMaximized());
            // Each side is at least the restored size, or the whole viewport side when that is
            // smaller.
            QVERIFY(t->width() >= std::min(area.width(), TableWindow::restoredSize().width()));
            QVERIFY(t->height() >= std::min(area.height(), TableWindow::restoredSize().height()));
            QVERIFY(w.mdiArea()->viewport()->rect().contains(t->geometry()));
        }
        // Cascade offsets the windows, so the first two do not share a position.
        QVERIFY(w.tableWindows().at(1)->pos() != w.tableWindows().at(0)->pos());
    }

    // Range copying to plain text and HTML, memo and logical copying, a paste with its two ways of
    // stopping, and Edit > Delete, all on a private copy of the people table.
    void editMenuDeletesAndTheClipboardCarriesRanges() {
        const QString path = dir_.filePath("clip.dbf");
        writeTable(path, peopleSpec());
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        TableWindow* t = w.openTableFile(path);
        QTableView* grid = t->grid();
        grid->setFocus();
        QCOMPARE(action(w, "EditDelete1")->shortcut(), QKeySequence("Ctrl+Del"));

        // NAME..SALARY of Alice and Bob, selected with Shift+arrows.
        grid->setCurrentIndex(t->model()->index(1, 0));
        // From NAME of record 1, one step down and two right select a block of 2 rows by 3
        // columns.
        QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(grid, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(grid, Qt::Key_Right, Qt::ShiftModifier);
        action(w, "EditCopy1")->trigger();
        // Cells are tab-separated, each row ends in a newline, and numbers keep their shown
        // decimals.
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Alice\t34\t1200.50\nBob\t41\t980.00\n"));
        // The clipboard also carries an HTML table of the same cells.
        QVERIFY(QApplication::clipboard()->mimeData()->html().contains("<td>Alice</td><td>34</td>"));
        // A memo copies whole (quoted, for its line break), a logical as shown.
        grid->clearSelection();
        grid->setCurrentIndex(t->model()->index(1, 4));
        // Adds the neighbouring column, so the copy covers columns 4 and 5 of record 1.
        grid->selectionModel()->select(t->model()->index(1, 5), QItemSelectionModel::Select);
        action(w, "EditCopy1")->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("T\t\"first line\nsecond line\"\n"));

        // Pasting back into Carol's row: NAME and AGE from the clipboard.
        QApplication::clipboard()->setText(QStringLiteral("Dora\t52\nEve\tx\n"));
        grid->clearSelection();
        grid->setCurrentIndex(t->model()->index(3, 0));
        grid->setFocus();
        QVERIFY(action(w, "EditPaste1")->isEnabled());
        action(w, "EditPaste1")->trigger();
        QCOMPARE(t->table().displayText(3, 0), std::string("Dora"));
        QCOMPARE(t->table().displayText(3, 1), std::string("52"));
        // The next clipboard row has no record below Carol: the paste stops and says why.
        QCOMPARE(messages_.size(), 1);
        messages_.clear();
        // A refused value stops the paste, naming the cell; the cells before it stay.
        QApplication::clipboard()->setText(QStringLiteral("Fay\tx\n"));
        grid->setCurrentIndex(t->model()->index(2, 0));
        action(w, "EditPaste1")->trigger();
        QCOMPARE(t->table().displayText(2, 0), std::string("Fay"));
        // AGE keeps its old 41; NAME, pasted before the refusal, stays Fay.
        QCOMPARE(t->table().displayText(2, 1), std::string("41"));
        QCOMPARE(messages_.size(), 1);
        // The message names the record number and field of the refused cell.
        QVERIFY2(messages_.first().contains("record 2, field AGE"), qPrintable(messages_.first()));
        messages_.clear();

        // Edit > Delete record.
        grid->setCurrentIndex(t->model()->index(1, 0));
        // Delete marks record 1 deleted rather than removing it, and the position text reports it.
        action(w, "EditDelete1")->trigger();
        QVERIFY(t->table().isDeleted(1));
        QCOMPARE(t->positionText(), QStringLiteral("Record 1 deleted"));
        QVERIFY(messages_.isEmpty());
    }

    // Each export asks for its target, starting beside the table and later in the last export's
    // folder; an existing target brings a replace question, and declining leaves the file
    // untouched with no error.
    void everyExportAsksForItsTargetAndBeforeReplacing() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.openTableFile(tableA_);
        FakeExportHost host;
        w.exportHost = &host;
        QVERIFY(QDir(dir_.path()).mkpath("exports"));
        // The upper-case extension is kept: the file is expected at exactly this path.
        const QString target = dir_.filePath("exports/list.CSV");
        host.target = target.toStdString();
        action(w, "acexport")->trigger();
        QVERIFY(QFile::exists(target));
        QCOMPARE(host.startFolders, QStringList{QFileInfo(tableA_).absolutePath()}); // beside the table

        // The next run asks again, starting where the last export went; it finds the file there.
        QFile::resize(target, 3);
        action(w, "acexport")->trigger();
        QCOMPARE(host.startFolders.size(), 2);
        QCOMPARE(host.startFolders.last(), dir_.filePath("exports"));
        QCOMPARE(host.questions.size(), 1);
        QVERIFY(host.questions.first().contains(target));
        QCOMPARE(QFileInfo(target).size(), 3); // declined: untouched, and no failure reported
        QVERIFY(messages_.isEmpty());
        QVERIFY(host.errors.isEmpty());

        // Now the fake answers yes, so the file is written again and grows past three bytes.
        host.replace = true;
        action(w, "acexport")->trigger();
        QCOMPARE(host.questions.size(), 2);
        QVERIFY(QFileInfo(target).size() > 3);
        QVERIFY(messages_.isEmpty());
    }

    // Go to record is off without a table, sits in the Edit menu on Ctrl+G, asks with the valid
    // range and the current record filled in, moves to the typed record, and refuses a number out
    // of range with a message and no move.
    void goToRecordAsksForANumber() {
        MainWindow w;
        w.show();
        QVERIFY(!action(w, "EditGoTo1")->isEnabled());
        QCOMPARE(action(w, "EditGoTo1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
        QVERIFY(w.findChild<QMenu*>("Edit1")->actions().contains(action(w, "EditGoTo1")));
        TableWindow* t = w.openTableFile(tableA_);
        QVERIFY(action(w, "EditGoTo1")->isEnabled());
        QString typed = QStringLiteral("3");
        QStringList labels;
        // Logs the prompt with its prefilled value, then types typed and accepts; other dialogs
        // are rejected.
        w.runDialog = [&](QDialog& d) {
            auto* input = qobject_cast<QInputDialog*>(&d);
            if (!input)
                return 0;
            labels << input->labelText() + " [" + input->textValue() + "]";
            input->setTextValue(typed);
            return int(QDialog::Accepted);
        };
        action(w, "EditGoTo1")->trigger();
        QCOMPARE(labels, QStringList{"Record number (1 to 3): [1]"}); // starts at the current record
        QCOMPARE(t->model()->recordAt(t->grid()->currentIndex().row()), engine::RecordNo(3));
        QVERIFY(messages_.isEmpty());
        typed = QStringLiteral("4");
        action(w, "EditGoTo1")->trigger();
        // 4 is past the three records, so focus stays on record 3.
        QCOMPARE(messages_, QStringList{"Type a record number from 1 to 3."});
        QCOMPARE(t->model()->recordAt(t->grid()->currentIndex().row()), engine::RecordNo(3));
    }

    // The recent list keeps tables newest first, leaves out paths that failed to open and, on
    // reload, files deleted since; geometry saved on close is restored by a new window.
    void reopenListsRecentTablesThatStillExist() {
        QTemporaryDir settingsDir;
        // Settings go to a throwaway file, so this test neither reads nor leaves real remembered
        // state.
        setSettingsFile(settingsDir.filePath("tabvue.conf"));
        const QString gone = dir_.filePath("gone.dbf");
        writeTable(gone, peopleSpec());
        QRect geometry;
        {
            MainWindow w;
            w.show();
            QMenu* reopen = w.findChild<QMenu*>("Reopen1");
            QVERIFY(reopen);
            QVERIFY(!reopen->menuAction()->isEnabled()); // nothing opened yet
            w.openTableFile(gone);
            w.openTableFile(tableB_);
            w.openTableFile(tableA_);
            // Its failed open gives the one message and adds nothing to the list.
            w.openTableFile(dir_.filePath("missing.dbf")); // never opened: not remembered
            QCOMPARE(messages_.size(), 1);
            QVERIFY(reopen->menuAction()->isEnabled());
            QStringList items;
            for (QAction* a : reopen->actions())
                items << a->data().toString();
            // Newest first: the reverse of the order they were opened in.
            QCOMPARE(items, (QStringList{tableA_, tableB_, gone}));
            QCOMPARE(reopen->actions().first()->text(), "&1 " + tableA_);
            w.setGeometry(40, 50, 700, 500);
            geometry = w.geometry();
            w.close();
        }
        // Deleted between runs, so the next window must not offer it.
        QVERIFY(QFile::remove(gone));
        MainWindow w;
        QVERIFY(w.restoreRememberedGeometry());
        QCOMPARE(w.geometry(), geometry);
        w.show();
        // The File menu's aboutToShow rebuilds Reopen from the remembered list.
        emit w.findChild<QMenu*>("File1")->aboutToShow();
        QMenu* reopen = w.findChild<QMenu*>("Reopen1");
        QCOMPARE(reopen->actions().size(), 2); // the file that is gone is left out
        // With gone left out, item 1 is tableB_.
        reopen->actions().at(1)->trigger();
        QCOMPARE(w.tableWindows().size(), 1);
        QCOMPARE(QString::fromStdString(w.activeTableWindow()->table().path()), tableB_);
        // Without a settings file a fresh window finds no geometry to restore.
        setSettingsFile(QString());
        QVERIFY(!MainWindow().restoreRememberedGeometry());
    }

    // An index file of another name opened for the table: remembered, listed in the structure
    // dialog, and its tag offered by Order by…, which then shows the records in the tag's order.
    void indexTagsOrderTheGridAndOpenedFilesAreRemembered() {
        // TABVUE_SHARED_DIR comes from the build; without the corpus the test is skipped, not
        // failed.
        const QString corpus = QStringLiteral(TABVUE_SHARED_DIR "/corpus/index/xsharp");
        if (!QDir(corpus).exists())
            QSKIP("index corpus not available");
        QTemporaryDir settingsDir;
        setSettingsFile(settingsDir.filePath("tabvue.conf"));
        const QString table = dir_.filePath("Customer.dbf"), index = dir_.filePath("Custname.ntx");
        // Copies, so the index can be rebuilt and remembered without changing the corpus.
        QVERIFY(QFile::copy(corpus + "/Customer.dbf", table) && QFile::copy(corpus + "/Custname.ntx", index));
        {
            MainWindow w;
            w.show();
            // Opening index files needs an open table.
            QVERIFY(!action(w, "TableIndexesOpen1")->isEnabled());
            TableWindow* t = w.openTableFile(table);
            QVERIFY(action(w, "TableIndexesOpen1")->isEnabled());
            QString startedIn;
            // Stands in for the file dialog: records where it starts and returns the ntx file.
            w.askIndexFileNames = [&](const QString& folder) {
                startedIn = folder;
                return QStringList{index};
            };
            action(w, "TableIndexesOpen1")->trigger();
            QCOMPARE(t->extraIndexFiles(), QStringList{index});
            QCOMPARE(startedIn, QFileInfo(table).absolutePath());

            QStringList offered;
            // Collects the tags offered, picks CUSTNAME, and accepts only if choosing a tag turned
            // the field list off.
            w.runDialog = [&](QDialog& d) {
                auto* order = qobject_cast<OrderDialog*>(&d);
                if (!order)
                    return 0;
                for (int i = 0; i < order->tagList()->count(); ++i)
                    offered << order->tagList()->itemText(i);
                order->tagList()->setCurrentIndex(1);
                return order->fieldList()->isEnabled() ? 0 : int(QDialog::Accepted);
            };
            action(w, "TableOrderBy1")->trigger();
            QCOMPARE(offered, (QStringList{"None: the fields above", "CUSTNAME (Custname.ntx): lastname + firstname"}));
            QVERIFY(t->table().recordOrdered());
            const int last = 2; // LASTNAME
            // Row 1 starts the tag order, with Baker first and Zimmerman at row 20.
            QCOMPARE(t->model()->index(1, last).data().toString(), QStringLiteral("Baker")); // line 0: the new record
            QCOMPARE(t->model()->index(20, last).data().toString(), QStringLiteral("Zimmerman"));
            QVERIFY2(t->positionText().contains("in order of tag CUSTNAME"), qPrintable(t->positionText()));
            // Opened again, the dialog has the tag in force chosen; a field order replaces it.
            w.runDialog = [&](QDialog& d) {
                auto* order = qobject_cast<OrderDialog*>(&d);
                // Going back to entry 0 of the tag list and checking CUSTNUM sets a one-field
                // order in place of the tag.
                if (!order || order->chosenTag() != 0)
                    return 0;
                order->tagList()->setCurrentIndex(0);
                order->fieldList()->topLevelItem(0)->setCheckState(0, Qt::Checked); // CUSTNUM
                return int(QDialog::Accepted);
            };
            action(w, "TableOrderBy1")->trigger();
            QVERIFY(!t->table().recordOrdered());
            // One key, CUSTNUM, and the position text no longer names a tag.
            QCOMPARE(t->table().order().size(), std::size_t{1});
            QVERIFY(!t->positionText().contains("tag"));

            int listed = -1;
            w.runDialog = [&](QDialog& d) {
                if (auto* structure = qobject_cast<StructureDialog*>(&d))
                    listed = structure->indexList()->topLevelItemCount();
                return 0;
            };
            action(w, "acprop")->trigger();
            // The structure dialog lists one index, the opened ntx file.
            QCOMPARE(listed, 1);
            // Rebuild indexes… writes the opened file anew; the tag still orders the records.
            const QuestionHook previous = setQuestionHook([](const QString&) { return true; });
            action(w, "TableRebuildIndexes1")->trigger();
            setQuestionHook(previous);
            QVERIFY(messages_.isEmpty());
            QVERIFY(QFileInfo(index).size() > 0);
            w.close();
        }
        // A new window on the same settings file opens the index with the table again.
        MainWindow again;
        again.show();
        TableWindow* t = again.openTableFile(table);
        QCOMPARE(t->extraIndexFiles(), QStringList{index}); // remembered for the table
        setSettingsFile(QString());
        QVERIFY(messages_.isEmpty());
    }

    // Record commands of the Edit and Table menus: off without a table, their keys, Find and Find
    // next skipping deleted records, Show deleted and Recall, Order by with a descending key and
    // back to record order, then Recall all and Pack.
    void recordCommandsOfTheEditAndTableMenus() {
        const QString path = dir_.filePath("records.dbf");
        TableSpec layout = peopleSpec();
        // One flag per record in record order, so record 2 is written deleted.
        layout.deleted = {false, true, false}; // Bob
        writeTable(path, layout);
        MainWindow w;
        w.show();
        for (const char* name : {"EditFind1", "EditFindNext1", "TableShowDeleted1", "TableRecall1", "TableRecallAll1",
                                 "TableOrderBy1", "TablePack1"})
            QVERIFY2(!action(w, name)->isEnabled(), name);
        QCOMPARE(action(w, "EditFind1")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
        QCOMPARE(action(w, "EditFindNext1")->shortcut(), QKeySequence(Qt::Key_F3));
        QCOMPARE(action(w, "actfilter")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F)); // the filter keeps Ctrl+F
        QStringList tableItems;
        for (QAction* a : w.findChild<QMenu*>("Table1")->actions())
            tableItems << a->objectName();
        // Order by comes after Filter in the Table menu.
        QVERIFY(tableItems.indexOf("TableOrderBy1") > tableItems.indexOf("actfilter"));
        QVERIFY(tableItems.contains("TablePack1") && tableItems.contains("TableShowDeleted1"));

        TableWindow* t = w.openTableFile(path);
        // Record number behind the grid's current row.
        auto focused = [t] { return t->model()->recordAt(t->grid()->currentIndex().row()); };
        // Their keys work at once, before any menu was opened.
        QVERIFY(action(w, "EditFind1")->isEnabled() && action(w, "EditFindNext1")->isEnabled());
        // Recall depends on the focused record, so the menu's aboutToShow refreshes it.
        emit w.findChild<QMenu*>("Table1")->aboutToShow();
        QVERIFY(action(w, "EditFind1")->isEnabled() && action(w, "TablePack1")->isEnabled());
        QVERIFY(!action(w, "TableRecall1")->isEnabled()); // the focused record is not deleted
        QVERIFY(!action(w, "TableShowDeleted1")->isChecked());

        // Find, then Find next round the end; not found is said plainly.
        QString typed = QStringLiteral("o");
        w.runDialog = [&](QDialog& d) {
            if (auto* find = qobject_cast<FindDialog*>(&d)) {
                find->textEdit()->setText(typed);
                find->fieldBox()->setCurrentIndex(1); // NAME
                return int(QDialog::Accepted);
            }
            return 0;
        };
        action(w, "EditFind1")->trigger();
        QCOMPARE(focused(), engine::RecordNo(3)); // Carol (Bob is deleted)
        action(w, "EditFindNext1")->trigger();
        QCOMPARE(focused(), engine::RecordNo(3)); // the only match: round the end to itself
        typed = QStringLiteral("zzz");
        action(w, "EditFind1")->trigger();
        // Not found gives one message naming the search text in quotes.
        QCOMPARE(messages_, QStringList{"\"zzz\" was not found."});
        messages_.clear();

        // Show deleted records, then Recall record on Bob.
        action(w, "TableShowDeleted1")->trigger();
        QVERIFY(t->showsDeleted());
        // Three records plus the extra first row, now that the deleted one is shown.
        QCOMPARE(t->model()->rowCount(), 4);
        // An empty result means the move to record 2 went through.
        QCOMPARE(t->goToRecord(2), QString());
        emit w.findChild<QMenu*>("Table1")->aboutToShow();
        QVERIFY(action(w, "TableShowDeleted1")->isChecked());
        QVERIFY(action(w, "TableRecall1")->isEnabled());
        action(w, "TableRecall1")->trigger();
        QVERIFY(!t->table().isDeleted(2));

        // Order by: the dialog's checked fields, top down.
        w.runDialog = [&](QDialog& d) {
            auto* order = qobject_cast<OrderDialog*>(&d);
            if (!order)
                return 0;
            QTreeWidget* list = order->fieldList();
            QStringList names;
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                names << list->topLevelItem(i)->text(0);
            if (names != QStringList{"NAME", "AGE", "SALARY", "BORN", "MARRIED"}) // no memo field
                return 0;
            list->topLevelItem(2)->setCheckState(0, Qt::Checked); // SALARY
            list->topLevelItem(2)->setCheckState(1, Qt::Checked); // descending
            return int(QDialog::Accepted);
        };
        action(w, "TableOrderBy1")->trigger();
        // Field 2, SALARY, descending is the only key.
        QCOMPARE(t->table().order(), (std::vector<engine::OrderKey>{{2, true}}));
        // Carol's salary is the highest, so she comes first.
        QCOMPARE(t->model()->index(1, 0).data().toString(), QStringLiteral("Carol"));
        // Opened again, the dialog starts from the order in force; "Record order" goes back.
        w.runDialog = [&](QDialog& d) {
            auto* order = qobject_cast<OrderDialog*>(&d);
            if (!order || order->keys() != std::vector<engine::OrderKey>{{2, true}})
                return 0;
            // recordOrder closes the dialog itself, so its result is passed back.
            order->findChild<QPushButton*>("recordOrder")->click();
            return order->result();
        };
        action(w, "TableOrderBy1")->trigger();
        QVERIFY(!t->table().ordered());
        // Record order again, Alice first.
        QCOMPARE(t->model()->index(1, 0).data().toString(), QStringLiteral("Alice"));

        // Delete one, recall all, delete again, pack.
        const QuestionHook previous = setQuestionHook([](const QString&) { return true; });
        t->grid()->setCurrentIndex(t->model()->index(1, 0));
        QVERIFY(t->deleteFocusedRecord());
        action(w, "TableRecallAll1")->trigger();
        QVERIFY(!t->table().isDeleted(1));
        t->grid()->setCurrentIndex(t->model()->index(1, 0));
        QVERIFY(t->deleteFocusedRecord());
        action(w, "TablePack1")->trigger();
        // Pack removed the one deleted record, leaving two of three.
        QCOMPARE(t->table().recCount(), engine::RecordNo(2));
        setQuestionHook(previous);
        QVERIFY(messages_.isEmpty());
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
