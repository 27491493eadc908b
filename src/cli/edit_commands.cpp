// The editing commands: replace, append, delete and recall. They go through the same engine calls
// as the grid, each record under its record lock.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli/code_page_option.h"
#include "cli/threads_option.h"
#include "cli/commands.h"
#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/expression.h"
#include "engine/table.h"

namespace tabvue::cli {

namespace {

using engine::RecordNo;
using engine::Table;

struct Assignment {
    std::string field;
    std::string text; // an expression (replace) or a display text (append)
    int index = -1;   // dataset field
};

struct EditOptions {
    std::string file;
    std::vector<Assignment> assignments;
    bool hasFor = false;
    std::string forExpr;
    bool allowStaleIndex = false;
    std::vector<std::string> indexFiles; // --index: index files to keep in step beyond the table's own
    bool hasLockTimeout = false;
    std::chrono::milliseconds lockTimeout{0};
};

// Parses FILE, FIELD=VALUE... and the options; throws Error with the text to show.
EditOptions parseEditOptions(const std::string& command, const std::vector<std::string>& args, bool takesAssignments,
                             bool takesFor) {
    EditOptions o;
    const std::string prefix = "tabvue-cli " + command + ": ";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw Error(prefix + a + " needs a value");
            return args[++i];
        };
        if (takeThreadsOption(command, args, i)) {
        } else if (a == "--for" && takesFor) {
            o.hasFor = true;
            o.forExpr = value();
        } else if (a == "--index") {
            o.indexFiles.push_back(value());
        } else if (a == "--allow-stale-index") {
            o.allowStaleIndex = true;
        } else if (a == "--lock-timeout") {
            const std::string& v = value();
            char* end = nullptr;
            const double seconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !(seconds >= 0) || seconds > 86400)
                throw Error(prefix + "--lock-timeout needs a number of seconds, not '" + v + "'");
            o.hasLockTimeout = true;
            o.lockTimeout = std::chrono::milliseconds(std::llround(seconds * 1000));
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            throw Error(prefix + "unexpected argument '" + a + "'");
        } else if (o.file.empty()) {
            o.file = a;
        } else if (takesAssignments) {
            const std::size_t eq = a.find('=');
            if (eq == std::string::npos || eq == 0)
                throw Error(prefix + "FIELD=VALUE expected, not '" + a + "'");
            o.assignments.push_back({a.substr(0, eq), a.substr(eq + 1)});
        } else {
            throw Error(prefix + "unexpected argument '" + a + "'");
        }
    }
    if (o.file.empty())
        throw Error(prefix + "no table file given");
    if (takesAssignments && o.assignments.empty())
        throw Error(prefix + "no FIELD=VALUE given");
    return o;
}

// Opens the table for the command, reading its text in its own page as the other commands do,
// and puts what the command line typed (UTF-8) into that page: a character the page cannot hold
// is refused, naming it, before anything is written. The index files named with --index are kept
// in step besides the table's own; a table whose index files would go stale is refused unless
// allowed.
void openForEditing(Table& table, EditOptions& o) {
    table.open(o.file);
    table.setIndexPaths(o.indexFiles);
    applyCodePage(table, CodePageChoice{});
    const engine::CodePage& page = engine::codePage(table.textCodePage());
    for (Assignment& a : o.assignments)
        a.text = page.encodeOrThrow(a.text);
    o.forExpr = page.encodeOrThrow(o.forExpr);
    if (o.hasLockTimeout)
        table.setLockTimeout(o.lockTimeout);
    if (table.staleIndexGuard()) {
        if (!o.allowStaleIndex)
            throw Error(table.readOnlyReason() + "\nUse --allow-stale-index to edit it anyway.");
        table.allowStaleIndexes();
    }
    if (table.readOnly())
        throw Error(table.readOnlyReason());
}

void resolveFields(Table& table, std::vector<Assignment>& assignments) {
    for (Assignment& a : assignments) {
        a.index = table.fieldIndex(a.field);
        if (a.index < 0)
            throw Error("Unknown field " + a.field + " in " + table.path());
    }
}

// The records the command works on, chosen before anything is written.
std::vector<RecordNo> chooseRecords(Table& table, bool deletedOnes) {
    std::vector<RecordNo> records;
    if (deletedOnes) {
        for (RecordNo rec = 1; rec <= table.recCount(); ++rec)
            if (table.isDeleted(rec) && table.matchesFilter(rec))
                records.push_back(rec);
    } else {
        for (std::int64_t pos = 0;; ++pos) {
            const RecordNo rec = table.viewRecord(pos);
            if (rec == 0)
                break;
            records.push_back(rec);
        }
    }
    return records;
}

// The table changed on disk under the command (rewritten, replaced, deleted): it stops, saying
// how far it got.
[[noreturn]] void stopChanged(const Table& table, long long done, const char* verb) {
    throw Error(table.diskStateText() + "\nStopped with " + std::to_string(done) + " records " + verb +
                "; nothing more was written.");
}

std::string recordPrefix(RecordNo rec) { return "Record " + std::to_string(rec) + ": "; }

// Runs fn and reports its Error on stderr; the exit status.
int reporting(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace

int runReplace(const std::vector<std::string>& args) {
    return reporting([&] {
        EditOptions o = parseEditOptions("replace", args, true, true);
        Table table;
        openForEditing(table, o);
        resolveFields(table, o.assignments);
        std::vector<engine::RecordExpression> expressions;
        for (const Assignment& a : o.assignments)
            expressions.push_back(engine::compileExpression(a.text, table));
        engine::RecordPredicate condition;
        if (o.hasFor)
            condition = engine::compileFilter(o.forExpr, table);
        if (condition)
            table.setFilterPredicate(condition);
        const std::vector<RecordNo> records = chooseRecords(table, false);

        // Each record: take its lock, check that it still qualifies in its current state, compute
        // the values from its current state, write. The first pass writes nothing, so that a value
        // that does not fit stops the command before any record has changed.
        auto apply = [&](RecordNo rec, bool write) {
            const engine::EditStart start = table.beginEdit(rec);
            if (start == engine::EditStart::Deleted)
                return false;
            try {
                // The record as the lock found it (beginEdit read it again).
                std::string bytes;
                table.readRecord(rec, bytes);
                const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
                if (condition && !condition(table, rec, raw)) {
                    table.cancel();
                    return false;
                }
                for (std::size_t i = 0; i < o.assignments.size(); ++i) {
                    try {
                        table.setFieldValue(o.assignments[i].index, expressions[i](table, rec, raw));
                    } catch (const Error& e) {
                        throw Error(recordPrefix(rec) + e.what());
                    }
                }
                if (write)
                    table.post();
                else
                    table.cancel();
            } catch (...) {
                table.cancel();
                throw;
            }
            return true;
        };
        long long replaced = 0;
        try {
            for (RecordNo rec : records)
                apply(rec, false);
            for (RecordNo rec : records)
                replaced += apply(rec, true) ? 1 : 0;
        } catch (const engine::TableChangedError&) {
            stopChanged(table, replaced, "replaced");
        }
        std::printf("%lld records replaced\n", replaced);
    });
}

int runAppend(const std::vector<std::string>& args) {
    return reporting([&] {
        EditOptions o = parseEditOptions("append", args, true, false);
        Table table;
        openForEditing(table, o);
        resolveFields(table, o.assignments);
        table.beginAppend();
        try {
            for (const Assignment& a : o.assignments) {
                try {
                    table.setFieldText(a.index, a.text);
                } catch (const Error& e) {
                    throw Error("New record: " + std::string(e.what()));
                }
            }
            const RecordNo rec = table.post();
            std::printf("Record %lu appended\n", static_cast<unsigned long>(rec));
        } catch (...) {
            table.cancel();
            throw;
        }
    });
}

namespace {

int runDeletionFlag(const std::string& command, const std::vector<std::string>& args, bool deleted) {
    return reporting([&] {
        EditOptions o = parseEditOptions(command, args, false, true);
        if (!o.hasFor)
            throw Error("tabvue-cli " + command + ": --for EXPR is required");
        Table table;
        openForEditing(table, o);
        table.setFilterPredicate(engine::compileFilter(o.forExpr, table));
        const std::vector<RecordNo> records = chooseRecords(table, !deleted);
        long long done = 0;
        try {
            for (RecordNo rec : records)
                done += (deleted ? table.deleteRecord(rec) : table.recallRecord(rec)) ? 1 : 0;
        } catch (const engine::TableChangedError&) {
            stopChanged(table, done, deleted ? "deleted" : "recalled");
        }
        std::printf("%lld records %s\n", done, deleted ? "deleted" : "recalled");
    });
}

} // namespace

int runDelete(const std::vector<std::string>& args) { return runDeletionFlag("delete", args, true); }
int runRecall(const std::vector<std::string>& args) { return runDeletionFlag("recall", args, false); }

int runReindex(const std::vector<std::string>& args) {
    return reporting([&] {
        EditOptions o = parseEditOptions("reindex", args, false, false);
        Table table;
        table.open(o.file);
        if (o.hasLockTimeout)
            table.setLockTimeout(o.lockTimeout);
        table.setIndexPaths(o.indexFiles);
        // Writing the files anew is what brings stale ones back in step.
        if (table.staleIndexGuard())
            table.allowStaleIndexes();
        table.rebuildIndexes();
        const std::vector<std::string> rebuilt = table.maintainedIndexPaths();
        for (const std::string& path : rebuilt)
            std::printf("%s rebuilt\n", path.substr(path.find_last_of('/') + 1).c_str());
        std::printf("%zu index files rebuilt\n", rebuilt.size());
    });
}

int runPack(const std::vector<std::string>& args) {
    return reporting([&] {
        EditOptions o = parseEditOptions("pack", args, false, false);
        Table table;
        openForEditing(table, o);
        const std::uint64_t removed = table.pack();
        std::printf("%llu records removed\n", static_cast<unsigned long long>(removed));
    });
}

} // namespace tabvue::cli
