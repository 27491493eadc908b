// A post lays only the fields an edit changed over the record as the file holds it now.
#include <gtest/gtest.h>

#include <string>

#include "engine/detail/record_merge.h"

using namespace tabvue::engine;
using namespace tabvue::engine::detail;

namespace {

// A(3) at 1, B(2) at 4, C(1) at 6, _NullFlags(1) at 7; B's null bit 0, C's null bit 1.
std::vector<FieldDescriptor> fields() {
    std::vector<FieldDescriptor> d(4);
    d[0] = {"A", 'C', 3, 0, 1};
    d[1] = {"B", 'C', 2, 0, 4};
    d[1].nullBit = 0;
    d[2] = {"C", 'C', 1, 0, 6};
    d[2].nullBit = 1;
    d[3] = {"_NullFlags", '0', 1, 0, 7};
    return d;
}

TEST(RecordMerge, OnlyWhatTheEditChangedIsLaidOverTheCurrentRecord) {
    struct Case {
        const char* name;
        std::string original, edited, current; // 8 bytes each: flag, A, B, C, null flags
        std::string merged;
        std::vector<ByteRun> runs;
    };
    const std::string z(1, '\0');
    const Case cases[] = {
        {"nothing changed", " abcdeX" + z, " abcdeX" + z, "*xyzdeY" + z, "*xyzdeY" + z, {}},
        {"one field; the other writer's fields and deletion stay", " abcdeX" + z, " QQcdeX" + z, "*xyzdeY" + z,
         "*QQcdeY" + z, {{1, 3}}},
        {"adjacent fields join", " abcdeX" + z, " QQQQQX" + z, " abcdeY" + z, " QQQQQY" + z, {{1, 5}}},
        {"a null bit set, another writer's bit kept", " abcdeX" + z, " abc  X\x01", " abcdeX\x02", " abc  X\x03",
         {{4, 2}, {7, 1}}},
        {"a null bit cleared", " abc  X\x03", " abcQQX\x02", " abc  X\x03", " abcQQX\x02", {{4, 2}, {7, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string current = c.current;
        const auto runs = mergeEdit(fields(), 3, reinterpret_cast<const unsigned char*>(c.original.data()),
                                    reinterpret_cast<const unsigned char*>(c.edited.data()),
                                    reinterpret_cast<unsigned char*>(current.data()), current.size());
        EXPECT_EQ(current, c.merged);
        EXPECT_EQ(runs, c.runs);
    }
}

} // namespace
