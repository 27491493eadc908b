/*
 * Supplies the grid's cell editors and the way edits are written through GridModel. Memo columns
 * get a multi-line editor sized beyond the cell, and other columns get the default editor. Each
 * editor carries a persistent index of its cell. Tab, Shift+Tab and Enter are caught in
 * eventFilter and go through finishEdit, which stores the text via the model's storeText. A
 * refused store keeps the editor open and selects its text; an accepted one closes the editor and
 * moves to the neighbouring editable cell. A commit on focus loss goes through setModelData, which
 * reopens a refused cell on the next event-loop turn.
 */
#include "table/grid_delegate.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTimer>

#include "table/grid_model.h"

namespace tabvue::gui {

namespace {
// Minimum pixel size of the memo editor, whatever the cell's size.
constexpr int memoEditorWidth = 360;
constexpr int memoEditorHeight = 160;
} // namespace

GridDelegate::GridDelegate(GridModel& model, QTableView& view)
    : QStyledItemDelegate(&view), model_(model), view_(view) {}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QWidget* editor = nullptr;
    if (model_.isMemo(index.column())) {
        auto* memo = new QPlainTextEdit(parent);
        memo->setObjectName("memoEditor");
        // Tab moves focus rather than inserting a tab character, so the key reaches eventFilter
        // like any other editor's.
        memo->setTabChangesFocus(true);
        memo->setFrameShape(QFrame::Box);
        editor = memo;
    } else {
        // No length limit here: an over-long text is refused with the field's width, not cut.
        editor = QStyledItemDelegate::createEditor(parent, option, index);
    }
    if (editor)
        editor->setProperty("cellIndex", QVariant::fromValue(QPersistentModelIndex(index)));
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) {
        memo->setPlainText(index.data(Qt::EditRole).toString());
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    // The view commits here when the editor loses the focus: a click on another cell, another window.
    auto* memo = qobject_cast<QPlainTextEdit*>(editor);
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!memo && !line) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    const QString text = memo ? memo->toPlainText() : line->text();
    QString error;
    // Stored, or not stored but with no error to report, ends the commit quietly.
    if (model_.storeText(index, text, error) || error.isEmpty())
        return;
    emit model_.editRefused(error);
    // The view closes this editor once we return; the typed text comes back in a new one on the
    // same cell, selected, as it does when Tab or Enter is refused.
    QTimer::singleShot(0, &view_, [this, cell = QPersistentModelIndex(index), text] { reopenRefused(cell, text); });
}

void GridDelegate::reopenRefused(const QPersistentModelIndex& cell, const QString& text) const {
    // The cell may have vanished before the deferred call ran, for instance if its row was
    // removed.
    if (!cell.isValid())
        return;
    const QModelIndex index = cell;
    view_.setCurrentIndex(index);
    view_.edit(index);
    QWidget* editor = nullptr;
    // The editor just opened by edit() is found among the viewport's children by its cellIndex
    // property.
    for (QWidget* child : view_.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && child->property("cellIndex").value<QPersistentModelIndex>() == cell)
            editor = child;
    }
    if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) {
        memo->setPlainText(text);
        memo->selectAll();
        memo->setFocus();
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(text);
        line->selectAll();
        line->setFocus();
    }
}

void GridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!qobject_cast<QPlainTextEdit*>(editor)) {
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    QRect r = option.rect;
    r.setWidth(std::max(r.width(), memoEditorWidth));
    r.setHeight(std::max(r.height(), memoEditorHeight));
    if (const QWidget* area = editor->parentWidget()) {
        // Keep the editor inside the visible part of the grid.
        const QRect bounds = area->rect();
        if (r.right() > bounds.right())
            r.moveRight(std::max(bounds.right(), r.width() - 1));
        if (r.bottom() > bounds.bottom())
            r.moveBottom(std::max(bounds.bottom(), r.height() - 1));
        r.moveLeft(std::max(0, r.left()));
        r.moveTop(std::max(0, r.top()));
    }
    editor->setGeometry(r);
}

bool GridDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QWidget*>(object);
    // Swallowing FocusOut stops the base delegate from committing and closing while the refusal is
    // shown.
    if (editor && refusing_ && event->type() == QEvent::FocusOut)
        return true; // the refusal's message box took the focus; the editor stays
    if (editor && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool memo = qobject_cast<QPlainTextEdit*>(editor) != nullptr;
        const bool control = key->modifiers() & Qt::ControlModifier;
        switch (key->key()) {
        case Qt::Key_Tab:
            finishEdit(editor, (key->modifiers() & Qt::ShiftModifier) ? Move::Previous : Move::Next);
            return true;
        case Qt::Key_Backtab:
            finishEdit(editor, Move::Previous);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Plain Enter in a memo falls through and inserts a line break; Ctrl+Enter finishes
            // the edit.
            if (!memo || control) {
                finishEdit(editor, Move::Stay);
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void GridDelegate::finishEdit(QWidget* editor, Move move) {
    const QModelIndex index = editor->property("cellIndex").value<QPersistentModelIndex>();
    if (!index.isValid()) {
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        return;
    }
    auto* memo = qobject_cast<QPlainTextEdit*>(editor);
    auto* line = qobject_cast<QLineEdit*>(editor);
    const QString text = memo ? memo->toPlainText() : line ? line->text() : QString();
    QString error;
    // Set before the store, so a focus loss caused by the refusal message during storeText or
    // editRefused is ignored.
    refusing_ = true;
    const bool stored = model_.storeText(index, text, error);
    if (!stored && !error.isEmpty()) {
        emit model_.editRefused(error);
        refusing_ = false;
        editor->setFocus();
        if (line)
            line->selectAll();
        else if (memo)
            memo->selectAll();
        return;
    }
    refusing_ = false;
    // Written (or nothing to write): the editor goes without a second commit, then the cursor moves.
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    QModelIndex from = index;
    // When the new-item row has just become a record, the move continues from that record's row
    // rather than from the index that was edited.
    if (model_.appendedRow() >= 0) // the new-item row appended a record: the cursor goes on from it
        from = model_.index(model_.appendedRow(), index.column());
    view_.setCurrentIndex(from);
    if (move == Move::Stay)
        return;
    const QModelIndex next = neighbour(from, move);
    if (!next.isValid())
        return;
    view_.setCurrentIndex(next);
    // Only editable cells are reopened for editing; on others the cursor simply moves.
    if (model_.flags(next) & Qt::ItemIsEditable)
        view_.edit(next);
}

QModelIndex GridDelegate::neighbour(const QModelIndex& from, Move move) const {
    // Columns in display order, hidden ones left out; past the last, the next row's first.
    const QHeaderView* header = view_.horizontalHeader();
    QList<int> columns;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            columns.append(logical);
    }
    // Visible columns in display order, say [2,0,3]: Next from column 3 wraps to column 2 of the
    // next row. Previous from column 2 on row 0 would go to row -1, so nothing is returned.
    const int at = static_cast<int>(columns.indexOf(from.column()));
    if (at < 0 || columns.isEmpty())
        return {};
    int row = from.row();
    int pos = at + (move == Move::Next ? 1 : -1);
    if (pos >= columns.size()) {
        pos = 0;
        ++row;
    } else if (pos < 0) {
        pos = static_cast<int>(columns.size()) - 1;
        --row;
    }
    if (row < 0 || row >= model_.rowCount())
        return {};
    return model_.index(row, columns[pos]);
}

} // namespace tabvue::gui
