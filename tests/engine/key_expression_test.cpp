// The key and FOR expressions that the index files of the corpus carry compile against their
// tables and read the fields they name: field names in any case, under the table's alias, and the
// full names a Visual FoxPro database container gives fields whose own names are cut to 10.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/database_container.h"
#include "engine/expression.h"
#include "engine/table.h"

namespace tabvue::engine {
namespace {

namespace fs = std::filesystem;

struct KeyCase {
    const char* table;      // under corpus/index
    const char* expression; // as the index file stores it
    const char* field;      // the table's field it reads, "" when it is no single field
};

const KeyCase kCorpusKeys[] = {
    {"dbd-xbase/rooms.dbf", "roomname", "ROOMNAME"},
    {"dbd-xbase/rooms.dbf", "facility", "FACILITY"},
    {"dbd-xbase/rooms.dbf", "TRIM(UPPER(facility))==\"AUDIO\"", ""},
    {"dbd-xbase/ndx-char.dbf", "v1", "V1"},
    {"dbd-xbase/ndx-date.dbf", "field1", "FIELD1"},
    {"dbd-xbase/ndx-num.dbf", "field1", "FIELD1"},
    {"dbd-xbase/ntx-char.dbf", "ntx_char->v1", "V1"},
    {"dbfdatareader/calls.dbf", "call_id", "CALL_ID"},
    {"dbfdatareader/calls.dbf", "contact_id", "CONTACT_ID"},
    {"dbfdatareader/contacts.dbf", "contact_type_id", "CONTACT_TY"},
    {"dbfdatareader/setup.dbf", "key_name", "KEY_NAME"},
    {"dbfdatareader/types.dbf", "contact_type_id", "CONTACT_TY"},
    {"go-dbase/employees.dbf", "departmentname", "DEPARTMENT"},
    {"go-dbase/employees.dbf", "postalcode", "POSTALCODE"},
    {"go-dbase/expense categories.dbf", "expensecategoryid", "EXPENSECAT"},
    {"go-dbase/expense details.dbf", "expensedetailid", "EXPENSEDET"},
    {"go-dbase/expense details.dbf", "expensereportid", "EXPENSEREP"},
    {"go-dbase/expense reports.dbf", "datesubmitted", "DATESUBMIT"},
    {"xsharp/TEST10K.DBF", "HIREDATE", "HIREDATE"},
    {"xsharp/TEST10K.DBF", "-Salary", ""},
    {"xsharp/Customer.dbf", "lastname + firstname", ""},
    {"xsharp/Orders.dbf", "ordernum", "ORDERNUM"},
    {"xsharp/TESTNTX2.DBF", "ID", "ID"},
};

TEST(CorpusKeyExpressions, CompileAndReadTheFieldsTheyName) {
    const fs::path corpus = fs::path(TABVUE_SHARED_DIR) / "corpus" / "index";
    if (!fs::exists(corpus))
        GTEST_SKIP() << "corpus not present";
    for (const KeyCase& c : kCorpusKeys) {
        SCOPED_TRACE(std::string(c.table) + ": " + c.expression);
        Table t;
        t.open((corpus / c.table).string());
        RecordExpression key;
        ASSERT_NO_THROW(key = compileExpression(c.expression, t));
        ASSERT_GT(t.recCount(), 0u);
        std::string record;
        ASSERT_TRUE(t.readRecord(1, record));
        const Value v = key(t, 1, reinterpret_cast<const unsigned char*>(record.data()));
        if (!*c.field)
            continue;
        const int field = t.fieldIndex(c.field);
        ASSERT_GE(field, 0);
        Value expected = t.value(1, field);
        if (auto* i = std::get_if<std::int64_t>(&expected))
            expected = static_cast<double>(*i); // the language's numbers are doubles
        Value got = v;
        if (auto* s = std::get_if<std::string>(&got))
            s->erase(s->find_last_not_of(' ') + 1); // the key keeps the field's padding
        EXPECT_EQ(got, expected);
    }
}

// A container's full names are found only when its fields agree with the table's.
TEST(CorpusKeyExpressions, ContainerNamesFollowTheTablesFields) {
    const fs::path corpus = fs::path(TABVUE_SHARED_DIR) / "corpus" / "index";
    if (!fs::exists(corpus))
        GTEST_SKIP() << "corpus not present";
    Table contacts;
    contacts.open((corpus / "dbfdatareader/contacts.dbf").string());
    const std::vector<std::string> names = containerFieldNames(contacts);
    ASSERT_EQ(names.size(), contacts.descriptors().size());
    EXPECT_EQ(names[0], "contact_id");
    EXPECT_EQ(names[10], "company_name");
    EXPECT_EQ(names[20], "contact_type_id");
    Table free;
    free.open((corpus / "xsharp/Orders.dbf").string());
    EXPECT_TRUE(containerFieldNames(free).empty());
    Table categories;
    categories.open((corpus / "go-dbase/expense categories.dbf").string());
    ASSERT_EQ(containerFieldNames(categories).size(), 3u);
    EXPECT_THROW(compileExpression("expensecategory_nope", categories), Error);
}

} // namespace
} // namespace tabvue::engine
