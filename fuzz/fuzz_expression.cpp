// libFuzzer target: the grid filter rewrite, the expression compiler and the evaluator.
// The input is a filter text; its bytes also fill one of the records it is evaluated on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/compile.h"
#include "engine/expr/text.h"
#include "engine/filter_rewrite.h"

using namespace tabvue::engine;

namespace {

// Lays out fourteen column descriptors, of which the thirteen whose type is not '0' also become
// dataset fields, and keeps two fixed records; it doubles as the evaluator's record source,
// answering memo text and values by record number.
struct Fixture : expr::RecordSource {
    Fixture() {
        struct Def {
            const char* name;
            char type;
            int width;
            int decimals;
            FieldKind kind;
        };
        const Def defs[] = {
            {"NAME", 'C', 10, 0, FieldKind::String},   {"AGE", 'N', 3, 0, FieldKind::SmallInt},
            {"AMOUNT", 'N', 10, 2, FieldKind::Float},  {"BDATE", 'D', 8, 0, FieldKind::Date},
            {"OK", 'L', 1, 0, FieldKind::Boolean},     {"NOTE", 'M', 10, 0, FieldKind::Memo},
            {"I", 'I', 4, 0, FieldKind::Integer},      {"Y", 'Y', 8, 0, FieldKind::Currency},
            {"B", 'B', 8, 0, FieldKind::Float},        {"T", 'T', 8, 0, FieldKind::DateTime},
            {"V", 'V', 6, 0, FieldKind::String},       {"X", 'N', 20, 5, FieldKind::Float},
            {"E", '@', 8, 0, FieldKind::DateTime},     {"_NullFlags", '0', 1, 0, FieldKind::Blob},
        };
        // Fields start at byte 1, so byte 0 of each record lies outside every field; the widths
        // add up to 105, which makes the record length 106.
        int offset = 1;
        for (const auto& s : defs) {
            FieldDescriptor d;
            d.name = s.name;
            d.type = s.type;
            d.width = s.width;
            d.decimals = s.decimals;
            d.offset = offset;
            offset += s.width;
            // Descriptors and fields point at each other by index (datasetField into fields,
            // descriptor into descs); the '0' column gets a descriptor but no field.
            if (s.type != '0') {
                d.datasetField = static_cast<int>(fields.size());
                Field f;
                f.name = s.name;
                f.kind = s.kind;
                f.size = s.width;
                f.descriptor = static_cast<int>(descs.size());
                fields.push_back(f);
            }
            // Only AGE, the one 'N' of width 3, gets null bit 0, and only V gets variable-length
            // bit 1, so both kinds of flag bit appear in the schema.
            if (s.type == 'N' && s.width == 3)
                d.nullBit = 0;
            if (s.type == 'V')
                d.varLengthBit = 1;
            descs.push_back(d);
        }
        recordLength = offset;
        // Record 1 is all blanks; record 2 starts with fixed text and is padded to the record
        // length with 0xFF bytes.
        records.push_back(std::string(static_cast<std::size_t>(recordLength), ' '));
        std::string r = " Smith     42    600.5020030201TNOTE      ";
        r.resize(static_cast<std::size_t>(recordLength), '\xFF');
        records.push_back(r);
    }

    // Odd record numbers get the current input's memo and a fixed date-time, even ones an empty
    // text and value; records are numbered 1, 2 and then 3 for the fuzzed one, so 1 and 3 take the
    // first branch.
    std::string memoText(RecordNo rec, int) const override { return rec % 2 ? memo : std::string(); }
    Value value(RecordNo rec, int) const override {
        if (rec % 2)
            return DateTime{Date{2003, 2, 1}, 5};
        return {};
    }

    // memo is the only member rewritten for each input; the rest stay as the constructor left
    // them.
    std::vector<FieldDescriptor> descs;
    std::vector<Field> fields;
    int recordLength = 0;
    std::vector<std::string> records;
    std::string memo;
};

// Every input must end either in a condition or in an Error whose message starts with "Invalid
// Query Expression" and a newline (the 25 bytes compared); any other Error message traps, which
// libFuzzer reports.
void run(const Fixture& fx, const std::string& text, int page, const std::string& fuzzRecord) {
    expr::Schema schema;
    schema.descriptors = &fx.descs;
    schema.fields = &fx.fields;
    schema.versionByte = 0x30;
    schema.recordLength = fx.recordLength;
    schema.cases = &expr::caseTables(page);
    std::shared_ptr<const expr::Condition> cond;
    try {
        cond = expr::compileCondition(text, schema);
    } catch (const tabvue::Error& e) {
        if (std::strncmp(e.what(), "Invalid Query Expression\n", 25) != 0)
            __builtin_trap();
        return;
    }
    // A null condition without an error leaves nothing to evaluate.
    if (!cond)
        return;
    RecordNo rec = 1;
    for (const auto& r : fx.records) {
        expr::EvalContext ctx{&fx, rec++, reinterpret_cast<const unsigned char*>(r.data())};
        (void)cond->matches(ctx);
    }
    expr::EvalContext ctx{&fx, rec, reinterpret_cast<const unsigned char*>(fuzzRecord.data())};
    (void)cond->matches(ctx);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once per process; only its memo changes per input, before run reads it.
    static Fixture fx;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string fuzzRecord = text;
    // The fuzzed record is the input cut or padded with zero bytes to exactly 106 bytes, so every
    // field offset falls inside it.
    fuzzRecord.resize(static_cast<std::size_t>(fx.recordLength), '\0');
    fx.memo = text.substr(0, 64);
    // The text's code page: a single-byte one or UTF-8, whose letters are whole characters.
    const int page = size > 0 && (data[0] & 1) ? 65001 : 1252;
    // Raw text and its rewrite run under opposite code pages: a first byte of 0x61 runs the raw
    // text under 65001 and the rewrite under 1252; an empty input or an even first byte the other
    // way round.
    run(fx, text, page, fuzzRecord);
    run(fx, rewriteGridFilter(text), page == 1252 ? 65001 : 1252, fuzzRecord);
    return 0;
}
