// The functions of libxlsxwriter and libsqlite3 that the XLSX and SQLite writers call, defined here
// under their own names and signatures (the libraries' headers declare them, so the compiler checks
// that each definition matches). Each one finds the real function on its first call, loading the
// library then, and afterwards calls it through a pointer: one atomic load per call.
//
// A function that only releases what the library made (closing a database, freeing a workbook) does
// nothing while the library is not loaded: nothing it could release exists then. Every other function
// throws an Error naming the library when it cannot be loaded; the writers' first calls (opening the
// database, creating the workbook) are where that happens, so the export fails before it made anything.
#include "export/lazy_libraries.h"

#include <dlfcn.h>
#include <sqlite3.h>
#include <xlsxwriter.h>

#include <atomic>
#include <mutex>
#include <string>

#include "engine/error.h"

#ifndef TABVUE_XLSXWRITER_SONAME
#define TABVUE_XLSXWRITER_SONAME "libxlsxwriter.so.4"
#endif
#ifndef TABVUE_SQLITE3_SONAME
#define TABVUE_SQLITE3_SONAME "libsqlite3.so.0"
#endif

namespace tabvue::exporter {

namespace {

// The address of one function of a library, found on first use. Every function found is kept on its
// library's list, so that a reload forgets them all.
struct LazyFunction {
    std::atomic<void*> address{nullptr};
    LazyFunction* next = nullptr;
    bool listed = false;
};

class LazyLibrary {
public:
    constexpr LazyLibrary(const char* file, const char* usedBy) : defaultFile_(file), file_(file), usedBy_(usedBy) {}

    const char* file() const { return file_; }

    // The function `name`, loading the library if it is not loaded yet; throws when either is missing.
    void* function(LazyFunction& f, const char* name) {
        if (void* address = f.address.load(std::memory_order_acquire))
            return address;
        std::lock_guard lock(mutex_);
        if (!handle_) {
            handle_ = ::dlopen(file_, RTLD_NOW | RTLD_LOCAL);
            if (!handle_)
                throw Error(std::string("Cannot load ") + file_ + ", which " + usedBy_ + " needs: " + lastDlError());
        }
        return find(f, name);
    }

    // The function `name` when the library is loaded, else null; never loads it.
    void* functionIfLoaded(LazyFunction& f, const char* name) {
        if (void* address = f.address.load(std::memory_order_acquire))
            return address;
        std::lock_guard lock(mutex_);
        return handle_ ? find(f, name) : nullptr;
    }

    void reload(const char* file) {
        std::lock_guard lock(mutex_);
        // The old handle stays open: the loader counts its users, and a test reloads a few times at most.
        handle_ = nullptr;
        file_ = file ? file : defaultFile_;
        for (LazyFunction* f = functions_; f;) {
            LazyFunction* next = f->next;
            f->address.store(nullptr, std::memory_order_release);
            f->next = nullptr;
            f->listed = false;
            f = next;
        }
        functions_ = nullptr;
    }

private:
    void* find(LazyFunction& f, const char* name) {
        ::dlerror();
        void* address = ::dlsym(handle_, name);
        if (!address)
            throw Error(std::string(file_) + ", which " + usedBy_ + " needs, has no function " + name + ": " +
                        lastDlError());
        if (!f.listed) {
            f.next = functions_;
            f.listed = true;
            functions_ = &f;
        }
        f.address.store(address, std::memory_order_release);
        return address;
    }

    static std::string lastDlError() {
        const char* e = ::dlerror();
        return e ? e : "unknown error";
    }

    const char* defaultFile_;
    const char* file_;
    const char* usedBy_;
    std::mutex mutex_;
    void* handle_ = nullptr;
    LazyFunction* functions_ = nullptr;
};

constinit LazyLibrary xlsxwriter{TABVUE_XLSXWRITER_SONAME, "the XLSX export"};
constinit LazyLibrary sqlite{TABVUE_SQLITE3_SONAME, "the SQLite export"};

LazyLibrary& library(OptionalLibrary which) { return which == OptionalLibrary::xlsxwriter ? xlsxwriter : sqlite; }

// One slot per forwarding function; `Self` is the function defined below, which gives its type.
template <auto Self>
constinit LazyFunction slot;

template <auto Self>
auto real(LazyLibrary& lib, const char* name) {
    return reinterpret_cast<decltype(Self)>(lib.function(slot<Self>, name));
}

template <auto Self>
auto realIfLoaded(LazyLibrary& lib, const char* name) {
    return reinterpret_cast<decltype(Self)>(lib.functionIfLoaded(slot<Self>, name));
}

} // namespace

const char* optionalLibraryFile(OptionalLibrary which) { return library(which).file(); }

void reloadOptionalLibraryForTesting(OptionalLibrary which, const char* file) { library(which).reload(file); }

} // namespace tabvue::exporter

using tabvue::exporter::real;
using tabvue::exporter::realIfLoaded;
using tabvue::exporter::sqlite;
using tabvue::exporter::xlsxwriter;

// libxlsxwriter

lxw_workbook* workbook_new_opt(const char* filename, lxw_workbook_options* options) {
    return real<&workbook_new_opt>(xlsxwriter, "workbook_new_opt")(filename, options);
}

lxw_format* workbook_add_format(lxw_workbook* workbook) {
    return real<&workbook_add_format>(xlsxwriter, "workbook_add_format")(workbook);
}

lxw_worksheet* workbook_add_worksheet(lxw_workbook* workbook, const char* sheetname) {
    return real<&workbook_add_worksheet>(xlsxwriter, "workbook_add_worksheet")(workbook, sheetname);
}

lxw_error workbook_close(lxw_workbook* workbook) {
    return real<&workbook_close>(xlsxwriter, "workbook_close")(workbook);
}

void lxw_workbook_free(lxw_workbook* workbook) {
    if (auto f = realIfLoaded<&lxw_workbook_free>(xlsxwriter, "lxw_workbook_free"))
        f(workbook);
}

char* lxw_strerror(lxw_error error_num) { return real<&lxw_strerror>(xlsxwriter, "lxw_strerror")(error_num); }

void format_set_bold(lxw_format* format) { real<&format_set_bold>(xlsxwriter, "format_set_bold")(format); }

void format_set_num_format(lxw_format* format, const char* num_format) {
    real<&format_set_num_format>(xlsxwriter, "format_set_num_format")(format, num_format);
}

void format_set_text_wrap(lxw_format* format) {
    real<&format_set_text_wrap>(xlsxwriter, "format_set_text_wrap")(format);
}

lxw_error worksheet_autofilter(lxw_worksheet* worksheet, lxw_row_t first_row, lxw_col_t first_col, lxw_row_t last_row,
                               lxw_col_t last_col) {
    return real<&worksheet_autofilter>(xlsxwriter, "worksheet_autofilter")(worksheet, first_row, first_col, last_row,
                                                                           last_col);
}

void worksheet_freeze_panes(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col) {
    real<&worksheet_freeze_panes>(xlsxwriter, "worksheet_freeze_panes")(worksheet, row, col);
}

lxw_error worksheet_set_column(lxw_worksheet* worksheet, lxw_col_t first_col, lxw_col_t last_col, double width,
                               lxw_format* format) {
    return real<&worksheet_set_column>(xlsxwriter, "worksheet_set_column")(worksheet, first_col, last_col, width,
                                                                           format);
}

lxw_error worksheet_write_boolean(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, int value,
                                  lxw_format* format) {
    return real<&worksheet_write_boolean>(xlsxwriter, "worksheet_write_boolean")(worksheet, row, col, value, format);
}

lxw_error worksheet_write_datetime(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, lxw_datetime* datetime,
                                   lxw_format* format) {
    return real<&worksheet_write_datetime>(xlsxwriter, "worksheet_write_datetime")(worksheet, row, col, datetime,
                                                                                   format);
}

lxw_error worksheet_write_number(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, double number,
                                 lxw_format* format) {
    return real<&worksheet_write_number>(xlsxwriter, "worksheet_write_number")(worksheet, row, col, number, format);
}

lxw_error worksheet_write_string(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, const char* string,
                                 lxw_format* format) {
    return real<&worksheet_write_string>(xlsxwriter, "worksheet_write_string")(worksheet, row, col, string, format);
}

// libsqlite3

int sqlite3_open_v2(const char* filename, sqlite3** ppDb, int flags, const char* zVfs) {
    return real<&sqlite3_open_v2>(sqlite, "sqlite3_open_v2")(filename, ppDb, flags, zVfs);
}

int sqlite3_close(sqlite3* db) {
    auto f = realIfLoaded<&sqlite3_close>(sqlite, "sqlite3_close");
    return f ? f(db) : SQLITE_OK;
}

int sqlite3_busy_timeout(sqlite3* db, int ms) {
    return real<&sqlite3_busy_timeout>(sqlite, "sqlite3_busy_timeout")(db, ms);
}

const char* sqlite3_errmsg(sqlite3* db) { return real<&sqlite3_errmsg>(sqlite, "sqlite3_errmsg")(db); }

int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* argument,
                 char** errmsg) {
    return real<&sqlite3_exec>(sqlite, "sqlite3_exec")(db, sql, callback, argument, errmsg);
}

int sqlite3_prepare_v2(sqlite3* db, const char* zSql, int nByte, sqlite3_stmt** ppStmt, const char** pzTail) {
    return real<&sqlite3_prepare_v2>(sqlite, "sqlite3_prepare_v2")(db, zSql, nByte, ppStmt, pzTail);
}

int sqlite3_finalize(sqlite3_stmt* pStmt) {
    auto f = realIfLoaded<&sqlite3_finalize>(sqlite, "sqlite3_finalize");
    return f ? f(pStmt) : SQLITE_OK;
}

int sqlite3_step(sqlite3_stmt* pStmt) { return real<&sqlite3_step>(sqlite, "sqlite3_step")(pStmt); }

int sqlite3_reset(sqlite3_stmt* pStmt) { return real<&sqlite3_reset>(sqlite, "sqlite3_reset")(pStmt); }

int sqlite3_clear_bindings(sqlite3_stmt* pStmt) {
    return real<&sqlite3_clear_bindings>(sqlite, "sqlite3_clear_bindings")(pStmt);
}

int sqlite3_bind_null(sqlite3_stmt* pStmt, int i) {
    return real<&sqlite3_bind_null>(sqlite, "sqlite3_bind_null")(pStmt, i);
}

int sqlite3_bind_int(sqlite3_stmt* pStmt, int i, int value) {
    return real<&sqlite3_bind_int>(sqlite, "sqlite3_bind_int")(pStmt, i, value);
}

int sqlite3_bind_int64(sqlite3_stmt* pStmt, int i, sqlite3_int64 value) {
    return real<&sqlite3_bind_int64>(sqlite, "sqlite3_bind_int64")(pStmt, i, value);
}

int sqlite3_bind_double(sqlite3_stmt* pStmt, int i, double value) {
    return real<&sqlite3_bind_double>(sqlite, "sqlite3_bind_double")(pStmt, i, value);
}

int sqlite3_bind_text(sqlite3_stmt* pStmt, int i, const char* text, int n, void (*destructor)(void*)) {
    return real<&sqlite3_bind_text>(sqlite, "sqlite3_bind_text")(pStmt, i, text, n, destructor);
}

int sqlite3_bind_blob(sqlite3_stmt* pStmt, int i, const void* data, int n, void (*destructor)(void*)) {
    return real<&sqlite3_bind_blob>(sqlite, "sqlite3_bind_blob")(pStmt, i, data, n, destructor);
}
