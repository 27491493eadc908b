// Writing a whole FoxPro index file from sorted entries: each tag's leaves first, filled in key
// order, then the interior levels above them up to the root.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "engine/detail/posix_io.h"
#include "engine/error.h"
#include "engine/index/formats.h"
#include "engine/index/fox_index.h"

namespace tabvue::engine::index {

namespace fox {

namespace {

// Builds a FoxPro index file in memory, then writes it to disk in one go. writeFoxIndex checks
// each tag and puts its entries in storage order. It then hands them to compoundFile or
// singleTagFile, which reserve header pages, let writeTree lay each tag's pages into a growing
// PageSink, and fill the headers once the root offset is known. writeTree calls writeLevel for the
// leaves, then once per interior level until a level is a single page. A compound file's tag
// directory is also such a tree; when the pages reserved for it are too few, the whole file is
// built again.
constexpr std::size_t kTagNameLength = 10;
constexpr int kMaxKeyLength = 240;
// Each expression of a plain file must be shorter than this: the key expression starts at header
// byte 16 and the condition at 236, leaving 220 bytes, one of them for the key's terminating zero.
constexpr std::size_t kPlainExpressionLength = 220;

// The file as it grows, page by page.
class PageSink {
public:
    // Appends zero-filled pages and returns the byte offset of the first; the zeros supply the
    // expressions' terminators and any field left unset. Growing the vector may move it, so a
    // pointer from at() holds only until the next allocate.
    std::uint32_t allocate(std::size_t pages = 1) {
        const auto at = static_cast<std::uint32_t>(bytes_.size());
        bytes_.resize(bytes_.size() + pages * kPageSize, 0);
        return at;
    }
    unsigned char* at(std::uint32_t offset) { return bytes_.data() + offset; }
    // Encodes an already decoded page into place; compoundFile uses it to copy the directory over
    // from its own sink.
    void put(std::uint32_t offset, const Page& page, const PageFormat& format) {
        if (!encodePage(page, format, at(offset)))
            throw Error("a page overflowed while the tag was written");
    }
    std::size_t size() const { return bytes_.size(); }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// Lays out one level of pages over the given entries (a run of them per page), linking
// neighbours; returns the entries the level above holds (each page's last key and record, and the
// page).
std::vector<PageEntry> writeLevel(PageSink& sink, const PageFormat& format, const std::vector<PageEntry>& items,
                                  bool leaves, bool& isRoot) {
    // Where each page's run of entries starts.
    std::vector<std::size_t> starts{0};
    // The budget decides entry by entry, so leaf pages hold varying counts; an entry that does not
    // fit starts a new page and goes into the emptied budget.
    if (leaves) {
        LeafBudget budget(format);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!budget.tryAdd(items[i].key, items[i].record)) {
                budget.clear();
                budget.tryAdd(items[i].key, items[i].record);
                starts.push_back(i);
            }
        }
    } else {
        // Interior pages hold a fixed count: with a capacity of 3, seven entries start pages at 0,
        // 3 and 6, holding 3, 3 and 1.
        const std::size_t capacity = interiorCapacity(format);
        for (std::size_t i = capacity; i < items.size(); i += capacity)
            starts.push_back(i);
    }
    const std::size_t pages = starts.size();
    // A level of one page is the root; an empty tag still gets one page, an empty leaf that is
    // also the root.
    isRoot = pages == 1;
    // The level's pages are allocated together, so page p lies p pages after the first and each
    // neighbour's offset is known before that neighbour is written.
    const std::uint32_t first = sink.allocate(pages);
    auto offsetOf = [&](std::size_t p) { return first + static_cast<std::uint32_t>(p * kPageSize); };
    std::vector<PageEntry> above;
    above.reserve(pages);
    for (std::size_t p = 0; p < pages; ++p) {
        const std::size_t begin = starts[p], end = p + 1 < pages ? starts[p + 1] : items.size();
        Page page;
        page.attributes = (leaves ? kLeafPage : 0) | (isRoot ? kRootPage : 0);
        page.left = p > 0 ? offsetOf(p - 1) : kNoPage;
        page.right = p + 1 < pages ? offsetOf(p + 1) : kNoPage;
        if (!encodePage(page, items.data() + begin, end - begin, format, sink.at(offsetOf(p))))
            throw Error("a page overflowed while the tag was written");
        // Only an empty page sends nothing up, which leaves the level above empty.
        if (end > begin)
            above.push_back(PageEntry{items[end - 1].key, items[end - 1].record, offsetOf(p)});
    }
    return above;
}

// Writes a tag's tree bottom-up; returns the root's offset.
std::uint32_t writeTree(PageSink& sink, const PageFormat& format, const std::vector<PageEntry>& items) {
    bool isRoot = false;
    std::vector<PageEntry> level = writeLevel(sink, format, items, true, isRoot);
    // For an empty tag the leaf level returns nothing, and the empty leaf just allocated, the
    // sink's last page, is the root.
    std::uint32_t root = level.empty() ? static_cast<std::uint32_t>(sink.size() - kPageSize) : level.front().child;
    // Each pass builds one interior level over the previous level's last keys until a pass yields
    // a single page, whose one entry then names it.
    while (!isRoot) {
        level = writeLevel(sink, format, level, false, isRoot);
        root = level.front().child;
    }
    return root;
}

// Fills a two-page compact header: the root offset, key length and option byte go on the first
// page, and the key and condition expressions go one after the other on the second. Each stored
// length counts the expression plus the zero byte after it, which the zero-filled allocation
// supplies. With no tag, as for the directory's header, both expressions are empty and no
// collation is stored.
void putCompactHeader(unsigned char* h, std::uint32_t root, int keyLength, unsigned options, const TagInfo* tag) {
    putLe32(h, root);
    putLe32(h + 4, 0);
    putLe16(h + 12, static_cast<std::uint16_t>(keyLength));
    h[14] = static_cast<unsigned char>(options);
    h[15] = 1;
    const std::string key = tag ? tag->keyExpression : std::string();
    const std::string cond = tag ? tag->forExpression : std::string();
    // A collation other than MACHINE is stored by name, cut to 8 bytes; MACHINE or none leaves the
    // field zero.
    if (tag && !tag->collation.empty() && tag->collation != "MACHINE")
        std::memcpy(h + 0x1EE, tag->collation.data(), std::min<std::size_t>(8, tag->collation.size()));
    putLe16(h + 0x1F6, tag && tag->descending ? 1 : 0);
    putLe16(h + 0x1F8, static_cast<std::uint16_t>(key.size() + 1));
    putLe16(h + 0x1FA, static_cast<std::uint16_t>(cond.size() + 1));
    putLe16(h + 0x1FC, 0);
    putLe16(h + 0x1FE, static_cast<std::uint16_t>(key.size() + 1));
    std::memcpy(h + kPageSize, key.data(), key.size());
    std::memcpy(h + kPageSize + key.size() + 1, cond.data(), cond.size());
}

unsigned tagOptions(const TagInfo& tag, bool compact, bool compound) {
    return (compact ? 0x20u : 0u) | (compound ? 0x40u : 0u) | (tag.unique ? 0x01u : 0u) |
           (compact && tag.candidate ? 0x04u : 0u) | (tag.forExpression.empty() ? 0u : 0x08u);
}

// The entries of a tag as the file keeps them: ascending by key, then record.
std::vector<PageEntry> storageOrder(const TagInfo& tag, const std::vector<IndexEntry>& entries) {
    std::vector<PageEntry> items;
    items.reserve(entries.size());
    for (const IndexEntry& e : entries) {
        if (e.key.size() != static_cast<std::size_t>(tag.keyLength))
            throw Error("Tag " + tag.name + " has a key of " + std::to_string(e.key.size()) + " bytes; its keys have " +
                        std::to_string(tag.keyLength) + ".");
        items.push_back(PageEntry{e.key, e.record, 0});
    }
    // Entries arrive in the tag's order, greatest first for a descending tag, so reversing gives
    // the ascending order the file stores.
    if (tag.descending)
        std::reverse(items.begin(), items.end());
    // Checked as raw bytes, then by record: a repeated key whose record is the same or lower
    // (records 4 then 4, or 7 then 3) is rejected.
    for (std::size_t i = 1; i < items.size(); ++i) {
        const int c = items[i - 1].key.compare(items[i].key);
        if (c > 0 || (c == 0 && items[i - 1].record >= items[i].record))
            throw Error("The entries of tag " + tag.name + " are not in the tag's order.");
    }
    return items;
}

void checkTag(const TagInfo& tag, bool compact) {
    if (tag.keyLength <= 0 || tag.keyLength > kMaxKeyLength)
        throw Error("Tag " + tag.name + " has an impossible key length (" + std::to_string(tag.keyLength) + ").");
    // A compact header's second page must take both expressions and their two terminating zeros.
    if (compact && tag.keyExpression.size() + tag.forExpression.size() + 2 > kPageSize)
        throw Error("The expressions of tag " + tag.name + " are too long.");
    if (!compact && (tag.keyExpression.size() >= kPlainExpressionLength || tag.forExpression.size() >= kPlainExpressionLength))
        throw Error("The expressions of tag " + tag.name + " are too long.");
    if (!compact && (tag.descending || tag.candidate))
        throw Error("A plain single-tag file holds no descending or candidate tag (" + tag.name + ").");
}

PageFormat formatOf(const TagInfo& tag, PageLayout layout) {
    return PageFormat{layout, tag.keyLength, keyFiller(tag.keyType)};
}

// Lays out the file header, the reserved directory pages, then each tag's header and tree. When
// the directory needs more than directoryPages, it sets neededPages and returns an empty vector,
// and the caller must build again, because every tag's offset moves with the reservation.
std::vector<unsigned char> compoundFile(const std::vector<TagInfo>& tags, const std::vector<std::vector<PageEntry>>& items,
                                        std::size_t directoryPages, std::size_t& neededPages) {
    PageSink sink;
    sink.allocate(2);
    const std::uint32_t directoryAt = sink.allocate(directoryPages);
    std::vector<PageEntry> names;
    for (std::size_t t = 0; t < tags.size(); ++t) {
        const TagInfo& tag = tags[t];
        // The header is reserved before the tree but filled after it, when the root is known and
        // no further allocate can move the buffer.
        const std::uint32_t header = sink.allocate(2);
        const std::uint32_t root = writeTree(sink, formatOf(tag, PageLayout::Compact), items[t]);
        putCompactHeader(sink.at(header), root, tag.keyLength, tagOptions(tag, true, true), &tag);
        std::string name = tag.name;
        name.resize(kTagNameLength, ' ');
        // A directory entry's key is the name padded with spaces to 10 bytes; its record is the
        // offset of the tag's header.
        names.push_back(PageEntry{name, header, 0});
    }
    std::sort(names.begin(), names.end(), [](const PageEntry& a, const PageEntry& b) { return a.key < b.key; });
    // The directory goes into the pages reserved for it; more pages are asked for when it needs them.
    PageSink directory;
    const PageFormat nameFormat{PageLayout::Compact, static_cast<int>(kTagNameLength), ' '};
    // Built at offset 0 of a separate sink, so every offset in it is relative until it is shifted
    // by directoryAt below.
    const std::uint32_t root = writeTree(directory, nameFormat, names);
    neededPages = directory.size() / kPageSize;
    if (neededPages > directoryPages)
        return {};
    for (std::uint32_t at = 0; at < directory.size(); at += kPageSize) {
        Page page = decodePage(directory.at(at), nameFormat);
        // Neighbour links and interior children become absolute offsets; leaf entries keep their
        // record, which is already an absolute header offset.
        page.left = page.left == kNoPage ? kNoPage : page.left + directoryAt;
        page.right = page.right == kNoPage ? kNoPage : page.right + directoryAt;
        for (PageEntry& e : page.entries)
            e.child += page.leaf() ? 0 : directoryAt;
        sink.put(directoryAt + at, page, nameFormat);
    }
    putCompactHeader(sink.at(0), root + directoryAt, static_cast<int>(kTagNameLength), 0xE0, nullptr);
    return sink.bytes();
}

std::vector<unsigned char> singleTagFile(const TagInfo& tag, const std::vector<PageEntry>& items, bool compact) {
    PageSink sink;
    if (compact) {
        sink.allocate(2);
        const std::uint32_t root = writeTree(sink, formatOf(tag, PageLayout::Compact), items);
        putCompactHeader(sink.at(0), root, tag.keyLength, tagOptions(tag, true, false), &tag);
        return sink.bytes();
    }
    sink.allocate(1);
    const std::uint32_t root = writeTree(sink, formatOf(tag, PageLayout::Plain), items);
    unsigned char* h = sink.at(0);
    putLe32(h, root);
    putLe32(h + 4, kNoPage);
    // The plain header records the file's total size, known only once the tree is written.
    putLe32(h + 8, static_cast<std::uint32_t>(sink.size()));
    putLe16(h + 12, static_cast<std::uint16_t>(tag.keyLength));
    h[14] = static_cast<unsigned char>(tagOptions(tag, false, false));
    std::memcpy(h + 16, tag.keyExpression.data(), tag.keyExpression.size());
    std::memcpy(h + 236, tag.forExpression.data(), tag.forExpression.size());
    return sink.bytes();
}

void writeWhole(const std::string& path, const std::vector<unsigned char>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Error("Unable to write index file: " + path + "\n" + std::strerror(errno));
    // On any failure the descriptor is closed before the error is rethrown.
    try {
        writeAllAt(fd, bytes.data(), bytes.size(), 0, path);
        if (::fsync(fd) != 0)
            throw Error("Unable to write index file: " + path + "\n" + std::strerror(errno));
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        throw Error("Unable to write index file: " + path + "\n" + std::strerror(errno));
}

} // namespace

} // namespace fox

void writeFoxIndex(const std::string& path, IndexFormat format, const std::vector<TagInfo>& tags,
                   const std::vector<std::vector<IndexEntry>>& entries) {
    using namespace fox;
    std::vector<unsigned char> bytes;
    try {
        // A single-tag file is compact, unless its tag has no collation: the older plain files
        // know none.
        const bool compact = format == IndexFormat::Cdx || !tags.front().collation.empty();
        std::vector<std::vector<PageEntry>> items;
        std::set<std::string> names;
        // Every tag is checked and ordered before any page is laid out, so a bad tag fails before
        // the file is opened.
        for (std::size_t t = 0; t < tags.size(); ++t) {
            checkTag(tags[t], compact);
            if (format == IndexFormat::Cdx) {
                if (tags[t].name.empty() || tags[t].name.size() > kTagNameLength)
                    throw Error("The tag name \"" + tags[t].name + "\" is not 1 to 10 characters long.");
                if (!names.insert(tags[t].name).second)
                    throw Error("Two tags are named " + tags[t].name + ".");
            }
            items.push_back(storageOrder(tags[t], entries[t]));
        }
        if (format == IndexFormat::Cdx) {
            // Starts with one reserved directory page and retries with the count the last attempt
            // reported, so a directory needing three pages takes a second attempt with 3.
            std::size_t pages = 1, needed = 1;
            while ((bytes = compoundFile(tags, items, pages, needed)).empty())
                pages = needed;
        } else {
            bytes = singleTagFile(tags.front(), items.front(), compact);
        }
    } catch (const Error& e) {
        const std::string what = e.what();
        // Errors that start with "Unable to" already name the path and pass unchanged; the rest
        // get the path put in front.
        if (what.starts_with("Unable to"))
            throw;
        throw Error("Unable to write index file: " + path + "\n" + what);
    }
    // Outside the try because writeWhole's errors already name the path.
    writeWhole(path, bytes);
}

} // namespace tabvue::engine::index
