/*
 * Opens a FoxPro index file, reads its header and tag headers into parallel lists of TagInfo and
 * TagLayout, and reads a tag's entries by walking its page tree from the root. The constructor
 * first looks for the table beside the index so that key expressions can be typed by its fields,
 * then readTags fills tags_ and layouts_ in the same order, so one tag number indexes both. Pages
 * come from file_ and are decoded by decodePage, and damage found on the way is reported through
 * fail. refresh rereads the tags when the file changed under this object and keeps the old ones if
 * that fails.
 */
#include "engine/index/fox_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_set>

#include "engine/database_container.h"
#include "engine/detail/disk_check.h"
#include "engine/detail/posix_io.h"
#include "engine/error.h"
#include "engine/index/formats.h"
#include "engine/table.h"

namespace tabvue::engine::index {

namespace fox {

namespace {

// A compact header spans two pages: the header proper, then a page used as a pool for the key and
// FOR expression strings that readTagHeader reads.
constexpr std::size_t kHeaderSize = 2 * kPageSize; // a compact header and its expression page
constexpr std::size_t kFrontSize = 32 * kPageSize;  // read at once when the tags are read
// File offset of the 4-byte change counter that setCounter watches in compact files.
constexpr std::size_t kCounterAt = 8;
// walk rejects trees deeper than this as damaged, which also bounds its recursion.
constexpr int kMaxDepth = 32;
// Upper bound checked for both tag key lengths and the tag directory's name length.
constexpr int kMaxKeyLength = 240;

// Header option bits.
constexpr unsigned kUnique = 0x01;
constexpr unsigned kCandidate = 0x04;
constexpr unsigned kHasFor = 0x08;
constexpr unsigned kCompact = 0x20;
constexpr unsigned kCompound = 0x40;

// Offsets inside a compact header.
constexpr std::size_t kCollationAt = 0x1EE;
constexpr std::size_t kCollationLength = 8;
constexpr std::size_t kDescendingAt = 0x1F6;
constexpr std::size_t kForPosAt = 0x1F8;
constexpr std::size_t kForLengthAt = 0x1FA;
constexpr std::size_t kKeyPosAt = 0x1FC;
constexpr std::size_t kKeyLengthAt = 0x1FE;
// A plain header holds its expressions itself.
constexpr std::size_t kPlainKeyAt = 16;
constexpr std::size_t kPlainForAt = 236;
constexpr std::size_t kPlainExpressionLength = 220;

// Stops at the first NUL or after max bytes, so a field filled to its end with no terminator still
// gives a bounded string.
std::string cString(const unsigned char* p, std::size_t max) {
    std::size_t n = 0;
    while (n < max && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Strips the trailing spaces and NULs that pad tag names and collation names.
std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// The cast to unsigned char keeps toupper defined for bytes above 127.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// The table whose fields the key expressions name: the one given, else the .dbf beside the index
// with its base name (any letter case of the extension).
std::optional<KeyFields> tableBeside(const std::string& indexPath, const std::string& tablePath) {
    namespace fs = std::filesystem;
    // With an error code, an unreadable directory yields an empty iteration instead of a throw,
    // and no table is then found.
    std::error_code ec;
    fs::path table = tablePath;
    if (table.empty()) {
        const fs::path index(indexPath);
        // An index path with no directory part is looked up in the current directory.
        const fs::path dir = index.has_parent_path() ? index.parent_path() : fs::path(".");
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const fs::path p = entry.path();
            // Only the extension is compared without case; the stem must match exactly, so
            // "orders.cdx" finds "orders.DBF" but not "ORDERS.dbf".
            if (p.stem() == index.stem() && upper(p.extension().string()) == ".DBF") {
                table = p;
                break;
            }
        }
    }
    if (table.empty())
        return std::nullopt;
    const int fd = ::open(table.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The table's start is read once; parseDbfLayout gets the count of bytes actually read and the
    // full file size.
    std::vector<unsigned char> head(65536 + 4096);
    const long n = readAt(fd, head.data(), head.size(), 0);
    const std::uint64_t size = fileSize(fd);
    ::close(fd);
    // A read error or an empty table gives no fields, and key types are then inferred without
    // them.
    if (n <= 0)
        return std::nullopt;
    KeyFields fields;
    try {
        fields.layout = parseDbfLayout(head.data(), static_cast<std::size_t>(n), size);
        // The long names are read only on demand, when inferKeyShape cannot match a name among the
        // descriptors; a table that fails to open yields an empty list.
        if (fields.layout.visualFoxPro) {
            fields.readLongNames = [path = table.string()] {
                try {
                    Table t;
                    t.open(path);
                    return containerFieldNames(t);
                } catch (const Error&) {
                    return std::vector<std::string>();
                }
            };
        }
    } catch (const Error&) {
        if (fields.layout.descriptors.empty())
            return std::nullopt;
    }
    return fields;
}

} // namespace

// fields_ is set before readTags because readTagHeader types each key from it. An Error whose
// message already starts with "Unable to" passes through unchanged; any other Error is wrapped as
// a failure to open.
FoxIndex::FoxIndex(const std::string& path, IndexFormat format, bool readOnly, const std::string& tablePath)
    : file_(path, readOnly, kPageSize), format_(format), readOnly_(readOnly) {
    try {
        fields_ = tableBeside(path_, tablePath);
        readTags();
    } catch (const Error& e) {
        const std::string what = e.what();
        if (what.starts_with("Unable to"))
            throw;
        fail("open", what);
    }
}

FoxIndex::~FoxIndex() = default;

// Always throws, naming the action and the path, with the reason on a second line.
void FoxIndex::fail(const std::string& what, const std::string& reason) const {
    throw Error("Unable to " + what + " index file: " + path_ + "\n" + reason);
}

// A short read means the range runs past the end of the file.
void FoxIndex::readRaw(std::uint32_t offset, unsigned char* out, std::size_t size) const {
    if (!file_.read(offset, out, size))
        throw Error("A page lies beyond the end of the file.");
}

const unsigned char* FoxIndex::viewPage(std::uint32_t offset) const {
    // kNoPage is rejected even where it would fall on a boundary.
    if (offset % kPageSize != 0 || offset == kNoPage)
        throw Error("A page pointer is not on a page boundary.");
    const unsigned char* page = file_.view(offset);
    if (!page)
        throw Error("A page lies beyond the end of the file.");
    return page;
}

namespace {

// Prefixes the page's offset to decodePage's message, so a damage report points at the page.
Page decodeAt(std::uint32_t offset, const unsigned char* bytes, const PageFormat& format) {
    try {
        return decodePage(bytes, format);
    } catch (const Error& e) {
        throw Error("The page at offset " + std::to_string(offset) + " is damaged: " + e.what() + ".");
    }
}

} // namespace

Page FoxIndex::loadPage(std::uint32_t offset, const PageFormat& format) const {
    return decodeAt(offset, viewPage(offset), format);
}

// Decodes on the first call and keeps the result; later calls return the same page.
Page& FoxIndex::PathStep::page() {
    if (!decoded_)
        setPage(owner_->loadPage(offset, *format_));
    return page_;
}

void FoxIndex::readTags() {
    // The header, the tag directory and the tag headers usually lie at the front of the file:
    // they are read from one read of it (and the rest from the file).
    const std::uint64_t size = file_.size();
    // Page offsets are 32-bit, so a file past 4 GiB cannot be addressed.
    if (size < kPageSize || size > 0xFFFFFFFFull)
        throw Error("The file is too short or too long to be an index file.");
    // Rounds the size up to whole pages: a file of 2.5 pages gives an end of 3 pages.
    end_ = (size + kPageSize - 1) / kPageSize * kPageSize;
    file_.preload(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kFrontSize)));
    unsigned char head[kHeaderSize] = {};
    // Only the first page is needed here; readTagHeader reads each tag's full header itself.
    readRaw(0, head, kPageSize);
    const unsigned options = head[14];
    const bool compact = (options & kCompact) != 0;
    layout_ = compact ? PageLayout::Compact : PageLayout::Plain;
    // A compact file's writers raise its change counter on every change; a plain file keeps its
    // end there instead, which tells nothing of changes in place.
    file_.setCounter(compact ? ChangeCounter{kCounterAt, 4} : ChangeCounter{});
    // A .cdx must be both compact and compound; a .idx, compact or plain, must not be compound.
    if (format_ == IndexFormat::Cdx && (!compact || !(options & kCompound)))
        throw Error("The file is not a compound index.");
    if (format_ == IndexFormat::Idx && (options & kCompound))
        throw Error("The file is a compound index, not a single-tag one.");
    const KeyFields* fields = fields_ ? &*fields_ : nullptr;
    // A single-tag file has its header at offset 0 and takes the file's stem in upper case as its
    // tag name.
    if (format_ == IndexFormat::Idx) {
        std::string name = upper(std::filesystem::path(path_).stem().string());
        TagLayout layout;
        tags_.push_back(readTagHeader(0, name, fields, layout));
        layouts_.push_back(layout);
        return;
    }
    // The tag directory: a tree of tag names whose record numbers are the tags' header offsets.
    const int nameLength = getLe16(head + 12);
    if (nameLength <= 0 || nameLength > kMaxKeyLength)
        throw Error("The tag directory has an impossible key length.");
    // The directory is always read with compact pages and space filler; a .cdx reaching here is
    // known to be compact.
    const PageFormat directory{PageLayout::Compact, nameLength, ' '};
    std::vector<PageEntry> names;
    // One set for the whole walk, so a page reachable twice, or a cycle, is caught as damage.
    std::unordered_set<std::uint32_t> seen;
    walk(getLe32(head), directory, 0, seen, [&](Page& leaf) {
        for (PageEntry& e : leaf.entries)
            names.push_back(std::move(e));
    });
    // Tags are numbered in directory order, which is the order of their names; each entry's record
    // is its tag's header offset.
    for (const PageEntry& e : names) {
        TagLayout layout;
        tags_.push_back(readTagHeader(e.record, trimRight(e.key), fields, layout));
        layouts_.push_back(layout);
    }
}

TagInfo FoxIndex::readTagHeader(std::uint32_t offset, const std::string& name, const KeyFields* table,
                                TagLayout& layout) const {
    unsigned char h[kHeaderSize] = {};
    // A compact header needs its expression page too; a plain header holds everything in one page.
    const std::size_t size = layout_ == PageLayout::Compact ? kHeaderSize : kPageSize;
    if (offset % kPageSize != 0)
        throw Error("The header of tag " + name + " is not on a page boundary.");
    readRaw(offset, h, size);
    TagInfo tag;
    tag.name = name;
    tag.keyLength = getLe16(h + 12);
    if (tag.keyLength <= 0 || tag.keyLength > kMaxKeyLength)
        throw Error("Tag " + name + " has an impossible key length (" + std::to_string(tag.keyLength) + ").");
    const unsigned options = h[14];
    tag.unique = (options & kUnique) != 0;
    if (layout_ == PageLayout::Compact) {
        tag.candidate = (options & kCandidate) != 0;
        tag.descending = getLe16(h + kDescendingAt) != 0;
        const unsigned char* pool = h + kPageSize;
        auto poolString = [&](std::size_t posAt, std::size_t lengthAt) {
            const std::size_t pos = getLe16(h + posAt);
            const std::size_t len = getLe16(h + lengthAt);
            // A position outside the pool gives an empty expression; the length is clipped to the
            // bytes left in the pool, and cString may stop earlier at a NUL.
            if (pos >= kPageSize)
                return std::string();
            return cString(pool + pos, std::min(len, kPageSize - pos));
        };
        tag.keyExpression = poolString(kKeyPosAt, kKeyLengthAt);
        tag.forExpression = poolString(kForPosAt, kForLengthAt);
        tag.collation = trimRight(cString(h + kCollationAt, kCollationLength));
        // An empty collation name is taken as MACHINE.
        if (tag.collation.empty())
            tag.collation = "MACHINE";
    } else {
        tag.keyExpression = cString(h + kPlainKeyAt, kPlainExpressionLength);
        tag.forExpression = cString(h + kPlainForAt, kPlainExpressionLength);
    }
    // Whatever the header holds, the FOR expression counts only when the option bit says there is
    // one.
    if (!(options & kHasFor))
        tag.forExpression.clear();
    layout.header = offset;
    layout.shape = inferKeyShape(tag.keyExpression, tag.keyLength, table);
    // The filler is a space for text keys and zero for the others.
    layout.pages = PageFormat{layout_, tag.keyLength, keyFiller(layout.shape.type)};
    tag.keyType = layout.shape.type;
    return tag;
}

// Each method indexing tags_ or layouts_ by a tag number goes through this check first.
const TagLayout& FoxIndex::layoutOf(int tag) const {
    if (tag < 0 || static_cast<std::size_t>(tag) >= layouts_.size())
        throw Error("Index file " + path_ + " has no tag number " + std::to_string(tag) + ".");
    return layouts_[static_cast<std::size_t>(tag)];
}

// The root pointer is read from the tag header's first 4 bytes on each call, so it reflects the
// file's current root.
std::uint32_t FoxIndex::rootOf(int tag) const {
    unsigned char h[4];
    readRaw(layoutOf(tag).header, h, 4);
    return getLe32(h);
}

// Depth first, children in entry order, so leaves arrive left to right, that is in ascending key
// order.
void FoxIndex::walk(std::uint32_t offset, const PageFormat& format, int depth, std::unordered_set<std::uint32_t>& seen,
                    const std::function<void(Page& leaf)>& visit) const {
    if (depth > kMaxDepth)
        throw Error("The tree of the index is deeper than any real one: it is damaged.");
    if (!seen.insert(offset).second)
        throw Error("A page of the index is linked twice: the file is damaged.");
    Page page = loadPage(offset, format);
    if (page.leaf()) {
        visit(page);
        return;
    }
    for (const PageEntry& e : page.entries)
        walk(e.child, format, depth + 1, seen, visit);
}

std::vector<IndexEntry> FoxIndex::entries(int tag) const {
    // Called outside the try, so a bad tag number throws its own message unwrapped.
    const TagLayout& layout = layoutOf(tag);
    std::vector<IndexEntry> out;
    try {
        std::unordered_set<std::uint32_t> seen;
        walk(rootOf(tag), layout.pages, 0, seen, [&](Page& leaf) {
            for (PageEntry& e : leaf.entries)
                out.push_back(IndexEntry{std::move(e.key), e.record});
        });
    } catch (const Error& e) {
        // Errors met while walking are reported as a failure to read, naming the tag.
        fail("read", "Tag " + tags_[static_cast<std::size_t>(tag)].name + ": " + e.what());
    }
    // The file keeps every tag ascending; a descending tag is walked from its end.
    if (tags_[static_cast<std::size_t>(tag)].descending)
        std::reverse(out.begin(), out.end());
    return out;
}

std::string FoxIndex::encodeKey(int tag, const Value& value) const {
    const TagLayout& layout = layoutOf(tag);
    try {
        return encodeFoxKey(layout.shape, layout.pages.keyLength, value);
    } catch (const Error& e) {
        throw Error("Tag " + tags_[static_cast<std::size_t>(tag)].name + " of " + path_ + ": " + e.what() + ".");
    }
}

// Unsigned byte order, and on a common prefix the shorter key first: "AB" sorts before "ABC". The
// tag is ignored, as keysCompareAsBytes promises.
int FoxIndex::compareKeys(int, std::string_view a, std::string_view b) const {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int FoxIndex::compareEntries(int tag, const IndexEntry& a, const IndexEntry& b) const {
    int c = compareKeys(tag, a.key, b.key);
    if (c == 0)
        c = a.record < b.record ? -1 : (a.record > b.record ? 1 : 0);
    // compareKeys ignores its tag, so the number is checked here before tags_ is indexed.
    layoutOf(tag); // checks the tag number
    return tags_[static_cast<std::size_t>(tag)].descending ? -c : c;
}

void FoxIndex::flush() {
    // Pending changes are written before the sync, so the sync covers them.
    publish();
    file_.sync();
}

void FoxIndex::refresh(const detail::FileStamp& underName) {
    changed_ = false;
    // Nothing of an earlier change survives a refresh: changed_ is cleared along with freed_.
    freed_.clear(); // pages a change that failed took out of the tree: lost to the file, not linked
    if (file_.refresh(underName))
        return; // as this object left it: its tags and pages are those kept
    // The old tags are held aside so they can be restored if rereading fails.
    std::vector<TagInfo> tags = std::move(tags_);
    std::vector<TagLayout> layouts = std::move(layouts_);
    tags_.clear();
    layouts_.clear();
    try {
        readTags();
    } catch (const Error& e) {
        tags_ = std::move(tags);
        layouts_ = std::move(layouts);
        file_.forget(); // the tags kept are not the file's: nothing proves it unchanged
        fail("open", e.what());
    }
}

} // namespace fox

std::unique_ptr<IndexFile> openFoxIndex(const std::string& path, IndexFormat format, bool readOnly,
                                        const std::string& tablePath) {
    return std::make_unique<fox::FoxIndex>(path, format, readOnly, tablePath);
}

} // namespace tabvue::engine::index
