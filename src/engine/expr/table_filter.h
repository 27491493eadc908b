#pragma once
// The filter language bound to a Table: what a compiled condition asks the table for, and the
// compiler's view of the table's fields.
#include <memory>
#include <string_view>

#include "engine/expr/compile.h"
#include "engine/table.h"

namespace tabvue::engine::expr {

// Hands the compiled condition what a record's bytes do not hold. A memo or value the table
// cannot read counts as blank, so one damaged record does not stop the scan of all others.
class TableSource final : public RecordSource {
public:
    explicit TableSource(const Table& table) : table_(table) {}
    std::string memoText(RecordNo rec, int field) const override {
        try {
            return table_.memoText(rec, field);
        } catch (const Error&) {
            return {};
        }
    }
    Value value(RecordNo rec, int field) const override {
        try {
            return table_.value(rec, field);
        } catch (const Error&) {
            return {};
        }
    }

private:
    const Table& table_;
};

// The table's fields, and letter case as the page its text is in (Table::textCodePage) or as
// the page given.
Schema schemaOf(const Table& table);
Schema schemaOf(const Table& table, int codePage);

// A condition compiled against the table (nullptr for a blank text), and the predicate that asks it.
std::shared_ptr<const Condition> compileTableCondition(std::string_view text, const Table& table);
RecordPredicate predicateOf(std::shared_ptr<const Condition> condition);

} // namespace tabvue::engine::expr
