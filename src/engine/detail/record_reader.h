#pragma once
// Reading one record's bytes: a field's value, its display text, and the display line of a
// whole record (the fast path of bulk output).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/detail/dbf_layout.h"
#include "engine/table.h"
#include "engine/value.h"

namespace tabvue::engine {

class MemoFile;

class RecordReader {
public:
    // Reads records of layout, memo values from memo (which may be closed). Both must outlive
    // the reader or the next attach.
    void attach(const DbfLayout& layout, const MemoFile& memo);
    void detach();

    const FieldDescriptor& descriptorOf(int field) const { return *refs_[static_cast<std::size_t>(field)].d; }
    bool isNull(const unsigned char* rec, const FieldDescriptor& d) const {
        return flagBit(*layout_, rec, d.nullBit);
    }
    // The raw bytes of the memo a field points to ("" when there is none).
    std::string memoData(const unsigned char* rec, const FieldDescriptor& d) const;

    Value value(const unsigned char* rec, int field) const;
    // Appends the display text of a dataset field (nothing when it is null).
    void appendDisplay(const unsigned char* rec, int field, std::string& out) const;
    // Appends every dataset field's display text, separated by separator, and where each one
    // lies to spans; style as for Table::appendDisplayTexts (its deletedMark aside).
    void appendLine(const unsigned char* rec, std::string& out, char separator, std::vector<TextSpan>& spans,
                    const LineStyle& style = {}) const;

private:
    // How a line of display texts writes a field: the common fixed-width kinds go straight
    // from the record into room reserved up front; the rest through appendDisplayOf.
    enum class Direct : unsigned char { None, Text, Number, Date, Logic };
    struct FieldRef {
        FieldKind kind;
        const FieldDescriptor* d;
        Direct direct = Direct::None;
        std::size_t bound = 0; // most bytes a direct field writes (0 when not direct)
    };

    void appendDisplayOf(const unsigned char* rec, const FieldRef& ref, std::string& out) const;
    std::string_view rawText(const unsigned char* rec, const FieldDescriptor& d) const;
    Bytes blobBytes(const unsigned char* rec, const FieldDescriptor& d) const;
    std::int64_t integerAt(const unsigned char* p, char type) const;
    double doubleAt(const unsigned char* p, char type) const;

    const DbfLayout* layout_ = nullptr;
    const MemoFile* memo_ = nullptr;
    std::vector<FieldRef> refs_;   // each dataset field, in order
    std::size_t lineBound_ = 0;    // the bounds of all fields, plus one separator each
    std::size_t textBound_ = 0;    // the part of lineBound_ that direct text fields take
};

} // namespace tabvue::engine
