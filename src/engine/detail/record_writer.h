#pragma once
// Writing field values into the bytes of a record being edited: text as the user typed it, or a
// value, checked against the field and encoded the way the file stores it.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codepage.h"
#include "engine/detail/dbf_layout.h"
#include "engine/value.h"

namespace tabvue::engine {

// A memo value waiting for the record to be posted: the bytes, and whether they are text.
struct PendingMemo {
    std::string data;
    bool text = true;
};

// One record being edited: its bytes and the memo values that go to the memo file on post.
struct EditBuffer {
    RecordNo rec = 0;
    std::vector<unsigned char> bytes;
    std::map<int, PendingMemo> memos; // by descriptor index
};

// Encodes values into an edit buffer. Every failure throws Error("Invalid value for field
// <name>: <what>") or, for a memo field without its memo file, the reason; a failed call may
// leave the field half written (the caller restores the buffer).
class RecordWriter {
public:
    struct Context {
        const DbfLayout& layout;
        const std::vector<unsigned char>& blank; // the blank record
        const CodePage& page;                    // the code page text is given in
        bool memoOpen;                           // memo values can be stored
        const std::string& path;                 // the table, for messages
    };

    RecordWriter(const Context& context, EditBuffer& buffer) : c_(context), buf_(buffer) {}

    void setText(int field, std::string_view text);
    void setValue(int field, const Value& value);

private:
    struct Target; // the field being written

    [[noreturn]] void invalid(const Target& t, const std::string& what) const;
    void requireMemoFile() const;
    void nullFlag(const Target& t, bool on);

    void writeString(const Target& t, std::string_view text);
    void writeVarLength(const Target& t, const unsigned char* data, std::size_t size);
    void writeMemo(const Target& t, std::string data, bool isText);
    void writeDate(const Target& t, const Date& date);
    void writeDateTime(const Target& t, const DateTime& value);
    void writeDouble(const Target& t, double v);
    void writeInteger(const Target& t, std::int64_t v);
    void writeCurrency(const Target& t, std::int64_t scaled);
    void writeLogical(const Target& t, char c);
    void writeBlob(const Target& t, const Bytes& b);

    Context c_;
    EditBuffer& buf_;
};

} // namespace tabvue::engine
