#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tabvue::engine {

// A code page: the way a table's text bytes stand for characters. Every page the system's iconv
// provides can be used. Single-byte pages are 256-entry tables built from iconv at first use;
// UTF-8 and the multi-byte pages (932, 936, 949, 950, 54936, 51932, 51949) are decoded by whole
// characters.
//
// Decoding never loses a byte:
// - a byte a single-byte page leaves undefined reads as the control character of the same
//   number (0x81 -> U+0081) when it lies in 0x80..0x9F, else as U+F700 plus the byte (a private
//   character); both encode back to the same byte, so such text survives an edit unchanged;
// - a sequence that is not valid in a multi-byte page or in UTF-8 reads as U+FFFD, one per
//   byte that starts no character, and is counted.
class CodePage {
public:
    static constexpr int kUtf8 = 65001;

    explicit CodePage(int number); // throws Error for a code page iconv does not know
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    int number() const { return number_; }
    bool singleByte() const { return kind_ == Kind::SingleByte; }
    bool utf8() const { return kind_ == Kind::Utf8; }
    // What a menu or a status line calls the page: "1251 (Cyrillic)", "65001 (UTF-8)".
    std::string label() const;

    // The character of one byte of a single-byte page.
    char32_t toUnicode(unsigned char b) const { return toUnicode_[b]; }

    // Decodes bytes to UTF-8, appending to out; returns how many invalid sequences it met.
    std::size_t decode(std::string_view bytes, std::string& out) const;
    std::string decode(std::string_view bytes) const;

    // The character at p[0..n) (n > 0): its code point (U+FFFD when invalid) and its length in
    // bytes (1 for an invalid byte). A single-byte page and ASCII in UTF-8 are answered here.
    std::size_t nextChar(const char* p, std::size_t n, char32_t& c) const {
        const auto b = static_cast<unsigned char>(*p);
        if (kind_ == Kind::SingleByte) {
            c = toUnicode_[b];
            return 1;
        }
        if (b < 0x80 && kind_ == Kind::Utf8) {
            c = b;
            return 1;
        }
        return nextWideChar(p, n, c);
    }
    // The number of characters in bytes.
    std::size_t charCount(std::string_view bytes) const;

    // Encodes UTF-8 text into this page. false when a character has no bytes here: out then
    // holds what was encoded before it and *missing (when given) is that character.
    bool tryEncode(std::string_view utf8, std::string& out, char32_t* missing = nullptr) const;
    // The same, throwing Error("The character “X” (U+XXXX) cannot be written in code page
    // 1251 (Cyrillic).") for the first character the page cannot hold.
    std::string encodeOrThrow(std::string_view utf8) const;
    // Compatibility form: characters the page lacks become '?' and clear *lossless. Callers
    // refuse such text; nothing is ever stored with the '?'.
    std::string encode(std::string_view utf8, bool* lossless = nullptr) const;

private:
    enum class Kind { SingleByte, Utf8, MultiByte };
    struct Multi;
    std::size_t nextMulti(const unsigned char* p, std::size_t n, char32_t& c) const;
    // nextChar of a character of UTF-8 or a multi-byte page.
    std::size_t nextWideChar(const char* p, std::size_t n, char32_t& c) const;

    int number_;
    Kind kind_ = Kind::SingleByte;
    std::array<char32_t, 256> toUnicode_{};
    // Single-byte pages: each byte's UTF-8 text (length in [3]'s place is kept in utf8Len_).
    std::array<std::array<char, 4>, 256> utf8Of_{};
    std::array<unsigned char, 256> utf8Len_{};
    std::unique_ptr<Multi> multi_;
};

// Text carried from one code page into another by whole characters, never byte by byte: each
// character of the source page becomes the same character in the target page. Between two
// single-byte pages it is one table lookup per byte; otherwise text goes through UTF-8.
class Recoder {
public:
    Recoder(const CodePage& from, const CodePage& to);

    const CodePage& from() const { return from_; }
    const CodePage& to() const { return to_; }
    // Whether text stays the same bytes (the same page).
    bool identity() const { return &from_ == &to_; }

    // Appends text recoded to out. false when a character has no bytes in the target page: out
    // then holds what was recoded before it and *missing (when given) is that character.
    bool tryAppend(std::string_view text, std::string& out, char32_t* missing = nullptr) const;
    // The same, throwing the Error of CodePage::encodeOrThrow for the first such character.
    void append(std::string_view text, std::string& out) const;

private:
    const CodePage& from_;
    const CodePage& to_;
    bool table_ = false;                 // both pages are single-byte
    std::array<unsigned char, 256> map_{}; // the target byte of each source byte
    std::array<bool, 256> lacks_{};      // the target page lacks the source byte's character
};

// Shared, immutable code page objects (cached; thread-safe).
const CodePage& codePage(int number);
// Whether iconv can provide the page.
bool codePageSupported(int number);
// The code page a name stands for ("UTF-8", "CP1251", "Windows-1251", "ANSI 1251", "1251",
// "ISO-8859-1", "ISO88591", "88591", "KOI8-R", "GBK", "BIG5", "Shift_JIS", "LDID/87", ...), in any
// letter case and with blanks or a byte-order mark around it; 0 when it names none.
int codePageFromName(std::string_view name);
// The code page a header's language-driver byte (offset 29) names; 0 when it names none.
int codePageFromDriverId(unsigned char id);
// The code page a dBase 7 language-driver name ("DB866RU0", "DBWINUS0") names; 0 when none.
int codePageFromDriverName(std::string_view name);
// The pages a user can pick from, in a sensible order (only those iconv provides).
std::vector<int> selectableCodePages();

// The process-wide ANSI/OEM pair: from TABVUE_ANSI_CODEPAGE / TABVUE_OEM_CODEPAGE when set,
// otherwise from the locale's language (Russian 1251/866, Western European 1252/850,
// otherwise 1252/437).
int ansiCodePage();
int oemCodePage();

// The lower-case form of a character (from the C library's locale-independent Unicode data).
char32_t lowerCase(char32_t c);
// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t c);
// Decodes one UTF-8 character at s[i] and advances i; a malformed sequence yields U+FFFD and
// advances by one byte.
char32_t nextUtf8(std::string_view s, std::size_t& i);

} // namespace tabvue::engine
