#include "engine/expression.h"

#include "engine/codepage.h"
#include "engine/database_container.h"
#include "engine/table.h"
#include "engine/expr/table_filter.h"
#include "engine/expr/text.h"

namespace tabvue::engine {

namespace expr {

Schema schemaOf(const Table& table) { return schemaOf(table, table.textCodePage()); }

Schema schemaOf(const Table& table, int codePage) {
    Schema schema;
    schema.descriptors = &table.descriptors();
    schema.fields = &table.fields();
    schema.versionByte = table.versionByte();
    schema.recordLength = table.recordLength();
    // Letter case (UPPER, LOWER, LIKE) is that of the page the text is read in.
    schema.cases = &caseTables(codePage);
    std::string path = table.path();
    std::string base = path.substr(path.find_last_of('/') + 1);
    schema.alias = base.substr(0, base.find_last_of('.'));
    schema.longNames = containerFieldNames(table);
    return schema;
}

std::shared_ptr<const Condition> compileTableCondition(std::string_view text, const Table& table) {
    // Text literals are bytes in the table's text code page, like the field text they meet. The
    // table compiles its filter again when that page changes.
    return compileCondition(text, schemaOf(table));
}

RecordPredicate predicateOf(std::shared_ptr<const Condition> condition) {
    if (!condition)
        return {};
    return [condition](const Table& t, RecordNo rec, const unsigned char* record) {
        TableSource source(t);
        return condition->matches(EvalContext{&source, rec, record});
    };
}

} // namespace expr

RecordPredicate compileFilter(std::string_view text, const Table& table) {
    return expr::predicateOf(expr::compileTableCondition(text, table));
}

RecordPredicate compileFilter(std::string_view text, const Table& table, int codePage) {
    return expr::predicateOf(expr::compileCondition(text, expr::schemaOf(table, codePage)));
}

RecordExpression compileExpression(std::string_view text, const Table& table) {
    return compileExpression(text, table, table.textCodePage());
}

RecordExpression compileExpression(std::string_view text, const Table& table, int codePage) {
    std::shared_ptr<const expr::ValueExpression> value = expr::compileValue(text, expr::schemaOf(table, codePage));
    return [value](const Table& t, RecordNo rec, const unsigned char* record) {
        expr::TableSource source(t);
        const expr::EvalContext ctx{&source, rec, record};
        return value->evaluate(ctx);
    };
}

} // namespace tabvue::engine
