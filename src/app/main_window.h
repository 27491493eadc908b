#pragma once
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "table/table_window.h"

class QAction;
class QDialog;
class QMdiArea;
class QMenu;
class QTabBar;

namespace tabvue::exporter {
class DataSetExport;
class ExportHost;
} // namespace tabvue::exporter

namespace tabvue::gui {

class AboutBox;

// The program's frame: menus, tool bar, the tab bar with one tab per table window, and the MDI
// area holding the table windows. Every command handler runs through runGuarded, so no exception
// crosses the event loop.
class MainWindow : public QMainWindow, public TableWindowHost {
    Q_OBJECT
public:
    // firstArgument: the file named first on the command line ("" for none), opened once at the
    // first activation.
    explicit MainWindow(const QString& firstArgument = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens a file in a new table window with its own tab. A path where no file exists gives an
    // empty window; a file that cannot be opened shows why and keeps its window.
    TableWindow* openTableFile(const QString& path);

    TableWindow* activeTableWindow() const;
    QList<TableWindow*> tableWindows() const; // in the frame's creation order
    QMdiArea* mdiArea() const { return mdi_; }
    QTabBar* tabBar() const { return tab_; }
    AboutBox* aboutBox() const { return about_; }
    exporter::DataSetExport& dsexport() { return *dsexport_; }

    // Called on the main window's activation: the first call opens the command-line file.
    void openStartupFiles();

    // Command handlers.
    void openFile();
    void saveTableAs();
    void exitProgram();
    void showAbout();
    void showHelp();
    void editFilter();
    void showStructure();
    void exportTable();
    void printTable();
    void useAnsiCodePage();
    void useOemCodePage();
    void useOwnCodePage();
    void chooseOtherCodePage();
    void closeTab(int index);
    void selectTab(int index);
    void goToRecord();
    void findText();
    void findNext();
    void showDeletedRecords(bool on);
    void recallRecord();
    void recallAllRecords();
    void orderTable();
    // Table > Indexes > Open…: index files for the active table beyond its own.
    void openIndexFiles();
    void packTable();

    // Puts back the frame's geometry remembered from the last run; false when there is none.
    bool restoreRememberedGeometry();

    // Every file named on the command line, each opened in its own window at the first
    // activation (the constructor's argument stands for a list of one).
    void setStartupFiles(const QStringList& paths) { startupFiles_ = paths; }
    // Opens each file; with several, one message lists the files that could not be opened.
    void openTableFiles(const QStringList& paths);

    // Where the help text is read from (a Qt resource path).
    void setHelpResource(const QString& path) { helpResource_ = path; }

    // How modal dialogs are run and file names asked for; tests replace them.
    std::function<int(QDialog&)> runDialog;
    std::function<QString()> askOpenFileName;
    std::function<QString()> askSaveFileName;
    std::function<QStringList(const QString& folder)> askIndexFileNames;
    // The desktop side of exports; none means the Qt dialogs.
    exporter::ExportHost* exportHost = nullptr;

    // TableWindowHost
    void setCodePageChecks(CodePageMode mode, const QString& ownLabel) override;
    void selectTabById(int id) override;
    void tableWindowDestroyed(TableWindow& window) override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QAction* makeAction(const char* name, const QString& text, const QString& hint, const QKeySequence& shortcut,
                        int image, std::function<void()> handler);
    void buildActions();
    void buildMenus();
    void buildToolBar();
    void rebuildWindowMenu();
    // File > Reopen: the remembered tables whose files still exist.
    void rebuildReopenMenu();
    // The record commands' enabled and checked state for the active table window.
    void updateRecordActions();
    void setTableCommandsEnabled(bool on);
    void updateEditActions();
    void updateWindowActions();
    void editCommand(const char* method);
    // The table window whose grid this widget is; none for any other widget.
    static TableWindow* gridWindowOf(QWidget* widget);
    QList<QMdiSubWindow*> shownWindows() const;
    void tileWindows(Qt::Orientation stacking);
    void cascadeWindows();
    // Selects the next (1) or previous (-1) tab, round the end.
    void stepTab(int direction);
    TableWindow* windowByTabIndex(int index) const;
    // Tab captions from the tabs' paths (their tool tips), with folders where names clash.
    void updateTabCaptions();

    QString firstArgument_;
    QStringList startupFiles_;
    bool activated_ = false;
    QString helpResource_;
    QMdiArea* mdi_ = nullptr;
    QTabBar* tab_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QMenu* codePageMenu_ = nullptr;
    QMenu* reopenMenu_ = nullptr;
    AboutBox* about_ = nullptr;
    int nextTabId_ = 0;
    bool destroying_ = false;
    QString lastExportFolder_; // where the last file export went
    bool replaceDeclined_ = false;
    bool followingActivation_ = false; // the tab bar follows the active window
    std::unique_ptr<exporter::DataSetExport> dsexport_;

    QAction* openAction_ = nullptr;
    QAction* closeAction_ = nullptr;
    QAction* saveAsAction_ = nullptr;
    QAction* exitAction_ = nullptr;
    QAction* cutAction_ = nullptr;
    QAction* copyAction_ = nullptr;
    QAction* pasteAction_ = nullptr;
    QAction* cascadeAction_ = nullptr;
    QAction* tileHorizontallyAction_ = nullptr;
    QAction* tileVerticallyAction_ = nullptr;
    QAction* minimizeAllAction_ = nullptr;
    QAction* arrangeAllAction_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* filterAction_ = nullptr;
    QAction* propertyAction_ = nullptr;
    QAction* exportAction_ = nullptr;
    QAction* helpAction_ = nullptr;
    QAction* printAction_ = nullptr;
    QAction* ansiAction_ = nullptr;
    QAction* oemAction_ = nullptr;
    QAction* ownCodePageAction_ = nullptr;   // the active table's own code page; hidden when unknown
    QAction* otherCodePageAction_ = nullptr; // "Other…"
    QAction* deleteAction_ = nullptr;
    QAction* goToAction_ = nullptr;
    QAction* findAction_ = nullptr;
    QAction* findNextAction_ = nullptr;
    QAction* showDeletedAction_ = nullptr;
    QAction* recallAction_ = nullptr;
    QAction* recallAllAction_ = nullptr;
    QAction* orderAction_ = nullptr;
    QAction* packAction_ = nullptr;
    QAction* openIndexAction_ = nullptr;
    QAction* rebuildIndexAction_ = nullptr;
    FindRequest lastFind_;
    QAction* nextTableAction_ = nullptr;
    QAction* previousTableAction_ = nullptr;
};

} // namespace tabvue::gui
