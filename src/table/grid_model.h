#pragma once
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

#include "engine/table.h"

namespace tabvue::gui {

// The grid's model over a table's view. The grid's lines are the new-item line (typing there
// appends a record) followed by one line per view position: line 0 is the new-item line, line
// v > 0 is view position v - 1. Column c is dataset field c. Records are read from the engine in
// blocks when the grid asks for them and kept in a small cache of recent blocks, so the model
// never holds the table. While the engine is still settling its view (filters, deleted records),
// the model grows in short steps from idle time.
//
// An item view lays its rows out in 32-bit pixels and keeps data per row, so the model shows it at
// most windowRows() lines at a time: model row r is line windowStart() + r. A table whose lines
// fit is shown whole (the window starts at line 0 and never moves); a larger one is shown through
// a window that the table window moves as the user scrolls. Every translation between model rows,
// lines and view positions is made here.
class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int newItemRow = 0;   // the new-item line (model row 0 while the window is at the top)
    static constexpr int blockRows = 128;  // records read per block
    static constexpr int maxBlocks = 64;   // blocks kept
    // What the record indicator column shows beside a deleted record (the focused row shows its
    // marker instead).
    static QString deletedMark() { return QStringLiteral("\u00D7"); }
    // Lines shown at once: 2^21 rows of a few dozen pixels stay far inside 32-bit pixel positions,
    // and the item view's own per-row data stays at a few megabytes.
    static constexpr int defaultWindowRows = 1 << 21;

    explicit GridModel(engine::Table& table, QObject* parent = nullptr);
    ~GridModel() override;

    // Re-reads the fields and the view (after opening, filtering); drops the cache.
    void reload();
    // Drops cached text and redraws every row (after a translation switch, a foreign change).
    void invalidate();
    // Re-reads the file for what other windows or programs wrote (records, record count).
    void refresh();

    engine::RecordNo recordAt(int row) const; // 0 for the new-item row and outside the view
    // Whether the row shows a record marked deleted (only while the view shows deleted records).
    bool isDeletedRow(int row) const;
    // The row of a record, settling the view up to it and moving the window to it when it is
    // outside; -1 when the record is not in the view.
    int rowOfRecord(engine::RecordNo rec);

    // The window of lines the model shows.
    void setWindowRows(int rows); // at least 64; tests use small windows
    int windowRows() const { return windowRows_; }
    std::int64_t windowStart() const { return windowStart_; }
    std::int64_t lineCount() const { return fields_.empty() ? 0 : known_ + 1; } // new-item line + view
    std::int64_t viewCount() const { return known_; } // view records known so far
    bool windowed() const { return lineCount() > windowRows_; }
    // The line of a model row; -1 for a row outside the model.
    std::int64_t lineOfRow(int row) const;
    // The model row of a line; -1 when the line is outside the window.
    int rowOfLine(std::int64_t line) const;
    // The view position a model row shows; -1 for the new-item line and outside the model.
    std::int64_t positionOfRow(int row) const;
    bool isNewItemRow(int row) const { return row >= 0 && lineOfRow(row) == newItemRow; }
    // Moves the window to start at line start (kept inside the lines); the model is reset when it
    // moves.
    void moveWindow(std::int64_t start);
    // Moves the window, when line is outside it, so that the line is in its middle (at the ends:
    // the window's first or last lines). Returns the line's model row; -1 past the lines.
    int revealLine(std::int64_t line);
    engine::Table& table() { return table_; }
    bool isMemo(int column) const;
    // A cell's value as text, as the clipboard takes it: a memo whole, a logical "T" or "F".
    QString cellText(const QModelIndex& index) const;
    bool isLogical(int column) const;

    // The focused row, shown by the record indicator.
    void setCurrentRow(int row);
    int currentRow() const { return currentRow_; }

    // Writes a value typed or pasted into a cell (an appended record on the new-item row), through
    // the same checks as typing. False with the reason in error when the value is refused; false
    // with an empty error when the cell takes no text.
    bool storeText(const QModelIndex& index, const QString& text, QString& error);
    // The row of the record the last write appended through the new-item row; -1 when it
    // appended none or the view hides the record.
    int appendedRow() const { return appendedRow_; }

    // The decimal separator typed numbers may use besides the point (the locale's).
    void setDecimalPoint(QChar point) { decimalPoint_ = point; }

    // Deletes the record shown in this row; throws tabvue::Error when the engine refuses.
    void deleteRow(int row);

    // Runs engine calls that change the view (translation, filter) without the queued re-read that
    // a foreign change gets; the caller refreshes the model itself afterwards.
    void runOwnChange(const std::function<void()>& change);

    // Settles the whole view now (before going to the last record).
    void settleAll();

    // How many records the idle step settles at a time.
    void setSettleBudget(std::size_t records) { settleBudget_ = records; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

signals:
    // A value the engine refused; nothing was written.
    void editRefused(const QString& message);
    // A record was appended through the new-item row; row is its row, or -1 when the view hides it.
    void recordAppended(int row);
    // The number of lines grew or shrank beyond what rowsInserted and rowsRemoved say (a window
    // that is full does not grow).
    void lineCountChanged();

private:
    struct Row {
        engine::RecordNo rec = 0;
        bool deleted = false; // shown although marked deleted
        QStringList text;
        std::vector<bool> checked;
    };
    struct Block {
        std::vector<Row> rows;
        std::list<std::int64_t>::iterator lru;
    };

    bool store(const QModelIndex& index, const QVariant& value, int role, QString& error);
    // Why an edit was refused when the file on disk is no longer the one shown.
    QString notSaved() const;
    const Row* rowData(int row) const;
    QString fullText(engine::RecordNo rec, int column) const;
    // What a memo cell shows: the first line of its text, or what it is when it is no text.
    QString memoCellText(engine::RecordNo rec, int column) const;
    void beginRecordEdit(engine::RecordNo rec);
    void writeValue(engine::RecordNo rec, int column, const QVariant& value, int role);
    engine::RecordNo appendWithValue(int column, const QVariant& value, int role);
    void syncRowCount();
    // The rows the model shows for the current window and lines.
    int windowRowCount() const;
    // Inserts or removes rows at the model's end until it shows windowRowCount() rows.
    void fitRows();
    void settleStep();
    void onViewChanged();
    void dropCache() const;

    engine::Table& table_;
    int listener_ = -1;
    bool ownChange_ = false;
    bool notified_ = false;
    bool changing_ = false;
    bool reloadPending_ = false;
    std::vector<engine::Field> fields_;
    std::int64_t known_ = 0; // view records the model exposes
    std::int64_t windowStart_ = 0;
    int windowRows_ = defaultWindowRows;
    int rows_ = 0; // model rows, as the item view was told
    int currentRow_ = -1;
    int appendedRow_ = -1;
    bool memoMissing_ = false; // the table's memo file was not found
    QChar decimalPoint_;
    std::size_t settleBudget_ = 50000;
    QTimer settleTimer_;
    mutable std::unordered_map<std::int64_t, Block> cache_;
    mutable std::list<std::int64_t> lru_;
};

} // namespace tabvue::gui
