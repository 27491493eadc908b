/*
 * Shows one open table in an MDI subwindow: a grid over a windowed GridModel, a notice line with a
 * Reload button above it, a second scroll bar over all lines beside it, and a filter bar and
 * status panels below it. Most actions on the table first write an open editor's text
 * (commitPendingEdit), then change the table inside model_->runOwnChange, then reload the model
 * and put the focus back with reloadKeeping or showPosition. A file watcher feeds a short
 * single-shot timer that runs checkDisk, which refreshes the grid, reloads it, or explains in the
 * notice line why the data is now read-only. Column widths, hidden columns, index files and the
 * code page are saved per table path when the table is closed, reopened or the window is
 * destroyed, and applied again on open.
 */
#include "table/table_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QMimeData>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <algorithm>

#include <sys/stat.h>

#include "engine/filter_rewrite.h"
#include "engine/index/index_listing.h"
#include "engine/find.h"
#include "engine/table.h"
#include "engine/codepage.h"
#include "table/ansi_text.h"
#include "table/clipboard_text.h"
#include "table/filter_bar.h"
#include "table/grid_delegate.h"
#include "table/grid_model.h"
#include "table/line_scroll.h"
#include "table/messages.h"
#include "table/order_dialog.h"
#include "table/record_commands.h"
#include "table/remembered_state.h"

namespace tabvue::gui {

namespace {

// Size given to every new window; restoredSize returns the same pair.
constexpr int restoredWidth = 619;
constexpr int restoredHeight = 397;
constexpr int statusHeight = 20;
constexpr int statusPanelWidth = 200;
// Upper bound in pixels for a width computed by fittingColumnWidth, so one wide field cannot push
// the others off screen.
constexpr int maxColumnWidth = 400;

// Paths go to the engine as bytes in the file system's encoding, not as UTF-8 of the QString.
std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// True when both names lead to one file (the same path, a link, another spelling of the folder).
bool sameFile(const QString& a, const QString& b) {
    // Equal device and inode numbers mean one file, whatever names, links or folder spellings lead
    // to it.
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // One of the two cannot be statted, for example a copy target that does not exist yet: the
    // canonical folders and the bare names are compared instead. A folder that does not exist
    // gives an empty canonical path, and the answer is then false.
    const QFileInfo fa(a), fb(b);
    const QString da = QFileInfo(fa.absolutePath()).canonicalFilePath();
    const QString db = QFileInfo(fb.absolutePath()).canonicalFilePath();
    return !da.isEmpty() && da == db && fa.fileName() == fb.fileName();
}

} // namespace

// Empty text for Same and CountChanged, which showNotice takes as "hide the bar". For example,
// Missing with fileThere false and editOpen true gives the engine's text, then the read-only
// sentence, then the sentence about the edit, with no Reload hint.
QString diskNoticeText(engine::DiskState state, const QString& engineText, bool fileThere, bool editOpen) {
    QString text;
    switch (state) {
    case engine::DiskState::Same:
    case engine::DiskState::CountChanged:
        return {};
    case engine::DiskState::LayoutChanged:
        text = engineText + QStringLiteral(" Reload shows it as it is now.");
        break;
    case engine::DiskState::Replaced:
    case engine::DiskState::Missing:
        text = engineText + QStringLiteral(" The data shown is the old file's, read-only.");
        if (fileThere)
            text += QStringLiteral(" Reload opens the file there now.");
        break;
    case engine::DiskState::Damaged:
        text = engineText + QStringLiteral(" It is shown read-only.");
        if (fileThere)
            text += QStringLiteral(" Reload reads it again.");
        break;
    }
    if (editOpen)
        text += QStringLiteral(" The edit in progress cannot be saved.");
    return text;
}

TableWindow::TableWindow(TableWindowHost* host, QWidget* parent)
    : QMdiSubWindow(parent), host_(host), table_(std::make_unique<engine::Table>()) {
    // Closing the window destroys it, so the destructor's state saving and host notification run
    // on every close.
    setAttribute(Qt::WA_DeleteOnClose);
    // Every window's own menu would claim Ctrl+F4 (and with several windows, none would get
    // it); the frame's File > Close carries the closing keys.
    if (QMenu* menu = systemMenu())
        for (QAction* action : menu->actions())
            action->setShortcuts({});
    resize(restoredWidth, restoredHeight);

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    container_ = new QWidget(body);
    container_->setObjectName("dbdbf");
    auto* inner = new QVBoxLayout(container_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);

    // The model holds a reference to *table_, so the table must outlive the model; the destructor
    // deletes the model explicitly for that reason.
    model_ = new GridModel(*table_, this);
    grid_ = new QTableView(container_);
    grid_->setObjectName("dbview");
    grid_->setModel(model_);
    grid_->setItemDelegate(new GridDelegate(*model_, *grid_));
    grid_->setSortingEnabled(false);
    grid_->setWordWrap(false);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection); // ranges for the clipboard
    grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    // Scrolling by item keeps the view's scroll bar value a row count; topLine and scrollToLine
    // add it to windowStart to get a line of the whole view.
    grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);

    // Record indicator column: the focused row's marker and the new-item row's star.
    QHeaderView* rows = grid_->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height of the font's line height plus 6 pixels. The width below fits the
    // marker glyph with 14 pixels of padding.
    rows->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    rows->setMinimumSectionSize(grid_->fontMetrics().height() + 2);
    rows->setFixedWidth(grid_->fontMetrics().horizontalAdvance(QChar(0x25B6)) + 14);
    rows->setHighlightSections(false);

    QHeaderView* columns = grid_->horizontalHeader();
    // Columns can be dragged, so visual order and field order differ. visibleFields,
    // selectedCells, pasteClipboard and fillColumnMenu translate between them with logicalIndex
    // and visualIndex.
    columns->setSectionsMovable(true);
    columns->setSortIndicatorShown(false);
    // Header clicks do nothing: order changes come only through setOrder and setTagOrder.
    columns->setSectionsClickable(false);
    columns->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(columns, &QWidget::customContextMenuRequested, this,
            [this, columns](const QPoint& pos) { showColumnMenu(columns->mapToGlobal(pos)); });
    // The header's corner button lists the columns to show or hide.
    if (auto* corner = grid_->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        corner->disconnect();
        corner->setObjectName("columnsButton");
        corner->setToolTip(tr("Show or hide columns"));
        connect(corner, &QAbstractButton::clicked, this,
                [this, corner] { showColumnMenu(corner->mapToGlobal(QPoint(0, corner->height()))); });
    }

    // Keys reach the grid itself, while mouse events reach its viewport; both need the filter for
    // the read-only warning.
    grid_->installEventFilter(this);
    grid_->viewport()->installEventFilter(this);
    // A line above the grid for what the user must know about the table as it is open, with a
    // Reload button when the file on disk is no longer the one shown.
    noticeBar_ = new QWidget(container_);
    noticeBar_->setObjectName("noticeBar");
    noticeBar_->setAutoFillBackground(true);
    noticeBar_->setBackgroundRole(QPalette::ToolTipBase);
    auto* noticeLayout = new QHBoxLayout(noticeBar_);
    noticeLayout->setContentsMargins(0, 0, 6, 0);
    notice_ = new QLabel(noticeBar_);
    notice_->setObjectName("noticeLine");
    notice_->setWordWrap(true);
    notice_->setContentsMargins(6, 3, 6, 3);
    notice_->setForegroundRole(QPalette::ToolTipText);
    noticeLayout->addWidget(notice_, 1);
    reload_ = new QPushButton(tr("&Reload"), noticeBar_);
    reload_->setObjectName("reloadButton");
    reload_->hide();
    connect(reload_, &QPushButton::clicked, this, [this] { reloadTable(); });
    noticeLayout->addWidget(reload_);
    noticeBar_->hide();
    inner->addWidget(noticeBar_);
    // Another program changing the file or its folder (a save by rename replaces the file) is
    // noticed soon; the check before each write is what keeps the files safe.
    watcher_ = new QFileSystemWatcher(this);
    diskCheck_ = new QTimer(this);
    // Every change signal restarts the 150 ms single-shot timer, so a burst of signals from one
    // save leads to a single checkDisk.
    diskCheck_->setSingleShot(true);
    diskCheck_->setInterval(150);
    connect(diskCheck_, &QTimer::timeout, this, [this] { checkDisk(); });
    // qOverload picks the start() without arguments, because QTimer::start is overloaded.
    connect(watcher_, &QFileSystemWatcher::fileChanged, diskCheck_, qOverload<>(&QTimer::start));
    connect(watcher_, &QFileSystemWatcher::directoryChanged, diskCheck_, qOverload<>(&QTimer::start));
    // Beside the grid, the scroll bar over every line of a table too large for one window of rows.
    auto* gridRow = new QHBoxLayout;
    gridRow->setContentsMargins(0, 0, 0, 0);
    gridRow->setSpacing(0);
    gridRow->addWidget(grid_, 1);
    linesBar_ = new QScrollBar(Qt::Vertical, container_);
    linesBar_->setObjectName("linesScrollBar");
    linesBar_->hide();
    gridRow->addWidget(linesBar_);
    inner->addLayout(gridRow, 1);
    // The filter bar is given the window itself and reads the table's filter through it;
    // setCodePage and applyGridFilter call its refresh.
    filterBar_ = new FilterBar(*this, container_);
    inner->addWidget(filterBar_);
    layout->addWidget(container_, 1);

    status_ = new QStatusBar(body);
    status_->setObjectName("stat");
    status_->setFixedHeight(statusHeight);
    status_->setSizeGripEnabled(false);
    statusPanel_ = new QLabel(status_);
    statusPanel_->setObjectName("statPanel");
    statusPanel_->setFixedWidth(statusPanelWidth);
    status_->addWidget(statusPanel_);
    positionPanel_ = new QLabel(status_);
    positionPanel_->setObjectName("statPosition");
    status_->addWidget(positionPanel_, 1);
    readOnlyPanel_ = new QLabel(status_);
    readOnlyPanel_->setObjectName("statReadOnly");
    status_->addPermanentWidget(readOnlyPanel_);
    layout->addWidget(status_);
    setWidget(body);

    auto* deleteRecord = new QAction(tr("Delete record"), grid_);
    deleteRecord->setObjectName("deleteRecord");
    deleteRecord->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    // The shortcut also fires while a cell editor has focus, because editors are children of the
    // grid's viewport.
    deleteRecord->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    grid_->addAction(deleteRecord);
    connect(deleteRecord, &QAction::triggered, this, [this] { runGuarded(this, [this] { deleteFocusedRecord(); }); });
    // Copy and Paste of the context menu show the keys of the frame's Edit menu, which reach the
    // same functions; they carry no shortcut of their own.
    auto* copyCells = new QAction(tr("&Copy"), this);
    copyCells->setObjectName("copyCells");
    copyCells->setShortcut(QKeySequence::Copy);
    copyCells->setShortcutContext(Qt::WidgetShortcut);
    connect(copyCells, &QAction::triggered, this, [this] { runGuarded(this, [this] { copySelection(); }); });
    auto* pasteCells = new QAction(tr("&Paste"), this);
    pasteCells->setObjectName("pasteCells");
    pasteCells->setShortcut(QKeySequence::Paste);
    pasteCells->setShortcutContext(Qt::WidgetShortcut);
    connect(pasteCells, &QAction::triggered, this, [this] { runGuarded(this, [this] { pasteClipboard(); }); });
    // The text gets its menu mnemonic only after the action has been created with its plain name.
    deleteRecord->setText(tr("&Delete record"));
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Enabled states are worked out again each time the menu opens, from the table's writability
    // and the focused row.
    connect(grid_, &QWidget::customContextMenuRequested, this, [this, deleteRecord, copyCells, pasteCells](const QPoint& pos) {
        QMenu menu(this);
        menu.setObjectName("gridMenu");
        const bool writable = table_->isOpen() && !table_->readOnly();
        // recordAt gives 0 for the new-item row, and there is nothing to delete there.
        deleteRecord->setEnabled(writable && model_->recordAt(grid_->currentIndex().row()) != 0);
        pasteCells->setEnabled(writable);
        menu.addAction(deleteRecord);
        menu.addSeparator();
        menu.addAction(copyCells);
        menu.addAction(pasteCells);
        menu.exec(grid_->viewport()->mapToGlobal(pos));
        // Re-enabled after the menu closes because a disabled action ignores its shortcut, and
        // Ctrl+Delete must keep working. deleteFocusedRecord itself returns false on a row without
        // a record.
        deleteRecord->setEnabled(true);
    });

    // Offered in the window's menu while the table is read-only because of its index files.
    allowEditing_ = new QAction(tr("Allow editing (indexes will need rebuilding)"), this);
    allowEditing_->setObjectName("allowStaleIndexes");
    allowEditing_->setVisible(false);
    if (QMenu* menu = systemMenu()) {
        menu->addSeparator();
        menu->addAction(allowEditing_);
    }
    // Adding the action to the grid as well makes it part of the grid's actions, besides its place
    // in the system menu.
    grid_->addAction(allowEditing_);
    connect(allowEditing_, &QAction::triggered, this, [this] { runGuarded(this, [this] { allowStaleIndexes(); }); });

    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        // -1 when there is no current cell. recordAt then gives 0, and the table cursor is left
        // where it is.
        const int row = current.isValid() ? current.row() : -1;
        model_->setCurrentRow(row);
        showPosition();
        // The dataset's cursor follows the grid's focused record.
        if (const engine::RecordNo rec = model_->recordAt(row)) {
            try {
                table_->gotoRecord(rec);
            } catch (...) {
            }
        }
    });
    // Appended or deleted rows change the count in the status panel at once.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model_, signal, this, [this] { showRowCount(); });
    connect(model_, &GridModel::lineCountChanged, this, [this] {
        showRowCount();
        updateLinesBar();
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        showRowCount();
        showPosition();
    });
    // The item view scrolls inside the model's window; the lines bar follows it over the whole
    // table, and the window moves on before the view reaches its edge.
    QScrollBar* rowsBar = grid_->verticalScrollBar();
    connect(rowsBar, &QScrollBar::rangeChanged, this, [this] { updateLinesBar(); });
    connect(rowsBar, &QScrollBar::valueChanged, this, [this] {
        updateLinesBar();
        // Many valueChanged signals from one scroll queue a single recentre. Deferring it with
        // singleShot(0) also keeps the model reset that moveWindow causes out of the scroll bar's
        // own signal.
        if (!model_->windowed() || recentrePending_)
            return;
        recentrePending_ = true;
        QTimer::singleShot(0, this, [this] { recentreWindow(); });
    });
    connect(linesBar_, &QScrollBar::valueChanged, this, [this](int value) {
        // The bar's int value is turned into a 64-bit top line by topLineFor, with the largest top
        // line being lineCount minus one page. For example, 1,000,000 lines and a page of 20 rows
        // give 999,980.
        const int page = std::max(1, grid_->verticalScrollBar()->pageStep());
        scrollToLine(topLineFor(value, std::max<std::int64_t>(0, model_->lineCount() - page)));
    });
    connect(model_, &GridModel::editRefused, this, [this](const QString& message) {
        showMessage(this, message);
        // A refused edit may come from a file that changed on disk; checkDisk then brings the
        // notice line and the grid up to date.
        if (table_->isOpen() && table_->diskState() != engine::DiskState::Same)
            checkDisk();
    });
    // A record appended from the new-item row is shown once its editor has gone, unless the
    // cursor has moved on already (Tab and Enter take it there themselves).
    connect(
        model_, &GridModel::recordAppended, this,
        [this](int row) {
            // The connection is queued, so this runs after the editor has closed. The cursor moves
            // to the appended row only if it is still on the new-item row or nowhere.
            const QModelIndex current = grid_->currentIndex();
            if (row >= 0 && row < model_->rowCount() && (!current.isValid() || model_->isNewItemRow(current.row())))
                grid_->setCurrentIndex(model_->index(row, std::max(0, current.column())));
        },
        Qt::QueuedConnection);
    // A reload (filter, foreign change) or a move of the window keeps the focus near the line
    // where it was.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const QModelIndex current = grid_->currentIndex();
        // The focus is kept as a line of the whole view, not a row of the window, so it can be
        // found again after the window moves.
        savedLine_ = current.isValid() ? model_->lineOfRow(current.row()) : -1;
        savedColumn_ = current.isValid() ? current.column() : 0;
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        if (savedLine_ < 0 || model_->rowCount() == 0)
            return;
        const std::int64_t line = std::min(savedLine_, model_->lineCount() - 1);
        int row = model_->rowOfLine(line);
        // A line outside the new window maps to the window's first row if it lies above the
        // window, and to its last row otherwise.
        if (row < 0)
            row = line < model_->windowStart() ? 0 : model_->rowCount() - 1;
        // The column is clamped to the new layout; it is -1 when the table has no columns, and
        // then no cell is set.
        const int column = std::min(savedColumn_, model_->columnCount() - 1);
        if (column >= 0)
            grid_->setCurrentIndex(model_->index(row, column));
        updateLinesBar();
    });
}

QSize TableWindow::restoredSize() { return {restoredWidth, restoredHeight}; }

TableWindow::~TableWindow() {
    // Saved first, while the table is still open: rememberViewState does nothing for a closed
    // table.
    rememberViewState();
    // The grid and the model let go of the table before it is destroyed.
    grid_->setModel(nullptr);
    delete model_;
    model_ = nullptr;
    if (host_) {
        // Errors from the host are swallowed, because an exception must not leave a destructor.
        try {
            host_->tableWindowDestroyed(*this);
        } catch (...) {
        }
    }
}

bool TableWindow::eventFilter(QObject* watched, QEvent* event) {
    // An attempt to edit a table that cannot be changed is answered, once, with the reason.
    if (table_->isOpen() && table_->readOnly()) {
        bool editing = false;
        if (watched == grid_ && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Printable text without Ctrl or Alt counts as typing: "a" does, Ctrl+C does not.
            const bool typing = !key->text().isEmpty() && key->text().at(0).isPrint() &&
                                !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
            editing = typing || key->key() == Qt::Key_F2;
        } else if (watched == grid_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
            editing = true;
        } else if (watched == grid_->viewport() && event->type() == QEvent::MouseButtonRelease) {
            const QModelIndex at = grid_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            // A click released on a column for which the model's isLogical is true also counts as
            // an attempt to edit.
            editing = at.isValid() && model_->isLogical(at.column());
        }
        if (editing)
            checkWritable();
    }
    if (watched == grid_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The last record is wanted: settle the whole view first so that the end is the real end,
        // and bring the window to it; the item view then goes to its last row.
        if (key->key() == Qt::Key_End && (key->modifiers() & Qt::ControlModifier)) {
            model_->settleAll();
            model_->moveWindow(model_->lineCount());
        }
        // The first record, not the new-item row above it.
        if (key->key() == Qt::Key_Home && (key->modifiers() & Qt::ControlModifier) && model_->lineCount() > 1) {
            const int column = std::max(0, grid_->currentIndex().column());
            model_->moveWindow(0);
            grid_->setCurrentIndex(model_->index(GridModel::newItemRow + 1, column));
            grid_->scrollToTop();
            return true;
        }
    }
    return QMdiSubWindow::eventFilter(watched, event);
}

QWidget* TableWindow::openEditor() const {
    // The delegate marks its editors with the cell they edit. Only the one the grid holds for its
    // cell is the edit in progress: one it has let go of (closed, or left behind when a second
    // editor opened on the cell) holds no text of the user's.
    for (QWidget* child : grid_->viewport()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The delegate stores the edited cell in the editor's "cellIndex" property; widgets
        // without it give an invalid index and are skipped.
        const QModelIndex cell = child->property("cellIndex").value<QPersistentModelIndex>();
        if (cell.isValid() && !child->isHidden() && grid_->indexWidget(cell) == child)
            return child;
    }
    return nullptr;
}

void TableWindow::commitPendingEdit() {
    if (QWidget* editor = openEditor()) {
        // commitData and closeEditor are protected slots of the view, reached by name through the
        // meta-object. Commit comes before close, or the typed text would be lost. NoHint keeps
        // the focus on the cell.
        QMetaObject::invokeMethod(grid_, "commitData", Q_ARG(QWidget*, editor));
        QMetaObject::invokeMethod(grid_, "closeEditor", Q_ARG(QWidget*, editor),
                                  Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
    }
}

// Unlike commitPendingEdit, the editor's text is stored through model_->storeText and the failure
// is returned as text. The result is empty when there is no editor, when the store succeeded, or
// when it failed without giving a reason.
QString TableWindow::postPendingEdit() {
    QWidget* editor = openEditor();
    if (!editor)
        return {};
    const QModelIndex cell = editor->property("cellIndex").value<QPersistentModelIndex>();
    QString text;
    // Memo cells are edited in a plain text edit and others in a line edit; any other kind of
    // editor gives empty text.
    if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
        text = memo->toPlainText();
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        text = line->text();
    QString error;
    if (cell.isValid() && !model_->storeText(cell, text, error) && !error.isEmpty()) {
        const QString where = cell.row() == GridModel::newItemRow
                                  ? QStringLiteral("the new record")
                                  : QStringLiteral("record %1").arg(model_->recordAt(cell.row()));
        // The message names the table path, the record and the field, for example: t.dbf, record
        // 12, field NAME: "abc" was not saved: followed by the engine's reason.
        error = QStringLiteral("%1, %2, field %3: \"%4\" was not saved: %5")
                    .arg(QString::fromStdString(table_->path()), where,
                         model_->headerData(cell.column(), Qt::Horizontal).toString(), text, error);
    }
    // The editor is closed whether or not the text was stored, so a failed text survives only in
    // the returned message.
    QMetaObject::invokeMethod(grid_, "closeEditor", Q_ARG(QWidget*, editor),
                              Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
    return error;
}

void TableWindow::closeEvent(QCloseEvent* event) {
    // The typed text is stored before the window and its table go away.
    commitPendingEdit();
    QMdiSubWindow::closeEvent(event);
}

engine::Table& TableWindow::table() { return *table_; }
const engine::Table& TableWindow::table() const { return *table_; }
QTableView* TableWindow::grid() { return grid_; }
QWidget* TableWindow::gridContainer() { return container_; }
GridModel* TableWindow::model() { return model_; }
FilterBar* TableWindow::filterBar() { return filterBar_; }
QStatusBar* TableWindow::statusBar() { return status_; }
QString TableWindow::statusText() const { return statusPanel_->text(); }
QString TableWindow::positionText() const { return positionPanel_->text(); }
// Empty while the bar is hidden, even if the label still holds an old text.
QString TableWindow::noticeText() const { return noticeBar_->isHidden() ? QString() : notice_->text(); }

// Field numbers in display order without hidden ones. For example, display order 2, 0, 1 with
// field 0 hidden gives {2, 1}.
std::vector<int> TableWindow::visibleFields() const {
    std::vector<int> result;
    const QHeaderView* header = grid_->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical >= 0 && !header->isSectionHidden(logical))
            result.push_back(logical);
    }
    return result;
}

bool TableWindow::openTable(const QString& path) {
    try {
        // The previous table's view state is saved before it is closed, and reload then empties
        // the grid.
        rememberViewState();
        table_->close();
        model_->reload();
        const QFileInfo info(path);
        // The engine takes the folder and the file name separately.
        table_->open(localPath(info.path()), localPath(info.fileName()));
        path_ = path;
        watchTable();
        showTableState();
        showRowCount();
        // The menu entry is offered only while the engine's stale-index guard keeps the table
        // read-only.
        allowEditing_->setVisible(table_->staleIndexGuard());
        buildColumns();
        // A table whose code page is known shows its text in that page; others are translated
        // from the OEM code page.
        setCodePage(table_->tableCodePage().known() ? CodePageMode::Own : CodePageMode::Oem);
        // Unless the user showed it differently the last time.
        if (const auto remembered = loadTableState(QFileInfo(path).absoluteFilePath()))
            applyViewState(*remembered);
        if (host_)
            host_->setCodePageChecks(codePageMode_, ownCodePageLabel());
        filterBar_->refresh();
        return true;
    } catch (const std::exception& e) {
        // The notice gets only the first line of the error, while the message box shows all of it.
        showNotice(QStringLiteral("No table is open: %1").arg(errorText(e).section(QLatin1Char('\n'), 0, 0)));
        showMessage(this, errorText(e));
        return false;
    }
}

// Saved under the table's own path. A failure to save is ignored, because this runs from the
// destructor and before every close or reopen.
void TableWindow::rememberViewState() {
    if (!table_->isOpen())
        return;
    try {
        saveTableState(QFile::decodeName(table_->path().c_str()), viewState());
    } catch (...) {
    }
}

TableViewState TableWindow::viewState() const {
    TableViewState state;
    state.codePage = codePageMode_;
    // The page number is stored only for Other; the other modes get it from the table again.
    state.page = codePageMode_ == CodePageMode::Other ? table_->textCodePage() : 0;
    state.indexFiles = indexFiles_;
    const QHeaderView* header = grid_->horizontalHeader();
    for (int column = 0; column < model_->columnCount(); ++column) {
        const QString name = model_->headerData(column, Qt::Horizontal).toString();
        // Columns are recorded by caption, not position: hidden ones by name, and the shown ones
        // with their width.
        if (header->isSectionHidden(column))
            state.hiddenFields.append(name);
        else
            state.widths.insert(name, grid_->columnWidth(column));
    }
    return state;
}

void TableWindow::applyViewState(const TableViewState& state) {
    indexFiles_.clear();
    // Index files that no longer exist are dropped before the list goes to the table.
    for (const QString& path : state.indexFiles)
        if (QFileInfo::exists(path))
            indexFiles_.append(path);
    handIndexFilesToTable();
    // Other is always applied again, because its page number may differ even when the mode is the
    // same.
    if (state.codePage != codePageMode_ || state.codePage == CodePageMode::Other) {
        try {
            setCodePage(state.codePage, state.page);
        } catch (const std::exception&) {
            // A page this system's iconv lacks: the text stays in the page it opened in.
        }
    }
    const int columns = model_->columnCount();
    int shown = columns;
    for (int column = 0; column < columns; ++column) {
        const QString name = model_->headerData(column, Qt::Horizontal).toString();
        if (const auto width = state.widths.constFind(name); width != state.widths.cend())
            grid_->setColumnWidth(column, std::clamp(width.value(), 8, 4000));
        // The last column stays visible, as with the column chooser.
        if (state.hiddenFields.contains(name) && shown > 1) {
            grid_->setColumnHidden(column, true);
            --shown;
        }
    }
}

// 0 when there is no current cell or it is on the new-item row.
engine::RecordNo TableWindow::focusedRecord() const {
    const QModelIndex current = grid_->currentIndex();
    return current.isValid() ? model_->recordAt(current.row()) : 0;
}

// Reloads the model and puts the focus back on rec in the same column, centred. With rec 0, or a
// record no longer in the grid, it goes to the first record at the top.
void TableWindow::reloadKeeping(engine::RecordNo rec) {
    const int column = std::max(0, grid_->currentIndex().column());
    model_->reload();
    const int row = rec ? model_->rowOfRecord(rec) : -1;
    if (row >= 0) {
        grid_->setCurrentIndex(model_->index(row, column));
        grid_->scrollTo(model_->index(row, column), QAbstractItemView::PositionAtCenter);
    } else {
        model_->moveWindow(0);
        if (model_->rowCount() > 1) {
            grid_->setCurrentIndex(model_->index(GridModel::newItemRow + 1, column));
            grid_->scrollToTop();
        }
    }
    showPosition();
}

std::function<bool(std::uint64_t, std::uint64_t)> TableWindow::progressShower(const QString& what) {
    // Shared so that every copy of the returned function uses one clock.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    return [this, what, clock](std::uint64_t done, std::uint64_t total) {
        // A few times a second: the share done, and whatever else the window has to paint.
        if (clock->elapsed() < 100)
            return true;
        clock->restart();
        // For example, 30,000 done of 120,000 gives 25%. A total of 0 gives 0, and the value is
        // capped at 100.
        const int percent = total ? static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total)) : 0;
        positionPanel_->setText(QStringLiteral("%1 %2%").arg(what).arg(percent));
        // User input is left queued, so clicks and keys cannot start another action while this one
        // runs.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return true;
    };
}

bool TableWindow::find(const FindRequest& request, bool next) {
    if (!table_->isOpen() || request.text.isEmpty())
        return false;
    commitPendingEdit();
    engine::FindQuery query;
    // The search text is converted into the table's code page before it is compared with the
    // record bytes.
    query.text = toTable(*table_, request.text);
    // A field number beyond the model's columns is passed as -1.
    query.field = request.field < model_->columnCount() ? request.field : -1;
    query.mode = request.mode == FindRequest::Mode::Whole        ? engine::FindMode::Whole
                 : request.mode == FindRequest::Mode::StartsWith ? engine::FindMode::StartsWith
                                                                 : engine::FindMode::Contains;
    query.caseSensitive = request.caseSensitive;
    // From the current record (the one after it for Find next); the new-item row starts at the top.
    const std::int64_t current = grid_->currentIndex().isValid() ? model_->positionOfRow(grid_->currentIndex().row()) : -1;
    const std::int64_t from = current < 0 ? 0 : next ? current + 1 : current;
    engine::Finder finder(*table_, query, from);
    engine::FindStatus status = engine::FindStatus::Continue;
    {
        const auto progress = progressShower(QStringLiteral("Searching\u2026"));
        // Slices of records, with the window painting between them.
        model_->runOwnChange([&] {
            // Each step examines at most 65,536 records; the progress total is at least 1.
            while ((status = finder.step(65536)) == engine::FindStatus::Continue)
                progress(finder.examined(), static_cast<std::uint64_t>(std::max<std::int64_t>(1, table_->viewCount())));
        });
    }
    showPosition();
    if (status != engine::FindStatus::Found)
        return false;
    // A match the model cannot place in a row counts as not found.
    const int found = model_->rowOfRecord(finder.record());
    if (found < 0)
        return false;
    const int column = request.field >= 0 && request.field < model_->columnCount() ? request.field
                                                                                  : std::max(0, grid_->currentIndex().column());
    if (grid_->isColumnHidden(column) && request.field >= 0)
        grid_->setColumnHidden(column, false); // the match is shown, not left in a hidden column
    grid_->setCurrentIndex(model_->index(found, column));
    grid_->scrollTo(model_->index(found, column), QAbstractItemView::PositionAtCenter);
    return true;
}

void TableWindow::setShowDeleted(bool on) {
    // Nothing happens when the setting is unchanged, so the focus and scroll position stay.
    if (!table_->isOpen() || table_->showDeleted() == on)
        return;
    commitPendingEdit();
    const engine::RecordNo rec = focusedRecord();
    model_->runOwnChange([&] { table_->setShowDeleted(on); });
    reloadKeeping(rec);
}

bool TableWindow::showsDeleted() const { return table_->isOpen() && table_->showDeleted(); }

bool TableWindow::focusedRecordDeleted() const {
    const engine::RecordNo rec = focusedRecord();
    try {
        // Errors from the engine count as "not deleted", because this only feeds the status text.
        return rec != 0 && table_->isDeleted(rec);
    } catch (const std::exception&) {
        return false;
    }
}

bool TableWindow::recallFocusedRecord() {
    const engine::RecordNo rec = focusedRecord();
    // requireWritable throws the read-only reason, so a read-only table reports an error instead
    // of returning false.
    if (rec == 0 || !requireWritable())
        return false;
    bool recalled = false;
    model_->runOwnChange([&] { recalled = table_->recallRecord(rec); });
    reloadKeeping(rec);
    if (recalled)
        positionPanel_->setText(QStringLiteral("Record %1 recalled").arg(rec));
    return recalled;
}

std::uint64_t TableWindow::recallAllRecords() {
    if (!requireWritable())
        return 0;
    commitPendingEdit();
    std::uint64_t count = 0;
    model_->runOwnChange([&] { count = table_->countDeleted(); });
    if (count == 0) {
        // The message names the filter when one is set, because the count covers only the filtered
        // records.
        showMessage(this, table_->filtered() && !table_->filter().empty()
                              ? QStringLiteral("No deleted record matches the filter: there is nothing to recall.")
                              : QStringLiteral("The table has no deleted records: there is nothing to recall."));
        return 0;
    }
    if (!askQuestion(this, recallAllQuestion(count, table_->filtered() && !table_->filter().empty())))
        return 0;
    const engine::RecordNo rec = focusedRecord();
    std::uint64_t recalled = 0;
    try {
        model_->runOwnChange([&] { recalled = table_->recallAll(progressShower(QStringLiteral("Recalling\u2026"))); });
    } catch (...) {
        // Whatever the failure, the grid is reloaded before the error goes on, so it shows the
        // records as they are now.
        reloadKeeping(rec); // the records recalled before the failure stay recalled
        throw;
    }
    reloadKeeping(rec);
    positionPanel_->setText(QStringLiteral("%1 recalled").arg(recordCountText(recalled)));
    return recalled;
}

void TableWindow::setOrder(const std::vector<engine::OrderKey>& keys) {
    if (!table_->isOpen())
        return;
    commitPendingEdit();
    // A key order replaces any tag order, so the tag name leaves the status text.
    orderTag_.clear();
    orderTagFile_.clear();
    try {
        model_->runOwnChange([&] { table_->setOrder(keys, progressShower(QStringLiteral("Ordering\u2026"))); });
    } catch (...) {
        // The progress shower has written into the position panel; showPosition puts the real text
        // back before the error goes on.
        showPosition();
        throw;
    }
    // Like a new filter, a new order is shown from its first record: finding where the focused
    // record went would settle the view up to it, record by record in the new order.
    reloadKeeping(0);
}

void TableWindow::setTagOrder(const QString& indexPath, const QString& tag) {
    if (!table_->isOpen())
        return;
    commitPendingEdit();
    // The index file is opened directly; the record numbers of the tag's entries, in entry order,
    // become the table's record order.
    const std::unique_ptr<engine::index::IndexFile> file = engine::index::IndexFile::open(QFile::encodeName(indexPath).toStdString());
    const std::string wanted = toAnsi(tag);
    const auto& tags = file->tags();
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // Tag names are matched through sameTagName against the tag converted to ANSI bytes. The
        // first match is used, and none gives the Error below.
        if (!engine::index::sameTagName(tags[i].name, wanted))
            continue;
        std::vector<engine::RecordNo> records;
        for (const engine::index::IndexEntry& entry : file->entries(static_cast<int>(i)))
            records.push_back(entry.record);
        model_->runOwnChange([&] { table_->setRecordOrder(records); });
        orderTag_ = fromAnsi(tags[i].name);
        // The file and tag are kept so that rebuildIndexes can read the rebuilt tag again.
        orderTagFile_ = indexPath;
        reloadKeeping(0);
        return;
    }
    throw Error("The index file " + file->path() + " has no tag " + wanted + ".");
}

void TableWindow::addIndexFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        // Stored as absolute paths without duplicates, so one file added twice through different
        // relative names appears once.
        const QString absolute = QFileInfo(path).absoluteFilePath();
        if (!indexFiles_.contains(absolute))
            indexFiles_.append(absolute);
    }
    handIndexFilesToTable();
    rememberViewState();
}

// Hands the list to the open table and updates the read-only display and the allow-editing entry,
// which both depend on the index files.
void TableWindow::handIndexFilesToTable() {
    if (!table_->isOpen())
        return;
    std::vector<std::string> paths;
    for (const QString& path : indexFiles_)
        paths.push_back(QFile::encodeName(path).toStdString());
    table_->setIndexPaths(paths);
    showTableState();
    allowEditing_->setVisible(table_->staleIndexGuard());
}

bool TableWindow::rebuildIndexes() {
    if (!table_->isOpen())
        return false;
    commitPendingEdit();
    if (!askQuestion(this, QStringLiteral("Write the index files of this table anew from its records?")))
        return false;
    const engine::RecordNo rec = focusedRecord();
    model_->runOwnChange([&] { table_->rebuildIndexes({}, progressShower(QStringLiteral("Rebuilding indexes\u2026"))); });
    showTableState();
    allowEditing_->setVisible(table_->staleIndexGuard());
    // An order taken from a tag is read again from the rebuilt file, because its entries may have
    // changed; otherwise the focused record is kept.
    if (!orderTag_.isEmpty() && table_->recordOrdered())
        setTagOrder(orderTagFile_, orderTag_);
    else
        reloadKeeping(rec);
    return true;
}

std::vector<std::string> TableWindow::indexFilePaths() const {
    if (!table_->isOpen())
        return {};
    std::vector<std::string> extra;
    for (const QString& path : indexFiles_)
        extra.push_back(QFile::encodeName(path).toStdString());
    // The engine's list, from the table and the extra files given here; empty for a closed table.
    return engine::index::listedIndexFiles(*table_, extra);
}

std::uint64_t TableWindow::packTable() {
    if (!requireWritable())
        return 0;
    commitPendingEdit();
    std::uint64_t count = 0;
    // Counted before the question, so a table with no deleted records is not even asked about.
    model_->runOwnChange([&] { count = deletedRecordCount(*table_); });
    if (count == 0) {
        showMessage(this, QStringLiteral("The table has no deleted records: there is nothing to pack."));
        return 0;
    }
    if (!askQuestion(this, packQuestion(count)))
        return 0;
    const engine::RecordNo rec = focusedRecord();
    std::uint64_t removed = 0;
    try {
        model_->runOwnChange([&] { removed = table_->pack(); });
    } catch (...) {
        reloadKeeping(rec);
        throw;
    }
    // Record numbers have changed: the grid starts at the top of the packed table.
    reloadKeeping(0);
    showTableState();
    positionPanel_->setText(QStringLiteral("Packed: %1 removed").arg(recordCountText(removed)));
    return removed;
}

// Returns an empty string on success, otherwise the reason the record cannot be shown or found in
// the grid.
QString TableWindow::goToRecord(engine::RecordNo rec) {
    if (!table_->isOpen())
        return QStringLiteral("No table is open in this window.");
    commitPendingEdit();
    QString reason = recordNotShownReason(*table_, rec, table_->showDeleted());
    if (!reason.isEmpty())
        return reason;
    const int row = model_->rowOfRecord(rec);
    if (row < 0)
        return QStringLiteral("Record %1 is not in the grid.").arg(rec);
    const QModelIndex target = model_->index(row, std::max(0, grid_->currentIndex().column()));
    grid_->setCurrentIndex(target);
    grid_->scrollTo(target, QAbstractItemView::PositionAtCenter);
    return {};
}

void TableWindow::showNotice(const QString& text) {
    notice_->setText(text);
    // An empty text hides the bar and the Reload button. A non-empty one leaves the button as it
    // is; callers show it themselves.
    noticeBar_->setVisible(!text.isEmpty());
    if (text.isEmpty())
        reload_->hide();
}

void TableWindow::watchTable() {
    // All watched paths are removed first, so repeated calls never stack watches.
    const QStringList watched = watcher_->files() + watcher_->directories();
    if (!watched.isEmpty())
        watcher_->removePaths(watched);
    if (path_.isEmpty())
        return;
    const QFileInfo info(path_);
    // The folder is always watched: a file deleted, created or replaced by rename shows up there
    // even when the file watch is gone.
    watcher_->addPath(info.absolutePath());
    if (info.exists())
        watcher_->addPath(info.absoluteFilePath());
}

void TableWindow::checkDisk() {
    try {
        if (!table_->isOpen())
            return;
        // A file replaced by rename drops out of the watch: the new one is watched again.
        watchTable();
        const engine::DiskState state = table_->checkOnDisk();
        const bool editing = openEditor() != nullptr;
        // An unchanged layout, or only a new record count, needs just a refresh of the rows, with
        // no notice.
        if (state == engine::DiskState::Same || state == engine::DiskState::CountChanged) {
            model_->refresh();
            return;
        }
        // A table rewritten with another structure is shown as it is now, unless the user is
        // typing: the editor keeps its text and the Reload button waits.
        if (state == engine::DiskState::LayoutChanged && !editing) {
            // A layout change with no editor open reloads at once; while the user is typing it
            // falls through to the notice and the Reload button.
            if (reloadTable())
                showNotice(QStringLiteral("The table was changed by another program and has been reloaded."));
            return;
        }
        const bool fileThere = QFileInfo::exists(QString::fromStdString(table_->path()));
        // A refresh would reset the model and drop the editor's text, so it is skipped while
        // editing.
        if (!editing)
            model_->refresh(); // the records that can still be trusted
        // showTableState clears or sets the memo notice, so it has to run before the disk notice
        // below, which would otherwise be overwritten.
        showTableState();
        showNotice(diskNoticeText(state, QString::fromLocal8Bit(table_->diskStateText().c_str()), fileThere, editing));
        reload_->setVisible(fileThere);
        showRowCount();
    } catch (const std::exception& e) {
        // Any error while checking ends up in the notice line; nothing is thrown from the timer or
        // the activation path.
        showNotice(errorText(e));
    }
}

bool TableWindow::reloadTable() {
    // The editor is closed without committing: its text belongs to the file as it was and is
    // dropped.
    if (QWidget* editor = openEditor())
        QMetaObject::invokeMethod(grid_, "closeEditor", Q_ARG(QWidget*, editor),
                                  Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
    // A table that failed to open is opened again by its path; no path means nothing to reload.
    if (!table_->isOpen())
        return !path_.isEmpty() && openTable(path_);
    rememberViewState();
    try {
        model_->runOwnChange([&] { table_->reopen(); });
    } catch (const std::exception& e) {
        model_->reload();
        showTableState();
        showRowCount();
        // After a failed reopen the grid is emptied, and the notice shows only the last line of
        // the error. The Reload button stays while the file exists.
        showNotice(QStringLiteral("The table could not be opened again: %1").arg(errorText(e).section(QLatin1Char('\n'), -1)));
        reload_->setVisible(QFileInfo::exists(path_));
        return false;
    }
    watchTable();
    // The new file may have another read-only reason, which must be shown once again.
    readOnlyExplained_ = false;
    showTableState();
    allowEditing_->setVisible(table_->staleIndexGuard());
    buildColumns();
    // textCodePage is passed so that an Other mode keeps its page; Own takes the page of the new
    // file.
    setCodePage(codePageMode_, table_->textCodePage()); // the table's own page is the new file's
    if (const auto remembered = loadTableState(QFileInfo(path_).absoluteFilePath()))
        applyViewState(*remembered); // the columns the old layout shares with the new
    if (host_)
        host_->setCodePageChecks(codePageMode_, ownCodePageLabel());
    showRowCount();
    showPosition();
    return true;
}

void TableWindow::showTableState() {
    const QString reason = QString::fromStdString(table_->readOnlyReason());
    readOnlyPanel_->setText(reason.isEmpty() ? QString() : QStringLiteral("Read-only"));
    readOnlyPanel_->setToolTip(reason);
    const QString readOnlyMark = QStringLiteral(" (read-only)");
    // The read-only mark is removed before it may be added again, so repeated calls never give
    // "t.dbf (read-only) (read-only)".
    QString title = windowTitle();
    if (title.endsWith(readOnlyMark))
        title.chop(readOnlyMark.size());
    setWindowTitle(reason.isEmpty() ? title : title + readOnlyMark);
    const std::string memo = table_->missingMemoFile();
    // The notice line is always set here: to the memo warning, or empty, which hides any earlier
    // notice.
    showNotice(memo.empty() ? QString()
                            : QStringLiteral("memo file %1 not found: memo fields are shown empty and cannot be edited")
                                  .arg(QFile::decodeName(memo.c_str())));
}

bool TableWindow::allowStaleIndexes() {
    // Returns false when the guard is not active, or when the user declines.
    if (!table_->staleIndexGuard())
        return false;
    const QString files = QString::fromStdString(engine::describeIndexFiles(table_->indexFiles(), table_->versionByte()));
    if (!askQuestion(this, tr("This table has index files that Tabvue does not keep up to date (%1). After an "
                              "edit, the program that uses them will find wrong records until it rebuilds "
                              "them.\n\nAllow editing in this window?")
                               .arg(files)))
        return false;
    table_->allowStaleIndexes();
    allowEditing_->setVisible(false);
    // The cells become editable only after a reload of the model.
    model_->reload(); // the cells become editable
    return true;
}

void TableWindow::showRowCount() {
    // The records the grid shows: deleted ones left out, the filter applied, kept current as the
    // view settles and changes.
    if (!table_->isOpen()) {
        statusPanel_->clear();
        return;
    }
    // The model's count of the view, not the table's record count.
    const qint64 shown = model_->viewCount();
    statusPanel_->setText(QStringLiteral("Row count: [%1]").arg(shown));
}

void TableWindow::buildColumns() {
    // Each column is shown again and given its fitted width, and the focus goes to row 1, the
    // first record under the new-item row.
    model_->reload();
    QHeaderView* header = grid_->horizontalHeader();
    for (int column = 0; column < model_->columnCount(); ++column) {
        header->setSectionHidden(column, false);
        grid_->setColumnWidth(column, fittingColumnWidth(column));
    }
    if (model_->rowCount() > 1)
        grid_->setCurrentIndex(model_->index(1, 0));
}

int TableWindow::fittingColumnWidth(int column) const {
    // From what the field can hold and its caption, not from the rows on the first screen: the
    // last record's values fit as well as the first one's.
    const engine::Field& field = table_->fields()[static_cast<std::size_t>(column)];
    // By default the field's own size in characters; the kinds below use fixed display lengths.
    int chars = field.size;
    switch (field.kind) {
    case engine::FieldKind::Date:
        chars = 10; // dd.mm.yyyy
        break;
    case engine::FieldKind::DateTime:
        chars = 19;
        break;
    case engine::FieldKind::Memo:
    case engine::FieldKind::Blob:
        chars = 24;
        break;
    case engine::FieldKind::Boolean:
        chars = 3;
        break;
    case engine::FieldKind::Integer:
    case engine::FieldKind::AutoInc:
        chars = 11;
        break;
    case engine::FieldKind::Currency:
        chars = 21;
        break;
    default:
        break;
    }
    const QFontMetrics metrics = grid_->fontMetrics();
    // Padding is the style's focus-frame margin on both sides plus 8 pixels.
    const int margin = 2 * grid_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid_) + 8;
    // Measured as a run of '0' characters, at least one. For example, a Character field of size 30
    // is measured as thirty zeros plus the margin.
    const int values = metrics.horizontalAdvance(QString(std::max(1, chars), QLatin1Char('0'))) + margin;
    const QHeaderView* header = grid_->horizontalHeader();
    const int caption = header->fontMetrics().horizontalAdvance(model_->headerData(column, Qt::Horizontal).toString()) +
                        2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 8;
    // The wider of values and caption, capped at maxColumnWidth: a two-character field with a long
    // caption gets the caption's width.
    return std::min(maxColumnWidth, std::max(values, caption));
}

void TableWindow::showColumnMenu(const QPoint& globalPos) {
    QMenu menu(this);
    fillColumnMenu(menu);
    menu.exec(globalPos);
}

void TableWindow::fillColumnMenu(QMenu& menu) {
    menu.setObjectName("columnsMenu");
    QHeaderView* header = grid_->horizontalHeader();
    // The count is taken once, before any action is toggled; it decides which entries may be
    // unchecked.
    const int shown = static_cast<int>(visibleFields().size());
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        QAction* action = menu.addAction(model_->headerData(logical, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(logical));
        // The last visible column stays: a grid without columns could not be brought back.
        action->setEnabled(header->isSectionHidden(logical) || shown > 1);
        // A column that comes back with width 0 is given a fitted width, or it would stay
        // invisible.
        connect(action, &QAction::toggled, this, [this, logical](bool on) {
            grid_->setColumnHidden(logical, !on);
            if (on && grid_->columnWidth(logical) == 0)
                grid_->setColumnWidth(logical, fittingColumnWidth(logical));
        });
    }
}

void TableWindow::activated() {
    try {
        // Another window (or program) may have written to the file meanwhile: show it afresh.
        checkDisk();
        // The host's code page checks and tab selection are brought in line with this window.
        // Errors are swallowed because this runs on activation.
        if (host_) {
            host_->setCodePageChecks(codePageMode_, ownCodePageLabel());
            host_->selectTabById(tag_);
        }
    } catch (...) {
    }
}

// The older two-mode switch: on selects OEM translation, off selects ANSI.
void TableWindow::setOemTranslate(bool on) { setCodePage(on ? CodePageMode::Oem : CodePageMode::Ansi); }

void TableWindow::setCodePage(CodePageMode mode, int page) {
    const engine::TableCodePage& own = table_->tableCodePage();
    // Own is impossible for a table without a known page, so it falls back to OEM.
    if (mode == CodePageMode::Own && !own.known())
        mode = CodePageMode::Oem;
    // The filter's literals are text: they follow the text into the new page.
    const QString filterText = fromTable(*table_, table_->filter());
    const bool filtered = table_->filtered();
    model_->runOwnChange([&] {
        switch (mode) {
        case CodePageMode::Ansi:
        case CodePageMode::Oem:
            table_->setOemTranslate(mode == CodePageMode::Oem);
            break;
        case CodePageMode::Own:
            table_->setTextCodePage(own.number);
            break;
        case CodePageMode::Other:
            table_->setTextCodePage(page);
            break;
        }
        if (!filterText.isEmpty()) {
            try {
                const std::string bytes = toTable(*table_, filterText);
                // The filter is replaced only when its bytes differ. Filtering is turned off while
                // the filter is set and then restored to its earlier state.
                if (bytes != table_->filter()) {
                    table_->setFiltered(false);
                    table_->setFilter(bytes);
                    table_->setFiltered(filtered);
                }
            } catch (const Error&) {
                // A literal the new page cannot hold: the filter keeps its bytes.
            }
        }
    });
    // The mode is stored only after the engine accepted the page; if the engine throws, the old
    // mode stays.
    codePageMode_ = mode;
    // Cached cell texts were decoded in the old page.
    model_->invalidate();
    filterBar_->refresh();
}

QString TableWindow::ownCodePageLabel() const {
    const engine::TableCodePage& own = table_->tableCodePage();
    // Empty when the table names no known page.
    return own.known() ? QString::fromStdString(engine::codePage(own.number).label()) : QString();
}

void TableWindow::saveCopy(const QString& targetPath) {
    if (!table_->isOpen())
        throw Error("No table is open in this window: there is nothing to save.");
    const QString source = QString::fromStdString(table_->path());
    // Copying onto the source file itself is refused; sameFile also catches links and other
    // spellings of the path.
    if (sameFile(source, targetPath))
        throw Error("Cannot copy the table onto itself: " + localPath(targetPath));
    // A copyTo result of 0 is treated as failure.
    if (table_->copyTo(localPath(QFileInfo(targetPath).absoluteFilePath())) == 0)
        throw Error("Unable to copy the table to " + localPath(targetPath));
}

void TableWindow::applyGridFilter(const QString& filterText) {
    // The text is converted into the table's page, and rewriteGridFilter turns it into the
    // engine's filter syntax before it is installed.
    const std::string engineText = engine::rewriteGridFilter(toTable(*table_, filterText));
    try {
        model_->runOwnChange([&] { engine::installFilter(*table_, engineText); });
    } catch (...) {
        model_->reload();
        filterBar_->refresh();
        throw;
    }
    model_->reload();
    filterBar_->refresh();
    // The grid shows the first match, not the old scroll position.
    model_->moveWindow(0);
    if (model_->rowCount() > 1) {
        grid_->setCurrentIndex(model_->index(GridModel::newItemRow + 1, std::max(0, grid_->currentIndex().column())));
        grid_->scrollToTop();
    }
    showPosition();
}

bool TableWindow::deleteFocusedRecord() {
    const QModelIndex current = grid_->currentIndex();
    const engine::RecordNo rec = current.isValid() ? model_->recordAt(current.row()) : 0;
    if (rec == 0)
        return false;
    const int column = current.column();
    // The focus stays at the same row number, clamped to the last row; with only the new-item row
    // left it is not moved.
    model_->deleteRow(current.row());
    const int rows = model_->rowCount();
    if (rows > 1)
        grid_->setCurrentIndex(model_->index(std::min(current.row(), rows - 1), column));
    positionPanel_->setText(QStringLiteral("Record %1 deleted").arg(rec));
    return true;
}

QString TableWindow::readOnlyText() const {
    // The engine's reason when it gives one, otherwise a general sentence.
    const std::string reason = table_->readOnlyReason();
    return reason.empty() ? QStringLiteral("The table is open read-only: it cannot be changed.")
                          : QString::fromLocal8Bit(reason.c_str());
}

// For interactive edits: false without an error, and the reason is shown only once per opening.
// requireWritable instead throws each time.
bool TableWindow::checkWritable() {
    if (!table_->isOpen())
        return false;
    if (!table_->readOnly())
        return true;
    if (!readOnlyExplained_) {
        readOnlyExplained_ = true;
        showMessage(this, readOnlyText());
    }
    return false;
}

bool TableWindow::requireWritable() {
    if (!table_->isOpen())
        return false;
    if (table_->readOnly())
        throw Error(readOnlyText().toStdString());
    return true;
}

CellRows TableWindow::selectedCells() const {
    // The selection's bounding block, rows top down and columns in display order; cells inside it
    // that are not selected stay empty. The new-item row holds no values.
    const QModelIndexList chosen = grid_->selectionModel()->selectedIndexes();
    QList<QModelIndex> cells = chosen;
    // With nothing selected, the current cell alone is copied.
    if (cells.isEmpty() && grid_->currentIndex().isValid())
        cells.append(grid_->currentIndex());
    int top = INT_MAX, bottom = -1;
    QList<int> columns;
    for (const QModelIndex& i : cells) {
        if (model_->isNewItemRow(i.row()))
            continue;
        // The block runs from the top to the bottom selected row. For example, cells (2, A) and
        // (4, C) give three rows of two columns, with the cells not selected left empty.
        top = std::min(top, i.row());
        bottom = std::max(bottom, i.row());
        if (!columns.contains(i.column()))
            columns.append(i.column());
    }
    const QHeaderView* header = grid_->horizontalHeader();
    // Columns follow the display order, not the field order.
    std::sort(columns.begin(), columns.end(), [header](int a, int b) { return header->visualIndex(a) < header->visualIndex(b); });
    CellRows rows;
    // When only the new-item row was selected, top stays INT_MAX and bottom -1, so no row is
    // produced and the result is empty.
    for (int row = top; row <= bottom; ++row) {
        QStringList line;
        for (int column : columns) {
            const QModelIndex index = model_->index(row, column);
            // Hidden columns inside the block give empty cells.
            if (!cells.contains(index) || header->isSectionHidden(column))
                line.append(QString());
            else
                line.append(model_->cellText(index));
        }
        rows.append(line);
    }
    return rows;
}

void TableWindow::copySelection() {
    const CellRows rows = selectedCells();
    if (rows.isEmpty())
        return;
    auto* mime = new QMimeData;
    // Tab-separated text and an HTML table of the same cells; the clipboard takes ownership of
    // mime.
    mime->setText(cellsToTsv(rows));
    mime->setHtml(cellsToHtml(rows));
    QApplication::clipboard()->setMimeData(mime);
}

void TableWindow::pasteClipboard() {
    // A read-only table gets its one-time explanation and the paste is dropped.
    if (!checkWritable())
        return;
    const CellRows rows = tsvToCells(QApplication::clipboard()->text());
    if (rows.isEmpty())
        return;
    // From the selection's top left cell (or the current one), across in display order.
    QModelIndex start = grid_->currentIndex();
    const QHeaderView* header = grid_->horizontalHeader();
    for (const QModelIndex& i : grid_->selectionModel()->selectedIndexes())
        if (!start.isValid() || i.row() < start.row() ||
            (i.row() == start.row() && header->visualIndex(i.column()) < header->visualIndex(start.column())))
            start = i;
    if (!start.isValid())
        return;
    QList<int> columns;
    // The pasted columns are the visible ones from the start column rightwards in display order;
    // values beyond the last are dropped.
    for (int visual = header->visualIndex(start.column()); visual < header->count(); ++visual)
        if (!header->isSectionHidden(header->logicalIndex(visual)))
            columns.append(header->logicalIndex(visual));
    // Rows pasted on the new-item row each append a record; others go down the grid's lines (the
    // window follows them).
    std::int64_t at = model_->lineOfRow(start.row());
    for (const QStringList& line : rows) {
        // revealLine brings the line into the window and gives its row, or -1 past the end. Rows
        // already pasted stay.
        int target = model_->revealLine(at);
        if (target < 0)
            throw Error("The clipboard holds more rows than the grid has from here; the rows that fit were pasted.");
        for (qsizetype c = 0; c < line.size() && c < columns.size(); ++c) {
            QString error;
            const bool newRecord = model_->isNewItemRow(target);
            const QModelIndex cell = model_->index(target, columns[static_cast<int>(c)]);
            // A failed store with a reason stops the paste, naming the record and the field; a
            // failure without a reason is passed over.
            if (!model_->storeText(cell, line[c], error) && !error.isEmpty()) {
                const QString where = newRecord
                                          ? QStringLiteral("the new record")
                                          : QStringLiteral("record %1").arg(model_->recordAt(target));
                throw Error(QStringLiteral("Paste stopped at %1, field %2: %3")
                                .arg(where, model_->headerData(cell.column(), Qt::Horizontal).toString(), error)
                                .toStdString());
            }
            // After the first cell of a new-item row has appended the record, the rest of that
            // line goes to the appended row.
            if (newRecord && model_->appendedRow() >= 0)
                target = model_->appendedRow();
        }
        // On the new-item line the position does not advance, so every pasted line appends another
        // record.
        if (at != GridModel::newItemRow)
            ++at;
    }
}

void TableWindow::showPosition() {
    const QModelIndex current = grid_->currentIndex();
    const engine::RecordNo rec = current.isValid() ? model_->recordAt(current.row()) : 0;
    QString text;
    // For example "Record 12, deleted, filtered, in order of tag NAME". The parts after the first
    // are joined with commas.
    if (rec > 0)
        text = QStringLiteral("Record %1").arg(rec);
    else if (current.isValid() && model_->isNewItemRow(current.row()))
        text = QStringLiteral("New record");
    auto add = [&text](const QString& part) { text += text.isEmpty() ? part : QStringLiteral(", ") + part; };
    if (rec > 0 && table_->showDeleted() && focusedRecordDeleted())
        add(QStringLiteral("deleted"));
    if (table_->isOpen() && table_->filtered() && !table_->filter().empty())
        add(QStringLiteral("filtered"));
    if (table_->isOpen() && table_->recordOrdered() && !orderTag_.isEmpty())
        add(QStringLiteral("in order of tag ") + orderTag_);
    if (table_->isOpen() && table_->ordered()) {
        QStringList names;
        for (const engine::Field& field : table_->fields())
            names << fromAnsi(field.name);
        add(QStringLiteral("in order of ") + orderDescription(table_->order(), names));
    }
    positionPanel_->setText(text);
}

// The top line of the whole view: the window's first line plus the rows scrolled within it.
std::int64_t TableWindow::topLine() const { return model_->windowStart() + grid_->verticalScrollBar()->value(); }

void TableWindow::updateLinesBar() {
    const bool windowed = model_->windowed();
    // While the model is windowed, the view's own bar covers only the window, so it is hidden and
    // the lines bar shown instead.
    const Qt::ScrollBarPolicy policy = windowed ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    if (grid_->verticalScrollBarPolicy() != policy)
        grid_->setVerticalScrollBarPolicy(policy);
    linesBar_->setVisible(windowed);
    if (!windowed)
        return;
    const int page = std::max(1, grid_->verticalScrollBar()->pageStep());
    const std::int64_t maxTop = std::max<std::int64_t>(0, model_->lineCount() - page);
    // Signals are blocked so that setting the bar does not feed back into scrollToLine.
    const QSignalBlocker quiet(linesBar_);
    linesBar_->setRange(0, scrollMaximumFor(maxTop));
    linesBar_->setPageStep(scrollPageFor(page, maxTop));
    linesBar_->setSingleStep(1);
    linesBar_->setValue(scrollValueFor(topLine(), maxTop));
}

void TableWindow::shiftWindow(std::int64_t start, std::int64_t top) {
    // Moving the window resets the model, which would drop an open editor's text: it is written
    // first, as leaving the cell would.
    commitPendingEdit();
    const QModelIndex current = grid_->currentIndex();
    const std::int64_t currentLine = current.isValid() ? model_->lineOfRow(current.row()) : -1;
    const int column = std::max(0, current.column());
    model_->moveWindow(start);
    int row = model_->rowOfLine(currentLine);
    if (row < 0)
        row = model_->rowOfLine(std::clamp<std::int64_t>(top, 0, model_->lineCount() - 1));
    if (row >= 0 && row < model_->rowCount() && column < model_->columnCount())
        grid_->setCurrentIndex(model_->index(row, column));
    grid_->verticalScrollBar()->setValue(static_cast<int>(std::max<std::int64_t>(0, top - model_->windowStart())));
    updateLinesBar();
}

void TableWindow::scrollToLine(std::int64_t top) {
    const int page = std::max(1, grid_->verticalScrollBar()->pageStep());
    // Clamped to 0..lineCount minus one page.
    top = std::clamp<std::int64_t>(top, 0, std::max<std::int64_t>(0, model_->lineCount() - page));
    const std::int64_t start = model_->windowStart();
    // A page that fits inside the current window is only scrolled; otherwise the window moves so
    // that top lands in its middle. For example, with 1,000 window rows and top 5,000, the window
    // starts at 4,500.
    if (top >= start && top + page <= start + model_->rowCount()) {
        grid_->verticalScrollBar()->setValue(static_cast<int>(top - start));
        return;
    }
    shiftWindow(top - model_->windowRows() / 2, top);
}

void TableWindow::recentreWindow() {
    recentrePending_ = false;
    if (!model_->windowed())
        return;
    // A quarter of the window above the page and below it is room enough for any key; closer to an
    // edge with lines beyond it, the window is centred on the top line again.
    const int margin = model_->windowRows() / 4;
    const QScrollBar* rowsBar = grid_->verticalScrollBar();
    const int value = rowsBar->value();
    const std::int64_t start = model_->windowStart();
    const bool nearTop = value < margin && start > 0;
    const bool nearBottom = value + rowsBar->pageStep() + margin > model_->rowCount() &&
                            start + model_->rowCount() < model_->lineCount();
    if (nearTop || nearBottom)
        shiftWindow(topLine() - model_->windowRows() / 2, topLine());
}

} // namespace tabvue::gui
