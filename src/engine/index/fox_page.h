#pragma once
// The 512-byte pages of FoxPro index files, decoded into entries and encoded back.
//
// Compact pages (.cdx and compact .idx): a leaf starts with a 24-byte header (attributes, key
// count, left and right neighbours, free bytes, then the masks and bit widths of the entry
// fields); each entry packs record number, duplicate count and trailing count as little-endian
// bit fields, and the keys lie from the page's end downwards, each holding only the bytes it does
// not share with the previous key and not the trailing filler. An interior page holds after its
// 12-byte header, per child, the child's greatest key, that entry's record number and the child's
// offset, both big-endian.
//
// Plain pages (.idx of the older kind): 12-byte header, then per entry the whole key and a
// big-endian number: the record in a leaf, the child's offset in an interior page (which stores
// no record number).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tabvue::engine::index::fox {

constexpr std::size_t kPageSize = 512;
constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;
// The record number of an interior entry of a plain page, which stores none.
constexpr std::uint32_t kUnknownRecord = 0xFFFFFFFFu;

enum class PageLayout { Compact, Plain };

// Page attribute bits.
constexpr unsigned kRootPage = 1;
constexpr unsigned kLeafPage = 2;

struct PageEntry {
    std::string key;
    std::uint32_t record = 0;
    std::uint32_t child = 0; // interior pages: the child's file offset
};

struct Page {
    unsigned attributes = 0;
    std::uint32_t left = kNoPage;
    std::uint32_t right = kNoPage;
    std::vector<PageEntry> entries;
    bool leaf() const { return (attributes & kLeafPage) != 0; }
    bool root() const { return (attributes & kRootPage) != 0; }
};

// What shapes a tag's pages: the layout, the key length and the byte that pads keys (blank for
// text keys, zero for the others), which compact leaves leave out.
struct PageFormat {
    PageLayout layout = PageLayout::Compact;
    int keyLength = 0;
    unsigned char filler = ' ';
};

// Decodes a page; throws Error (the reason, one line) when its content is inconsistent.
Page decodePage(const unsigned char* data, const PageFormat& format);

// Encodes a page into out (kPageSize bytes); false when its entries do not fit. The second form
// takes the entries from elsewhere (page.entries is not read).
bool encodePage(const Page& page, const PageFormat& format, unsigned char* out);
bool encodePage(const Page& page, const PageEntry* entries, std::size_t count, const PageFormat& format,
                unsigned char* out);

// Inserts an entry into an encoded compact leaf where it belongs (by key, then record), keeping
// the page's entry widths and every other entry as it is stored. Done; Present when the page
// holds the entry already; Full when it has no room (the page is split); Decode when it cannot
// be done in place (the entry would be the page's last, its record or counts do not fit the
// widths, or the page is not as this encoder writes its leaves): the caller decodes the page.
enum class LeafInsert { Done, Present, Full, Decode };
LeafInsert insertIntoCompactLeaf(unsigned char* page, const PageFormat& format, const std::string& key,
                                 std::uint32_t record);

// Bytes the entries of a compact leaf need (entry fields and stored key bytes), and whether one
// more entry fits: used to fill leaves when a whole tag is written.
class LeafBudget {
public:
    explicit LeafBudget(const PageFormat& format) : format_(format) {}
    bool tryAdd(const std::string& key, std::uint32_t record);
    void clear();
    std::size_t count() const { return count_; }

private:
    PageFormat format_;
    std::size_t count_ = 0;
    std::size_t keyBytes_ = 0;
    std::uint32_t maxRecord_ = 0;
    std::string previous_;
};

// How many entries an interior page (or a plain leaf) holds.
std::size_t interiorCapacity(const PageFormat& format);
std::size_t plainLeafCapacity(const PageFormat& format);

// Big- and little-endian numbers in file bytes.
std::uint32_t getLe32(const unsigned char* p);
std::uint16_t getLe16(const unsigned char* p);
std::uint32_t getBe32(const unsigned char* p);
void putLe32(unsigned char* p, std::uint32_t v);
void putLe16(unsigned char* p, std::uint16_t v);
void putBe32(unsigned char* p, std::uint32_t v);

} // namespace tabvue::engine::index::fox
