// libFuzzer target: open a table from arbitrary bytes, read every record, value and memo, settle
// the view, then edit and append. The input is the table file, optionally followed by the
// separator "TABVUEMEMO" and the bytes of its memo file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/table.h"

namespace {

// The folder is made once per process; the two code page variables are set with it, before any
// table opens, and the third argument 0 keeps values the environment already has.
const std::string& workDir() {
    static const std::string dir = [] {
        char tmpl[] = "/dev/shm/tabvue-fuzz-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d)
            std::abort();
        ::setenv("TABVUE_ANSI_CODEPAGE", "1252", 0);
        ::setenv("TABVUE_OEM_CODEPAGE", "437", 0);
        return std::string(d);
    }();
    return dir;
}

// Each file is rewritten per input, empty when there are no bytes, so nothing of an earlier
// input's table or memo survives.
void writeFile(const std::string& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tabvue::engine;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // 10 is the separator's length; without a separator the whole input is the table and the memo
    // files are empty.
    const std::size_t sep = input.find("TABVUEMEMO");
    const std::string_view table = input.substr(0, sep);
    const std::string_view memo = sep == std::string_view::npos ? std::string_view() : input.substr(sep + 10);
    const std::string& dir = workDir();
    writeFile(dir + "/t.dbf", table);
    // The same memo bytes go under both memo extensions, so either memo file name the engine opens
    // holds them.
    writeFile(dir + "/t.dbt", memo);
    writeFile(dir + "/t.fpt", memo);

    Table t;
    try {
        // Only a thrown Error counts as an accepted failure to open; anything else is a finding.
        t.open(dir, "t.dbf");
    } catch (const tabvue::Error&) {
        return 0;
    }
    // At most 300 records are read, however many the record count claims.
    const RecordNo limit = std::min<RecordNo>(t.recCount(), 300);
    std::string raw;
    std::string line;
    std::vector<TextSpan> spans;
    // Pass 0 reads without OEM translation and pass 1 with it, over the same bytes.
    for (int pass = 0; pass < 2; ++pass) {
        t.setOemTranslate(pass == 1);
        for (RecordNo r = 1; r <= limit; ++r) {
            t.readRecord(r, raw);
            t.isDeleted(r);
            line.clear();
            t.appendDisplayTexts(r, line, '\t', spans);
            for (int f = 0; f < static_cast<int>(t.fields().size()); ++f) {
                (void)t.value(r, f);
                (void)t.displayText(r, f);
                (void)t.isNull(r, f);
                (void)t.memoText(r, f);
            }
        }
    }
    // The view is advanced 4096 at a time until it reports itself complete, then the cursor walks
    // from the first record up to the limit.
    while (!t.advanceView(4096)) {
    }
    for (t.first(); !t.eof() && t.recNo() <= limit; t.next()) {
    }

    // Write paths: every field set to its own display text, then an append and a delete.
    if (t.recCount() > 0 && t.recCount() < 10000) {
        // Write paths run only for tables of 1 to 9999 records; an Error anywhere here ends the
        // whole block.
        try {
            t.beginEdit(1);
            for (int f = 0; f < static_cast<int>(t.fields().size()); ++f) {
                // Each field has its own try, so one that refuses its own display text does not
                // stop the others.
                try {
                    t.setFieldText(f, t.displayText(1, f));
                } catch (const tabvue::Error&) {
                }
            }
            t.post();
            // An empty record is appended; post returns its number, under which it is read back
            // and then deleted.
            t.beginAppend();
            const RecordNo added = t.post();
            line.clear();
            (void)t.appendDisplayTexts(added, line, '\t', spans);
            t.deleteRecord(added);
        } catch (const tabvue::Error&) {
        }
    }
    return 0;
}
