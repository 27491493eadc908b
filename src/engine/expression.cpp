#include "engine/expression.h"

#include "engine/codepage.h"
#include "engine/database_container.h"
#include "engine/table.h"
#include "engine/expr/compile.h"
#include "engine/expr/text.h"

namespace tabvue::engine {

namespace {

// Hands the compiled condition what a record's bytes do not hold. A memo or value the table
// cannot read counts as blank, so one damaged record does not stop the scan of all others.
class TableSource final : public expr::RecordSource {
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

expr::Schema schemaOf(const Table& table) {
    expr::Schema schema;
    schema.descriptors = &table.descriptors();
    schema.fields = &table.fields();
    schema.versionByte = table.versionByte();
    schema.recordLength = table.recordLength();
    // Letter case (UPPER, LOWER, LIKE) is that of the page the table's text is in.
    schema.cases = &expr::caseTables(table.textCodePage());
    std::string path = table.path();
    std::string base = path.substr(path.find_last_of('/') + 1);
    schema.alias = base.substr(0, base.find_last_of('.'));
    schema.longNames = containerFieldNames(table);
    return schema;
}

} // namespace

RecordPredicate compileFilter(std::string_view text, const Table& table) {
    // Text literals are bytes in the table's text code page, like the field text they meet. The
    // table compiles its filter again when that page changes.
    std::shared_ptr<const expr::Condition> condition = expr::compileCondition(text, schemaOf(table));
    if (!condition)
        return {};
    return [condition](const Table& t, RecordNo rec, const unsigned char* record) {
        TableSource source(t);
        const expr::EvalContext ctx{&source, rec, record};
        return condition->matches(ctx);
    };
}

RecordExpression compileExpression(std::string_view text, const Table& table) {
    std::shared_ptr<const expr::ValueExpression> value = expr::compileValue(text, schemaOf(table));
    return [value](const Table& t, RecordNo rec, const unsigned char* record) {
        TableSource source(t);
        const expr::EvalContext ctx{&source, rec, record};
        return value->evaluate(ctx);
    };
}

} // namespace tabvue::engine
