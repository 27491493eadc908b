#pragma once
#include <QMdiSubWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/field.h"
#include "engine/order.h"
#include "table/clipboard_text.h"
#include "table/find_dialog.h"
#include "table/remembered_state.h"

class QFileSystemWatcher;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QScrollBar;
class QStatusBar;
class QTableView;

namespace tabvue::engine {
class Table;
enum class DiskState;
} // namespace tabvue::engine

namespace tabvue::gui {

class FilterBar;
class GridModel;
class TableWindow;

// How a window reads its table's text: as bytes in the process's ANSI code page ("ANSII"),
// translated from its OEM code page ("OEM"), in the table's own code page, or in a page picked
// with "Other…".
enum class CodePageMode { Ansi, Oem, Own, Other };

// The line above the grid for a table that changed on disk under the window: state is what the
// last check found, engineText the engine's sentence for it, fileThere whether a file is under the
// table's path now (Reload can open it), editOpen whether a cell editor holds unsaved text.
// Empty for Same and CountChanged.
QString diskNoticeText(engine::DiskState state, const QString& engineText, bool fileThere, bool editOpen);

// What a table window needs from the frame that holds it: the code page check marks, the tab
// bar and the table commands. The main window implements it; a window without a host works on
// its own (tests, tools).
class TableWindowHost {
public:
    virtual ~TableWindowHost() = default;
    // Puts the check mark on the Code page item of the mode; ownLabel names the table's own code
    // page ("1251 (Cyrillic)"), empty when it is unknown.
    virtual void setCodePageChecks(CodePageMode mode, const QString& ownLabel) = 0;
    // With at least two tabs: selects the tab with this ID unless it is selected already.
    virtual void selectTabById(int id) = 0;
    // Called once from the window's destructor: drop the tab with the window's tag and, when it
    // was the last table window, disable the table commands.
    virtual void tableWindowDestroyed(TableWindow& window) = 0;
};

// The document window of one open table: the grid ("dbview" inside the container "dbdbf"),
// the filter bar under it and a one-panel status bar ("stat"). It owns its table. The window is
// deleted when it is closed, whichever way.
class TableWindow : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit TableWindow(TableWindowHost* host = nullptr, QWidget* parent = nullptr);
    // The size of a table window that is neither maximised nor minimised, as it opens.
    static QSize restoredSize();
    ~TableWindow() override;

    engine::Table& table();
    const engine::Table& table() const;
    QTableView* grid();          // "dbview"
    QWidget* gridContainer();    // "dbdbf": the grid and the filter bar
    GridModel* model();
    FilterBar* filterBar();
    QStatusBar* statusBar();     // "stat"
    // The grid's own vertical scroll bar ("linesScrollBar"), shown in place of the item view's
    // when the table has more lines than the model's window: it spans every line of the table.
    QScrollBar* linesScrollBar() { return linesBar_; }
    QString statusText() const;   // the row count panel: "Row count: [n]"
    QString positionText() const; // the panel beside it: the current record, "filtered", deletions
    QString noticeText() const;   // the line above the grid ("" when hidden)

    // The ID of this window's tab in the main window's tab bar; -1 before it is linked.
    int tag() const { return tag_; }
    void setTag(int id) { tag_ = id; }

    // Dataset field indexes of the grid's visible columns, in display order.
    std::vector<int> visibleFields() const;

    // Opens the table at path (directory and file name), makes one column per dataset field and
    // shows the text in the table's own code page when it is known, else with OEM translation. On failure shows the error's message and returns false;
    // the window stays, with whatever was done before the failure.
    bool openTable(const QString& path);

    // Writes "Row count: [n]" into the status panel: the records the grid shows.
    void showRowCount();
    // Writes the current record's number (and "filtered" while a filter is on) beside it.
    void showPosition();

    // The window became the active child: check marks follow its table, its tab gets selected.
    // Never throws.
    void activated();

    // Compares the file on disk with the table shown and answers what it finds (called on
    // activation, when the file watcher reports the file or its folder changed, after a refused
    // write): records other programs wrote are shown; a table rewritten with another structure is
    // opened again and its columns rebuilt; a table replaced, deleted or damaged stays on show
    // read-only, with the line above the grid saying so and a Reload button where a file is there.
    // An open cell editor keeps its text meanwhile. Never throws.
    void checkDisk();
    // Opens the table's path again (the file there now, with its structure), keeping the code
    // page and the filter where they still apply. A cell editor still open is closed unsaved.
    // False when it fails; the line above the grid says why.
    bool reloadTable();
    QPushButton* reloadButton() const { return reload_; }

    // Switches the table's OEM translation and redraws the grid with the new text.
    void setOemTranslate(bool on);
    // Reads the text in another code page (page counts for Other only); redraws and applies the
    // filter again; the file is not changed. Throws tabvue::Error for a page iconv lacks.
    void setCodePage(CodePageMode mode, int page = 0);
    CodePageMode codePageMode() const { return codePageMode_; }
    // The label of the table's own code page ("1251 (Cyrillic)"); empty when it is unknown.
    QString ownCodePageLabel() const;

    // Save As: copies the open table to targetPath. Does nothing when no table is open; throws
    // tabvue::Error when the copy fails or when the target is the open table's own file.
    void saveCopy(const QString& targetPath);

    // The grid's filter changed: the display text (grid notation) is encoded to the ANSI code page,
    // rewritten into the engine's expression language and installed on the table; the grid and the
    // filter bar follow. Throws tabvue::Error ("Invalid Query Expression") on a bad expression.
    void applyGridFilter(const QString& filterText);

    // The column chooser of the header's menu and corner button: one checkable item per column,
    // in display order; the last visible column cannot be hidden.
    void fillColumnMenu(QMenu& menu);

    // A cell editor still open when the window goes writes its text first: closing a window is
    // leaving the grid, which never cancels an edit.
    void commitPendingEdit();
    // The same without a word to the user (the program is ending): the text of a cell editor
    // still open is posted and the editor closed. The reason when the text could not be written,
    // naming the table, record and field; empty when it was or when no editor was open.
    QString postPendingEdit();

    // Deletes the grid's focused record without asking (Ctrl+Delete). False when there is none.
    bool deleteFocusedRecord();

    // "Allow editing (indexes will need rebuilding)": a table kept read-only because of index files
    // that are not kept up to date becomes editable in this window, after one confirmation. False
    // when there is nothing to allow or the user says no.
    bool allowStaleIndexes();
    QAction* allowEditingAction() const { return allowEditing_; }

    // Selects the record with this physical number in the grid (keeping the column). When the
    // grid does not show it, nothing moves and the reason is returned ("" when it was selected):
    // no such record, deleted, or hidden by the filter.
    QString goToRecord(engine::RecordNo rec);

    // Edit > Find…: looks through the view for the request, from the current record on (next: from
    // the one after it), round the end, in slices between which the window keeps painting. A match
    // is selected (in the request's column, else in the current one) and true returned; false when
    // nothing matched. Throws tabvue::Error for text the window's code page cannot hold.
    bool find(const FindRequest& request, bool next);

    // Table > Show deleted records: the grid shows the deleted records too, marked in the record
    // indicator column and dimmed. The focused record stays focused when it is still shown.
    void setShowDeleted(bool on);
    bool showsDeleted() const;
    // Whether the focused record is marked deleted (then Recall record applies).
    bool focusedRecordDeleted() const;
    // Table > Recall record: clears the focused record's deletion mark; false when it had none.
    bool recallFocusedRecord();
    // Table > Recall all…: asks, giving the count, then recalls every deleted record that passes the
    // filter in force; how many were recalled (0 when there were none or the user said no). A
    // table that cannot be changed is refused (tabvue::Error with the reason) before anything is
    // asked.
    std::uint64_t recallAllRecords();
    // Table > Order by…: the grid shows the view in this order (empty: record order) from its first
    // record. Throws tabvue::Error when the order cannot be built.
    void setOrder(const std::vector<engine::OrderKey>& keys);
    // Table > Order by… with an index tag: the grid shows the records the tag holds, in its order
    // (its entries as the file has them), from the first. Throws tabvue::Error when the file or
    // the tag cannot be read.
    void setTagOrder(const QString& indexPath, const QString& tag);
    // The tag whose order the grid shows ("" when none) and its file.
    const QString& orderTag() const { return orderTag_; }
    const QString& orderTagFile() const { return orderTagFile_; }
    // Table > Indexes > Open…: index files for this table beyond its own (a Clipper .ntx, a
    // FoxPro .idx of another name), remembered for the table; each file once.
    void addIndexFiles(const QStringList& paths);
    const QStringList& extraIndexFiles() const { return indexFiles_; }
    // Every index file the window knows for its table: its own, then the extra ones.
    std::vector<std::string> indexFilePaths() const;
    // Table > Rebuild indexes…: asks, then writes every index file the table keeps in step anew
    // from its records (the engine refuses while another program has the table open, naming
    // why); false when the user said no. A tag order in force is shown again from the new file.
    bool rebuildIndexes();
    // Table > Pack…: asks, giving the count, then removes the deleted records for good; the window
    // shows the packed table. How many were removed (0 when none or the user said no); throws
    // tabvue::Error when the engine refuses (another program has the table open, index files not
    // kept in step, read-only).
    std::uint64_t packTable();

    // How the window shows its table now (code page, hidden columns, widths), and the same put
    // back; a remembered field that is gone, or a page iconv lacks, is left out.
    TableViewState viewState() const;
    void applyViewState(const TableViewState& state);

    // The selected cells' values as the clipboard takes them (memos whole, logicals "T"/"F").
    CellRows selectedCells() const;
    // Ctrl+C: the selected cells as tab-separated text and as an HTML table.
    void copySelection();
    // Ctrl+V: tab-separated text from the clipboard into the cells from the selection's top left
    // one, row by row, through the checks of typing. Throws tabvue::Error naming the cell and the
    // reason when a value is refused; the cells before it stay written.
    void pasteClipboard();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildColumns();
    // A column's width from its field's width and its caption.
    int fittingColumnWidth(int column) const;
    // True when the table can take edits; else the reason is shown (once per window).
    bool checkWritable();
    // For a command the user chose: true when the table can take edits; else throws
    // tabvue::Error with the reason (every time, not once).
    bool requireWritable();
    QString readOnlyText() const;
    // The line above the grid; hidden when the text is empty.
    void showNotice(const QString& text);
    // Read-only state in the title and the status bar, a missing memo file above the grid.
    void showTableState();
    void showColumnMenu(const QPoint& globalPos);
    // The cell editor open in the grid; nullptr when none is.
    QWidget* openEditor() const;
    // The file watcher follows the table's file and its folder.
    void watchTable();
    // The grid's top line (the new-item line is line 0): the window's start plus the item view's
    // scroll position.
    std::int64_t topLine() const;
    // Shows line top at the top of the grid, moving the model's window when the page there is not
    // inside it. The current cell stays on its line when that is still in the window, else it goes
    // to the top line.
    void scrollToLine(std::int64_t top);
    // Moves the window so that it starts at line start and shows line top at the top.
    void shiftWindow(std::int64_t start, std::int64_t top);
    // Follows the model and the item view's scroll bar: which vertical bar is shown, and where the
    // lines bar stands.
    void updateLinesBar();
    // Near an edge of a window with more lines beyond it, centres the window on the top line.
    void recentreWindow();
    // The extra index files go to the engine, which keeps them in step with every edit.
    void handIndexFilesToTable();
    // Stores how the window shows its open table, for the next time it is opened.
    void rememberViewState();
    // Reloads the grid after the view changed (deleted records shown, order, pack) and focuses rec
    // again when it is still in the view (else the first record).
    void reloadKeeping(engine::RecordNo rec);
    engine::RecordNo focusedRecord() const;
    // Runs a long engine job with the window painting and the status bar saying what it does.
    std::function<bool(std::uint64_t, std::uint64_t)> progressShower(const QString& what);

    QStringList indexFiles_;   // index files opened for the table beyond its own
    QString orderTag_, orderTagFile_;
    TableWindowHost* host_;
    std::unique_ptr<engine::Table> table_;
    GridModel* model_ = nullptr;
    QWidget* container_ = nullptr;
    QTableView* grid_ = nullptr;
    FilterBar* filterBar_ = nullptr;
    QStatusBar* status_ = nullptr;
    QLabel* statusPanel_ = nullptr;
    QLabel* positionPanel_ = nullptr;
    QLabel* readOnlyPanel_ = nullptr;
    QWidget* noticeBar_ = nullptr;
    QLabel* notice_ = nullptr;
    QPushButton* reload_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* diskCheck_ = nullptr; // gathers a burst of watcher reports into one check
    QString path_;                // the table's path as opened
    QScrollBar* linesBar_ = nullptr;
    bool recentrePending_ = false;
    int tag_ = -1;
    CodePageMode codePageMode_ = CodePageMode::Ansi;
    bool readOnlyExplained_ = false;
    std::int64_t savedLine_ = -1;
    int savedColumn_ = 0;
    QAction* allowEditing_ = nullptr;
};

} // namespace tabvue::gui
