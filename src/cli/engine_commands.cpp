/*
 * Runs the read-only command-line commands: info, structure, dump, count and check-index. Each one
 * parses its arguments with parseOptions, directly or through openUnfiltered for the commands that
 * take no filter, then opens a Table. Dump and count apply the code page, the filter and the view
 * in that order before reading, because the filter text is encoded in the page the table reads its
 * text in. Output is built in memory: whole strings for info, the Output buffer for structure and
 * check-index, and for dump, pieces composed per scan chunk and written in view order. Every error
 * goes to stderr and gives exit status 1.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/code_page_option.h"
#include "cli/threads_option.h"
#include "engine/byte_table.h"
#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/filter_rewrite.h"
#include "engine/index/index_check.h"
#include "engine/index/index_listing.h"
#include "engine/plain_text.h"
#include "engine/scan.h"
#include "engine/table.h"

namespace tabvue::cli {

namespace {

using engine::Table;

// Output through one large buffer, flushed in big writes.
class Output {
public:
    // The 4096 bytes reserved beyond the 1 MiB threshold leave room for text appended past the
    // threshold before maybeFlush runs, so a short overrun does not regrow the buffer.
    explicit Output(std::FILE* f) : f_(f) { buf_.reserve(kSize + 4096); }
    // Anything still buffered is written when the Output goes out of scope; that is how
    // runStructure's lines reach stdout.
    ~Output() { flush(); }
    std::string& buffer() { return buf_; }
    void maybeFlush() {
        if (buf_.size() >= kSize)
            flush();
    }
    void flush() {
        if (!buf_.empty())
            std::fwrite(buf_.data(), 1, buf_.size(), f_);
        buf_.clear();
    }

private:
    static constexpr std::size_t kSize = 1 << 20;
    std::FILE* f_;
    std::string buf_;
};

// Table text -> UTF-8 text with the dump's escapes applied, for one code page. A single-byte page
// is one byte table (each byte's character in UTF-8, or its escape), which a record's line is
// written through as it is copied; UTF-8 and multi-byte pages are decoded by whole characters
// first (a trail byte may look like a backslash), then escaped.
class Decoder {
public:
    // For a single-byte page, every byte value gets its text up front: the escape for tab, CR, LF
    // and backslash, otherwise the byte decoded on its own. The loop stops early once byByte_
    // turns false.
    explicit Decoder(const engine::CodePage& cp) : cp_(cp), byByte_(cp.singleByte()) {
        for (int b = 0; b < 256 && byByte_; ++b) {
            const auto c = static_cast<unsigned char>(b);
            const std::string_view e = escape(c);
            const std::string text = e.empty() ? cp.decode(std::string(1, static_cast<char>(b))) : std::string(e);
            // A text longer than ByteTable::kMost cannot be stored, so the whole page falls back
            // to decoding by runs through append, and table() then returns nullptr.
            if (text.size() > engine::ByteTable::kMost)
                byByte_ = false; // no character of a single-byte page is that long; decoded as a run then
            else
                table_.set(c, text);
        }
    }
    // The byte table of a single-byte page; nullptr for the others.
    const engine::ByteTable* table() const { return byByte_ ? &table_ : nullptr; }

    // Decodes by whole characters (into utf8, room the caller keeps), then escapes.
    void append(std::string_view bytes, std::string& out, std::string& utf8) const {
        // utf8 is scratch space kept by the caller in its Piece. It is cleared and reused for each
        // field, so its capacity carries over from one field to the next.
        utf8.clear();
        cp_.decode(bytes, utf8);
        // Escaping after decoding works on UTF-8 text, where a byte below 0x80 never occurs inside
        // a multi-byte character, so only real tabs, line breaks and backslashes get escaped.
        for (const char c : utf8) {
            if (const std::string_view e = escape(static_cast<unsigned char>(c)); !e.empty())
                out += e;
            else
                out.push_back(c);
        }
    }

private:
    // These are the four bytes the dump escapes so that a record stays on one tab-separated line;
    // an empty view means the byte goes out unchanged.
    static std::string_view escape(unsigned char b) {
        switch (b) {
        case '\t':
            return "\\t";
        case '\r':
            return "\\r";
        case '\n':
            return "\\n";
        case '\\':
            return "\\\\";
        default:
            return {};
        }
    }

    const engine::CodePage& cp_;
    bool byByte_;
    engine::ByteTable table_;
};

// Checks only the byte shape of UTF-8: the lead byte gives the number of continuation bytes, and
// each of those must match 10xxxxxx. Names that pass are kept as they are; the callers decode the
// rest through the ANSI page.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // A lead byte 0xC3 gives 1 extra byte, 0xE2 gives 2 and 0xF0 gives 3. A lone continuation
        // byte such as 0x80, or a byte of 0xF8 or above, gives -1 and fails.
        const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        // A sequence cut off by the end fails here: for "\xC3" alone, 0 + 1 >= 1 holds. For
        // "\xC3\xA9", 0 + 1 >= 2 does not hold, so the check goes on to the continuation byte.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + 0 + (extra == 0))
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80)
                return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

struct Options {
    std::string file;
    CodePageChoice codePage;
    bool deleted = false;     // deleted records too, marked
    bool deletedOnly = false; // only the deleted records
    // -1 means no limit. parseNumber lets in only non-negative values, and 0 makes dump write
    // nothing.
    long long limit = -1;
    std::string order;        // FIELD[:desc][,FIELD[:desc]]...
    bool hasFilter = false;
    std::string filter;
    bool hasGridFilter = false;
    std::string gridFilter;
    std::vector<std::string> indexFiles; // --index, index files beyond the table's own
    std::string tag;                     // --tag: the view in this tag's order
};

// Accepts only a whole non-negative decimal number: "25" gives 25, while "25x", "-3" and "" give
// false. A value too large for strtoll comes back as LLONG_MAX and still passes.
bool parseNumber(const std::string& s, long long& v) {
    if (s.empty())
        return false;
    char* end = nullptr;
    v = std::strtoll(s.c_str(), &end, 10);
    return *end == '\0' && v >= 0;
}

// Parses the options; false (after a message) when they are not valid for the command.
bool parseOptions(const char* command, const std::vector<std::string>& args, bool dumpOptions, Options& o) {
    // Each argument is tried in a fixed order: the threads option, then the code-page options,
    // then the named options. Only what is left over can be the file.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto needValue = [&]() -> const std::string* {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "tabvue-cli %s: %s needs a value\n", command, a.c_str());
                return nullptr;
            }
            return &args[++i];
        };
        if (takeThreadsOption(command, args, i))
            continue;
        // dumpOptions is true for dump and count only. For info, structure and check-index, --oem,
        // --deleted or --limit fall through and are reported as unknown options.
        if (dumpOptions) {
            const OptionUse use = takeCodePageOption(command, args, i, o.codePage);
            if (use == OptionUse::Invalid)
                return false;
            if (use == OptionUse::Taken)
                continue;
        }
        if (dumpOptions && a == "--deleted") {
            o.deleted = true;
        } else if (dumpOptions && a == "--deleted-only") {
            o.deletedOnly = true;
        } else if (dumpOptions && std::string_view(command) == "dump" && a == "--order") {
            const std::string* v = needValue();
            if (!v)
                return false;
            o.order = *v;
        } else if (dumpOptions && a == "--limit") {
            const std::string* v = needValue();
            if (!v)
                return false;
            if (!parseNumber(*v, o.limit)) {
                std::fprintf(stderr, "tabvue-cli %s: invalid limit '%s'\n", command, v->c_str());
                return false;
            }
        } else if (a == "--index" && std::string_view(command) != "count" && std::string_view(command) != "structure") {
            const std::string* v = needValue();
            if (!v)
                return false;
            o.indexFiles.push_back(*v);
        } else if (dumpOptions && std::string_view(command) == "dump" && a == "--tag") {
            const std::string* v = needValue();
            if (!v)
                return false;
            o.tag = *v;
        } else if (a == "--filter") {
            const std::string* v = needValue();
            if (!v)
                return false;
            o.hasFilter = true;
            o.filter = *v;
        } else if (a == "--grid-filter") {
            const std::string* v = needValue();
            if (!v)
                return false;
            o.hasGridFilter = true;
            o.gridFilter = *v;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "tabvue-cli %s: unknown option '%s'\n", command, a.c_str());
            return false;
        } else if (o.file.empty()) {
            // Only the first plain argument is the file; a second one is reported as unexpected.
            o.file = a;
        } else {
            std::fprintf(stderr, "tabvue-cli %s: unexpected argument '%s'\n", command, a.c_str());
            return false;
        }
    }
    if (o.file.empty()) {
        std::fprintf(stderr, "tabvue-cli %s: no table file given\n", command);
        return false;
    }
    // These conflicting pairs are checked only after every argument has been read, so their order
    // on the command line makes no difference.
    if (o.deleted && o.deletedOnly) {
        std::fprintf(stderr, "tabvue-cli %s: --deleted and --deleted-only exclude each other\n", command);
        return false;
    }
    if (o.hasFilter && o.hasGridFilter) {
        std::fprintf(stderr, "tabvue-cli %s: --filter and --grid-filter exclude each other\n", command);
        return false;
    }
    if (!o.tag.empty() && !o.order.empty()) {
        std::fprintf(stderr, "tabvue-cli %s: --tag and --order exclude each other\n", command);
        return false;
    }
    return true;
}

// The filter, typed as UTF-8, goes to the engine in the code page of the table's text.
// Without a filter the page is not needed, and not made (building its tables costs more than the
// rest of starting the program).
void applyFilter(Table& table, const Options& o) {
    if (!o.hasFilter && !o.hasGridFilter)
        return;
    // The code page is built only after the early return above, so a run without a filter never
    // pays for it. An Error thrown while encoding stops dump and count with status 1.
    const engine::CodePage& page = engine::codePage(table.textCodePage());
    if (o.hasFilter) {
        table.setFilter(page.encodeOrThrow(o.filter));
        table.setFiltered(true);
    } else {
        // The grid filter is rewritten by rewriteGridFilter and installed with installFilter,
        // whereas --filter text goes straight to setFilter and filtering is then switched on.
        engine::installFilter(table, engine::rewriteGridFilter(page.encodeOrThrow(o.gridFilter)));
    }
}

// Orders the view by an index tag's entries: the records in the order the tag walks them.
void applyTag(Table& table, const Options& o) {
    // Covers the table's own index files plus those named with --index. They are opened in turn,
    // and the first tag whose name matches under sameTagName sets the order.
    const std::vector<std::string> paths = engine::index::listedIndexFiles(table, o.indexFiles);
    std::string tags, errors;
    for (const std::string& path : paths) {
        std::unique_ptr<engine::index::IndexFile> file;
        try {
            file = engine::index::IndexFile::open(path);
        } catch (const Error& e) {
            // An unreadable file does not stop the search. Its reason is kept and shown only when
            // no file has the tag.
            errors += std::string("\n") + e.what();
            continue;
        }
        const auto& info = file->tags();
        for (std::size_t i = 0; i < info.size(); ++i) {
            if (!engine::index::sameTagName(info[i].name, o.tag)) {
                tags += (tags.empty() ? "" : ", ") + info[i].name;
                continue;
            }
            std::vector<engine::RecordNo> records;
            for (const auto& entry : file->entries(static_cast<int>(i)))
                records.push_back(entry.record);
            table.setRecordOrder(records);
            return;
        }
    }
    if (paths.empty())
        throw Error("tabvue-cli dump: --tag: the table has no index files; name one with --index FILE");
    // Asking for tag CITY in a file that holds NAME and ZIP fails with "no tag 'CITY'; the tags
    // are: NAME, ZIP", followed by the reasons for any files that could not be read.
    throw Error("tabvue-cli dump: --tag: no tag '" + o.tag + "'; the tags are: " + (tags.empty() ? "none" : tags) +
                errors);
}

// The view the options ask for: deleted records shown or not, and the order.
void applyView(Table& table, const Options& o) {
    // Deleted records are shown for --deleted-only as well; dump then skips the live records
    // itself, and count uses countDeleted.
    table.setShowDeleted(o.deleted || o.deletedOnly);
    if (!o.tag.empty())
        applyTag(table, o);
    if (o.order.empty())
        return;
    std::vector<engine::OrderKey> keys;
    std::size_t from = 0;
    // Splits the FIELD[:asc|desc] items at commas: "NAME:DESC,AGE" gives NAME descending, then AGE
    // ascending, and the direction is case-insensitive. The loop runs while from is at most the
    // length, so a trailing comma yields an empty item, which goes to fieldIndex like any other.
    while (from <= o.order.size()) {
        std::size_t comma = o.order.find(',', from);
        if (comma == std::string::npos)
            comma = o.order.size();
        std::string item = o.order.substr(from, comma - from);
        from = comma + 1;
        engine::OrderKey key;
        const std::size_t colon = item.find(':');
        if (colon != std::string::npos) {
            std::string direction = item.substr(colon + 1);
            for (char& c : direction)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (direction == "desc")
                key.descending = true;
            else if (direction != "asc")
                throw Error("tabvue-cli dump: --order: '" + item.substr(colon + 1) + "' is neither asc nor desc");
            item.resize(colon);
        }
        key.field = table.fieldIndex(item);
        if (key.field < 0)
            throw Error("tabvue-cli dump: --order: the table has no field '" + item + "'");
        keys.push_back(key);
    }
    table.setOrder(std::move(keys));
}

} // namespace

namespace {

// The index files the table has, as the Index files line shows them.
std::string indexFilesText(const Table& table) {
    return engine::describeIndexFiles(table.indexFiles(), table.versionByte());
}

// Reads the options of a command that takes no filter and opens its table; false, having said
// why, when the options are wrong or the table cannot be opened.
bool openUnfiltered(const char* command, const std::vector<std::string>& args, Options& o, Table& table) {
    // Passing false for dumpOptions still lets --filter and --grid-filter through the parser, so
    // they are refused here with their own message.
    if (!parseOptions(command, args, false, o))
        return false;
    if (o.hasFilter || o.hasGridFilter) {
        std::fprintf(stderr, "tabvue-cli %s: filters do not apply\n", command);
        return false;
    }
    // When the open fails, the engine's Error text is printed and false is returned; the callers
    // turn that into status 1.
    try {
        table.open(o.file);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    return true;
}

} // namespace

int runInfo(const std::vector<std::string>& args) {
    Options o;
    Table table;
    if (!openUnfiltered("info", args, o, table))
        return 1;
    const engine::TableHeader h = table.header();
    char version[8];
    // The version is printed as two hex digits, so 3 prints "0x03"; the 8-byte buffer holds that
    // and the terminator.
    std::snprintf(version, sizeof version, "0x%02X", h.version);
    std::string updated;
    const engine::Date date{h.updateYear, h.updateMonth, h.updateDay};
    // A header update date that is not a valid date is shown as "none".
    if (engine::validDate(date))
        engine::appendDate(date, updated);
    else
        updated = "none";
    const std::string memo = table.memoPath();
    std::string s;
    s += "Version: " + std::string(version) + (h.versionName.empty() ? "" : " " + h.versionName) + "\n";
    s += "Records: " + std::to_string(h.recordCount) + "\n";
    s += "Fields: " + std::to_string(h.fieldCount) + "\n";
    s += "Header length: " + std::to_string(h.headerLength) + "\n";
    s += "Record length: " + std::to_string(h.recordLength) + "\n";
    s += "Last update: " + updated + "\n";
    s += "Code page: " + table.tableCodePage().describe() + "\n";
    s += "Memo file: " + (memo.empty() ? std::string("none") : memo) + "\n";
    s += "Index files: " + indexFilesText(table) + "\n";
    // Every tag of those files and of the ones named with --index.
    const auto rows = engine::index::listIndexes(engine::index::listedIndexFiles(table, o.indexFiles));
    if (!rows.empty()) {
        s += "Index tags (file, tag, expression, FOR, flags):\n";
        const engine::CodePage& ansi = engine::codePage(engine::ansiCodePage());
        // File names, tags and expressions are raw bytes: valid UTF-8 passes as it is, anything
        // else is decoded through the ANSI page.
        auto text = [&](const std::string& t) { return validUtf8(t) ? t : ansi.decode(t); };
        for (const auto& row : rows) {
            // A file whose tags could not be listed gets a single row, with its reason in
            // parentheses in place of the tags.
            if (!row.error.empty())
                s += "\t" + text(row.file) + "\t(" + text(row.error) + ")\n";
            else
                s += "\t" + text(row.file) + "\t" + text(row.tag) + "\t" + text(row.expression) + "\t" +
                     text(row.forExpression) + "\t" + row.flags + "\n";
        }
    }
    std::fwrite(s.data(), 1, s.size(), stdout);
    return 0;
}

int runStructure(const std::vector<std::string>& args) {
    Options o;
    Table table;
    if (!openUnfiltered("structure", args, o, table))
        return 1;
    const engine::CodePage& ansi = engine::codePage(engine::ansiCodePage());
    Output out(stdout);
    std::string& s = out.buffer();
    s += "Name\tLetter\tType\tLen\tDec\n";
    for (const engine::FieldDescriptor& d : table.descriptors()) {
        // Names are bytes; names already written in UTF-8 pass as they are.
        s += validUtf8(d.name) ? d.name : ansi.decode(d.name);
        s += '\t';
        // A type byte in printable ASCII (0x20 to 0x7E) is written as it is; any other byte is
        // decoded through the ANSI page.
        if (static_cast<unsigned char>(d.type) >= 0x20 && static_cast<unsigned char>(d.type) < 0x7F)
            s += d.type;
        else
            s += ansi.decode(std::string(1, d.type));
        s += '\t';
        s += engine::fieldTypeName(d.type);
        s += '\t';
        s += std::to_string(d.width);
        s += '\t';
        s += std::to_string(d.decimals);
        s += '\n';
    }
    // Returning here destroys out, and its destructor writes the buffered lines.
    return 0;
}

int runDump(const std::vector<std::string>& args) {
    Options o;
    if (!parseOptions("dump", args, true, o))
        return 1;
    Table table;
    try {
        table.open(o.file);
        // The page must be set before the filter, because applyFilter encodes the filter text in
        // the page the table reads its text in; the view comes last.
        applyCodePage(table, o.codePage);
        applyFilter(table, o);
        applyView(table, o);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // The decoder uses the page applyCodePage left the table reading, for example the one named
    // with --codepage.
    const auto decoder = std::make_unique<const Decoder>(engine::codePage(table.textCodePage()));

    const bool markDeleted = o.deleted || o.deletedOnly;
    engine::LineStyle style;
    // For a single-byte page, style.text is the byte table, and appendDisplayTexts writes the
    // UTF-8 line, its escapes and the deleted mark itself. For any other page it is nullptr, and
    // the branch below does that work field by field.
    style.text = decoder->table();
    style.nullText = "\\N";
    style.deletedMark = markDeleted ? "*\t" : "";
    // Pages of more than one byte a character: the line as stored, then its text fields decoded
    // by whole characters one by one.
    const std::size_t fieldCount = table.fields().size();
    // Only string and memo fields go through the decoder; other fields keep the text
    // appendDisplayTexts wrote for them.
    std::vector<char> isText(fieldCount);
    for (std::size_t i = 0; i < fieldCount; ++i) {
        const engine::FieldKind k = table.fields()[i].kind;
        isText[i] = k == engine::FieldKind::String || k == engine::FieldKind::Memo;
    }
    // Each chunk of the view's places is written into its own text on a worker; the texts are
    // written out in order here, so the output is the same bytes whatever the threads.
    struct Piece {
        std::string text;
        std::size_t lines = 0;
        std::string line, utf8; // room for the decoding of multi-byte pages
        std::vector<engine::TextSpan> spans;
    };
    const auto compose = [&](engine::ScanView& view, const engine::ScanChunk& chunk, Piece& piece) {
        piece.text.clear();
        piece.lines = 0;
        view.forEachInView(chunk, [&](engine::RecordNo rec) {
            // With --deleted-only the view still holds live records, because showDeleted is on.
            // They are skipped here, before piece.lines counts them.
            if (o.deletedOnly && !view.isDeleted(rec))
                return;
            std::string& s = piece.text;
            if (style.text) {
                view.appendDisplayTexts(rec, s, '\t', piece.spans, style);
            } else {
                // This mark written by hand matches style.deletedMark on the byte-table path, so
                // both paths give the same output.
                if (markDeleted && view.isDeleted(rec))
                    s += "*\t";
                piece.line.clear();
                view.appendDisplayTexts(rec, piece.line, '\t', piece.spans);
                for (std::size_t i = 0; i < fieldCount; ++i) {
                    if (i)
                        s += '\t';
                    const engine::TextSpan& span = piece.spans[i];
                    // The spans give each field's place in piece.line, and they are read by field
                    // number up to fieldCount.
                    const std::string_view text = std::string_view(piece.line).substr(span.start, span.end - span.start);
                    // A NULL field becomes "\N". A field whose bytes count as plain, by span.plain
                    // or by plainText, is copied without decoding.
                    if (span.null)
                        s += "\\N";
                    else if (isText[i] && !span.plain && !engine::plainText(text.data(), text.size()))
                        decoder->append(text, s, piece.utf8);
                    else
                        s += text;
                }
            }
            s += '\n';
            ++piece.lines;
        });
    };
    long long written = 0;
    const auto write = [&](Piece& piece) {
        std::string_view text = piece.text;
        // When this piece reaches the limit, it is cut after the line that brings the count up to
        // the limit. With 8 lines already written, a limit of 10 and a piece of 5 lines, the loop
        // finds the second '\n', keeps two lines, and written becomes 10.
        if (o.limit >= 0 && written + static_cast<long long>(piece.lines) >= o.limit) {
            // The lines up to the limit: no line holds a line break of its own (they are escaped).
            std::size_t end = 0;
            for (long long n = written; n < o.limit; ++n)
                end = text.find('\n', end) + 1;
            text = text.substr(0, end);
            written = o.limit;
        } else {
            written += static_cast<long long>(piece.lines);
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Returns false once the limit is reached, and hands that result back to scanTable after
        // each piece.
        return o.limit < 0 || written < o.limit;
    };
    try {
        // A limit of 0 writes nothing and skips the scan altogether.
        if (o.limit != 0)
            engine::scanTable<Piece>(table, compose, write);
    } catch (const Error& e) {
        // The lines already written are flushed before the error text is printed, so stdout holds
        // everything produced up to the failure.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // The final flush and the stream's error flag catch write failures that the unchecked fwrite
    // calls left, such as a full disk or a closed pipe; errno names the cause.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tabvue-cli dump: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

int runCount(const std::vector<std::string>& args) {
    Options o;
    if (!parseOptions("count", args, true, o))
        return 1;
    Table table;
    try {
        table.open(o.file);
        applyCodePage(table, o.codePage);
        applyFilter(table, o);
        applyView(table, o);
        // The records dump would write.
        long long n = 0;
        // --deleted-only counts the deleted records with countDeleted instead of walking the view.
        if (o.deletedOnly) {
            n = static_cast<long long>(table.countDeleted());
        } else {
            // advanceView is called in steps of 1 << 20 (1048576) until it returns true; viewCount
            // is read only after that.
            while (!table.advanceView(1u << 20)) {
            }
            n = static_cast<long long>(table.viewCount());
        }
        // The limit caps the count the same way it caps dump: 50 records with --limit 10 print 10.
        if (o.limit >= 0)
            n = std::min(n, o.limit);
        std::printf("%lld\n", n);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

int runCheckIndex(const std::vector<std::string>& args) {
    Options o;
    Table table;
    if (!openUnfiltered("check-index", args, o, table))
        return 1;
    const std::vector<std::string> paths = engine::index::listedIndexFiles(table, o.indexFiles);
    if (paths.empty()) {
        // A table without index files is not a failure here; the status is 0.
        std::puts("The table has no index files.");
        return 0;
    }
    bool inStep = true;
    Output out(stdout);
    std::string& s = out.buffer();
    const engine::CodePage& ansi = engine::codePage(engine::ansiCodePage());
    auto text = [&](const std::string& t) { return validUtf8(t) ? t : ansi.decode(t); };
    for (const std::string& path : paths) {
        // Only the name after the last '/' is shown. With no '/', find_last_of gives npos, npos +
        // 1 wraps to 0, and the whole path is kept.
        const std::string file = text(path.substr(path.find_last_of('/') + 1));
        engine::index::IndexCheck check;
        try {
            const auto index = engine::index::IndexFile::open(path);
            check = engine::index::checkIndex(table, *index);
        } catch (const Error& e) {
            // A file that cannot be opened or checked marks the run as failed, but the remaining
            // files are still checked.
            inStep = false;
            s += file + ": cannot be read: " + text(e.what()) + "\n";
            continue;
        }
        for (const engine::index::TagCheck& tag : check.tags) {
            s += file + " " + text(tag.tag) + ": ";
            if (!tag.error.empty()) {
                s += "cannot be checked: " + text(tag.error) + "\n";
            } else if (tag.ok()) {
                s += "in step, " + std::to_string(tag.found) + " keys\n";
            } else {
                s += "out of step: " + std::to_string(tag.missing) + " missing, " + std::to_string(tag.extra) +
                     " extra, " + std::to_string(tag.outOfOrder) + " out of order (" + std::to_string(tag.expected) +
                     " keys expected, " + std::to_string(tag.found) + " found)\n";
                for (const std::string& example : tag.examples)
                    s += "  " + text(example) + "\n";
            }
            // The status is 0 only when every file could be read and every tag reports ok().
            inStep = inStep && tag.ok();
        }
    }
    // Flushes before returning, so the report is fully written before the status is given.
    out.flush();
    return inStep ? 0 : 1;
}

} // namespace tabvue::cli
