/*
 * Builds the main frame: a tab bar above an MDI area whose subwindows are TableWindows, with each
 * command made once as an action and then placed in the menus and the tool bar. Each tab and its
 * window share an integer id, kept in the tab's data and in the window's tag, so a tab is matched
 * to its window by id, not by position. The tab's tool tip holds the full path that the captions
 * are computed from. Commands act on the active table window and run through runGuarded, and every
 * dialog or file question goes through a function member set in the constructor. The files named
 * at startup open once, after the first activation or show; a window being destroyed reports back
 * through tableWindowDestroyed, which removes its tab.
 */
#include "app/main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMdiArea>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "app/about_box.h"
#include "app/app_icons.h"
#include "app/frame_texts.h"
#include "app/help_viewer.h"
#include "export/dataset_export.h"
#include "table/code_page_dialog.h"
#include "table/filter_builder.h"
#include "engine/error.h"
#include "table/messages.h"
#include "table/find_dialog.h"
#include "table/grid_model.h"
#include "engine/index/index_listing.h"
#include "table/order_dialog.h"
#include "table/print_report.h"
#include "table/record_commands.h"
#include "table/remembered_state.h"
#include "table/structure_dialog.h"

#include "export/ui/qt_export_host.h"

namespace tabvue::gui {

namespace {

// The frame's size before any remembered geometry or maximising applies.
constexpr int restoredWidth = 531;
constexpr int restoredHeight = 412;

// A hint is "tip|status text": "Open|Open a file" gives the tool tip "Open" and the status tip
// "Open a file", while a hint without '|', such as "Cascade", serves as both.
QString tipOf(const QString& hint) { return hint.section(QChar('|'), 0, 0); }
QString longHintOf(const QString& hint) { return hint.contains(QChar('|')) ? hint.section(QChar('|'), 1) : hint; }

// Paths go to the engine in the local 8-bit file name encoding QFile uses.
std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Only names ending in .dbf, in any letter case, count as tables for dragging and dropping.
bool isTableFile(const QString& path) { return path.endsWith(QStringLiteral(".dbf"), Qt::CaseInsensitive); }

// A cancelled export, like any value the switch does not list, maps to an empty text, for which
// onError shows nothing.
QString exportErrorText(exporter::ExportError error) {
    switch (error) {
    case exporter::ExportError::xeGeneralExportError:
        return QStringLiteral("The export failed: the document could not be written.");
    case exporter::ExportError::xeFileExist:
        return QStringLiteral("The export was not written: the target file already exists.");
    case exporter::ExportError::xeComponentIsNull:
        return QStringLiteral("There is no open table to export.");
    case exporter::ExportError::xeInvalidFileName:
        return QStringLiteral("The export was not written: the file name is not valid.");
    case exporter::ExportError::xeUserCancelled:
        break;
    }
    return {};
}

// The tab bar keeps every caption readable: tabs elide in the middle but never shrink below a
// width that shows a few letters of each end; past that, the bar scrolls.
class TableTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    // The least width is the larger of Qt's own minimum and 14 average character widths, but never
    // above the tab's full width: with 7-pixel characters the floor is 98 pixels, while a tab
    // whose full width is 60 stays at 60.
    QSize minimumTabSizeHint(int index) const override {
        QSize size = QTabBar::minimumTabSizeHint(index);
        const int least = fontMetrics().averageCharWidth() * minimumTabChars;
        size.setWidth(std::max(size.width(), std::min(least, tabSizeHint(index).width())));
        return size;
    }

private:
    static constexpr int minimumTabChars = 14;
};

} // namespace

MainWindow::MainWindow(const QString& firstArgument, QWidget* parent)
    : QMainWindow(parent), firstArgument_(firstArgument), helpResource_(QStringLiteral(":/RTF/OVERVIEWRTF")),
      dsexport_(std::make_unique<exporter::DataSetExport>("dsexport")) {
    setObjectName("MainForm");
    setWindowTitle(QStringLiteral("Tabvue"));
    setWindowIcon(programIcon());
    resize(restoredWidth, restoredHeight);
    setAcceptDrops(true);

    // Dialogs and file questions run through these function members, so another callable can stand
    // in for each without changing the commands that use them.
    runDialog = [](QDialog& dialog) { return dialog.exec(); };
    askOpenFileName = [this] {
        return QFileDialog::getOpenFileName(this, tr("Open"), QString(),
                                            QStringLiteral("DBF (*.dbf);;All files (*)"));
    };
    askIndexFileNames = [this](const QString& folder) {
        return QFileDialog::getOpenFileNames(this, QStringLiteral("Open index files"), folder,
                                             QStringLiteral("Index files (*.cdx *.CDX *.idx *.IDX *.ntx *.NTX *.ndx *.NDX);;All files (*)"));
    };
    askSaveFileName = [this] {
        QFileDialog dialog(this, tr("Save As"), QString(), QStringLiteral("DBF (*.dbf)"));
        dialog.setObjectName("SaveDialog");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("dbf"));
        // The dialog never asks about replacing; it returns the chosen path, or an empty string
        // when cancelled or nothing was selected, which saveTableAs takes as nothing to do.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                       : QString();
    };

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Tab bar on top and the MDI area below with stretch 1, so the area takes all the height the
    // bar leaves.
    tab_ = new TableTabBar(central);
    tab_->setObjectName("tab");
    tab_->setTabsClosable(true);
    tab_->setExpanding(false);
    tab_->setDocumentMode(true);
    tab_->setDrawBase(true);
    tab_->setUsesScrollButtons(true);
    tab_->setElideMode(Qt::ElideMiddle);
    tab_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(tab_);
    mdi_ = new QMdiArea(central);
    mdi_->setObjectName("mdi");
    mdi_->setViewMode(QMdiArea::SubWindowView);
    mdi_->setActivationOrder(QMdiArea::CreationOrder);
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(mdi_, 1);
    setCentralWidget(central);

    // Closing a tab, selecting one and activating a subwindow each come back into this class; an
    // activated TableWindow is told first, then the record actions follow the new active window.
    connect(tab_, &QTabBar::tabCloseRequested, this, [this](int index) { closeTab(index); });
    connect(tab_, &QTabBar::currentChanged, this, [this](int index) { selectTab(index); });
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        updateWindowActions();
        if (auto* table = qobject_cast<TableWindow*>(window))
            table->activated();
        updateRecordActions();
    });

    // Actions are made before the menus and tool bar that add them, and the menus before
    // setTableCommandsEnabled, which uses codePageMenu_ built there.
    buildActions();
    buildMenus();
    buildToolBar();
    setTableCommandsEnabled(false);
    updateWindowActions();
    ansiAction_->setChecked(true);
    oemAction_->setChecked(false);

    // Cut, Copy and Paste follow whichever widget has focus, anywhere in the application.
    connect(qApp, &QApplication::focusChanged, this, [this] { updateEditActions(); });
    updateEditActions();

    dsexport_->setDateFormat("dd.MM.yyyy");
    dsexport_->setTimeFormat("h:mm");
    dsexport_->setDateTimeFormat("h:mm dd.MM.yyyy");
    // A general failure carries the exporter's own message on a second line when it has one.
    dsexport_->onError = [this](exporter::CustomExport& sender, exporter::ExportError error) {
        QString text = exportErrorText(error);
        if (error == exporter::ExportError::xeGeneralExportError && !sender.lastErrorMessage().empty())
            text += QLatin1Char('\n') + QString::fromStdString(sender.lastErrorMessage());
        // A replace the user declined is no failure to tell about.
        if (!text.isEmpty() && !replaceDeclined_)
            showMessage(this, text);
    };

    // The about box lives as long as the frame and is shown again on each request.
    about_ = new AboutBox(this);
}

// destroying_ is set first, so tableWindowDestroyed, reached as each window goes, skips updating
// captions and actions of a frame being torn down; every pending edit is committed before any
// window is deleted.
MainWindow::~MainWindow() {
    // The table windows go first, while everything they report to still exists.
    destroying_ = true;
    for (TableWindow* window : tableWindows())
        window->commitPendingEdit();
    for (QMdiSubWindow* window : mdi_->subWindowList())
        delete window;
}

// The icon index, when not negative, is also kept in the "imageIndex" property; a handler runs
// through runGuarded, which handles its errors, and an action without one gets no connection.
QAction* MainWindow::makeAction(const char* name, const QString& text, const QString& hint,
                                const QKeySequence& shortcut, int image, std::function<void()> handler) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty()) {
        action->setToolTip(tipOf(hint));
        action->setStatusTip(longHintOf(hint));
    }
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    if (image >= 0) {
        action->setIcon(commandIcon(image));
        action->setProperty("imageIndex", image);
    }
    if (handler)
        connect(action, &QAction::triggered, this, [this, handler] { runGuarded(this, handler); });
    return action;
}

void MainWindow::buildActions() {
    openAction_ = makeAction("FileOpen1", "&Open", "Open|Open a file", QKeySequence(Qt::CTRL | Qt::Key_O), 7,
                             [this] { openFile(); });
    closeAction_ = makeAction("FileClose1", "&Close", "Close|Close current file", QKeySequence(Qt::CTRL | Qt::Key_W), -1,
                              [this] {
                                  if (QMdiSubWindow* window = mdi_->currentSubWindow())
                                      window->close();
                              });
    // Ctrl+W and Ctrl+F4 both close; this call replaces the single shortcut given above.
    closeAction_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_F4)});
    deleteAction_ = makeAction("EditDelete1", "&Delete record", "Delete record|Marks the focused record as deleted",
                               QKeySequence(Qt::CTRL | Qt::Key_Delete), -1, [this] {
                                   if (TableWindow* window = activeTableWindow())
                                       window->deleteFocusedRecord();
                               });
    // The grid's own action carries the key; the menu item shows it.
    deleteAction_->setShortcutContext(Qt::WidgetShortcut);
    goToAction_ = makeAction("EditGoTo1", "&Go to record\u2026", "Go to record|Selects the record with a given number",
                             QKeySequence(Qt::CTRL | Qt::Key_G), -1, [this] { goToRecord(); });
    findAction_ = makeAction("EditFind1", "&Find\u2026", "Find|Finds a text in the table",
                             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), -1, [this] { findText(); });
    findNextAction_ = makeAction("EditFindNext1", "Find &next", "Find next|Finds the text again, after the current record",
                                 QKeySequence(Qt::Key_F3), -1, [this] { findNext(); });
    // The handler reads the checked state after the toggle, so it passes the new state on.
    showDeletedAction_ = makeAction("TableShowDeleted1", "Show &deleted records",
                                    "Show deleted records|Shows the records marked deleted, dimmed", {}, -1,
                                    [this] { showDeletedRecords(showDeletedAction_->isChecked()); });
    showDeletedAction_->setCheckable(true);
    recallAction_ = makeAction("TableRecall1", "Re&call record", "Recall record|Clears the deletion mark of the current record",
                               {}, -1, [this] { recallRecord(); });
    recallAllAction_ = makeAction("TableRecallAll1", "Recall a&ll\u2026",
                                  "Recall all|Clears the deletion mark of every deleted record that matches the filter", {}, -1,
                                  [this] { recallAllRecords(); });
    orderAction_ = makeAction("TableOrderBy1", "&Order by\u2026", "Order by|Shows the records in the order of fields", {}, -1,
                              [this] { orderTable(); });
    packAction_ = makeAction("TablePack1", "Pac&k\u2026", "Pack|Removes the deleted records for good", {}, -1,
                             [this] { packTable(); });
    rebuildIndexAction_ = makeAction("TableRebuildIndexes1", "Re&build indexes\u2026",
                                     "Rebuild indexes|Writes the table's index files anew from its records", {}, -1,
                                     [this] {
                                         if (TableWindow* window = activeTableWindow())
                                             window->rebuildIndexes();
                                     });
    openIndexAction_ = makeAction("TableIndexesOpen1", "&Open\u2026",
                                  "Open index files|Opens index files of the table beyond its own, remembered for it", {},
                                  -1, [this] { openIndexFiles(); });
    // Next and previous table have no menu item; adding them to the frame lets their shortcuts act
    // anyway.
    nextTableAction_ = makeAction("nextTable", "Next table", {}, QKeySequence(Qt::CTRL | Qt::Key_Tab), -1,
                                  [this] { stepTab(1); });
    previousTableAction_ = makeAction("previousTable", "Previous table", {},
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1, [this] { stepTab(-1); });
    // Ctrl+Shift+Tab is bound in both forms, since Shift with Tab can reach Qt as Backtab.
    previousTableAction_->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});
    addAction(nextTableAction_);
    addAction(previousTableAction_);
    saveAsAction_ = makeAction("FileSave1", "&Save As", "Save|Save in new file", QKeySequence(Qt::CTRL | Qt::Key_S), 8,
                               [this] { saveTableAs(); });
    exitAction_ = makeAction("FileExit1", "E&xit", "Exit|Exit application", {}, -1, [this] { exitProgram(); });
    cutAction_ = makeAction("EditCut1", "Cu&t", "Cut|Cuts the selection and puts it on the Clipboard",
                            QKeySequence(Qt::CTRL | Qt::Key_X), 0, [this] { editCommand("cut"); });
    copyAction_ = makeAction("EditCopy1", "&Copy", "Copy|Copies the selection and puts it on the Clipboard",
                             QKeySequence(Qt::CTRL | Qt::Key_C), 1, [this] { editCommand("copy"); });
    pasteAction_ = makeAction("EditPaste1", "&Paste", "Paste|Inserts Clipboard contents",
                              QKeySequence(Qt::CTRL | Qt::Key_V), 2, [this] { editCommand("paste"); });
    cascadeAction_ = makeAction("WindowCascade1", "&Cascade", "Cascade", {}, 17, [this] { cascadeWindows(); });
    // "Tile Horizontally" stacks windows one above the other, each the full width (Qt::Vertical in
    // tileWindows); "Tile Vertically" sets them side by side.
    tileHorizontallyAction_ = makeAction("WindowTileHorizontal1", "Tile &Horizontally", "Tile Horizontally", {}, 15,
                                         [this] { tileWindows(Qt::Vertical); });
    tileVerticallyAction_ = makeAction("WindowTileVertical1", "Tile &Vertically", "Tile Vertically", {}, 16,
                                       [this] { tileWindows(Qt::Horizontal); });
    minimizeAllAction_ = makeAction("WindowMinimizeAll1", "&Minimize All", "Minimize All", {}, -1, [this] {
        // Minimising a maximised window activates the next one, which the area would maximise
        // (and so restore, when it was minimised already): not while all of them go.
        const bool maximizeOnActivation = !mdi_->testOption(QMdiArea::DontMaximizeSubWindowOnActivation);
        mdi_->setOption(QMdiArea::DontMaximizeSubWindowOnActivation, true);
        for (QMdiSubWindow* w : mdi_->subWindowList())
            w->showMinimized();
        // Puts the option back as it was: set only if it was set before.
        mdi_->setOption(QMdiArea::DontMaximizeSubWindowOnActivation, !maximizeOnActivation);
    });
    arrangeAllAction_ = makeAction("WindowArrangeAll1", "&Arrange All", "Arrange All", {}, -1, [this] {
        // Minimised windows in a row along the bottom edge.
        int x = 0;
        // Minimised windows go left to right, each flush with the viewport's bottom edge, x
        // advancing by each one's width; windows that are not minimised stay put.
        const int bottom = mdi_->viewport()->height();
        for (QMdiSubWindow* w : mdi_->subWindowList()) {
            if (!w->isMinimized())
                continue;
            w->move(x, bottom - w->height());
            x += w->width();
        }
    });
    aboutAction_ = makeAction("HelpAbout1", "&About...", "About|Displays program information, version number, and copyright",
                              {}, -1, [this] { showAbout(); });
    // Filter takes Ctrl+F, so Find uses Ctrl+Shift+F.
    filterAction_ = makeAction("actfilter", "&Filter", "filter data", QKeySequence(Qt::CTRL | Qt::Key_F), 23,
                               [this] { editFilter(); });
    propertyAction_ = makeAction("acprop", "table property", {}, QKeySequence(Qt::CTRL | Qt::Key_L), 10, [this] { showStructure(); });
    exportAction_ = makeAction("acexport", "&Export", {}, QKeySequence(Qt::CTRL | Qt::Key_E), 24, [this] { exportTable(); });
    helpAction_ = makeAction("achelp", "Contents", {}, QKeySequence(Qt::Key_F1), 25, [this] { showHelp(); });
    printAction_ = makeAction("actprint", "P&rint", "Print table", QKeySequence(Qt::CTRL | Qt::Key_P), 26,
                              [this] { printTable(); });
    // These four checkable items act as one choice; setCodePageChecks keeps exactly one checked,
    // by the active window's mode.
    ansiAction_ = makeAction("Windows12511", "&ANSII", {}, {}, -1, [this] { useAnsiCodePage(); });
    oemAction_ = makeAction("DOS8661", "&OEM", {}, {}, -1, [this] { useOemCodePage(); });
    ownCodePageAction_ = makeAction("ownCodePage", "", {}, {}, -1, [this] { useOwnCodePage(); });
    otherCodePageAction_ = makeAction("otherCodePage", "Ot&her\u2026", {}, {}, -1, [this] { chooseOtherCodePage(); });
    ansiAction_->setCheckable(true);
    oemAction_->setCheckable(true);
    ownCodePageAction_->setCheckable(true);
    // Hidden until a window supplies a label for its own code page.
    ownCodePageAction_->setVisible(false);
    otherCodePageAction_->setCheckable(true);
    // The help command has no menu item: it lives on the window so that F1 reaches it everywhere.
    addAction(helpAction_);
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    file->setObjectName("File1");
    file->menuAction()->setStatusTip("File related commands");
    file->addAction(openAction_);
    reopenMenu_ = file->addMenu("&Reopen");
    reopenMenu_->setObjectName("Reopen1");
    // The Reopen list is rebuilt each time the File menu opens, and once now, so it follows files
    // remembered since and drops ones no longer on disk.
    connect(file, &QMenu::aboutToShow, this, [this] { rebuildReopenMenu(); });
    rebuildReopenMenu();
    file->addAction(closeAction_);
    file->addAction(saveAsAction_);
    file->addSeparator();
    file->addAction(exitAction_);

    QMenu* edit = menuBar()->addMenu("&Edit");
    edit->setObjectName("Edit1");
    edit->menuAction()->setStatusTip("Edit commands");
    edit->addAction(cutAction_);
    edit->addAction(copyAction_);
    edit->addAction(pasteAction_);
    edit->addSeparator();
    edit->addAction(findAction_);
    edit->addAction(findNextAction_);
    edit->addAction(goToAction_);
    edit->addAction(deleteAction_);
    // Edit items are brought up to date just before the menu shows, so they reflect the focus and
    // the focused record at that moment.
    connect(edit, &QMenu::aboutToShow, this, [this] {
        updateEditActions();
        updateRecordActions();
    });

    QMenu* table = menuBar()->addMenu("&Table");
    table->setObjectName("Table1");
    table->addAction(filterAction_);
    table->addAction(orderAction_);
    table->addSeparator();
    table->addAction(showDeletedAction_);
    table->addAction(recallAction_);
    table->addAction(recallAllAction_);
    table->addAction(packAction_);
    QMenu* indexes = table->addMenu("&Indexes");
    indexes->setObjectName("TableIndexes1");
    indexes->addAction(openIndexAction_);
    table->addAction(rebuildIndexAction_);
    table->addSeparator();
    connect(table, &QMenu::aboutToShow, this, [this] { updateRecordActions(); });
    // The menu's Property item mirrors propertyAction_: it follows that action's enabled state and
    // triggers it, and its widget shortcut context means the key shows only as text, so only the
    // frame-wide propertyAction_ answers Ctrl+L and the key is not bound twice.
    QAction* property = table->addAction("&Property");
    property->setObjectName("Property1");
    property->setShortcut(propertyAction_->shortcut());
    property->setShortcutContext(Qt::WidgetShortcut); // the action itself carries the window's shortcut
    property->setIcon(propertyAction_->icon());
    connect(propertyAction_, &QAction::enabledChanged, property, &QAction::setEnabled);
    connect(property, &QAction::triggered, propertyAction_, &QAction::trigger);
    addAction(propertyAction_);
    table->addAction(exportAction_);
    table->addAction(printAction_);
    codePageMenu_ = table->addMenu("Code p&age");
    codePageMenu_->setObjectName("Codepage1");
    codePageMenu_->addAction(ansiAction_);
    codePageMenu_->addAction(oemAction_);
    codePageMenu_->addAction(ownCodePageAction_);
    codePageMenu_->addAction(otherCodePageAction_);

    windowMenu_ = menuBar()->addMenu("&Window");
    windowMenu_->setObjectName("Window1");
    windowMenu_->menuAction()->setStatusTip("Window related commands");
    connect(windowMenu_, &QMenu::aboutToShow, this, [this] { rebuildWindowMenu(); });
    rebuildWindowMenu();

    QMenu* help = menuBar()->addMenu("&Help");
    help->setObjectName("Help1");
    help->menuAction()->setStatusTip("Help topics");
    help->addAction(aboutAction_);
}

void MainWindow::buildToolBar() {
    QToolBar* bar = addToolBar("ToolBar2");
    bar->setObjectName("ToolBar2");
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(20, 20));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bar->addAction(openAction_);
    bar->addAction(saveAsAction_);
    bar->addSeparator();
    bar->addAction(cutAction_);
    bar->addAction(copyAction_);
    bar->addAction(pasteAction_);
    bar->addSeparator();
    bar->addAction(filterAction_);
    bar->addAction(propertyAction_);
    bar->addAction(exportAction_);
    bar->addAction(printAction_);
}

void MainWindow::rebuildWindowMenu() {
    // The fixed commands first, then one checkable item per subwindow, the current one checked.
    windowMenu_->clear();
    windowMenu_->addAction(cascadeAction_);
    windowMenu_->addAction(tileHorizontallyAction_);
    windowMenu_->addAction(tileVerticallyAction_);
    windowMenu_->addAction(minimizeAllAction_);
    windowMenu_->addAction(arrangeAllAction_);
    const QList<QMdiSubWindow*> windows = mdi_->subWindowList();
    if (windows.isEmpty())
        return;
    windowMenu_->addSeparator();
    QMdiSubWindow* current = mdi_->currentSubWindow();
    int number = 1;
    for (QMdiSubWindow* window : windows) {
        QString caption = window->windowTitle();
        // A '&' in a title is doubled so it shows instead of marking a mnemonic; the first nine
        // items get &1 to &9 as theirs.
        caption.replace(QChar('&'), QStringLiteral("&&"));
        QAction* item = windowMenu_->addAction(number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(caption)
                                                            : QStringLiteral("%1 %2").arg(number).arg(caption));
        item->setObjectName(QStringLiteral("windowItem%1").arg(number));
        item->setCheckable(true);
        item->setChecked(window == current);
        // The QPointer makes an item whose window has closed since the menu was built do nothing.
        QPointer<QMdiSubWindow> target(window);
        connect(item, &QAction::triggered, this, [this, target] {
            if (!target)
                return;
            if (target->isMinimized())
                target->showNormal();
            mdi_->setActiveSubWindow(target);
        });
        ++number;
    }
}

// Switches the commands that need a table and the code page menu (the menu and its entry in the
// parent menu), then refreshes the record commands.
void MainWindow::setTableCommandsEnabled(bool on) {
    for (QAction* action : {filterAction_, propertyAction_, exportAction_, printAction_, saveAsAction_, deleteAction_, goToAction_})
        action->setEnabled(on);
    updateRecordActions();
    codePageMenu_->setEnabled(on);
    codePageMenu_->menuAction()->setEnabled(on);
}

void MainWindow::updateWindowActions() {
    const bool any = !mdi_->subWindowList().isEmpty();
    // Close needs a current subwindow; the arranging commands need any subwindow at all.
    closeAction_->setEnabled(mdi_->currentSubWindow() != nullptr);
    for (QAction* action : {cascadeAction_, tileHorizontallyAction_, tileVerticallyAction_, minimizeAllAction_, arrangeAllAction_})
        action->setEnabled(any);
}

void MainWindow::updateEditActions() {
    QWidget* focus = QApplication::focusWidget();
    const QMetaObject* meta = focus ? focus->metaObject() : nullptr;
    // has() looks for a no-argument method of that name in the focused widget's meta object, so
    // any widget with a cut(), copy() or paste() method qualifies; a true readOnly property takes
    // away Cut and Paste.
    auto has = [meta](const char* method) {
        return meta && meta->indexOfMethod(QMetaObject::normalizedSignature(QByteArray(method) + "()")) >= 0;
    };
    // Any item view may copy, but only a table window's own grid may paste, through that window.
    const bool view = qobject_cast<QAbstractItemView*>(focus) != nullptr;
    const bool grid = gridWindowOf(focus) != nullptr;
    const bool readOnly = focus && focus->property("readOnly").toBool();
    cutAction_->setEnabled(has("cut") && !readOnly);
    copyAction_->setEnabled(has("copy") || view);
    pasteAction_->setEnabled((has("paste") && !readOnly) || grid);
}

// The table windows that are not minimised, in the area's order.
QList<QMdiSubWindow*> MainWindow::shownWindows() const {
    QList<QMdiSubWindow*> shown;
    for (QMdiSubWindow* w : mdi_->subWindowList())
        if (!w->isMinimized())
            shown.append(w);
    return shown;
}

// Steps the windows that are not minimised down and right from the top left corner, each at the
// restored size of a table window or two thirds of the area, whichever is larger (within the area).
void MainWindow::cascadeWindows() {
    const QList<QMdiSubWindow*> shown = shownWindows();
    if (shown.isEmpty())
        return;
    const QRect area = mdi_->viewport()->rect();
    // Each step is the title bar height, at least 16 pixels. With an area of 900 by 600 and a
    // restored size of 500 by 450, each window is 600 by 450; a window starts again at the corner
    // when it would pass the area's edge.
    const int step = std::max(16, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, shown.first()));
    const QSize size(std::min(area.width(), std::max(area.width() * 2 / 3, TableWindow::restoredSize().width())),
                     std::min(area.height(), std::max(area.height() * 2 / 3, TableWindow::restoredSize().height())));
    int offset = 0;
    for (QMdiSubWindow* w : shown) {
        w->showNormal();
        if (offset + size.width() > area.width() || offset + size.height() > area.height())
            offset = 0;
        w->setGeometry(QRect(QPoint(offset, offset), size));
        w->raise();
        offset += step;
    }
    // The last window, on top, becomes the active one.
    mdi_->setActiveSubWindow(shown.last());
}

void MainWindow::stepTab(int direction) {
    const int count = tab_->count();
    if (count < 2)
        return;
    // A missing current index counts as 0; adding count lets stepping back wrap: with 3 tabs, (0 -
    // 1 + 3) % 3 = 2.
    const int current = std::max(0, tab_->currentIndex());
    tab_->setCurrentIndex((current + direction + count) % count);
}

// Lays the windows that are not minimised out in one row (Qt::Horizontal: side by side, each
// the full height) or one column (Qt::Vertical: one above the other, each the full width).
void MainWindow::tileWindows(Qt::Orientation stacking) {
    const QList<QMdiSubWindow*> shown = shownWindows();
    if (shown.isEmpty())
        return;
    const QRect area = mdi_->viewport()->rect();
    // Each window gets the integer share, so up to n-1 pixels stay unused: a width of 1000 shared
    // by 3 gives 333 each.
    const int n = static_cast<int>(shown.size());
    for (int i = 0; i < n; ++i) {
        shown[i]->showNormal();
        if (stacking == Qt::Horizontal)
            shown[i]->setGeometry(i * (area.width() / n), 0, area.width() / n, area.height());
        else
            shown[i]->setGeometry(0, i * (area.height() / n), area.width(), area.height() / n);
    }
}

void MainWindow::editCommand(const char* method) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return;
    // In a grid, Copy and Paste go to the window and Cut does nothing.
    if (TableWindow* window = gridWindowOf(focus)) {
        // In a grid, Copy and Paste carry ranges of cells.
        if (qstrcmp(method, "copy") == 0)
            window->copySelection();
        else if (qstrcmp(method, "paste") == 0)
            window->pasteClipboard();
        return;
    }
    // Elsewhere the command calls the focused widget's method of that name; a widget without it is
    // left as it is.
    QMetaObject::invokeMethod(focus, method);
}

TableWindow* MainWindow::gridWindowOf(QWidget* widget) {
    auto* view = qobject_cast<QAbstractItemView*>(widget);
    if (!view)
        return nullptr;
    // The nearest TableWindow above the view decides: the view counts only if it is that window's
    // grid, so other item views inside a window give null.
    for (QWidget* w = view->parentWidget(); w; w = w->parentWidget())
        if (auto* window = qobject_cast<TableWindow*>(w))
            return window->grid() == view ? window : nullptr;
    return nullptr;
}

TableWindow* MainWindow::activeTableWindow() const { return qobject_cast<TableWindow*>(mdi_->currentSubWindow()); }

QList<TableWindow*> MainWindow::tableWindows() const {
    QList<TableWindow*> result;
    for (QMdiSubWindow* window : mdi_->subWindowList(QMdiArea::CreationOrder))
        if (auto* table = qobject_cast<TableWindow*>(window))
            result.append(table);
    return result;
}

TableWindow* MainWindow::openTableFile(const QString& path) {
    tab_->addTab(QFileInfo(path).fileName());
    // The id comes from a counter that only grows here, so no two tabs get the same id; the window
    // gets it as its tag, and the tool tip keeps the full path.
    tab_->setTabData(tab_->count() - 1, nextTabId_++);
    tab_->setTabToolTip(tab_->count() - 1, path);

    auto* window = new TableWindow(this);
    window->setWindowIcon(programIcon());
    mdi_->addSubWindow(window);
    window->setWindowTitle(path);
    // Each window opens maximised and active, and the table commands are switched on before the
    // open is tried.
    window->showMaximized();
    mdi_->setActiveSubWindow(window);
    setTableCommandsEnabled(true);
    window->setTag(tab_->tabData(tab_->count() - 1).toInt());
    // Captions are recomputed for all tabs, since the new file name can clash with one already
    // open.
    updateTabCaptions();
    // Where no file exists the open fails like any other: the user is told why, and the empty
    // window says that no table is open (its tab is not selected).
    if (window->openTable(path)) {
        noteRecentFile(path);
        rebuildReopenMenu();
    }
    updateRecordActions();
    // Only a missing path leaves the tab unselected; when openTable returns false for a path that
    // exists, the tab is still selected.
    if (!QFileInfo::exists(path))
        return window;
    tab_->setCurrentIndex(tab_->count() - 1);
    return window;
}

// The tool tips hold the full paths, which tabCaptions shortens to as many trailing parts as tell
// the tabs apart.
void MainWindow::updateTabCaptions() {
    QStringList paths;
    for (int i = 0; i < tab_->count(); ++i)
        paths.append(tab_->tabToolTip(i));
    const QStringList captions = tabCaptions(paths);
    for (int i = 0; i < tab_->count(); ++i)
        tab_->setTabText(i, captions[i]);
}

// An index out of range, or an id that no window carries, gives null.
TableWindow* MainWindow::windowByTabIndex(int index) const {
    if (index < 0 || index >= tab_->count())
        return nullptr;
    const int id = tab_->tabData(index).toInt();
    for (TableWindow* window : tableWindows())
        if (window->tag() == id)
            return window;
    return nullptr;
}

void MainWindow::closeTab(int index) {
    try {
        if (TableWindow* window = windowByTabIndex(index)) {
            // A pending edit is committed before the window goes; anything thrown on the way is
            // swallowed, and the tab then stays.
            window->commitPendingEdit();
            delete window; // its destructor removes the tab
        }
    } catch (...) {
    }
}

void MainWindow::selectTab(int index) {
    // A tab selected because its window became active (minimising one window activates the
    // next) leaves the window as it is; only the user's choice of a tab restores it.
    if (followingActivation_)
        return;
    try {
        // Anything thrown while restoring or activating is swallowed, leaving the tab selected.
        if (TableWindow* window = windowByTabIndex(index)) {
            if (window->isMinimized())
                window->showNormal();
            else
                window->show();
            window->raise();
            mdi_->setActiveSubWindow(window);
        }
    } catch (...) {
    }
}

// Exactly one mode item is checked; the own code page item shows only when there is a label for
// it.
void MainWindow::setCodePageChecks(CodePageMode mode, const QString& ownLabel) {
    ansiAction_->setChecked(mode == CodePageMode::Ansi);
    oemAction_->setChecked(mode == CodePageMode::Oem);
    ownCodePageAction_->setChecked(mode == CodePageMode::Own);
    otherCodePageAction_->setChecked(mode == CodePageMode::Other);
    ownCodePageAction_->setText(ownLabel);
    ownCodePageAction_->setVisible(!ownLabel.isEmpty());
}

void MainWindow::selectTabById(int id) {
    if (tab_->count() < 2)
        return;
    for (int i = 0; i < tab_->count(); ++i) {
        if (tab_->tabData(i).toInt() == id) {
            if (tab_->currentIndex() != i) {
                // followingActivation_ is set only around this index change, so selectTab ignores
                // it and leaves the window as it is; with fewer than two tabs nothing changes.
                followingActivation_ = true;
                tab_->setCurrentIndex(i);
                followingActivation_ = false;
            }
            return;
        }
    }
}

void MainWindow::tableWindowDestroyed(TableWindow& window) {
    // The exporter is told first, so it keeps no pointer to this window's table.
    dsexport_->dataSetRemoved(&window.table());
    if (!destroying_) {
        // The window being destroyed can still be listed, so it is left out of the count; when no
        // other table window remains, the table commands go off.
        int remaining = 0;
        for (QMdiSubWindow* w : mdi_->subWindowList())
            if (w != &window && qobject_cast<TableWindow*>(w))
                ++remaining;
        if (remaining == 0)
            setTableCommandsEnabled(false);
    }
    // The tab carrying the window's id is removed; during the frame's teardown captions are not
    // recomputed.
    for (int i = 0; i < tab_->count(); ++i) {
        if (tab_->tabData(i).toInt() == window.tag()) {
            tab_->removeTab(i);
            break;
        }
    }
    if (!destroying_)
        updateTabCaptions();
    // The window actions are updated from the event loop, after this destruction has returned.
    if (!destroying_)
        QTimer::singleShot(0, this, [this] { updateWindowActions(); });
}

void MainWindow::openStartupFiles() {
    // Runs once: activated_ is set before any file opens. Files set by setStartupFiles come first;
    // the first argument is only the fallback.
    if (activated_)
        return;
    activated_ = true;
    QStringList paths = startupFiles_;
    if (paths.isEmpty() && !firstArgument_.isEmpty())
        paths.append(firstArgument_);
    openTableFiles(paths);
}

void MainWindow::openTableFiles(const QStringList& paths) {
    // One file reports its failure as any command would; several collect every failure into one
    // message.
    if (paths.size() == 1) {
        runGuarded(this, [this, &paths] { openTableFile(paths.first()); });
        return;
    }
    // Every file that can be opened opens; then one message lists those that could not.
    QStringList failures;
    // While the files open, the hook collects messages that would each be shown, alongside errors
    // thrown out of openTableFile; the previous hook is back before the summary, so the summary
    // itself is shown.
    const MessageHook previous = setMessageHook([&failures](const QString& text) { failures.append(text); });
    for (const QString& path : paths) {
        try {
            openTableFile(path);
        } catch (const std::exception& e) {
            failures.append(errorText(e));
        }
    }
    setMessageHook(previous);
    if (!failures.isEmpty())
        showMessage(this, QStringLiteral("These files could not be opened:\n\n") + failures.join(QStringLiteral("\n\n")));
}

// Both WindowActivate and Show can arrive before activated_ is set, each queuing a call;
// openStartupFiles returns at once on every call after the first.
bool MainWindow::event(QEvent* e) {
    // The first activation opens the command-line file. Where nothing activates windows (a
    // display without a window manager), being shown counts as the first activation.
    if ((e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) && !activated_) {
        // Opened after the activation has been handled, not in the middle of it.
        QTimer::singleShot(0, this, [this] { openStartupFiles(); });
    }
    return QMainWindow::event(e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // The geometry is saved on every close event, before Qt's own handling decides whether the
    // frame closes.
    saveMainGeometry(saveGeometry());
    QMainWindow::closeEvent(e);
}

bool MainWindow::restoreRememberedGeometry() {
    const QByteArray geometry = loadMainGeometry();
    // False when nothing was remembered or Qt rejects the saved bytes; main then fills the screen
    // and maximises the frame.
    return !geometry.isEmpty() && restoreGeometry(geometry);
}

void MainWindow::rebuildReopenMenu() {
    reopenMenu_->clear();
    // Only remembered files that still exist are listed, each item keeping its path in its data
    // and status tip.
    const QStringList files = existingFiles(loadRecentFiles());
    for (int i = 0; i < files.size(); ++i) {
        QAction* item = reopenMenu_->addAction(recentFileCaption(i, files[i]));
        item->setData(files[i]);
        item->setStatusTip(files[i]);
        const QString path = files[i];
        // The outer lambda holds its own copy of the path and the inner one refers to that copy,
        // which lives as long as the connection.
        connect(item, &QAction::triggered, this, [this, path] { runGuarded(this, [this, &path] { openTableFile(path); }); });
    }
    reopenMenu_->setEnabled(!files.isEmpty());
    reopenMenu_->menuAction()->setEnabled(!files.isEmpty());
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    // The drag is taken when any one URL is a local .dbf, though the drop opens only those that
    // are.
    if (e->mimeData()->hasUrls()) {
        for (const QUrl& url : e->mimeData()->urls()) {
            if (url.isLocalFile() && isTableFile(url.toLocalFile())) {
                e->acceptProposedAction();
                return;
            }
        }
    }
    e->ignore();
}

void MainWindow::dropEvent(QDropEvent* e) {
    QStringList paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile() && isTableFile(url.toLocalFile()))
            paths.append(url.toLocalFile());
    if (paths.isEmpty()) {
        e->ignore();
        return;
    }
    // The drop is accepted at once and the files open on the next turn of the event loop, so the
    // drag source is not kept waiting while tables open.
    e->acceptProposedAction();
    // After the drop has returned to the source, one window per file.
    QTimer::singleShot(0, this, [this, paths] {
        openTableFiles(paths);
    });
}

void MainWindow::openFile() {
    // An empty name means the dialog was cancelled.
    const QString path = askOpenFileName();
    if (!path.isEmpty())
        openTableFile(path);
}

void MainWindow::saveTableAs() {
    TableWindow* window = activeTableWindow();
    if (!window)
        return;
    const QString path = askSaveFileName();
    if (!path.isEmpty())
        window->saveCopy(path);
}

void MainWindow::exitProgram() { close(); }

void MainWindow::showAbout() { runDialog(*about_); }

void MainWindow::showHelp() {
    // The help viewer is built, loaded, run and destroyed on each request.
    HelpViewer viewer(this);
    viewer.loadResource(helpResource_);
    runDialog(viewer);
}

void MainWindow::editFilter() {
    if (TableWindow* window = activeTableWindow())
        runFilterBuilder(*window);
}

void MainWindow::showStructure() {
    TableWindow* window = activeTableWindow();
    if (!window)
        return;
    StructureDialog dialog(this);
    // Extra index file paths go to the dialog in the local file name encoding.
    std::vector<std::string> extra;
    for (const QString& path : window->extraIndexFiles())
        extra.push_back(QFile::encodeName(path).toStdString());
    dialog.fillFieldList(window->table(), extra);
    runDialog(dialog);
}

void MainWindow::exportTable() {
    TableWindow* window = activeTableWindow();
    if (!window)
        return;
    dsexport_->setDataSet(&window->table());
    // Every file export asks for its target, starting where the last one went (or beside the
    // table), and asks before it replaces a file.
    dsexport_->setFileName(std::string());
    // The save dialog starts in the last export's folder, or else in the table's own.
    dsexport_->setSaveDialogFolder(
        localPath(exportStartFolder(lastExportFolder_, QString::fromStdString(window->table().path()))));
    std::optional<exporter::QtExportHost> qtHost;
    // A host set in exportHost is used; otherwise a QtExportHost is built in the optional, which
    // lives until this method returns.
    exporter::ExportHost& host = exportHost ? *exportHost : qtHost.emplace(this);
    // Reset for each export, so only a replace declined during this one keeps onError quiet.
    replaceDeclined_ = false;
    // The host asks whether to replace; a "no" is kept in replaceDeclined_ for onError.
    dsexport_->onFileExist = [this, &host](exporter::CustomExport&, const std::string& target, bool& canOverWrite) {
        canOverWrite = host.askYesNo(replaceQuestion(QFile::decodeName(target.c_str())).toStdString());
        replaceDeclined_ = !canOverWrite;
    };
    dsexport_->execute(host);
    // The callback holds the host by reference, so it is cleared before the host goes out of
    // scope.
    dsexport_->onFileExist = nullptr;
    // When a file name was set, the next export starts in its folder.
    if (!dsexport_->fileName().empty())
        lastExportFolder_ = QFileInfo(QFile::decodeName(dsexport_->fileName().c_str())).absolutePath();
}

void MainWindow::printTable() {
    TableWindow* window = activeTableWindow();
    if (!window)
        return;
    // The Error goes to runGuarded, through which every action's handler runs.
    if (!window->table().isOpen())
        throw Error("No table is open in this window: there is nothing to print.");
    showPrintPreview(this, window);
}

void MainWindow::goToRecord() {
    TableWindow* window = activeTableWindow();
    if (!window || !window->table().isOpen())
        return;
    const engine::RecordNo count = window->table().recCount();
    QInputDialog dialog(this);
    dialog.setObjectName("goToDialog");
    dialog.setWindowTitle(tr("Go to record"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(tr("Record number (1 to %1):").arg(count));
    // The dialog starts with the focused record's number when there is one; record 0 means none.
    if (const engine::RecordNo current = window->model()->recordAt(window->grid()->currentIndex().row()))
        dialog.setTextValue(QString::number(current));
    if (runDialog(dialog) != QDialog::Accepted)
        return;
    QString error;
    // parseRecordNumber fills error when it gives no record; otherwise the window's goToRecord
    // answers, with an empty text on success, and any non-empty reason is shown.
    const auto rec = parseRecordNumber(dialog.textValue(), count, error);
    const QString reason = rec ? window->goToRecord(*rec) : error;
    if (!reason.isEmpty())
        showMessage(this, reason);
}

void MainWindow::updateRecordActions() {
    TableWindow* window = activeTableWindow();
    const bool open = window && window->table().isOpen();
    // The enabled states come from three facts: a table is open, it is not read-only, and the
    // focused record is deleted.
    const RecordCommandState state =
        recordCommandState(open, open && !window->table().readOnly(), open && window->focusedRecordDeleted());
    for (QAction* action : {findAction_, findNextAction_, showDeletedAction_, recallAllAction_, orderAction_, packAction_,
                            openIndexAction_, rebuildIndexAction_})
        action->setEnabled(state.anyTable);
    recallAction_->setEnabled(state.recall);
    // The check mark follows the active window and is off when no table is open.
    showDeletedAction_->setChecked(open && window->showsDeleted());
}

void MainWindow::findText() {
    TableWindow* window = activeTableWindow();
    if (!window || !window->table().isOpen())
        return;
    QStringList names;
    // The dialog names the columns as the grid's header shows them.
    for (int column = 0; column < window->model()->columnCount(); ++column)
        names << window->model()->headerData(column, Qt::Horizontal).toString();
    FindDialog dialog(names, lastFind_, this);
    if (runDialog(dialog) != QDialog::Accepted)
        return;
    lastFind_ = dialog.request();
    // An empty text is remembered but not searched; a search without a match is reported.
    if (!lastFind_.text.isEmpty() && !window->find(lastFind_, false))
        showMessage(this, notFoundText(lastFind_));
}

void MainWindow::findNext() {
    TableWindow* window = activeTableWindow();
    if (!window || !window->table().isOpen())
        return;
    // With no text searched yet, Find next opens the Find dialog instead.
    if (lastFind_.text.isEmpty()) {
        findText();
        return;
    }
    if (!window->find(lastFind_, true))
        showMessage(this, notFoundText(lastFind_));
}

void MainWindow::showDeletedRecords(bool on) {
    if (TableWindow* window = activeTableWindow())
        window->setShowDeleted(on);
    updateRecordActions();
}

void MainWindow::recallRecord() {
    if (TableWindow* window = activeTableWindow())
        window->recallFocusedRecord();
}

void MainWindow::recallAllRecords() {
    if (TableWindow* window = activeTableWindow())
        window->recallAllRecords();
}

void MainWindow::orderTable() {
    TableWindow* window = activeTableWindow();
    if (!window || !window->table().isOpen())
        return;
    // The order tags come from the window's index files; current stays -1 unless recordOrdered()
    // holds and a tag matches the window's order tag file and name.
    const std::vector<OrderTag> tags = orderTags(engine::index::listIndexes(window->indexFilePaths()));
    int current = -1;
    if (window->table().recordOrdered())
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i].path == window->orderTagFile() && tags[i].tag == window->orderTag())
                current = static_cast<int>(i);
    OrderDialog dialog(window->table(), window->table().order(), this, tags, current);
    if (runDialog(dialog) != QDialog::Accepted)
        return;
    // A chosen tag orders by that index; otherwise the dialog's field keys set the order.
    if (const int tag = dialog.chosenTag(); tag >= 0)
        window->setTagOrder(tags[static_cast<std::size_t>(tag)].path, tags[static_cast<std::size_t>(tag)].tag);
    else
        window->setOrder(dialog.keys());
}

void MainWindow::openIndexFiles() {
    TableWindow* window = activeTableWindow();
    if (!window || !window->table().isOpen())
        return;
    // The dialog starts in the table's folder, where its index files usually are.
    const QStringList paths = askIndexFileNames(QFileInfo(QFile::decodeName(window->table().path().c_str())).absolutePath());
    if (!paths.isEmpty())
        window->addIndexFiles(paths);
}

void MainWindow::packTable() {
    if (TableWindow* window = activeTableWindow())
        window->packTable();
}

// The checks change even when no window is active, showing the mode chosen.
void MainWindow::useAnsiCodePage() {
    TableWindow* window = activeTableWindow();
    if (window)
        window->setCodePage(CodePageMode::Ansi);
    setCodePageChecks(CodePageMode::Ansi, window ? window->ownCodePageLabel() : QString());
}

void MainWindow::useOemCodePage() {
    TableWindow* window = activeTableWindow();
    if (window)
        window->setCodePage(CodePageMode::Oem);
    setCodePageChecks(CodePageMode::Oem, window ? window->ownCodePageLabel() : QString());
}

void MainWindow::useOwnCodePage() {
    TableWindow* window = activeTableWindow();
    if (!window)
        return;
    window->setCodePage(CodePageMode::Own);
    // The checks are read back from the window's mode rather than set to Own.
    setCodePageChecks(window->codePageMode(), window->ownCodePageLabel());
}

void MainWindow::chooseOtherCodePage() {
    TableWindow* window = activeTableWindow();
    if (!window) {
        // The checkable action toggled itself when triggered; without a window it is unchecked
        // again.
        otherCodePageAction_->setChecked(false);
        return;
    }
    CodePageDialog dialog(window->table(), window->table().textCodePage(), this);
    // A page of 0 means none was chosen; accepted or not, the checks are set from the window's
    // mode, which undoes the triggered action's own toggle.
    if (runDialog(dialog) == QDialog::Accepted && dialog.selectedPage() != 0)
        window->setCodePage(CodePageMode::Other, dialog.selectedPage());
    setCodePageChecks(window->codePageMode(), window->ownCodePageLabel());
}

} // namespace tabvue::gui
