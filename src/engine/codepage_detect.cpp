/*
 * Works out a table's code page by trying sources in a fixed order, stopping at the first that
 * names a page: a .cpg file beside the table, the header's language-driver byte, the dBase 7
 * driver name, then a UTF-8 test of sampled text. findCpgFile matches the .cpg name against the
 * folder's entries in any letter case. detectCodePage reads the first line of that file and hands
 * it to codePageFromName. Utf8Evidence gathers across every value it is fed, and describe renders
 * the result together with its source.
 */
#include "engine/codepage_detect.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>

#include "engine/codepage.h"
#include "engine/detail/folder_names.h"

namespace tabvue::engine {

std::string TableCodePage::describe() const {
    // A zero number reads "unknown" whatever the source says.
    if (number == 0)
        return "unknown";
    const std::string n = std::to_string(number);
    switch (source) {
    case CodePageSource::Cpg:
        return n + " (.cpg)";
    case CodePageSource::DriverId: {
        char id[8];
        // Eight bytes hold "0x", two hex digits and the terminator, e.g. "0xC9".
        std::snprintf(id, sizeof id, "0x%02X", driverId);
        return n + " (language driver " + id + ")";
    }
    case CodePageSource::DriverName:
        return n + " (language driver name)";
    case CodePageSource::Content:
        return n + " (content)";
    case CodePageSource::Unknown:
        break;
    }
    return n;
}

void Utf8Evidence::add(const char* p, std::size_t n) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // Once bad_ is set the loop never runs again, so every later call to add does nothing.
    for (std::size_t i = 0; i < n && !bad_;) {
        if (u[i] < 0x80) {
            ++i;
            continue;
        }
        const unsigned char b0 = u[i];
        // Lead bytes 0x80..0xC1 and 0xF5..0xFF get length 0: continuation bytes, overlong leads,
        // or code points past U+10FFFF.
        const std::size_t len = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3
                               : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
        if (len == 0) {
            bad_ = true;
            break;
        }
        std::size_t k = 1;
        // The loop stops at n. For a value ending E3 81, k ends at 2, short of 3, which is neither
        // counted nor bad.
        for (; k < len && i + k < n; ++k) {
            const unsigned char b = u[i + k];
            bool ok = (b & 0xC0) == 0x80;
            // The second byte's narrower ranges exclude overlong forms and surrogates.
            if (ok && k == 1)
                ok = !(b0 == 0xE0 && b < 0xA0) && !(b0 == 0xED && b > 0x9F) && !(b0 == 0xF0 && b < 0x90) &&
                     !(b0 == 0xF4 && b > 0x8F);
            if (!ok) {
                bad_ = true;
                return;
            }
        }
        // Only complete sequences count, so a value whose sole high bytes are a cut-off character
        // never makes utf8() true.
        if (k == len)
            ++sequences_;
        i += k; // a sequence cut by the end of the value ends it
    }
}

std::string findCpgFile(const std::string& tablePath) {
    return findCpgFile(tablePath, folderNames(containingFolder(tablePath)));
}

std::string findCpgFile(const std::string& tablePath, const std::vector<std::string>& namesInFolder) {
    const std::size_t slash = tablePath.rfind('/');
    const std::string dir = containingFolder(tablePath);
    std::string name = slash == std::string::npos ? tablePath : tablePath.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // dot > 0 keeps a leading-dot name whole. "data.dbf" becomes "data", so the name wanted is
    // "data.cpg".
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string wanted = lower(name + ".cpg");
    std::string found;
    for (const std::string& entry : namesInFolder) {
        if (lower(entry) != wanted)
            continue;
        // The exact spelling wins over another letter case.
        if (found.empty() || entry == name + ".cpg")
            found = entry;
    }
    // A table path without a slash yields the bare entry name.
    return found.empty() ? std::string() : (slash == std::string::npos ? found : dir + "/" + found);
}

TableCodePage detectCodePage(const std::string& tablePath, unsigned char driverId, std::string_view driverName,
                             const std::function<void(Utf8Evidence&)>& sampleContent) {
    return detectCodePage(tablePath, driverId, driverName, sampleContent, folderNames(containingFolder(tablePath)));
}

TableCodePage detectCodePage(const std::string& tablePath, unsigned char driverId, std::string_view driverName,
                             const std::function<void(Utf8Evidence&)>& sampleContent,
                             const std::vector<std::string>& namesInFolder) {
    TableCodePage result;
    result.driverId = driverId;
    // A .cpg whose text names no page falls through to the later sources.
    if (const std::string cpg = findCpgFile(tablePath, namesInFolder); !cpg.empty()) {
        std::ifstream in(cpg, std::ios::binary);
        char buf[256];
        // At most 256 bytes are read. gcount is 0 when the file cannot be opened, leaving empty
        // text.
        in.read(buf, sizeof buf);
        std::string_view text(buf, static_cast<std::size_t>(in.gcount()));
        // The name is the first line.
        const std::size_t start = text.find_first_not_of(" \t\r\n");
        if (start != std::string_view::npos) {
            const std::size_t eol = text.find_first_of("\r\n", start);
            // When there is no line end, eol is npos and the rest is kept. Leading blanks stay for
            // codePageFromName to ignore.
            text = text.substr(0, eol);
        }
        if (const int n = codePageFromName(text); n != 0) {
            result.number = n;
            result.source = CodePageSource::Cpg;
            return result;
        }
    }
    // Only the driver byte's page is also checked against what iconv supports.
    if (const int n = codePageFromDriverId(driverId); n != 0 && codePageSupported(n)) {
        result.number = n;
        result.source = CodePageSource::DriverId;
        return result;
    }
    if (const int n = codePageFromDriverName(driverName); n != 0) {
        result.number = n;
        result.source = CodePageSource::DriverName;
        return result;
    }
    // Content can only show UTF-8. Otherwise the result stays unknown, though driverId is still
    // filled in.
    if (sampleContent) {
        Utf8Evidence evidence;
        sampleContent(evidence);
        if (evidence.utf8()) {
            result.number = CodePage::kUtf8;
            result.source = CodePageSource::Content;
        }
    }
    return result;
}

} // namespace tabvue::engine
