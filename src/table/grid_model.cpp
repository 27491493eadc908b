/*
 * Presents an engine table's view to a Qt item view as a sliding window over a longer list of
 * lines, with a new-item line ahead of the records. Row texts are read from the engine in blocks
 * of view positions, kept in a cache with least-recently-used eviction, and dropped again on
 * writes, reloads and growth. The engine's view is settled a slice at a time by a zero-interval
 * timer and by fetchMore; syncRowCount then grows the window as the view count rises, or resets
 * the model when it falls. Engine calls the model makes itself run under an OwnChange guard, so
 * the view listener only queues a reload for changes made elsewhere. Writes go through store: it
 * checks the text, appends on the new-item row or writes under a record lock, and reports refusals
 * through editRefused.
 */
#include "table/grid_model.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QElapsedTimer>
#include <algorithm>

#include <QLocale>

#include "engine/codepage.h"
#include "table/cell_input.h"
#include "table/ansi_text.h"
#include "table/messages.h"

namespace tabvue::gui {

using engine::FieldKind;
using engine::RecordNo;

namespace {

// Longest memo preview shown in a cell, in characters; longer or multi-line text gets an ellipsis.
constexpr int memoPreviewChars = 200;

// Only these kinds are right-aligned by data(); every other kind, logical and memo included, falls
// to the default case.
bool isNumeric(FieldKind kind) {
    switch (kind) {
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::AutoInc:
    case FieldKind::Float:
    case FieldKind::Currency:
        return true;
    default:
        return false;
    }
}

// Memo text uses CR LF between lines in the file; editors use LF.
QString memoToEditor(QString text) {
    // CR LF is replaced first so the lone-CR pass below does not turn each pair into two breaks:
    // "a\r\nb" becomes "a\nb", not "a\n\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    return text;
}

// Keeps the text up to its first CR or LF, at most memoPreviewChars of it, and appends an ellipsis
// whenever anything was cut. Example: "abc\r\ndef" gives "abc…", and a 300-character single line
// gives its first 200 characters followed by "…".
QString memoPreview(const QString& text) {
    qsizetype end = text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QChar('\r') || text[i] == QChar('\n')) {
            end = i;
            break;
        }
    }
    QString line = text.left(std::min<qsizetype>(end, memoPreviewChars));
    if (line.size() < text.size())
        line += QStringLiteral("\u2026");
    return line;
}

// Runs engine calls of our own without the view listener turning them into a reload.
class OwnChange {
public:
    // The previous value is saved and put back on destruction. Nested guards therefore leave the
    // flag set until the outermost one ends, even when an exception unwinds through them.
    explicit OwnChange(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
    ~OwnChange() { flag_ = previous_; }
    OwnChange(const OwnChange&) = delete;
    OwnChange& operator=(const OwnChange&) = delete;

private:
    bool& flag_;
    bool previous_;
};

// Marks a row insertion or removal in flight, during which the model does not grow itself.
using Changing = OwnChange;

} // namespace

// The listener id is kept so the destructor can remove it. With a zero interval, settleStep runs
// each time the event loop has nothing else pending, until settling completes.
GridModel::GridModel(engine::Table& table, QObject* parent) : QAbstractTableModel(parent), table_(table) {
    listener_ = table_.addViewListener([this] { onViewChanged(); });
    settleTimer_.setInterval(0);
    connect(&settleTimer_, &QTimer::timeout, this, &GridModel::settleStep);
    // A lock another program holds is waited for in slices of a few milliseconds (at most the
    // table's lock timeout); the window keeps painting meanwhile, and what is typed waits.
    table_.setLockWaitHandler([] {
        // User input is excluded, so keys and clicks stay queued and are not handled in the middle
        // of an engine call that waits on the lock.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return true;
    });
}

GridModel::~GridModel() {
    // Only a non-negative listener id is handed back to the table.
    if (listener_ >= 0)
        table_.removeViewListener(listener_);
}

void GridModel::dropCache() const {
    // Both are cleared together because each cached block holds an iterator into lru_.
    cache_.clear();
    lru_.clear();
}

void GridModel::reload() {
    // The Changing guard keeps settleStep and fetchMore idle while the reset is open. Clearing
    // reloadPending_ makes any reload still queued by onViewChanged do nothing when it arrives.
    Changing changing(changing_);
    beginResetModel();
    reloadPending_ = false;
    dropCache();
    fields_.clear();
    known_ = 0;
    currentRow_ = -1;
    if (table_.isOpen()) {
        OwnChange own(ownChange_);
        fields_ = table_.fields();
        memoMissing_ = !table_.missingMemoFile().empty();
        try {
            known_ = table_.viewCount();
        } catch (const std::exception&) {
            known_ = 0; // an unreadable file shows its columns and no rows
        }
    }
    // Clamps the start so the window never runs past the last line. Example: with 1000 lines and
    // 200 window rows the start stays within 0 to 800; a table shorter than the window starts at
    // 0.
    windowStart_ = std::clamp<std::int64_t>(windowStart_, 0, std::max<std::int64_t>(0, lineCount() - windowRows_));
    rows_ = windowRowCount();
    endResetModel();
    // The timer runs only while the engine's view still has records left to examine.
    if (table_.isOpen() && !table_.viewComplete())
        settleTimer_.start();
    else
        settleTimer_.stop();
}

void GridModel::runOwnChange(const std::function<void()>& change) {
    OwnChange own(ownChange_);
    change();
}

// Re-reads the table, then asks for the last known position so the view is settled at least as far
// as before. Engine errors are swallowed; syncRowCount then reconciles the count and resets the
// model if the view shrank.
void GridModel::refresh() {
    if (!table_.isOpen() || fields_.empty())
        return;
    {
        OwnChange own(ownChange_);
        try {
            table_.refresh();
            if (known_ > 0)
                table_.viewRecord(known_ - 1); // settle the view as far as it was
        } catch (const std::exception&) {
        }
    }
    invalidate();
    syncRowCount();
}

void GridModel::invalidate() {
    // The cache is dropped before the signals so that the repaint they cause reads fresh text from
    // the engine.
    dropCache();
    const int rows = rowCount();
    const int cols = columnCount();
    if (rows > 0 && cols > 0)
        emit dataChanged(index(0, 0), index(rows - 1, cols - 1));
    if (rows > 0)
        emit headerDataChanged(Qt::Vertical, 0, rows - 1);
}

// Gives 0 for any row without a record: the new-item line, a row outside the window, or a record
// the engine could not return.
RecordNo GridModel::recordAt(int row) const {
    const Row* r = rowData(row);
    return r ? r->rec : 0;
}

std::int64_t GridModel::lineOfRow(int row) const {
    // A row is an offset into the window; its line is that offset plus windowStart_.
    if (row < 0 || row >= rows_)
        return -1;
    return windowStart_ + row;
}

int GridModel::rowOfLine(std::int64_t line) const {
    if (line < windowStart_ || line >= windowStart_ + rows_)
        return -1;
    return static_cast<int>(line - windowStart_);
}

std::int64_t GridModel::positionOfRow(int row) const {
    const std::int64_t line = lineOfRow(row);
    // Lines up to newItemRow carry no record. Any later line N is view position N − 1, the inverse
    // of the pos + 1 used by rowOfRecord and store.
    return line <= newItemRow ? -1 : line - 1;
}

int GridModel::windowRowCount() const {
    // With no fields there are no rows at all, not even the new-item line. Otherwise the window
    // shows the lines left after windowStart_, capped at windowRows_.
    if (fields_.empty())
        return 0;
    return static_cast<int>(std::clamp<std::int64_t>(lineCount() - windowStart_, 0, windowRows_));
}

void GridModel::setWindowRows(int rows) {
    Changing changing(changing_);
    beginResetModel();
    // At least 64 rows are kept, whatever the caller asks for.
    windowRows_ = std::max(64, rows);
    windowStart_ = std::clamp<std::int64_t>(windowStart_, 0, std::max<std::int64_t>(0, lineCount() - windowRows_));
    rows_ = windowRowCount();
    currentRow_ = -1;
    endResetModel();
}

// A move is a model reset: the same row numbers now show other lines, so views must drop their
// indexes. currentRow_ is cleared because it counted rows of the old window.
void GridModel::moveWindow(std::int64_t start) {
    start = std::clamp<std::int64_t>(start, 0, std::max<std::int64_t>(0, lineCount() - windowRows_));
    if (start == windowStart_)
        return;
    Changing changing(changing_);
    beginResetModel();
    windowStart_ = start;
    rows_ = windowRowCount();
    currentRow_ = -1;
    endResetModel();
}

int GridModel::revealLine(std::int64_t line) {
    if (line < 0 || line >= lineCount())
        return -1;
    if (const int row = rowOfLine(line); row >= 0)
        return row;
    moveWindow(line - windowRows_ / 2);
    return rowOfLine(line);
}

// Resizes the window by inserting or removing rows instead of resetting, so indexes of the rows
// that stay remain valid. It applies when the line count changes but windowStart_ does not.
void GridModel::fitRows() {
    const int want = windowRowCount();
    if (want == rows_)
        return;
    Changing changing(changing_);
    if (want > rows_) {
        beginInsertRows({}, rows_, want - 1);
        rows_ = want;
        endInsertRows();
    } else {
        beginRemoveRows({}, want, rows_ - 1);
        rows_ = want;
        endRemoveRows();
    }
}

int GridModel::rowOfRecord(RecordNo rec) {
    if (!table_.isOpen() || rec == 0)
        return -1;
    OwnChange own(ownChange_);
    std::int64_t pos = -1;
    try {
        // Asking for a record's position may settle the view further. If the position lies beyond
        // known_, the count is caught up first so that the record can get a row.
        pos = table_.viewPosition(rec);
    } catch (const std::exception&) {
        return -1;
    }
    if (pos >= known_)
        syncRowCount(); // settled just now, beyond the rows shown so far
    if (pos < 0 || pos >= known_)
        return -1;
    return revealLine(pos + 1);
}

bool GridModel::isDeletedRow(int row) const {
    const Row* r = rowData(row);
    return r && r->deleted;
}

bool GridModel::isMemo(int column) const {
    return column >= 0 && column < static_cast<int>(fields_.size()) && fields_[column].kind == FieldKind::Memo;
}

// A memo counts as binary if it holds a NUL byte, or if more than a tenth of its bytes are
// controls other than tab, CR, LF and 0x1A. Example: 100 bytes with 11 such controls count as
// binary; with 10 they are shown as text.
QString GridModel::memoCellText(RecordNo rec, int column) const {
    if (memoMissing_)
        return QStringLiteral("(memo file missing)");
    const std::string raw = table_.memoText(rec, column);
    // Pictures and other binary memos are no text to show.
    std::size_t control = 0;
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0)
            return QStringLiteral("(binary, %1 bytes)").arg(raw.size());
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != 0x1A)
            ++control;
    }
    if (control * 10 > raw.size())
        return QStringLiteral("(binary, %1 bytes)").arg(raw.size());
    return memoPreview(fromTable(table_, table_.displayText(rec, column)));
}

QString GridModel::cellText(const QModelIndex& index) const {
    // Gives the value as plain text: "T" or "F" from the check state of a logical cell, the full
    // editor text of a memo rather than its one-line preview, and the display text otherwise.
    if (isLogical(index.column()))
        return data(index, Qt::CheckStateRole).toInt() == Qt::Checked ? QStringLiteral("T") : QStringLiteral("F");
    if (isMemo(index.column()))
        return data(index, Qt::EditRole).toString();
    return data(index, Qt::DisplayRole).toString();
}

bool GridModel::isLogical(int column) const {
    return column >= 0 && column < static_cast<int>(fields_.size()) && fields_[column].kind == FieldKind::Boolean;
}

void GridModel::setCurrentRow(int row) {
    if (row == currentRow_)
        return;
    const int old = currentRow_;
    currentRow_ = row;
    const int rows = rowCount();
    // Only the old and new rows' header sections are repainted, since only they change their arrow
    // mark.
    if (old >= 0 && old < rows)
        emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0 && row < rows)
        emit headerDataChanged(Qt::Vertical, row, row);
}

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

// Rows are read in blocks of blockRows view positions. A cached block moves to the front of lru_.
// A missing block is read whole, put at the front, and the least recently used blocks are evicted
// beyond maxBlocks. The cache is filled from a const method, so the OwnChange guard needs a
// const_cast.
const GridModel::Row* GridModel::rowData(int row) const {
    const std::int64_t pos = positionOfRow(row);
    if (pos < 0 || pos >= known_)
        return nullptr;
    const std::int64_t blockNo = pos / blockRows;
    auto it = cache_.find(blockNo);
    if (it != cache_.end()) {
        lru_.splice(lru_.begin(), lru_, it->second.lru);
    } else {
        Block block;
        const std::int64_t first = blockNo * blockRows;
        // The last block is cut at known_. Example: if blockRows were 100 and 250 positions were
        // known, block 2 would hold positions 200 to 249 only.
        const std::int64_t last = std::min<std::int64_t>(first + blockRows, known_);
        auto* self = const_cast<GridModel*>(this);
        OwnChange own(self->ownChange_);
        block.rows.reserve(static_cast<std::size_t>(last - first));
        for (std::int64_t p = first; p < last; ++p) {
            Row r;
            try {
                r.rec = table_.viewRecord(p);
            } catch (const std::exception&) {
                // An unreadable record becomes 0, so its row shows empty texts instead of failing
                // the whole block.
                r.rec = 0;
            }
            try {
                r.deleted = r.rec != 0 && table_.showDeleted() && table_.isDeleted(r.rec);
            } catch (const std::exception&) {
                r.deleted = false;
            }
            r.text.reserve(static_cast<qsizetype>(fields_.size()));
            r.checked.assign(fields_.size(), false);
            for (int c = 0; c < static_cast<int>(fields_.size()); ++c) {
                if (r.rec == 0) {
                    r.text.append(QString());
                    continue;
                }
                try {
                    if (fields_[c].kind == FieldKind::Boolean) {
                        r.checked[c] = table_.logicalValue(r.rec, c);
                        r.text.append(QString());
                    } else if (fields_[c].kind == FieldKind::Memo) {
                        r.text.append(memoCellText(r.rec, c));
                    } else {
                        r.text.append(fromTable(table_, table_.displayText(r.rec, c)));
                    }
                } catch (const std::exception& e) {
                    // A field that fails to read shows the error text in angle brackets in its
                    // cell.
                    r.text.append(QStringLiteral("<%1>").arg(errorText(e)));
                }
            }
            block.rows.push_back(std::move(r));
        }
        lru_.push_front(blockNo);
        block.lru = lru_.begin();
        it = cache_.emplace(blockNo, std::move(block)).first;
        while (cache_.size() > static_cast<std::size_t>(maxBlocks)) {
            cache_.erase(lru_.back());
            lru_.pop_back();
        }
    }
    const auto offset = static_cast<std::size_t>(pos - blockNo * blockRows);
    // A block read while fewer positions were known can be shorter than blockRows; a position past
    // its end yields no row instead of reading out of range.
    if (offset >= it->second.rows.size())
        return nullptr;
    return &it->second.rows[offset];
}

QString GridModel::fullText(RecordNo rec, int column) const {
    QString text = fromTable(table_, table_.displayText(rec, column));
    return isMemo(column) ? memoToEditor(text) : text;
}

// The new-item row shows nothing, edits as an empty string and is unchecked. A memo's EditRole
// reads the full text from the engine on every call and falls back to the cached preview if that
// read fails.
QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const int col = index.column();
    const bool logical = isLogical(col);
    switch (role) {
    case Qt::DisplayRole: {
        if (logical || isNewItemRow(index.row()))
            return {};
        const Row* r = rowData(index.row());
        return r ? QVariant(r->text[col]) : QVariant();
    }
    case Qt::EditRole: {
        if (logical)
            return {};
        if (isNewItemRow(index.row()))
            return QString();
        const Row* r = rowData(index.row());
        if (!r || r->rec == 0)
            return QString();
        if (isMemo(col)) {
            try {
                auto* self = const_cast<GridModel*>(this);
                OwnChange own(self->ownChange_);
                return fullText(r->rec, col);
            } catch (const std::exception&) {
                return r->text[col];
            }
        }
        return r->text[col];
    }
    case Qt::CheckStateRole: {
        if (!logical)
            return {};
        if (isNewItemRow(index.row()))
            return Qt::Unchecked;
        const Row* r = rowData(index.row());
        return (r && r->checked[col]) ? Qt::Checked : Qt::Unchecked;
    }
    case Qt::TextAlignmentRole:
        if (isNumeric(fields_[col].kind))
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::ForegroundRole:
        // A deleted record shown is dimmed.
        if (isDeletedRow(index.row()))
            return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    default:
        return {};
    }
}

// Closed or read-only tables, Blob and AutoInc fields, and memos whose memo file is missing are
// selectable only. Logical fields are toggled through their check state instead of an editor.
// store() tests these same flags, so a cell that became read-only after its editor opened refuses
// the write.
Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const int col = index.column();
    if (col >= columnCount() || !table_.isOpen() || table_.readOnly())
        return f;
    const FieldKind kind = fields_[col].kind;
    if (kind == FieldKind::Blob || kind == FieldKind::AutoInc || (kind == FieldKind::Memo && memoMissing_))
        return f;
    if (kind == FieldKind::Boolean)
        return f | Qt::ItemIsUserCheckable;
    return f | Qt::ItemIsEditable;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount())
            return {};
        const engine::Field& field = fields_[section];
        if (role == Qt::DisplayRole)
            return fromAnsi(field.name);
        if (role == Qt::ToolTipRole) {
            const auto& d = table_.descriptors()[field.descriptor];
            // The tooltip gives the field name, its type letter and width, and the decimals only
            // when there are any.
            QString tip = QStringLiteral("%1 %2(%3").arg(fromAnsi(field.name)).arg(QChar(d.type)).arg(d.width);
            if (d.decimals > 0)
                tip += QStringLiteral(",%1").arg(d.decimals);
            return tip + QStringLiteral(")");
        }
        return {};
    }
    // Vertical marks take precedence in this order: the new-item star, then the current-row arrow,
    // then the deleted mark.
    if (role == Qt::DisplayRole) {
        if (isNewItemRow(section))
            return QStringLiteral("*");
        if (section == currentRow_)
            return QStringLiteral("\u25B6");
        if (isDeletedRow(section))
            return deletedMark();
        return QString();
    }
    if (role == Qt::ToolTipRole && isDeletedRow(section))
        return QStringLiteral("Marked deleted");
    if (role == Qt::TextAlignmentRole)
        return QVariant(Qt::AlignCenter);
    return {};
}

// Starts the edit of a record under its lock. When another program changed or deleted the record
// since the grid showed it, nothing is written: the grid shows its current values and says so.
void GridModel::beginRecordEdit(RecordNo rec) {
    // Both refusal cases reload so the grid shows the record as it now is, then throw so that
    // store reports the message. Only the Changed case cancels the engine edit before reloading.
    switch (table_.beginEdit(rec)) {
    case engine::EditStart::Current:
        return;
    case engine::EditStart::Changed:
        table_.cancel();
        reload();
        throw Error("Another program has changed this record. Its current values are shown; nothing was saved.");
    case engine::EditStart::Deleted:
        reload();
        throw Error("Another program has deleted this record; nothing was saved.");
    }
}

// Nothing is written when the value equals the stored one, so no lock is taken. Memo text is
// compared in its LF form and written back with CR LF: a memo edited to "a\nb" is stored as
// "a\r\nb".
void GridModel::writeValue(RecordNo rec, int column, const QVariant& value, int role) {
    if (role == Qt::CheckStateRole) {
        const bool on = value.toInt() == Qt::Checked;
        if (table_.logicalValue(rec, column) == on)
            return;
        beginRecordEdit(rec);
        table_.setFieldValue(column, engine::Value(on));
        table_.post();
        return;
    }
    QString text = value.toString();
    if (isMemo(column))
        text = memoToEditor(text);
    if (text == fullText(rec, column))
        return; // nothing changed: the file is left alone
    if (isMemo(column))
        text.replace(QChar('\n'), QStringLiteral("\r\n"));
    const std::string bytes = toTable(table_, text);
    beginRecordEdit(rec);
    table_.setFieldText(column, bytes);
    table_.post();
}

// Returns 0 without touching the table when the value would only give a blank record; otherwise
// returns the record number from post.
RecordNo GridModel::appendWithValue(int column, const QVariant& value, int role) {
    if (role == Qt::CheckStateRole) {
        if (value.toInt() != Qt::Checked)
            return 0; // an unchecked box is what a blank record holds already
    } else if (value.toString().isEmpty()) {
        return 0; // nothing typed: no record
    }
    // The new record is filled in memory and written whole by post: a refused value, or a program
    // that ends half-way, leaves no blank record behind.
    table_.beginAppend();
    try {
        if (role == Qt::CheckStateRole) {
            table_.setFieldValue(column, engine::Value(true));
        } else {
            QString text = value.toString();
            if (isMemo(column))
                text = memoToEditor(text).replace(QChar('\n'), QStringLiteral("\r\n"));
            table_.setFieldText(column, toTable(table_, text));
        }
        return table_.post();
    } catch (...) {
        // Any failure cancels the append before rethrowing, so the table is not left halfway
        // through an append.
        table_.cancel();
        throw;
    }
}

QString GridModel::notSaved() const {
    return errorText(Error(table_.diskStateText())) + QStringLiteral("\nThe edit was not saved.");
}

// A refusal with a message is emitted as editRefused. A refusal without one (invalid index, wrong
// role, no record) stays silent.
bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    QString error;
    if (store(index, value, role, error))
        return true;
    if (!error.isEmpty())
        emit editRefused(error);
    return false;
}

bool GridModel::storeText(const QModelIndex& index, const QString& text, QString& error) {
    // Reset on every call, so callers read −1 unless this call appended a record.
    appendedRow_ = -1;
    if (!index.isValid() || index.column() >= columnCount())
        return false;
    if (isLogical(index.column())) {
        // A logical cell takes what it shows: "T" or "F" (and the other spellings the engine reads).
        const QString t = text.trimmed();
        static const QStringList yes{"T", "t", "Y", "y", "True", "true"};
        static const QStringList no{"F", "f", "N", "n", "False", "false", "", "?"};
        if (!yes.contains(t) && !no.contains(t)) {
            error = QStringLiteral("Invalid value for field %1: \"%2\" is not a logical value (T or F)")
                        .arg(QString::fromLatin1(fields_[index.column()].name), t);
            return false;
        }
        return store(index, yes.contains(t) ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole, error);
    }
    return store(index, text, Qt::EditRole, error);
}

// Checks run in order: a valid index, an editable flag, the role matching the field's kind, then
// checkCellInput for fields that are neither logical nor memo. Only after these does the engine
// write run under OwnChange.
bool GridModel::store(const QModelIndex& index, const QVariant& typed, int role, QString& error) {
    appendedRow_ = -1;
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return false;
    const int col = index.column();
    if (!(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable))) {
        // An editor opened before the file changed on disk: its text is not lost without a word.
        if (table_.isOpen() && table_.diskState() != engine::DiskState::Same)
            error = notSaved();
        return false;
    }
    const bool logical = isLogical(col);
    if ((logical && role != Qt::CheckStateRole) || (!logical && role != Qt::EditRole))
        return false;
    QVariant value = typed;
    if (!logical && !isMemo(col)) {
        // decimalPoint_ overrides the locale's decimal point when it is set.
        const QChar point = decimalPoint_.isNull() ? QLocale().decimalPoint().at(0) : decimalPoint_;
        const CellInput input = checkCellInput(fields_[col], typed.toString(), point);
        if (!input.error.isEmpty()) {
            error = input.error;
            return false;
        }
        value = input.text;
    }

    notified_ = false;
    try {
        OwnChange own(ownChange_);
        if (isNewItemRow(index.row())) {
            const RecordNo rec = appendWithValue(col, value, role);
            // An empty value on the new-item row is accepted without creating a record.
            if (rec == 0)
                return true;
            // The new record is the last of the file: settle the view up to it, then show it
            // (moving the window to it when the window shows another part of the table).
            const std::int64_t pos = table_.viewPosition(rec);
            // The count is synced before revealLine so that the appended line already lies within
            // lineCount.
            syncRowCount();
            appendedRow_ = pos >= 0 ? revealLine(pos + 1) : -1;
            emit recordAppended(appendedRow_);
            return true;
        }
        const RecordNo rec = recordAt(index.row());
        if (rec == 0)
            return false;
        writeValue(rec, col, value, role);
    } catch (const engine::TableChangedError&) {
        // An edit left open by the failure is cancelled. A table change is reported together with
        // the disk state through notSaved; other errors are reported with their own text.
        if (table_.editing())
            table_.cancel();
        error = notSaved();
        return false;
    } catch (const std::exception& e) {
        if (table_.editing())
            table_.cancel();
        error = errorText(e);
        return false;
    }
    // Under a filter the engine re-reads its view after a write: the record may have left it.
    bool stays = true;
    {
        OwnChange own(ownChange_);
        const std::int64_t pos = positionOfRow(index.row());
        try {
            // The row still holds its record if its position now gives the same record (or none)
            // and, once the view is settled as far as before, the record still sits at that
            // position; any doubt resets the model.
            stays = table_.viewRecord(pos) == recordAt(index.row()) || table_.viewRecord(pos) == 0;
            if (known_ > 0)
                table_.viewRecord(known_ - 1);
            stays = stays && table_.viewPosition(recordAt(index.row())) == pos;
        } catch (const std::exception&) {
            stays = false;
        }
    }
    if (!stays) {
        reload();
        return true;
    }
    // Only the edited row's block is dropped, so only that block is read again.
    const std::int64_t blockNo = positionOfRow(index.row()) / blockRows;
    if (auto it = cache_.find(blockNo); it != cache_.end()) {
        lru_.erase(it->second.lru);
        cache_.erase(it);
    }
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
    syncRowCount();
    return true;
}

void GridModel::deleteRow(int row) {
    const RecordNo rec = recordAt(row);
    if (rec == 0)
        return;
    OwnChange own(ownChange_);
    bool failed = false;
    std::string message;
    {
        Changing changing(changing_);
        // The counts drop by one whether or not the engine delete succeeded. The model then
        // matches the removal it announced; a failure afterwards reloads from the engine and
        // rethrows.
        beginRemoveRows({}, row, row);
        try {
            table_.deleteRecord(rec);
        } catch (const std::exception& e) {
            failed = true;
            message = e.what();
        }
        known_ -= 1;
        rows_ -= 1;
        dropCache();
        if (currentRow_ == row)
            currentRow_ = -1;
        // The engine starts its view again after a delete; settle it as far as it was.
        if (!failed && known_ > 0) {
            try {
                table_.viewRecord(known_ - 1);
            } catch (const std::exception&) {
            }
        }
        endRemoveRows();
    }
    if (failed) {
        reload();
        throw Error(message);
    }
    // A full window takes the line that moved up into it from below.
    fitRows();
    // Emitted after fitRows so listeners see the window already resized.
    emit lineCountChanged();
    syncRowCount();
}

bool GridModel::canFetchMore(const QModelIndex& parent) const {
    // There is more to fetch while the engine's view still has unexamined records.
    return !parent.isValid() && table_.isOpen() && !fields_.empty() && !table_.viewComplete();
}

void GridModel::fetchMore(const QModelIndex& parent) {
    // Lazy loading drives one settle step; it is skipped while rows are being changed so that no
    // begin or end call is entered twice.
    if (!parent.isValid() && !changing_)
        settleStep();
}

void GridModel::settleAll() {
    if (!table_.isOpen() || fields_.empty() || changing_)
        return;
    {
        OwnChange own(ownChange_);
        try {
            // Advances the view in slices of 1u << 20 records until the engine reports it
            // complete; an error stops it and keeps the rows known so far.
            while (!table_.advanceView(1u << 20)) {
            }
        } catch (const std::exception&) {
        }
    }
    syncRowCount();
    settleTimer_.stop();
}

void GridModel::settleStep() {
    if (changing_)
        return;
    if (!table_.isOpen() || fields_.empty()) {
        settleTimer_.stop();
        return;
    }
    // A step stops at its record budget or after a few milliseconds, whichever comes first, so a
    // slow filter never makes the window sluggish.
    constexpr qint64 stepNanoseconds = 8'000'000;
    constexpr std::size_t slice = 2048;
    bool complete = false;
    {
        OwnChange own(ownChange_);
        QElapsedTimer clock;
        clock.start();
        std::size_t done = 0;
        try {
            complete = table_.viewComplete();
            // Example: if settleBudget_ were 10000, one step would make four advances of 2048 and
            // a fifth of 1808, unless 8 ms passed first.
            while (!complete && done < settleBudget_ && clock.nsecsElapsed() < stepNanoseconds) {
                const std::size_t n = std::min(slice, settleBudget_ - done);
                complete = table_.advanceView(n);
                done += n;
            }
        } catch (const std::exception&) {
            complete = true; // a read failure ends the settling; the rows known so far stay
        }
    }
    syncRowCount();
    if (complete)
        settleTimer_.stop();
}

// Growth is handled in place. A smaller count means records left the view, so the model resets.
void GridModel::syncRowCount() {
    std::int64_t count = 0;
    {
        OwnChange own(ownChange_);
        try {
            count = table_.viewCount();
        } catch (const std::exception&) {
            return;
        }
    }
    if (count > known_) {
        // The block that held the old last rows was cut short; it is read again.
        if (auto it = cache_.find(known_ / blockRows); it != cache_.end()) {
            lru_.erase(it->second.lru);
            cache_.erase(it);
        }
        known_ = count;
        fitRows();
        emit lineCountChanged();
    } else if (count < known_) {
        reload();
    }
    // Restarts settling in case an engine call made the view incomplete again.
    if (table_.isOpen() && !table_.viewComplete() && !settleTimer_.isActive())
        settleTimer_.start();
}

void GridModel::onViewChanged() {
    // During the model's own engine calls the notice only sets notified_.
    if (ownChange_) {
        notified_ = true;
        return;
    }
    // Someone else changed the view (a filter, a translation switch): re-read once the engine
    // call that told us has returned.
    if (reloadPending_)
        return;
    // Repeated notices collapse into one queued reload. Because reload() clears the flag, a queued
    // call that an earlier reload has already covered does nothing.
    reloadPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        if (reloadPending_)
            reload();
    }, Qt::QueuedConnection);
}

} // namespace tabvue::gui
