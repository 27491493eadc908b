// The SQLite format: one table, named after the source, in a database file (a new one, or an
// existing one that gains the table). One column per exported column with a declared type from
// its field; every row goes in through one prepared statement inside one transaction, so a failed
// run leaves the database as it was.
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "engine/codepage.h"
#include "engine/error.h"
#include "export/document.h"
#include "export/export_host.h"

namespace tabvue::exporter {

namespace {

// Doubling each '"' keeps any name a single quoted identifier; for example, a"b becomes "a""b".
std::string quotedName(std::string_view name) {
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    return out + '"';
}

// The declared type of a column: INTEGER, REAL, TEXT or BLOB by its field; TEXT without one.
std::string_view sqlColumnType(const engine::Field* field) {
    // Columns without a field are declared TEXT.
    if (!field)
        return "TEXT";
    switch (field->kind) {
    case engine::FieldKind::SmallInt:
    case engine::FieldKind::Integer:
    case engine::FieldKind::AutoInc:
    case engine::FieldKind::Boolean:
        return "INTEGER";
    case engine::FieldKind::Float:
        // A number without decimals is a whole number; a fraction that turns up all the same is
        // kept as it is (the column's affinity converts only what it can convert without loss).
        return field->decimals == 0 ? "INTEGER" : "REAL";
    case engine::FieldKind::Currency:
        return "REAL";
    case engine::FieldKind::Blob:
        return "BLOB";
    case engine::FieldKind::String:
    case engine::FieldKind::Memo:
    case engine::FieldKind::Date:
    case engine::FieldKind::DateTime:
        return "TEXT";
    }
    // Any field kind not listed in the switch is declared TEXT as well.
    return "TEXT";
}

// "2024-03-09" and "2024-03-09 13:05:07" (".250" when the milliseconds are not 0).
std::string isoDateText(const engine::Date& d) {
    char buf[16];
    // %04d pads short years with zeros; for example, year 987 gives "0987-…".
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string isoDateTimeText(const engine::DateTime& t) {
    const int ms = t.millisOfDay;
    char buf[32];
    // For example, millisOfDay 47107250 gives " 13:05:07", and the remaining 250 adds ".250".
    std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    std::string out = isoDateText(t.date) + buf;
    if (ms % 1000 != 0) {
        std::snprintf(buf, sizeof buf, ".%03d", ms % 1000);
        out += buf;
    }
    return out;
}

// preamble opens the file and starts the transaction, beforeRows creates the table and prepares
// the insert, each data row's cells are bound and then stepped in closeRow, and close commits. If
// close is never reached, the destructor undoes everything.
class SqliteWriter : public FormatWriter {
public:
    // The statement is finalized before the connection is closed, and the open transaction is
    // rolled back, so an exception at any point leaves the database as it was.
    ~SqliteWriter() override {
        if (insert_)
            sqlite3_finalize(insert_);
        if (db_) {
            if (inTransaction_)
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
        }
        // A database this run created and did not finish is not left behind.
        if (created_ && !committed_)
            ::unlink(path_.c_str());
    }

    void preamble(Document& doc) override {
        path_ = doc.fileName();
        // This is checked before opening because SQLITE_OPEN_CREATE makes the file, and created_
        // then decides whether an unfinished run deletes it.
        created_ = ::access(path_.c_str(), F_OK) != 0;
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail("Cannot open the database " + path_);
        // Waits up to 2000 ms for locks held by other connections before a statement fails as
        // busy.
        sqlite3_busy_timeout(db_, 2000);
        // IMMEDIATE takes the write lock now, so a competing writer makes the run fail here
        // instead of partway through the rows.
        exec("BEGIN IMMEDIATE");
        inTransaction_ = true;
    }
    // Header text and row numbers have no place in the table, so they are dropped.
    void headerText(Document&) override {}
    void rowNumberCell(Document&, std::string&, std::string_view) override {}
    void cell(Document& doc, std::string& row, const Cell& cell) override { encodeAndPlace(doc, row, cell); }
    // A value in the form it is bound in (a number, a text: a date's ISO text, a blob or null) is
    // the cell's own; binding it to the row's statement is the row's.
    bool encodesCells() const override { return true; }
    bool placesCells() const override { return true; }
    // Caption cells encode to nothing; placeCell skips them.
    void encodeCell(const Document&, const Cell& cell, CellBuffers&, std::string& out) const override {
        if (!cell.captionRow)
            encode(cell.value, out);
    }
    // SQL parameters count from 1, hence position + 1; before createTable has prepared the insert
    // there is nothing to bind to.
    void placeCell(Document&, std::string&, const Cell& cell, std::string_view encoded) override {
        if (cell.captionRow || !insert_)
            return;
        bind(cell.position + 1, encoded);
    }
    void beforeRows(Document& doc, bool) override { createTable(doc); }
    // Only data rows insert. Clearing the bindings after the reset means that a parameter no cell
    // binds in the next row goes in as null rather than as the previous row's value.
    void closeRow(Document&, bool captionRow) override {
        if (captionRow)
            return;
        if (sqlite3_step(insert_) != SQLITE_DONE)
            fail("Cannot add a row to the table " + table_);
        sqlite3_reset(insert_);
        sqlite3_clear_bindings(insert_);
    }
    void footer(Document&) override {}
    // The statement is finalized before the commit and close. inTransaction_ is cleared once
    // COMMIT succeeds, so the destructor no longer rolls back.
    void close(Document&) override {
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        exec("COMMIT");
        inTransaction_ = false;
        if (sqlite3_close(db_) != SQLITE_OK)
            fail("Cannot close the database " + path_);
        db_ = nullptr;
        committed_ = true;
    }
    bool typedValues() const override { return true; }

private:
    // SQLite's own message is appended whenever a connection handle exists.
    [[noreturn]] void fail(const std::string& what) const {
        throw Error(what + (db_ ? std::string(": ") + sqlite3_errmsg(db_) : std::string()));
    }
    // The statement quoted in the error message is cut to its first 80 characters.
    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("The database refused \"" + sql.substr(0, 80) + "\"");
    }

    void createTable(Document& doc) {
        CustomExport& c = doc.component();
        // The table name and the captions are decoded from the document's code page before being
        // quoted.
        const engine::CodePage& page = engine::codePage(c.documentCodePage());
        table_ = page.decode(c.sourceName());
        if (tableExists()) {
            ExportHost* host = doc.host();
            const std::string question = "The database " + path_ + " already holds a table named \u201C" + table_ +
                                         "\u201D. Replace it?";
            // With no host, or when the user declines, the run stops here inside the open
            // transaction, which the destructor rolls back.
            if (!host || !host->askYesNo(question))
                throw Error("The database " + path_ + " already holds a table named \u201C" + table_ +
                            "\u201D; it was left as it is");
            // The drop happens inside the run's transaction, so a failure later in the run
            // restores the old table.
            exec("DROP TABLE " + quotedName(table_));
        }
        std::string create = "CREATE TABLE " + quotedName(table_) + " (";
        std::string insert = "INSERT INTO " + quotedName(table_) + " VALUES (";
        // n counts only exported columns, so commas fall between them and the INSERT gets one '?'
        // per column in the CREATE statement.
        int n = 0;
        for (int i = 0; i < doc.columnCount(); ++i) {
            if (!doc.isExported(i))
                continue;
            if (n++ > 0) {
                create += ", ";
                insert += ", ";
            }
            create += quotedName(page.decode(doc.captionText(i)));
            create += ' ';
            create += sqlColumnType(c.columnField(i));
            insert += '?';
        }
        create += ")";
        insert += ")";
        exec(create);
        if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK)
            fail("Cannot prepare the rows of the table " + table_);
    }

    // sqlite_master also lists indexes, views and triggers, so an object of any kind with this
    // name, compared without regard to ASCII case, counts as present.
    bool tableExists() {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE NOCASE", -1, &q, nullptr) !=
            SQLITE_OK)
            fail("Cannot read the database " + path_);
        // SQLITE_TRANSIENT makes SQLite copy the name before the call returns.
        sqlite3_bind_text(q, 1, table_.data(), static_cast<int>(table_.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(q);
        sqlite3_finalize(q);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            fail("Cannot read the database " + path_);
        return rc == SQLITE_ROW;
    }

    // An encoded value: its kind's letter (null, integer, real, text, blob), then its bytes (a
    // number's as in memory).
    static void encode(const Variant* value, std::string& out) {
        // A missing value is encoded as a null.
        if (!value) {
            out += 'n';
            return;
        }
        // A number is stored as its raw in-memory bytes, and bind copies exactly sizeof bytes back
        // out with memcpy.
        const auto number = [&](char kind, const auto& v) {
            out += kind;
            out.append(reinterpret_cast<const char*>(&v), sizeof v);
        };
        const auto bytes = [&](char kind, std::string_view v) {
            out += kind;
            out += v;
        };
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    out += 'n';
                } else if constexpr (std::is_same_v<T, std::string>) {
                    bytes('t', v);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    number('i', v);
                } else if constexpr (std::is_same_v<T, double>) {
                    number('r', v);
                } else if constexpr (std::is_same_v<T, engine::Currency>) {
                    // Currency is stored scaled by 10000, so a scaled value of 12345 is bound as
                    // 1.2345.
                    number('r', static_cast<double>(v.scaled) / 10000.0);
                } else if constexpr (std::is_same_v<T, engine::Date>) {
                    // An empty date, or a date-time whose date is empty, is bound as null.
                    if (v.empty())
                        out += 'n';
                    else
                        bytes('t', isoDateText(v));
                } else if constexpr (std::is_same_v<T, engine::DateTime>) {
                    if (v.date.empty())
                        out += 'n';
                    else
                        bytes('t', isoDateTimeText(v));
                } else if constexpr (std::is_same_v<T, bool>) {
                    number('i', std::int64_t{v ? 1 : 0});
                } else if (v.data() == nullptr) {
                    out += 'n'; // a blob without bytes is bound as null
                } else {
                    bytes('b', std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
                }
            },
            *value);
    }

    // The first byte names the kind and the rest is the payload.
    void bind(int at, std::string_view encoded) {
        const std::string_view payload = encoded.substr(1);
        switch (encoded.front()) {
        case 'i': {
            std::int64_t v = 0;
            std::memcpy(&v, payload.data(), sizeof v);
            sqlite3_bind_int64(insert_, at, v);
            break;
        }
        case 'r': {
            double v = 0;
            std::memcpy(&v, payload.data(), sizeof v);
            sqlite3_bind_double(insert_, at, v);
            break;
        }
        case 't':
            sqlite3_bind_text(insert_, at, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
            break;
        case 'b':
            sqlite3_bind_blob(insert_, at, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
            break;
        // 'n', and any other letter, binds null.
        default:
            sqlite3_bind_null(insert_, at);
            break;
        }
    }

    // path_ is the database file; table_ is the decoded table name.
    std::string path_;
    std::string table_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    // created_ is true when the file did not exist before preamble, inTransaction_ between BEGIN
    // and a successful COMMIT, and committed_ after a successful close.
    bool created_ = false;
    bool inTransaction_ = false;
    bool committed_ = false;
};

} // namespace

// Any other export type gets no writer.
std::unique_ptr<FormatWriter> makeSqliteWriter(ExportType type) {
    if (type != ExportType::xtSQLite)
        return nullptr;
    return std::make_unique<SqliteWriter>();
}

} // namespace tabvue::exporter
