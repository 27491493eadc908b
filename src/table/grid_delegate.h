#pragma once
#include <QStyledItemDelegate>

class QPersistentModelIndex;
class QTableView;

namespace tabvue::gui {

class GridModel;

// Cell editors of the grid: a line editor for plain fields, a multi-line editor for memos that
// grows beyond its cell (Ctrl+Enter or leaving it commits, Escape cancels, Enter breaks the line).
// Tab, Shift+Tab and Enter write the value first: a refused value stays in its editor, selected,
// and the reason is shown; a written one moves on (Tab to the next field, Enter stays). On the
// new-item row the move continues in the record just appended. A value refused when the editor
// loses the focus otherwise (a click elsewhere) comes back in its cell's editor the same way.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    GridDelegate(GridModel& model, QTableView& view);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    enum class Move { Stay, Next, Previous };
    void finishEdit(QWidget* editor, Move move);
    QModelIndex neighbour(const QModelIndex& from, Move move) const;
    void reopenRefused(const QPersistentModelIndex& cell, const QString& text) const;

    GridModel& model_;
    QTableView& view_;
    bool refusing_ = false; // a refusal is being shown: the editor keeps its place meanwhile
};

} // namespace tabvue::gui
