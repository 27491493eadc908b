// Changing single entries of a FoxPro index in place. Pages are read through the page file, which
// keeps them across changes only while the file proves unchanged, and written in an order that
// leaves a readable file after every single write: a new page before the page or header that
// links it, a page's own content before its parent's bound, a page unlinked before it is freed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/detail/posix_io.h"
#include "engine/error.h"
#include "engine/index/fox_index.h"

namespace tabvue::engine::index::fox {

namespace {

constexpr int kMaxDepth = 32;
constexpr std::uint32_t kFreeListAt = 4;

int compareEntry(const std::string& aKey, std::uint32_t aRecord, const std::string& bKey, std::uint32_t bRecord) {
    const int c = aKey.compare(bKey);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return aRecord < bRecord ? -1 : (aRecord > bRecord ? 1 : 0);
}

bool noPage(std::uint32_t p) { return p == 0 || p == kNoPage; }

// Whether a page is so empty that it should join a neighbour: under a third of it in use.
bool sparse(const Page& page, const PageFormat& format) {
    unsigned char buf[kPageSize];
    if (!encodePage(page, format, buf))
        return false;
    if (format.layout == PageLayout::Compact && page.leaf())
        return getLe16(buf + 12) > 2 * (kPageSize - 24) / 3;
    const std::size_t capacity = page.leaf() ? plainLeafCapacity(format) : interiorCapacity(format);
    return page.entries.size() < capacity / 3;
}

bool fits(const Page& page, const PageFormat& format) {
    unsigned char buf[kPageSize];
    return encodePage(page, format, buf);
}

PageWriteHook& hook();

} // namespace

void FoxIndex::requireWritable() const {
    if (readOnly_)
        fail("change", "The file is open read-only.");
}

std::uint32_t FoxIndex::subtreeLastRecord(std::uint32_t offset, const PageFormat& format, int depth) const {
    if (depth > kMaxDepth)
        throw Error("The tree of the index is deeper than any real one: it is damaged.");
    const Page page = loadPage(offset, format);
    if (page.entries.empty())
        return 0;
    if (page.leaf())
        return page.entries.back().record;
    const PageEntry& last = page.entries.back();
    return last.record != kUnknownRecord ? last.record : subtreeLastRecord(last.child, format, depth + 1);
}

int FoxIndex::compareBound(const PageFormat& format, const PageEntry& bound, const std::string& key,
                           std::uint32_t record) const {
    const int c = bound.key.compare(key);
    if (c != 0)
        return c < 0 ? -1 : 1;
    // A plain interior page stores no record number: the child's last leaf entry has it.
    const std::uint32_t r = bound.record != kUnknownRecord ? bound.record : subtreeLastRecord(bound.child, format, 0);
    return r < record ? -1 : (r > record ? 1 : 0);
}

FoxIndex::TreePath FoxIndex::descend(int tag, const std::string& key, std::uint32_t record) const {
    const PageFormat& format = layoutOf(tag).pages;
    const std::size_t keyLength = key.size();
    TreePath path;
    path.reserve(8);
    std::uint32_t offset = rootOf(tag);
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth)
            throw Error("The tree of the index is deeper than any real one: it is damaged.");
        PathStep& step = path.emplace_back(*this, offset, format);
        const unsigned char* bytes = viewPage(offset);
        const unsigned attributes = getLe16(bytes);
        const std::size_t count = getLe16(bytes + 2);
        if (format.layout == PageLayout::Compact && !(attributes & kLeafPage) && attributes <= 7 &&
            keyLength == static_cast<std::size_t>(format.keyLength) && count <= interiorCapacity(format)) {
            // An interior page: its entries (key, record and child, the numbers big-endian) are
            // compared where they lie.
            if (count == 0)
                throw Error("An interior page of the index is empty: the file is damaged.");
            const std::size_t size = keyLength + 8;
            const unsigned char* e = bytes + 12;
            std::size_t i = 0;
            bool unknown = false; // a bound without its record: the decoded page's search finds it
            for (; i + 1 < count; ++i, e += size) {
                const int c = std::memcmp(e, key.data(), keyLength);
                if (c == 0 && getBe32(e + keyLength) == kUnknownRecord)
                    unknown = true;
                if (c > 0 || (c == 0 && getBe32(e + keyLength) >= record))
                    break;
            }
            if (!unknown) {
                step.index = i;
                step.followed.key.assign(reinterpret_cast<const char*>(e), keyLength);
                step.followed.record = getBe32(e + keyLength);
                step.followed.child = getBe32(e + keyLength + 4);
                offset = step.followed.child;
                continue;
            }
        }
        const auto& es = step.page().entries;
        if (step.page().leaf()) {
            step.index = static_cast<std::size_t>(
                std::lower_bound(es.begin(), es.end(), 0,
                                 [&](const PageEntry& e, int) { return compareEntry(e.key, e.record, key, record) < 0; }) -
                es.begin());
            return path;
        }
        if (es.empty())
            throw Error("An interior page of the index is empty: the file is damaged.");
        std::size_t i = 0;
        while (i + 1 < es.size() && compareBound(format, es[i], key, record) < 0)
            ++i;
        step.index = i;
        offset = es[i].child;
    }
}

std::uint32_t FoxIndex::findKey(int tag, std::string_view wanted) const {
    const PageFormat& format = layoutOf(tag).pages;
    const bool descending = tags_[static_cast<std::size_t>(tag)].descending;
    const std::string key(wanted);
    try {
        // The first entry of the key in the tag's order: its lowest record, or its highest in a
        // descending tag; found at the place the key would take, or across a page boundary.
        TreePath path = descend(tag, key, descending ? 0xFFFFFFFFu : 0);
        Page page = std::move(path.back().page());
        std::size_t i = path.back().index;
        for (int step = 0; step < kMaxDepth; ++step) {
            if (!descending && i < page.entries.size())
                return page.entries[i].key == key ? page.entries[i].record : 0;
            if (descending && i > 0)
                return page.entries[i - 1].key == key ? page.entries[i - 1].record : 0;
            const std::uint32_t next = descending ? page.left : page.right;
            if (noPage(next))
                return 0;
            page = loadPage(next, format);
            i = descending ? page.entries.size() : 0;
        }
        return 0;
    } catch (const Error& e) {
        fail("read", "Tag " + tags_[static_cast<std::size_t>(tag)].name + ": " + e.what());
    }
}

void FoxIndex::writePage(std::uint32_t offset, const Page& page, const PageFormat& format) {
    unsigned char buf[kPageSize];
    if (!encodePage(page, format, buf))
        throw Error("A page overflowed while the index was changed.");
    writeEncoded(offset, buf);
}

void FoxIndex::writeEncoded(std::uint32_t offset, const unsigned char* page) {
    if (hook())
        hook()(offset);
    file_.write(offset, page, kPageSize);
    end_ = std::max<std::uint64_t>(end_, offset + kPageSize);
}

void FoxIndex::relinkNeighbour(std::uint32_t offset, bool leftLink, std::uint32_t target) {
    if (noPage(offset))
        return;
    // A neighbour that is no tree page is not written to (its header is enough to tell).
    if (getLe16(viewPage(offset)) > (kRootPage | kLeafPage | 4))
        throw Error("The page at offset " + std::to_string(offset) + " is damaged: it is not a tree page.");
    unsigned char link[4];
    putLe32(link, target);
    if (hook())
        hook()(offset);
    file_.write(offset + (leftLink ? 4 : 8), link, 4);
}

std::uint32_t FoxIndex::allocatePage() {
    // A page this change took out of the tree first: nothing links it any more, and until the
    // change ends it is on no free list either.
    if (!freed_.empty()) {
        const std::uint32_t offset = freed_.back();
        freed_.pop_back();
        return offset;
    }
    end_ = std::max<std::uint64_t>(end_, (file_.size() + kPageSize - 1) / kPageSize * kPageSize);
    unsigned char head[4];
    readRaw(kFreeListAt, head, 4);
    const std::uint32_t free = getLe32(head);
    if (!noPage(free) && free % kPageSize == 0 && free >= kPageSize && free + kPageSize <= end_) {
        unsigned char next[4];
        readRaw(free, next, 4);
        if (hook())
            hook()(0);
        file_.write(kFreeListAt, next, 4);
        return free;
    }
    if (end_ + kPageSize > 0xFFFFFFFFull)
        throw Error("The index file has reached its largest size.");
    const auto offset = static_cast<std::uint32_t>(end_);
    end_ += kPageSize;
    return offset;
}

void FoxIndex::freePage(std::uint32_t offset) {
    // Kept for the change's own new pages; the rest join the file's free list when it ends.
    freed_.push_back(offset);
}

void FoxIndex::releaseFreed(unsigned char* head) {
    // Each page freed links the list's head before it, and the header names the last.
    for (const std::uint32_t offset : freed_) {
        unsigned char buf[kPageSize] = {};
        std::memcpy(buf, head, 4);
        if (hook())
            hook()(offset);
        file_.write(offset, buf, kPageSize);
        putLe32(head, offset);
    }
    freed_.clear();
}

void FoxIndex::setRoot(int tag, std::uint32_t offset) {
    unsigned char root[4];
    putLe32(root, offset);
    if (hook())
        hook()(layoutOf(tag).header);
    file_.write(layoutOf(tag).header, root, 4);
}

namespace {

// The entry a parent holds for a child: its last key and record (a plain page keeps no record).
PageEntry boundOf(const Page& child, std::uint32_t offset, const PageFormat& format) {
    PageEntry e = child.entries.back();
    e.child = offset;
    if (format.layout == PageLayout::Plain)
        e.record = kUnknownRecord;
    return e;
}

} // namespace

void FoxIndex::updateBounds(int tag, TreePath& path, std::size_t level) {
    const PageFormat& format = layoutOf(tag).pages;
    while (level > 0 && !path[level].page().entries.empty()) {
        PathStep& parent = path[level - 1];
        const PageEntry wanted = boundOf(path[level].page(), path[level].offset, format);
        // A parent not decoded is as it was read: its bound is the entry followed down.
        const PageEntry& bound = parent.decoded() ? parent.page().entries[parent.index] : parent.followed;
        if (bound.key == wanted.key && bound.record == wanted.record && bound.child == wanted.child)
            return;
        parent.page().entries[parent.index] = wanted;
        writePage(parent.offset, parent.page(), format);
        if (parent.index + 1 != parent.page().entries.size())
            return;
        --level;
    }
}

void FoxIndex::storeChanged(int tag, TreePath& path, std::size_t level) {
    const PageFormat& format = layoutOf(tag).pages;
    unsigned char buf[kPageSize];
    if (!encodePage(path[level].page(), format, buf)) {
        splitPage(tag, path, level);
        return;
    }
    writeEncoded(path[level].offset, buf);
    updateBounds(tag, path, level);
}

void FoxIndex::splitPage(int tag, TreePath& path, std::size_t level) {
    const PageFormat& format = layoutOf(tag).pages;
    PathStep& step = path[level];
    std::vector<PageEntry>& all = step.page().entries;
    // Both halves are plain leaves or interior pages: no root bit, nor bits we do not know.
    Page low, high;
    low.attributes = high.attributes = step.page().attributes & kLeafPage;
    low.left = step.page().left;
    low.right = step.page().right;
    // The split nearest the middle that leaves both halves fitting, encoded as they are written
    // (but for their neighbours, set below).
    const std::size_t n = all.size();
    unsigned char lowBytes[kPageSize], highBytes[kPageSize];
    std::size_t cut = 0;
    for (std::size_t d = 0; d < n && cut == 0; ++d) {
        for (const std::size_t c : {n / 2 + d, n / 2 - std::min(d, n / 2)}) {
            if (c == 0 || c >= n || (d == 0 && c != n / 2 + d))
                continue;
            if (encodePage(low, all.data(), c, format, lowBytes) &&
                encodePage(high, all.data() + c, n - c, format, highBytes)) {
                cut = c;
                break;
            }
        }
    }
    if (cut == 0)
        throw Error("A page of the index cannot be split.");
    low.entries.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut));
    high.entries.assign(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end());
    // Both halves go to new pages, which the parent (the header, for the root) then links with
    // one write; the neighbours link them next, and the page is freed last. Stopped before the
    // link, the file is as it was; after it, the old page still holds its entries for a reader
    // that follows the chain of its level.
    const std::uint32_t oldAt = step.offset;
    const std::uint32_t lowAt = allocatePage();
    const std::uint32_t highAt = allocatePage();
    high.left = lowAt;
    high.right = low.right;
    low.right = highAt;
    putLe32(lowBytes + 8, low.right);
    putLe32(highBytes + 4, high.left);
    putLe32(highBytes + 8, high.right);
    writeEncoded(lowAt, lowBytes);
    writeEncoded(highAt, highBytes);
    if (level == 0) {
        Page root;
        root.attributes = kRootPage;
        root.entries = {boundOf(low, lowAt, format), boundOf(high, highAt, format)};
        const std::uint32_t rootAt = allocatePage();
        writePage(rootAt, root, format);
        setRoot(tag, rootAt);
    } else {
        PathStep& parent = path[level - 1];
        parent.page().entries[parent.index] = boundOf(low, lowAt, format);
        parent.page().entries.insert(parent.page().entries.begin() + static_cast<std::ptrdiff_t>(parent.index) + 1,
                                   boundOf(high, highAt, format));
        // The parent's entry now ends with the high half, which holds the old page's last entry.
        parent.index += 1;
        step.offset = highAt;
        step.setPage(high);
        storeChanged(tag, path, level - 1);
    }
    relinkNeighbour(low.left, false, lowAt);
    relinkNeighbour(high.right, true, highAt);
    freePage(oldAt);
}

void FoxIndex::afterRemoval(int tag, TreePath& path, std::size_t level) {
    const PageFormat& format = layoutOf(tag).pages;
    PathStep& step = path[level];
    if (step.page().entries.empty()) {
        if (level > 0) {
            unlinkPage(tag, path, level);
            return;
        }
        // The tree is empty: its root becomes an empty leaf.
        step.page().attributes = kRootPage | kLeafPage;
        step.page().left = step.page().right = kNoPage;
        writePage(step.offset, step.page(), format);
        return;
    }
    writePage(step.offset, step.page(), format);
    updateBounds(tag, path, level);
    if (level == 0)
        collapseRoot(tag, path);
    else if (sparse(step.page(), format))
        mergeWithNeighbour(tag, path, level);
}

void FoxIndex::unlinkPage(int tag, TreePath& path, std::size_t level) {
    const std::uint32_t offset = path[level].offset;
    const Page page = path[level].page();
    PathStep& parent = path[level - 1];
    parent.page().entries.erase(parent.page().entries.begin() + static_cast<std::ptrdiff_t>(parent.index));
    // Out of the tree first, then out of its level's chain, then freed.
    path.erase(path.begin() + static_cast<std::ptrdiff_t>(level), path.end());
    afterRemoval(tag, path, level - 1);
    relinkNeighbour(page.left, false, page.right);
    relinkNeighbour(page.right, true, page.left);
    freePage(offset);
}

void FoxIndex::mergeWithNeighbour(int tag, TreePath& path, std::size_t level) {
    const PageFormat& format = layoutOf(tag).pages;
    PathStep& parent = path[level - 1];
    auto& bounds = parent.page().entries;
    if (bounds.size() < 2)
        return;
    // The page joins its right neighbour under the same parent, or its left one when it is last.
    const std::size_t first = parent.index + 1 < bounds.size() ? parent.index : parent.index - 1;
    const std::uint32_t lowAt = bounds[first].child;
    const std::uint32_t highAt = bounds[first + 1].child;
    const Page low = lowAt == path[level].offset ? path[level].page() : loadPage(lowAt, format);
    const Page high = highAt == path[level].offset ? path[level].page() : loadPage(highAt, format);
    if (low.leaf() != high.leaf())
        return;
    Page merged = low;
    merged.entries.insert(merged.entries.end(), high.entries.begin(), high.entries.end());
    merged.right = high.right;
    if (merged.entries.empty() || !fits(merged, format))
        return;
    // The merged page goes to a new page, which the parent links in place of both with one write;
    // the neighbours link it next, and the two pages are freed last (until then they hold their
    // entries for a reader that follows the chain of their level).
    const std::uint32_t mergedAt = allocatePage();
    writePage(mergedAt, merged, format);
    bounds[first] = boundOf(merged, mergedAt, format);
    bounds.erase(bounds.begin() + static_cast<std::ptrdiff_t>(first) + 1);
    parent.index = first;
    path.erase(path.begin() + static_cast<std::ptrdiff_t>(level), path.end());
    afterRemoval(tag, path, level - 1);
    relinkNeighbour(merged.left, false, mergedAt);
    relinkNeighbour(merged.right, true, mergedAt);
    freePage(lowAt);
    freePage(highAt);
}

void FoxIndex::collapseRoot(int tag, TreePath& path) {
    const PageFormat& format = layoutOf(tag).pages;
    PathStep& root = path[0];
    if (root.page().leaf() || root.page().entries.size() != 1)
        return;
    const std::uint32_t childAt = root.page().entries[0].child;
    Page child = loadPage(childAt, format);
    child.attributes |= kRootPage;
    child.left = child.right = kNoPage;
    writePage(childAt, child, format);
    setRoot(tag, childAt);
    freePage(root.offset);
}

void FoxIndex::insert(int tag, const IndexEntry& entry) {
    requireWritable();
    const TagLayout& layout = layoutOf(tag);
    if (entry.key.size() != static_cast<std::size_t>(layout.pages.keyLength))
        fail("change", "Tag " + tags_[static_cast<std::size_t>(tag)].name + " takes keys of " +
                           std::to_string(layout.pages.keyLength) + " bytes.");
    try {
        TreePath path = descend(tag, entry.key, entry.record);
        PathStep& leaf = path.back();
        auto& es = leaf.page().entries;
        if (leaf.index < es.size() && es[leaf.index].key == entry.key && es[leaf.index].record == entry.record)
            return;
        es.insert(es.begin() + static_cast<std::ptrdiff_t>(leaf.index), PageEntry{entry.key, entry.record, 0});
        changed_ = true;
        storeChanged(tag, path, path.size() - 1);
    } catch (const Error& e) {
        rethrow(e);
    }
}

bool FoxIndex::remove(int tag, const IndexEntry& entry) {
    requireWritable();
    try {
        TreePath path = descend(tag, entry.key, entry.record);
        PathStep& leaf = path.back();
        auto& es = leaf.page().entries;
        if (leaf.index >= es.size() || es[leaf.index].key != entry.key || es[leaf.index].record != entry.record)
            return false;
        es.erase(es.begin() + static_cast<std::ptrdiff_t>(leaf.index));
        changed_ = true;
        afterRemoval(tag, path, path.size() - 1);
        return true;
    } catch (const Error& e) {
        rethrow(e);
    }
}

void FoxIndex::publish() {
    if (readOnly_ || !changed_)
        return;
    // The free list's head (at 4) and the change counter (at 8) are written last, with one write.
    unsigned char h[8];
    readRaw(kFreeListAt, h, 8);
    releaseFreed(h);
    if (layout_ == PageLayout::Compact) {
        // The change counter the owner's program checks before trusting the pages it holds.
        putBe32(h + 4, getBe32(h + 4) + 1);
    } else {
        // A plain file keeps its end there instead.
        putLe32(h + 4, static_cast<std::uint32_t>(file_.size()));
    }
    if (hook())
        hook()(0);
    file_.write(kFreeListAt, h, 8);
    file_.keep();
    changed_ = false;
}

void FoxIndex::rethrow(const Error& e) const {
    const std::string what = e.what();
    if (what.starts_with("Unable to"))
        throw e;
    fail("change", what);
}

namespace {

PageWriteHook& hook() {
    static PageWriteHook h;
    return h;
}

} // namespace

void setPageWriteHook(PageWriteHook h) { hook() = std::move(h); }

} // namespace tabvue::engine::index::fox
