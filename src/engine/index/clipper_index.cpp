// Clipper index files (.ntx): one tag in a B-tree of 1024-byte pages, every page holding entries.
//
// Header (page 0, little-endian): signature (3 or 6), a counter raised on every change, the root
// page's byte offset, the first free page's offset (each free page starts with the next one's),
// item size (key + 8), key size, decimals, items per page, half of them, the key expression (256
// bytes), unique (278) and descending (280) flags, the FOR expression (282, 256 bytes) and the
// order's name (538). A page: the item count, a table of (items per page + 1) byte offsets of
// its item slots in order, then the slots: child page offset, record number, key. The slot after
// the last item carries the page's rightmost child.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include "engine/error.h"
#include "engine/index/clipper_keys.h"
#include "engine/index/clipper_tree.h"
#include "engine/index/formats.h"

namespace tabvue::engine::index {

namespace {

// Page size shared by the header and every tree page. Page offsets are multiples of it and the
// header sits at 0, so a child offset of 0 means no child.
constexpr std::size_t kPage = 1024;
constexpr std::size_t kCounterAt = 2;
constexpr std::size_t kExpressionAt = 22;
constexpr std::size_t kUniqueAt = 278;
constexpr std::size_t kDescendingAt = 280;
constexpr std::size_t kForAt = 282;
constexpr std::size_t kNameAt = 538;
constexpr std::size_t kTextSize = 256;
constexpr std::size_t kNameSize = 10;
// Bound on descent depth; a path longer than this is taken as pages that form a loop.
constexpr int kMaxDepth = 48;

// Text up to the first NUL in the area, or the whole area when it holds none.
std::string cString(const std::string& b, std::size_t at, std::size_t size) {
    const std::string_view area(b.data() + at, size);
    return std::string(area.substr(0, area.find('\0')));
}
void putText(std::string& b, std::size_t at, std::size_t size, const std::string& text, const std::string& path,
             const char* what) {
    // The text must leave at least one byte for its terminating NUL. The whole area is zeroed
    // first, so shorter text leaves nothing of longer text behind.
    if (text.size() >= size)
        throw Error("Unable to write index file: " + path + "\nThe " + what + " is longer than " +
                    std::to_string(size - 1) + " characters.");
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + size), '\0');
    std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Items per page for a key size: as many slots (with their offsets) as a page holds, less one for
// the rightmost child, rounded down to an even count.
std::uint16_t itemsPerPage(std::size_t keySize) {
    // Each item takes its slot (key + 8) plus a 2-byte entry in the offset table, after the 2-byte
    // count. Example: key size 10 gives 1022 / 20 = 51 slots, so 50 items plus the rightmost
    // child's slot.
    const std::size_t slots = (kPage - 2) / (keySize + 8 + 2);
    return static_cast<std::uint16_t>((slots - 1) & ~std::size_t{1});
}

// Sizes read from a header or computed for a new file. maxItems bounds a page's items; half feeds
// the least a non-root page keeps after a removal.
struct Layout {
    std::size_t keySize = 0;
    std::size_t itemSize = 0;
    std::size_t maxItems = 0;
    std::size_t half = 0;
};

TreePage decodePage(const std::string& b, const Layout& l, const std::string& path, std::uint64_t offset) {
    const std::size_t count = get16(b, 0);
    auto bad = [&](const std::string& why) {
        return Error("Unable to read index file: " + path + "\nThe page at offset " + std::to_string(offset) + " " +
                     why + ".");
    };
    // A larger count would run the offset table into the slots.
    if (count > l.maxItems)
        throw bad("holds more items than a page can");
    TreePage page;
    page.items.resize(count);
    // Reads count + 1 offsets; the last one's slot carries only the rightmost child. Each slot
    // must lie past a table of that many offsets and end inside the page.
    for (std::size_t i = 0; i <= count; ++i) {
        const std::size_t slot = get16(b, 2 + 2 * i);
        if (slot < 2 + 2 * (count + 1) || slot + l.itemSize > kPage)
            throw bad("points outside itself");
        const std::uint32_t child = get32(b, slot);
        if (i == count) {
            page.right = child;
            break;
        }
        TreeItem& item = page.items[i];
        item.child = child;
        item.record = get32(b, slot + 4);
        item.key.assign(b, slot + 8, l.keySize);
    }
    // A page is a leaf when every child is 0, and a branch when the rightmost child and every
    // item's child are set. Anything in between is rejected.
    const bool anyChild = page.right != 0 || std::any_of(page.items.begin(), page.items.end(),
                                                         [](const TreeItem& it) { return it.child != 0; });
    if (anyChild && (page.right == 0 || std::any_of(page.items.begin(), page.items.end(),
                                                    [](const TreeItem& it) { return it.child == 0; })))
        throw bad("mixes leaf and branch items");
    return page;
}

std::string encodePage(const TreePage& page, const Layout& l) {
    std::string b(kPage, '\0');
    // Slots are laid out back to back after a full table of maxItems + 1 offsets, whatever the
    // item count, so unused slots stay listed.
    const std::size_t first = 2 + 2 * (l.maxItems + 1);
    put16(b, 0, static_cast<std::uint32_t>(page.items.size()));
    for (std::size_t i = 0; i <= l.maxItems; ++i)
        put16(b, 2 + 2 * i, static_cast<std::uint32_t>(first + i * l.itemSize));
    for (std::size_t i = 0; i < page.items.size(); ++i) {
        const std::size_t slot = first + i * l.itemSize;
        put32(b, slot, page.items[i].child);
        put32(b, slot + 4, page.items[i].record);
        b.replace(slot + 8, l.keySize, page.items[i].key);
    }
    // The rightmost child goes in the slot right after the last item, where decodePage reads it.
    put32(b, first + page.items.size() * l.itemSize, page.right);
    return b;
}

// memcmp over the common length, then the shorter string first. Results are reduced to -1, 0 or 1.
int compareBytes(std::string_view a, std::string_view b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Each file holds one tag, served to callers as an IndexFile and to TreeEdit as its TreeStore.
// Every public read or edit rereads the header first, so layout, root and free list follow the
// file as it is now.
class ClipperIndex final : public IndexFile, private TreeStore {
public:
    // Reads the header and tag at once, so a file that fails the header checks throws from the
    // constructor.
    ClipperIndex(const std::string& path, bool readOnly) : file_(path, readOnly, kPage, {kCounterAt, 2}) {
        readTag();
    }

    // When the file is as this object left it, nothing is reread. If rereading the tag fails, the
    // file's recorded state is dropped before the error is rethrown.
    void refresh(const detail::FileStamp& underName) override {
        if (file_.refresh(underName))
            return; // as this object left it
        try {
            readTag();
        } catch (const Error&) {
            file_.forget(); // nothing proves the file as it was
            throw;
        }
    }

    // The header, and the tag it describes.
    void readTag() {
        readHeader();
        TagInfo tag;
        // The tag's name comes from the file name, not from the name stored in the header.
        tag.name = upperBaseName(file_.path());
        tag.keyExpression = cString(header_, kExpressionAt, kTextSize);
        tag.forExpression = cString(header_, kForAt, kTextSize);
        tag.unique = header_[kUniqueAt] != 0;
        tag.descending = header_[kDescendingAt] != 0;
        tag.keyLength = static_cast<int>(layout_.keySize);
        tag.decimals = get16(header_, 16);
        // The key type is inferred from the header's fields and the smallest key, since the file
        // records no field type.
        tag.keyType = ntxKeyType(tag.keyExpression, tag.keyLength, tag.decimals, firstKey());
        tags_.assign(1, tag);
    }

    IndexFormat format() const override { return IndexFormat::Ntx; }
    const std::string& path() const override { return file_.path(); }
    const std::vector<TagInfo>& tags() const override { return tags_; }

    std::vector<IndexEntry> entries(int tag) const override {
        checkTag(tag);
        readHeader();
        std::vector<IndexEntry> out;
        std::size_t pages = 0;
        // Offset 4 holds the root. pages counts visits, so a loop is caught even within the depth
        // limit.
        walk(get32(header_, 4), 0, pages, out);
        return out;
    }

    std::string encodeKey(int tag, const Value& value) const override {
        checkTag(tag);
        return encodeNtxKey(tags_.front(), value, file_.path());
    }

    int compareKeys(int tag, std::string_view a, std::string_view b) const override {
        checkTag(tag);
        return compareBytes(a, b);
    }

    bool keysCompareAsBytes(int) const override { return true; }

    std::uint32_t findKey(int tag, std::string_view key) const override {
        checkTag(tag);
        readHeader();
        // In a descending tag the comparison is negated, so the scan follows the stored order.
        const bool descending = tags_.front().descending;
        auto against = [&](const std::string& k) {
            const int c = compareBytes(k, key);
            return descending ? -c : c;
        };
        // An equal key on a page may have equal ones before it, in the child on its left.
        std::uint32_t found = 0;
        std::uint32_t ref = get32(header_, 4);
        // At each level the scan stops at the first item not before the key. An equal item is
        // recorded and the descent still goes into its left child, so a deeper equal key replaces
        // it and the result is the first one in order. A leaf ends the search; 0 means no key
        // matched.
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            const TreePage p = loadPage(ref);
            std::size_t i = 0;
            while (i < p.items.size() && against(p.items[i].key) < 0)
                ++i;
            if (i < p.items.size() && against(p.items[i].key) == 0)
                found = p.items[i].record;
            if (p.leaf())
                return found;
            ref = p.childAt(i);
        }
        throw loop();
    }

    void insert(int tag, const IndexEntry& entry) override {
        checkTag(tag);
        checkKey(entry);
        readHeader();
        // The edit gathers page changes; commit at the end writes them.
        TreeEdit edit(*this, get32(header_, 4));
        // Each branch step as (page, index of the child taken), for walking back up when splits
        // propagate.
        std::vector<std::pair<std::uint32_t, std::size_t>> path;
        std::uint32_t ref = edit.root();
        for (int depth = 0;; ++depth) {
            const TreePage& p = edit.page(ref);
            std::size_t i = 0;
            while (i < p.items.size() && order(p.items[i], entry) < 0)
                ++i;
            // An item ranking equal to the entry under compareEntries means the entry is already
            // indexed; the file is left untouched.
            if (i < p.items.size() && order(p.items[i], entry) == 0)
                return; // already there
            // New entries always go into a leaf, with no child.
            if (p.leaf()) {
                TreePage& leaf = edit.change(ref);
                leaf.items.insert(leaf.items.begin() + static_cast<std::ptrdiff_t>(i),
                                  TreeItem{entry.key, entry.record, 0});
                break;
            }
            if (depth > kMaxDepth)
                throw loop();
            path.emplace_back(ref, i);
            ref = p.childAt(i);
        }
        // A page over maxItems splits: its middle item moves up and its upper half becomes a new
        // page. Splitting the root adds a level, with a new root holding only that item; otherwise
        // the parent takes it and may overflow in turn. Example: with maxItems 50, a leaf reaching
        // 51 keeps 25, sends the 26th up and moves 25 to the new page.
        while (edit.page(ref).items.size() > layout_.maxItems) {
            std::uint32_t newRight = 0;
            TreeItem up = splitUpper(edit, ref, newRight);
            if (path.empty()) {
                TreePage root;
                root.items.push_back(std::move(up));
                root.right = newRight;
                edit.setRoot(edit.create(std::move(root)));
                break;
            }
            const auto [parent, at] = path.back();
            path.pop_back();
            placeSplit(edit, parent, at, std::move(up), newRight);
            ref = parent;
        }
        edit.commit();
    }

    bool remove(int tag, const IndexEntry& entry) override {
        checkTag(tag);
        checkKey(entry);
        readHeader();
        TreeEdit edit(*this, get32(header_, 4));
        std::vector<std::pair<std::uint32_t, std::size_t>> path;
        std::size_t visits = 0;
        // The ordered search misses an entry whose equal keys were placed in another order, so a
        // full scan follows. An entry found by neither is reported as not removed.
        if (!find(edit, entry, path) && !scan(edit, edit.root(), entry, path, 0, visits))
            return false;
        // The path's last step is the entry's own page and slot. Popping it leaves only the
        // ancestors for rebalancing.
        auto [ref, at] = path.back();
        path.pop_back();
        if (edit.page(ref).leaf()) {
            TreePage& leaf = edit.change(ref);
            leaf.items.erase(leaf.items.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            // The entry's place takes the greatest entry of the subtree before it, from a leaf.
            const std::uint32_t holder = ref;
            const std::size_t slot = at;
            // The holder and every page down to the leaf are marked changed, so commit sees one
            // connected branch (it rejects a change with two top pages). Each is pushed on path
            // for rebalancing.
            edit.change(holder);
            path.emplace_back(holder, slot);
            ref = edit.page(holder).childAt(slot);
            // The descent follows the rightmost child (index items.size()) on each branch page.
            for (int depth = 0; !edit.page(ref).leaf(); ++depth) {
                if (depth > kMaxDepth)
                    throw loop();
                const std::size_t last = edit.page(ref).items.size();
                edit.change(ref);
                path.emplace_back(ref, last);
                ref = edit.page(ref).childAt(last);
            }
            TreePage& leaf = edit.change(ref);
            if (leaf.items.empty())
                throw Error("Unable to read index file: " + file_.path() + "\nA leaf page is empty.");
            // The predecessor takes over the holder's left-child link; its own child was 0 in the
            // leaf.
            TreeItem pred = std::move(leaf.items.back());
            leaf.items.pop_back();
            TreePage& h = edit.change(holder);
            pred.child = h.items[slot].child;
            h.items[slot] = std::move(pred);
        }
        // Least items a non-root page keeps. Capping it at maxItems / 2 makes a merge fit: an
        // underfull page (at most minimum - 1), the separator and a sibling with none to spare (at
        // most minimum) total at most 2 × minimum ≤ maxItems.
        const std::size_t minimum = std::min(layout_.half, layout_.maxItems / 2);
        for (;;) {
            const TreePage& p = edit.page(ref);
            // At the root only emptiness matters. An empty branch root is dropped and its only
            // child becomes the root, one level shorter.
            if (path.empty()) {
                if (p.items.empty() && !p.leaf()) {
                    edit.drop(ref);
                    edit.setRoot(p.right);
                }
                break;
            }
            if (p.items.size() >= minimum)
                break;
            const auto [parent, slot] = path.back();
            path.pop_back();
            if (edit.page(parent).items.empty())
                break; // no neighbour to balance with (a page another writer left so): it stays small
            // Borrow from a sibling with items to spare; otherwise merge with the left sibling, or
            // with the right one when the page is the first child. The parent is checked next,
            // since a merge takes an item from it.
            if (!borrowThroughParent(edit, parent, slot, minimum))
                mergeThroughParent(edit, parent, slot > 0 ? slot - 1 : slot);
            ref = parent;
        }
        edit.commit();
        return true;
    }

    // The header's counter is written with each change; the file's state after it is recorded.
    void publish() override { file_.keep(); }
    void flush() override { file_.sync(); }

private:
    void checkTag(int tag) const {
        if (tag != 0)
            throw Error("Index file " + file_.path() + " has one tag; tag " + std::to_string(tag) + " asked for.");
    }
    // Keys must be exactly the tag's width, because encodePage writes them into fixed-size slots.
    void checkKey(const IndexEntry& entry) const {
        if (entry.key.size() != layout_.keySize)
            throw Error("Unable to write index file: " + file_.path() + "\nA key of " +
                        std::to_string(entry.key.size()) + " bytes does not fit the tag's " +
                        std::to_string(layout_.keySize) + ".");
    }
    Error loop() const { return Error("Unable to read index file: " + file_.path() + "\nIts pages form a loop."); }

    // Where an item stands against an entry in the tag's order.
    int order(const TreeItem& item, const IndexEntry& e) const {
        return compareEntries(0, IndexEntry{item.key, item.record}, e);
    }

    // The header as the file holds it now (another program may have changed the file).
    void readHeader() const {
        // Page 0 is reread on every call. The layout checks require the item size to be key + 8,
        // and maxItems + 1 slots with their offsets to fit after the count. Example: key 10 and
        // maxItems 50 give 2 + 51 × 20 = 1022 ≤ 1024.
        header_ = file_.read(0);
        const std::uint16_t signature = get16(header_, 0);
        const std::string& path = file_.path();
        if (signature != 3 && signature != 6)
            throw Error("Unable to open index file: " + path + "\nIt is not a Clipper index (signature " +
                        std::to_string(signature) + ").");
        Layout l;
        l.itemSize = get16(header_, 12);
        l.keySize = get16(header_, 14);
        l.maxItems = get16(header_, 18);
        l.half = get16(header_, 20);
        if (l.keySize == 0 || l.itemSize != l.keySize + 8 || l.maxItems < 2 ||
            2 + (l.maxItems + 1) * (2 + l.itemSize) > kPage)
            throw Error("Unable to open index file: " + path + "\nIts header gives an impossible page layout.");
        // A zero half is taken as maxItems / 2.
        if (l.half == 0)
            l.half = l.maxItems / 2;
        layout_ = l;
        const std::uint32_t root = get32(header_, 4);
        // The file size rounded up to whole pages, e.g. 3000 bytes gives 3072. It bounds every
        // page offset accepted from the file.
        fileEnd_ = (file_.size() + kPage - 1) / kPage * kPage;
        if (root < kPage || root % kPage != 0 || root >= fileEnd_)
            throw Error("Unable to open index file: " + path + "\nIts root page lies outside the file.");
        // Free-list bookkeeping restarts from the header for each operation.
        freeHead_ = get32(header_, 8);
        freeTaken_ = false;
        taken_.clear();
    }

    // The smallest key, to tell the key type by; "" when there is none. A damaged page on the
    // way is reported when the entries are read.
    std::string firstKey() const {
        // Follows the first child down to the leftmost leaf.
        std::uint32_t ref = get32(header_, 4);
        try {
            for (int depth = 0; depth <= kMaxDepth; ++depth) {
                const TreePage p = loadPage(ref);
                if (p.leaf())
                    return p.items.empty() ? std::string() : p.items.front().key;
                ref = p.childAt(0);
            }
        } catch (const Error&) {
        }
        return {};
    }

    void walk(std::uint32_t ref, int depth, std::size_t& pages, std::vector<IndexEntry>& out) const {
        // A walk visiting more pages than the file holds must have reached a page twice.
        if (depth > kMaxDepth || ++pages > fileEnd_ / kPage)
            throw loop();
        const TreePage p = loadPage(ref);
        // In-order: each item's left subtree, then the item, then the rightmost child, which
        // yields entries in the stored order.
        for (const TreeItem& item : p.items) {
            if (item.child)
                walk(item.child, depth + 1, pages, out);
            out.push_back(IndexEntry{item.key, item.record});
        }
        if (p.right)
            walk(p.right, depth + 1, pages, out);
    }

    // The path to an entry by the tag's order; its last step is the entry's own page and slot.
    bool find(TreeEdit& edit, const IndexEntry& e, std::vector<std::pair<std::uint32_t, std::size_t>>& path) {
        std::uint32_t ref = edit.root();
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            const TreePage& p = edit.page(ref);
            std::size_t i = 0;
            while (i < p.items.size() && order(p.items[i], e) < 0)
                ++i;
            path.emplace_back(ref, i);
            // Only a match of both key and record stops the search; otherwise the descent goes
            // into the child at i.
            if (i < p.items.size() && p.items[i].key == e.key && p.items[i].record == e.record)
                return true;
            if (p.leaf()) {
                // Cleared so that scan starts from an empty path.
                path.clear();
                return false;
            }
            ref = p.childAt(i);
        }
        throw loop();
    }

    // The same through every page, for a file whose owner ordered equal keys otherwise.
    bool scan(TreeEdit& edit, std::uint32_t ref, const IndexEntry& e,
              std::vector<std::pair<std::uint32_t, std::size_t>>& path, int depth, std::size_t& visits) {
        if (depth > kMaxDepth || ++visits > fileEnd_ / kPage)
            throw loop();
        const TreePage& p = edit.page(ref);
        // Visits each slot, including the rightmost child at index items.size(), and pushes its
        // step before looking. A step is popped when neither the item nor its subtree holds the
        // entry, so on success path runs from the root to the entry.
        for (std::size_t i = 0; i <= p.items.size(); ++i) {
            path.emplace_back(ref, i);
            if (i < p.items.size() && p.items[i].key == e.key && p.items[i].record == e.record)
                return true;
            if (p.childAt(i) && scan(edit, p.childAt(i), e, path, depth + 1, visits))
                return true;
            path.pop_back();
        }
        return false;
    }

    // TreeStore
    const std::string& name() const override { return file_.path(); }
    TreePage load(std::uint32_t ref) override { return loadPage(ref); }
    TreePage loadPage(std::uint32_t ref) const {
        // Offsets must be page-aligned, past the header and below fileEnd_.
        if (ref < kPage || ref % kPage != 0 || ref >= fileEnd_)
            throw Error("Unable to read index file: " + file_.path() + "\nA page offset " + std::to_string(ref) +
                        " lies outside the file.");
        return decodePage(file_.read(ref), layout_, file_.path(), ref);
    }
    void store(std::uint32_t ref, const TreePage& content) override {
        file_.write(ref, encodePage(content, layout_));
        // Writing past the end grows fileEnd_, so later loads accept the new page.
        fileEnd_ = std::max<std::uint64_t>(fileEnd_, ref + kPage);
    }
    std::uint32_t allocate() override {
        // A damaged list that leads back to a page taken in this change is not followed further.
        if (freeHead_ >= kPage && freeHead_ % kPage == 0 && freeHead_ < fileEnd_ && !taken_.count(freeHead_)) {
            const std::uint32_t ref = freeHead_;
            taken_.insert(ref);
            freeHead_ = get32(file_.read(ref), 0);
            freeTaken_ = true;
            return ref;
        }
        freeHead_ = 0;
        const std::uint64_t ref = std::max(fileEnd_, nextNew_);
        // Offsets are stored in 32 bits.
        if (ref + kPage > 0xFFFFFFFFu)
            throw Error("Unable to write index file: " + file_.path() + "\nThe file would grow beyond 4 GB.");
        nextNew_ = ref + kPage;
        return static_cast<std::uint32_t>(ref);
    }
    void reserve() override {
        // Commit calls this before writing any page. The header then stops listing the free pages
        // handed out before they are overwritten.
        if (!freeTaken_)
            return;
        put32(header_, 8, freeHead_);
        file_.write(0, header_);
    }
    void setRoot(std::uint32_t ref) override {
        // Writing the header with the new root is what makes a change with a new root visible.
        put32(header_, 4, ref);
        file_.write(0, header_);
    }
    void release(const std::vector<std::uint32_t>& pages) override {
        // Each freed page is zeroed and pushed to the free list's front, its first four bytes
        // linking to the previous head.
        for (std::uint32_t ref : pages) {
            std::string b(kPage, '\0');
            put32(b, 0, freeHead_);
            file_.write(ref, b);
            freeHead_ = ref;
        }
        put32(header_, 8, freeHead_);
        // The counter rises once per commit, since commit always calls release, even with nothing
        // to free.
        put16(header_, kCounterAt, get16(header_, kCounterAt) + 1u);
        file_.write(0, header_);
        // Pages stored in this change now lie below fileEnd_, so appending restarts from there.
        nextNew_ = 0;
    }

    PageFile file_;
    // Page 0 as read by the last readHeader, edited in place by setRoot, reserve and release.
    mutable std::string header_;
    mutable Layout layout_;
    std::vector<TagInfo> tags_;
    mutable std::uint64_t fileEnd_ = 0;
    // Next offset to append at within the current change, when it is above fileEnd_.
    std::uint64_t nextNew_ = 0;
    mutable std::uint32_t freeHead_ = 0;
    // Set once this change took a free page, so reserve must rewrite the header.
    mutable bool freeTaken_ = false;
    // Free pages handed out in this change, so a free list that loops back is not followed.
    mutable std::set<std::uint32_t> taken_;
};

} // namespace

std::unique_ptr<IndexFile> openClipperIndex(const std::string& path, bool readOnly) {
    return std::make_unique<ClipperIndex>(path, readOnly);
}

void writeClipperIndex(const std::string& path, const TagInfo& tag, const std::vector<IndexEntry>& entries) {
    // Builds a new file from the entries in the order given, as the leaves of a tree built bottom
    // up.
    if (tag.keyLength < 1 || tag.keyLength > 256)
        throw Error("Unable to write index file: " + path + "\nA key of " + std::to_string(tag.keyLength) +
                    " bytes cannot be stored.");
    Layout l;
    l.keySize = static_cast<std::size_t>(tag.keyLength);
    l.itemSize = l.keySize + 8;
    // Example: key length 10 gives 50 items per page and a half of 25.
    l.maxItems = itemsPerPage(l.keySize);
    l.half = l.maxItems / 2;

    std::string header(kPage, '\0');
    put16(header, 0, 6);
    put16(header, kCounterAt, 1);
    put16(header, 12, static_cast<std::uint32_t>(l.itemSize));
    put16(header, 14, static_cast<std::uint32_t>(l.keySize));
    put16(header, 16, static_cast<std::uint32_t>(std::max(tag.decimals, 0)));
    put16(header, 18, static_cast<std::uint32_t>(l.maxItems));
    put16(header, 20, static_cast<std::uint32_t>(l.half));
    putText(header, kExpressionAt, kTextSize, tag.keyExpression, path, "key expression");
    header[kUniqueAt] = tag.unique ? 1 : 0;
    header[kDescendingAt] = tag.descending ? 1 : 0;
    putText(header, kForAt, kTextSize, tag.forExpression, path, "FOR expression");
    // The name is cut to 10 characters, so it fits the 11-byte field with its NUL.
    std::string name = tag.name.substr(0, kNameSize);
    putText(header, kNameAt, kNameSize + 1, name, path, "tag name");

    std::vector<TreeItem> items;
    items.reserve(entries.size());
    for (const IndexEntry& e : entries) {
        if (e.key.size() != l.keySize)
            throw Error("Unable to write index file: " + path + "\nA key of " + std::to_string(e.key.size()) +
                        " bytes does not fit the tag's " + std::to_string(l.keySize) + ".");
        items.push_back(TreeItem{e.key, e.record, 0});
    }
    NewPageFile out(path, kPage);
    // Pages are appended children first, so each parent is written knowing its children's offsets.
    // The root's offset goes into the header, written last.
    const std::uint32_t root = buildUpperLevels(std::move(items), 0, l.maxItems, [&](const TreePage& page) {
        const std::uint64_t at = out.append(encodePage(page, l));
        // Leaves room for the page to end within 32-bit offsets.
        if (at > 0xFFFFFFFFu - kPage)
            throw Error("Unable to write index file: " + path + "\nThe file would grow beyond 4 GB.");
        return static_cast<std::uint32_t>(at);
    });
    put32(header, 4, root);
    out.finish(header);
}

} // namespace tabvue::engine::index
