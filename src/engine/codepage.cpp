/*
 * Converts text between numbered code pages and UTF-8, names those pages, and picks a page from
 * driver ids, driver names, free-form names and the locale. A CodePage is built once per number
 * and cached by codePage(). A single-byte page keeps a 256-entry table of code points and UTF-8
 * bytes. A multi-byte page probes iconv once per byte and per lead-byte pair, and keeps its iconv
 * converters only for the rare three- and four-byte sequences and for encoding. Decoding goes
 * through nextWideChar; encoding goes through tryEncode, with encode and encodeOrThrow deciding
 * what a failure means. Recoder moves bytes from one page to another, through a direct byte table
 * when both pages are single-byte and through UTF-8 otherwise.
 */
#include "engine/codepage.h"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <unordered_map>

#include "engine/error.h"

namespace tabvue::engine {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// An undefined byte b in a single-byte page maps to kPrivateBase + b, so undefined 0xA5 becomes
// U+F7A5 and still round-trips through the reverse table.
constexpr char32_t kPrivateBase = 0xF700; // undefined single bytes outside 0x80..0x9F
// The three sentinels are above 0x10FFFF, so they can never collide with a real code point stored
// in the same tables.
constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr char32_t kLead = 0xFFFFFFFE;   // a single byte that starts a longer character
constexpr char32_t kLonger = 0xFFFFFFFD; // two bytes that start a longer character

// One row of the page catalogue; a null iconv field means only the CPnnn, WINDOWS-nnn and IBMnnn
// forms are tried.
struct PageName {
    int number;
    const char* iconv;  // iconv's name, when not CPnnn
    const char* script; // what the label says after the number
};

// Pages with names of their own; any other number is tried as CPnnn, WINDOWS-nnn and IBMnnn.
constexpr PageName kPages[] = {
    {437, nullptr, "US"},
    {720, nullptr, "Arabic"},
    {737, nullptr, "Greek"},
    {775, nullptr, "Baltic"},
    {850, nullptr, "Western European"},
    {852, nullptr, "Central European"},
    {855, nullptr, "Cyrillic"},
    {857, nullptr, "Turkish"},
    {858, nullptr, "Western European"},
    {860, nullptr, "Portuguese"},
    {861, nullptr, "Icelandic"},
    {862, nullptr, "Hebrew"},
    {863, nullptr, "French Canadian"},
    {864, nullptr, "Arabic"},
    {865, nullptr, "Nordic"},
    {866, nullptr, "Cyrillic"},
    {869, nullptr, "Greek"},
    {874, "CP874", "Thai"},
    {932, "CP932", "Japanese"},
    {936, "CP936", "Simplified Chinese"},
    {949, "CP949", "Korean"},
    {950, "CP950", "Traditional Chinese"},
    {1250, nullptr, "Central European"},
    {1251, nullptr, "Cyrillic"},
    {1252, nullptr, "Western European"},
    {1253, nullptr, "Greek"},
    {1254, nullptr, "Turkish"},
    {1255, nullptr, "Hebrew"},
    {1256, nullptr, "Arabic"},
    {1257, nullptr, "Baltic"},
    {1258, nullptr, "Vietnamese"},
    {10000, "MACINTOSH", "Mac Roman"},
    {10007, "MAC-CYRILLIC", "Mac Cyrillic"},
    {10029, "MAC-CENTRALEUROPE", "Mac Central European"},
    {10079, "MAC-IS", "Mac Icelandic"},
    {20127, "ASCII", "US-ASCII"},
    {20866, "KOI8-R", "Cyrillic KOI8-R"},
    {21866, "KOI8-U", "Cyrillic KOI8-U"},
    {28591, "ISO-8859-1", "Latin 1"},
    {28592, "ISO-8859-2", "Latin 2"},
    {28593, "ISO-8859-3", "Latin 3"},
    {28594, "ISO-8859-4", "Baltic"},
    {28595, "ISO-8859-5", "Cyrillic"},
    {28596, "ISO-8859-6", "Arabic"},
    {28597, "ISO-8859-7", "Greek"},
    {28598, "ISO-8859-8", "Hebrew"},
    {28599, "ISO-8859-9", "Turkish"},
    {28600, "ISO-8859-10", "Nordic"},
    {28601, "ISO-8859-11", "Thai"},
    {28603, "ISO-8859-13", "Baltic"},
    {28604, "ISO-8859-14", "Celtic"},
    {28605, "ISO-8859-15", "Latin 9"},
    {28606, "ISO-8859-16", "South-Eastern European"},
    {51932, "EUC-JP", "Japanese EUC"},
    {51949, "EUC-KR", "Korean EUC"},
    {54936, "GB18030", "Chinese GB18030"},
    {65001, "UTF-8", "UTF-8"},
};

// Linear search of kPages; returns null for numbers the catalogue lacks, and callers then fall
// back to bare numbers.
const PageName* pageName(int number) {
    for (const PageName& p : kPages)
        if (p.number == number)
            return &p;
    return nullptr;
}

// Only these numbers get lead-byte tables; every other page except UTF-8 is treated as one byte
// per character.
bool multiByteNumber(int number) {
    return number == 932 || number == 936 || number == 949 || number == 950 || number == 51932 ||
           number == 51949 || number == 54936;
}

// iconv names to try for a code page number, most specific first.
std::vector<std::string> iconvNames(int number) {
    // The catalogue name goes first, so 932 yields CP932, CP932, WINDOWS-932, IBM932, while 1251
    // yields CP1251, WINDOWS-1251, IBM1251.
    std::vector<std::string> names;
    if (const PageName* p = pageName(number); p && p->iconv)
        names.push_back(p->iconv);
    const std::string n = std::to_string(number);
    names.push_back("CP" + n);
    names.push_back("WINDOWS-" + n);
    names.push_back("IBM" + n);
    return names;
}

// Code points as 32-bit little-endian units: the same bytes as UTF-32LE for every character a page
// holds, but built into the C library's iconv, where UTF-32 is a module it would load from disk.
constexpr const char* kCodePoints = "UCS-4LE";

// Opens a conversion between a page and another encoding; (iconv_t)-1 when iconv lacks the page.
iconv_t openIconv(int number, bool toPage, const char* other, std::string* usedName = nullptr) {
    // Names are tried in order and the first that iconv_open accepts wins; toPage picks the
    // direction of the conversion.
    for (const std::string& name : iconvNames(number)) {
        iconv_t cd = toPage ? iconv_open(name.c_str(), other) : iconv_open(other, name.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            if (usedName)
                *usedName = name;
            return cd;
        }
    }
    return reinterpret_cast<iconv_t>(-1);
}

enum class Step { Char, Incomplete, Invalid };

// Converts bytes (all of them) to one code point with a converter to kCodePoints.
Step convertOne(iconv_t cd, const unsigned char* bytes, std::size_t n, char32_t& c) {
    // Callers pass at most four bytes, which fits in this eight-byte buffer.
    char in[8];
    std::memcpy(in, bytes, n);
    unsigned char out[16] = {};
    char* inp = in;
    std::size_t inLeft = n;
    char* outp = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    // Resets the converter's shift state, so a sequence left half done by an earlier call cannot
    // change how these bytes decode.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    const std::size_t produced = sizeof out - outLeft;
    // EINVAL with no output means the bytes are the start of a longer character, which is how the
    // tables find lead bytes.
    if (r == static_cast<std::size_t>(-1) && errno == EINVAL && produced == 0)
        return Step::Incomplete;
    // Anything else counts as invalid: an error, leftover input, or output that is not exactly one
    // 4-byte unit, such as two characters from one probe.
    if (r == static_cast<std::size_t>(-1) || inLeft != 0 || produced != 4)
        return Step::Invalid;
    c = static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<std::uint32_t>(out[3]) << 24));
    return Step::Char;
}

// Rejects values past U+10FFFF and the surrogate range U+D800..U+DFFF.
bool validScalar(char32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

// Strict UTF-8: the length of the well-formed character at p (0 when malformed).
std::size_t utf8Sequence(const unsigned char* p, std::size_t n, char32_t& c) {
    // Precondition: n is at least 1. Lead bytes C0, C1 and F5..FF fall through to the malformed
    // case.
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        c = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        c = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        c = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is malformed rather than incomplete; callers then
    // replace only its first byte.
    if (n < len)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[k] & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800, so it gives
    // 0.
    return c >= min && validScalar(c) ? len : 0;
}

} // namespace

// ASCII is lowered directly; anything else goes through towlower_l in a C.UTF-8 locale opened
// once, and is returned unchanged when that locale cannot be created.
char32_t lowerCase(char32_t c) {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)) : c;
}

// Encodes without validation, for example U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// On a malformed sequence it moves past exactly one byte and yields U+FFFD, so loops over s always
// make progress.
char32_t nextUtf8(std::string_view s, std::size_t& i) {
    char32_t c;
    const std::size_t len =
        utf8Sequence(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, c);
    if (len == 0) {
        ++i;
        return kReplacement;
    }
    i += len;
    return c;
}

// The tables of a multi-byte page: what each byte and each two-byte pair means, and iconv
// converters for the rare longer sequences and for encoding.
struct CodePage::Multi {
    // The single-byte meaning of each byte; kLead sends the decoder on to pairs.
    std::array<char32_t, 256> single{};                 // code point, kLead or kInvalid
    // Lead bytes get consecutive slots in the order they were found, so pairs holds one row per
    // lead byte.
    std::array<int, 256> leadSlot{};                    // index into pairs, -1 for no lead
    std::vector<std::array<char32_t, 256>> pairs;       // code point, kLonger or kInvalid
    // iconv converters carry state, so each use of decoder or encoder happens under this lock and
    // the object can be shared across threads.
    mutable std::mutex mutex;                           // guards the two converters
    iconv_t decoder = reinterpret_cast<iconv_t>(-1);    // page -> kCodePoints
    iconv_t encoder = reinterpret_cast<iconv_t>(-1);    // UTF-8 -> page
    ~Multi() {
        if (decoder != reinterpret_cast<iconv_t>(-1))
            iconv_close(decoder);
        if (encoder != reinterpret_cast<iconv_t>(-1))
            iconv_close(encoder);
    }
};

CodePage::CodePage(int number) : number_(number) {
    // UTF-8 needs no iconv; its table only serves toUnicode, with ASCII mapped to itself and every
    // other byte mapped to U+FFFD.
    if (number == kUtf8) {
        kind_ = Kind::Utf8;
        for (int b = 0; b < 256; ++b)
            toUnicode_[b] = b < 0x80 ? static_cast<char32_t>(b) : kReplacement;
        return;
    }
    iconv_t cd = openIconv(number, false, kCodePoints);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Error("Unknown code page " + std::to_string(number));
    if (multiByteNumber(number)) {
        kind_ = Kind::MultiByte;
        multi_ = std::make_unique<Multi>();
        Multi& m = *multi_;
        m.leadSlot.fill(-1);
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            char32_t c = 0;
            const Step s = convertOne(cd, &byte, 1, c);
            // A byte that decodes alone is a character; an incomplete one becomes a lead byte and
            // gets its own row of pair results.
            m.single[b] = s == Step::Char ? c : s == Step::Incomplete ? kLead : kInvalid;
            toUnicode_[b] = s == Step::Char ? c : kReplacement;
            if (s != Step::Incomplete)
                continue;
            m.leadSlot[b] = static_cast<int>(m.pairs.size());
            std::array<char32_t, 256>& pair = m.pairs.emplace_back();
            for (int t = 0; t < 256; ++t) {
                const unsigned char two[2] = {byte, static_cast<unsigned char>(t)};
                const Step s2 = convertOne(cd, two, 2, c);
                // kLonger marks pairs that need a third or fourth byte; these are decoded later by
                // nextMulti through the kept decoder.
                pair[t] = s2 == Step::Char ? c : s2 == Step::Incomplete ? kLonger : kInvalid;
            }
        }
        // The probing converter is kept as the decoder; the encoder may fail to open, and
        // tryEncode then treats every non-ASCII character as unencodable.
        m.decoder = cd;
        m.encoder = openIconv(number, true, "UTF-8");
        return;
    }
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        char32_t c = 0;
        if (convertOne(cd, &byte, 1, c) != Step::Char)
            c = b >= 0x80 && b <= 0x9F ? static_cast<char32_t>(b) : kPrivateBase + static_cast<char32_t>(b);
        toUnicode_[b] = c;
        std::string u;
        appendUtf8(u, c);
        // The UTF-8 form of each byte is computed once here, so decode appends it without encoding
        // again.
        std::memcpy(utf8Of_[b].data(), u.data(), u.size());
        utf8Len_[b] = static_cast<unsigned char>(u.size());
    }
    iconv_close(cd);
}

CodePage::~CodePage() = default;

std::string CodePage::label() const {
    const PageName* p = pageName(number_);
    // Gives, for example, "1251 (Cyrillic)"; a number outside the catalogue gives just its digits.
    return std::to_string(number_) + (p ? std::string(" (") + p->script + ")" : std::string());
}

std::size_t CodePage::nextMulti(const unsigned char* p, std::size_t n, char32_t& c) const {
    const Multi& m = *multi_;
    // A non-lead byte is one character on its own, with invalid bytes shown as U+FFFD.
    const char32_t s = m.single[p[0]];
    if (s != kLead) {
        c = s == kInvalid ? kReplacement : s;
        return 1;
    }
    // A lead byte at the very end of the input cannot be paired, so it alone is replaced.
    if (n < 2) {
        c = kReplacement;
        return 1;
    }
    const char32_t two = m.pairs[static_cast<std::size_t>(m.leadSlot[p[0]])][p[1]];
    if (two != kLonger) {
        if (two == kInvalid) {
            c = kReplacement;
            // Only the lead byte is consumed on a bad pair, so the trailing byte is read again as
            // the start of the next character.
            return 1;
        }
        c = two;
        return 2;
    }
    std::lock_guard lock(m.mutex);
    // Tries three bytes, then four, stopping at the end of the input; Incomplete moves on to the
    // longer length and Invalid stops at once.
    for (std::size_t len = 3; len <= 4 && len <= n; ++len) {
        const Step st = convertOne(m.decoder, p, len, c);
        if (st == Step::Char)
            return len;
        if (st == Step::Invalid)
            break;
    }
    // No longer sequence decoded, so just the lead byte is replaced and decoding resumes at the
    // next byte.
    c = kReplacement;
    return 1;
}

std::size_t CodePage::nextWideChar(const char* p, std::size_t n, char32_t& c) const {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    switch (kind_) {
    case Kind::SingleByte:
        c = toUnicode_[u[0]];
        return 1;
    case Kind::Utf8: {
        const std::size_t len = utf8Sequence(u, n, c);
        if (len == 0) {
            c = kReplacement;
            return 1;
        }
        return len;
    }
    case Kind::MultiByte:
        return nextMulti(u, n, c);
    }
    // The switch returns in every case, so this is reached only by a kind value outside the enum.
    c = kReplacement; // not reached: every kind is handled above
    return 1;
}

std::size_t CodePage::charCount(std::string_view bytes) const {
    // One byte is one character in single-byte pages, so no scan is needed.
    if (kind_ == Kind::SingleByte)
        return bytes.size();
    std::size_t count = 0;
    char32_t c;
    for (std::size_t i = 0; i < bytes.size(); ++count)
        i += static_cast<unsigned char>(bytes[i]) < 0x80 ? 1 : nextChar(bytes.data() + i, bytes.size() - i, c);
    return count;
}

// Appends to out without clearing it, and returns how many bytes were replaced by U+FFFD because
// they were undecodable.
std::size_t CodePage::decode(std::string_view bytes, std::string& out) const {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    std::size_t invalid = 0;
    while (p < end) {
        const char* run = p;
        // Runs of ASCII are copied in bulk, since every page here maps bytes below 0x80 to the
        // same UTF-8 byte.
        while (p < end && static_cast<unsigned char>(*p) < 0x80)
            ++p;
        if (p > run)
            out.append(run, static_cast<std::size_t>(p - run));
        if (p == end)
            break;
        if (kind_ == Kind::SingleByte) {
            const auto b = static_cast<unsigned char>(*p++);
            out.append(utf8Of_[b].data(), utf8Len_[b]);
            continue;
        }
        char32_t c;
        const std::size_t len = nextChar(p, static_cast<std::size_t>(end - p), c);
        // A well-formed UTF-8 sequence longer than one byte is copied as it stands rather than
        // encoded again.
        if (kind_ == Kind::Utf8 && len > 1) {
            out.append(p, len); // already UTF-8
        } else {
            // Only one-byte replacements are counted, so a real U+FFFD read from the input is not
            // reported as invalid.
            if (c == kReplacement && len == 1)
                ++invalid;
            appendUtf8(out, c);
        }
        p += len;
    }
    return invalid;
}

std::string CodePage::decode(std::string_view bytes) const {
    std::string out;
    out.reserve(bytes.size());
    decode(bytes, out);
    return out;
}

namespace {

// Reverse tables of single-byte pages, built at first use.
const std::unordered_map<char32_t, unsigned char>& reverseTable(const CodePage& cp) {
    // Tables are shared across all CodePage objects with the same number and live until the
    // program ends.
    static std::mutex mutex;
    static std::map<int, std::unordered_map<char32_t, unsigned char>> tables;
    std::lock_guard lock(mutex);
    auto it = tables.find(cp.number());
    if (it == tables.end()) {
        std::unordered_map<char32_t, unsigned char> t;
        // Counting down means the lowest byte wins when two bytes share a code point: the
        // assignment for 0x41 overwrites the one for 0xC1.
        for (int b = 255; b >= 0; --b)
            t[cp.toUnicode(static_cast<unsigned char>(b))] = static_cast<unsigned char>(b);
        it = tables.emplace(cp.number(), std::move(t)).first;
    }
    return it->second;
}

std::string describeCharacter(char32_t c) {
    char code[16];
    // Characters below 0x20, DEL and 0x80..0x9F are given as the code alone, such as "U+0007";
    // others show the character itself followed by the code.
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    std::string shown;
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0))
        appendUtf8(shown, c);
    return shown.empty() ? std::string(code) : "\xE2\x80\x9C" + shown + "\xE2\x80\x9D (" + code + ")";
}

} // namespace

// Appends to out and returns false at the first character the page cannot hold, storing it in
// missing; out then keeps the bytes written before that character.
bool CodePage::tryEncode(std::string_view utf8, std::string& out, char32_t* missing) const {
    out.reserve(out.size() + utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // ASCII passes straight through except in single-byte pages where that byte means
        // something else, as the toUnicode_ check shows.
        if (b < 0x80 && (kind_ != Kind::SingleByte || toUnicode_[b] == b)) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const std::size_t at = i;
        const char32_t c = nextUtf8(utf8, i);
        // A malformed sequence advances one byte, so a three-byte advance with U+FFFD means the
        // input really held U+FFFD and it is encoded like any character.
        if (c == kReplacement && !(i - at == 3)) {
            if (missing)
                *missing = c;
            return false;
        }
        if (kind_ == Kind::Utf8) {
            out.append(utf8.data() + at, i - at);
        } else if (kind_ == Kind::SingleByte) {
            const auto& reverse = reverseTable(*this);
            const auto it = reverse.find(c);
            if (it == reverse.end()) {
                if (missing)
                    *missing = c;
                return false;
            }
            out.push_back(static_cast<char>(it->second));
        } else {
            const Multi& m = *multi_;
            std::lock_guard lock(m.mutex);
            char in[4];
            // Holds one UTF-8 character, at most four bytes, from nextUtf8.
            std::memcpy(in, utf8.data() + at, i - at);
            char buf[8];
            char* inp = in;
            std::size_t inLeft = i - at;
            char* outp = buf;
            std::size_t outLeft = sizeof buf;
            // Resets the encoder's shift state so each character is encoded from the initial
            // state.
            iconv(m.encoder, nullptr, nullptr, nullptr, nullptr);
            if (m.encoder == reinterpret_cast<iconv_t>(-1) ||
                iconv(m.encoder, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
                if (missing)
                    *missing = c;
                return false;
            }
            // Some converters end with a shift back to the initial state.
            iconv(m.encoder, nullptr, nullptr, &outp, &outLeft);
            out.append(buf, sizeof buf - outLeft);
        }
    }
    return true;
}

std::string CodePage::encodeOrThrow(std::string_view utf8) const {
    std::string out;
    char32_t missing = 0;
    if (!tryEncode(utf8, out, &missing))
        throw Error("The character " + describeCharacter(missing) + " cannot be written in code page " +
                    label() + ".");
    return out;
}

std::string CodePage::encode(std::string_view utf8, bool* lossless) const {
    if (lossless)
        *lossless = true;
    std::string out;
    // The fast path encodes the whole string at once; on failure the partial output is dropped and
    // the string is encoded again one character at a time.
    if (tryEncode(utf8, out))
        return out;
    out.clear();
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t at = i;
        nextUtf8(utf8, i);
        // Each unencodable character, and each malformed byte, becomes one '?', and lossless is
        // set to false.
        if (!tryEncode(utf8.substr(at, i - at), out)) {
            out.push_back('?');
            if (lossless)
                *lossless = false;
        }
    }
    return out;
}

Recoder::Recoder(const CodePage& from, const CodePage& to) : from_(from), to_(to) {
    // The byte table is built only between two single-byte pages; otherwise tryAppend goes through
    // UTF-8.
    if (!from.singleByte() || !to.singleByte())
        return;
    table_ = true;
    for (int b = 0; b < 256; ++b) {
        std::string utf8, bytes;
        appendUtf8(utf8, from.toUnicode(static_cast<unsigned char>(b)));
        // A source byte is marked as lacking when the target cannot hold its character or needs
        // more than one byte for it; map_ is then 0.
        lacks_[b] = !to.tryEncode(utf8, bytes) || bytes.size() != 1;
        map_[b] = lacks_[b] ? 0 : static_cast<unsigned char>(bytes[0]);
    }
}

bool Recoder::tryAppend(std::string_view text, std::string& out, char32_t* missing) const {
    // When identity() holds, the text is appended unchanged.
    if (identity()) {
        out.append(text);
        return true;
    }
    if (table_) {
        out.reserve(out.size() + text.size());
        for (const char ch : text) {
            const auto b = static_cast<unsigned char>(ch);
            if (lacks_[b]) {
                if (missing)
                    *missing = from_.toUnicode(b);
                return false;
            }
            out.push_back(static_cast<char>(map_[b]));
        }
        return true;
    }
    // The general path decodes the source text to UTF-8 and encodes it for the target, so an
    // undecodable source byte arrives as U+FFFD.
    std::string utf8;
    from_.decode(text, utf8);
    return to_.tryEncode(utf8, out, missing);
}

void Recoder::append(std::string_view text, std::string& out) const {
    char32_t missing = 0;
    if (!tryAppend(text, out, &missing)) {
        std::string utf8;
        appendUtf8(utf8, missing);
        // Encoding the missing character alone fails again, which raises the error with its
        // message; out may already hold the text before that character.
        to_.encodeOrThrow(utf8); // throws, naming the character and the page
    }
}

const CodePage& codePage(int number) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<CodePage>> cache;
    // Pages are built under the lock and never freed, so returned references stay valid; a
    // constructor that throws leaves nothing in the cache.
    std::lock_guard lock(mutex);
    auto it = cache.find(number);
    if (it == cache.end())
        it = cache.emplace(number, std::make_unique<CodePage>(number)).first;
    return *it->second;
}

bool codePageSupported(int number) {
    if (number == CodePage::kUtf8)
        return true;
    // Code page numbers are positive and fit in 16 bits; anything else is rejected without asking
    // iconv.
    if (number <= 0 || number > 65535)
        return false;
    static std::mutex mutex;
    static std::map<int, bool> known;
    std::lock_guard lock(mutex);
    auto it = known.find(number);
    if (it == known.end()) {
        // Support is decided once per number by trying to open the decoding direction; the result
        // is cached whether or not it succeeded.
        iconv_t cd = openIconv(number, false, kCodePoints);
        const bool ok = cd != reinterpret_cast<iconv_t>(-1);
        if (ok)
            iconv_close(cd);
        it = known.emplace(number, ok).first;
    }
    return it->second;
}

// Maps a one-byte language driver id to a code page number through a fixed table, and returns 0
// for any id not listed.
int codePageFromDriverId(unsigned char id) {
    switch (id) {
    case 0x01: case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x15: case 0x18:
    case 0x19: case 0x1B:
        return 437;
    case 0x02: case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14: case 0x16: case 0x1A:
    case 0x1D: case 0x25: case 0x37:
        return 850;
    case 0x03: case 0x57: case 0x58: case 0x59:
        return 1252;
    case 0x04:
        return 10000;
    case 0x08: case 0x17: case 0x66:
        return 865;
    case 0x13: case 0x7B:
        return 932;
    case 0x1C: case 0x6C:
        return 863;
    case 0x1F: case 0x22: case 0x23: case 0x40: case 0x64: case 0x87:
        return 852;
    case 0x24:
        return 860;
    case 0x26: case 0x65:
        return 866;
    case 0x4D: case 0x7A:
        return 936;
    case 0x4E: case 0x79:
        return 949;
    case 0x4F: case 0x78:
        return 950;
    case 0x50: case 0x7C:
        return 874;
    case 0x67:
        return 861;
    case 0x6A: case 0x86:
        return 737;
    case 0x6B: case 0x88:
        return 857;
    case 0x7D:
        return 1255;
    case 0x7E:
        return 1256;
    case 0x96:
        return 10007;
    case 0x97:
        return 10029;
    case 0x98:
        return 10006;
    case 0xC8:
        return 1250;
    case 0xC9:
        return 1251;
    case 0xCA:
        return 1254;
    case 0xCB:
        return 1253;
    case 0xCC:
        return 1257;
    default:
        return 0; // none, or a page iconv does not provide (Kamenicky 0x68, Mazovia 0x69)
    }
}

int codePageFromDriverName(std::string_view name) {
    // dBase language drivers: "DB437US0", "DB866RU0", "DBWINUS0", "DBWINWE0", ...; Paradox-style
    // ANSI drivers start with "AN" or "BLW".
    std::string n;
    // Stops at the first NUL, so a fixed-width name padded with NULs compares on its text only.
    for (char ch : name) {
        if (ch == '\0')
            break;
        n.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
    }
    // Three digits after "DB" are taken as the page, so "DB866RU0" gives 866, but only when iconv
    // supports it.
    if (n.size() >= 5 && n.compare(0, 2, "DB") == 0 && std::isdigit(static_cast<unsigned char>(n[2])) &&
        std::isdigit(static_cast<unsigned char>(n[3])) && std::isdigit(static_cast<unsigned char>(n[4]))) {
        const int page = std::stoi(n.substr(2, 3));
        return codePageSupported(page) ? page : 0;
    }
    // "DBWINUS0" fails the digit test above because 'W' is not a digit, and arrives here as 1252.
    if (n.compare(0, 5, "DBWIN") == 0)
        return 1252;
    return 0;
}

int codePageFromName(std::string_view name) {
    // Trim a byte-order mark, blanks, line ends and NULs.
    if (name.substr(0, 3) == "\xEF\xBB\xBF")
        name.remove_prefix(3);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    while (!name.empty() && blank(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
    std::string upper;
    for (char c : name)
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    // "LDID/" is followed by a driver id in decimal, at most three digits: "LDID/3" goes to
    // codePageFromDriverId(3), which gives 1252.
    if (upper.rfind("LDID/", 0) == 0) {
        const std::string id = upper.substr(5);
        if (id.empty() || id.size() > 3 || !std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return 0;
        const int v = std::stoi(id);
        return v < 256 ? codePageFromDriverId(static_cast<unsigned char>(v)) : 0;
    }
    // Compare without separators: "ISO-8859-1", "ISO_8859-1", "iso88591" are one name.
    std::string key;
    for (char c : upper)
        if (c != '-' && c != '_' && c != ' ' && c != '.')
            key.push_back(c);
    // Keys are written without separators and in upper case, matching the key built above.
    static const std::pair<const char*, int> named[] = {
        {"UTF8", 65001},     {"KOI8R", 20866},  {"KOI8U", 21866},    {"GBK", 936},
        {"GB2312", 936},     {"EUCCN", 936},    {"GB18030", 54936},  {"BIG5", 950},
        {"BIG5HKSCS", 950},  {"SJIS", 932},     {"SHIFTJIS", 932},   {"MSKANJI", 932},
        {"EUCJP", 51932},    {"EUCKR", 51949},  {"UHC", 949},        {"KSC56011987", 949},
        {"TIS620", 874},     {"MACINTOSH", 10000}, {"MACROMAN", 10000}, {"MAC", 10000},
        {"MACCYRILLIC", 10007}, {"XMACCYRILLIC", 10007}, {"MACCENTRALEUROPE", 10029},
        {"ASCII", 20127},    {"USASCII", 20127}, {"LATIN1", 28591},  {"LATIN2", 28592},
        {"LATIN9", 28605},
    };
    int page = 0;
    for (const auto& [text, number] : named)
        if (key == text)
            page = number;
    // At most five digits, so std::stoi cannot overflow.
    auto digits = [](std::string_view s) {
        return !s.empty() && s.size() <= 5 &&
               std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    if (page == 0) {
        std::string_view rest = key;
        for (const char* prefix : {"ISO8859", "8859"}) {
            const std::string_view p(prefix);
            // "iso_8859-5" becomes key "ISO88595", the rest "5" gives 28590 + 5 = 28595; a part
            // outside 1..16 clears rest so no other rule applies and the result is 0.
            if (rest.substr(0, p.size()) == p && digits(rest.substr(p.size()))) {
                const int part = std::stoi(std::string(rest.substr(p.size())));
                if (part >= 1 && part <= 16)
                    page = 28590 + part;
                rest = {};
                break;
            }
        }
        // The empty prefix comes last, so bare digits such as "866" are read as a page number;
        // "cp1251" matches "CP" and gives 1251.
        for (const char* prefix : {"WINDOWS", "ANSI", "CP", "WIN", "IBM", "OEM", "MS", "DOS", ""}) {
            const std::string_view p(prefix);
            if (page == 0 && !rest.empty() && rest.substr(0, p.size()) == p && digits(rest.substr(p.size()))) {
                page = std::stoi(std::string(rest.substr(p.size())));
                break;
            }
        }
    }
    // A name whose page iconv cannot open gives 0, as an unknown name does.
    return page != 0 && codePageSupported(page) ? page : 0;
}

std::vector<int> selectableCodePages() {
    // Built once, in catalogue order, keeping only the pages iconv can open.
    static const std::vector<int> pages = [] {
        std::vector<int> v;
        for (const PageName& p : kPages)
            if (codePageSupported(p.number))
                v.push_back(p.number);
        return v;
    }();
    return pages;
}

namespace {

int envCodePage(const char* name) {
    // The value must be decimal digits only, between 1 and 65535; support for the page is not
    // checked here.
    const char* v = std::getenv(name);
    if (!v || !*v)
        return 0;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end != '\0' || n <= 0 || n > 65535)
        return 0;
    return static_cast<int>(n);
}

// The locale's language code ("ru", "de", ...), from the usual environment variables.
std::string localeLanguage() {
    // The first non-empty variable wins, in the order LC_ALL, LC_CTYPE, LANG; with none set the
    // result is "C".
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            std::string s(v);
            return s;
        }
    }
    return "C";
}

struct CodePagePair {
    int ansi;
    int oem;
};

CodePagePair localePair() {
    const std::string loc = localeLanguage();
    // The language is the text before '_', '.' or '@', so "ru_RU.UTF-8" gives "ru" and the pair
    // {1251, 866}.
    const std::string lang = loc.substr(0, loc.find_first_of("_.@"));
    auto is = [&](std::initializer_list<const char*> langs) {
        return std::any_of(langs.begin(), langs.end(), [&](const char* l) { return lang == l; });
    };
    if (is({"ru", "uk", "be", "bg", "mk", "sr"}))
        return {1251, 866};
    if (is({"pl", "cs", "sk", "hu", "sl", "hr", "ro", "sq", "bs"}))
        return {1250, 852};
    if (is({"el"}))
        return {1253, 737};
    if (is({"tr", "az"}))
        return {1254, 857};
    if (is({"he"}))
        return {1255, 862};
    if (is({"ar", "fa", "ur"}))
        return {1256, 720};
    if (is({"lt", "lv", "et"}))
        return {1257, 775};
    if (is({"th"}))
        return {874, 874};
    if (is({"de", "fr", "es", "it", "pt", "nl", "da", "sv", "nb", "nn", "no", "fi", "is", "ca", "gl",
            "eu", "ga", "gd", "cy", "lb", "fo", "af", "oc", "br", "rm", "wa", "fy"}) ||
        loc.rfind("en_GB", 0) == 0)
        return {1252, 850};
    return {1252, 437};
}

} // namespace

int ansiCodePage() {
    // Computed on first call and fixed for the rest of the process; a valid TABVUE_ANSI_CODEPAGE
    // overrides the locale.
    static const int value = [] {
        const int env = envCodePage("TABVUE_ANSI_CODEPAGE");
        return env ? env : localePair().ansi;
    }();
    return value;
}

int oemCodePage() {
    // The same as ansiCodePage, but reads TABVUE_OEM_CODEPAGE and falls back to the OEM half of
    // the locale pair.
    static const int value = [] {
        const int env = envCodePage("TABVUE_OEM_CODEPAGE");
        return env ? env : localePair().oem;
    }();
    return value;
}

} // namespace tabvue::engine
