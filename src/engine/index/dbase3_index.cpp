// dBase III index files (.ndx): one tag in a B+ tree of 512-byte blocks. The entries live in the
// leaves; an upper block's item holds a child block and a key no smaller than the child's keys
// and no greater than the next child's, and the block ends with one more child pointer.
//
// Header (block 0, little-endian): root block, the block count (where the next block goes), a
// zero word, key length, keys per block, key type (0 text, 1 number or date as an 8-byte double,
// dates as Julian days), the item size (key + 8, rounded up to four bytes; a 32-bit word), the
// unique flag (23) and the key expression from 24. A block: a 32-bit item count, then the items:
// child block, record number, key. Blocks freed by a change are not reused: the format keeps no
// list of them.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "engine/detail/field_codec.h"
#include "engine/error.h"
#include "engine/index/clipper_keys.h"
#include "engine/index/clipper_tree.h"
#include "engine/index/formats.h"

namespace tabvue::engine::index {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kUniqueAt = 23;
constexpr std::size_t kExpressionAt = 24;
constexpr std::size_t kExpressionSize = kBlock - kExpressionAt;
constexpr std::size_t kMaxKey = 100;
// Each walk down the tree stops with a loop error after this many levels, so a damaged file whose
// child pointers form a cycle cannot make a search run forever.
constexpr int kMaxDepth = 48;

// The expression as the file stores it, ending at its NUL; dBase leaves whatever follows.
std::string expressionOf(const std::string& header) {
    // The expression area runs from byte 24 to the block's end, 488 bytes. With no NUL in it, find
    // gives npos and substr keeps the whole area; trailing spaces are then trimmed, so "NAME
    // \0..." gives "NAME".
    const std::string_view area(header.data() + kExpressionAt, kExpressionSize);
    std::string text(area.substr(0, area.find('\0')));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Block geometry: read from the header on open, or computed from the tag when a new file is
// written.
struct Layout {
    std::size_t keySize = 0;
    std::size_t itemSize = 0;
    std::size_t perBlock = 0;
    bool numeric = false;
};

// The key plus 8 bytes for child and record, rounded up to a multiple of four: key 10 gives 21 &
// ~3 = 20, key 8 gives 19 & ~3 = 16.
std::size_t itemSizeFor(std::size_t keySize) { return (keySize + 8 + 3) & ~std::size_t{3}; }

// The word at offset 4 is the first item's child and decides whether the block is a leaf or an
// upper block; every item must agree with it. In an empty block that same word is the trailing
// child, so an empty upper block still decodes as upper.
TreePage decodeBlock(const std::string& b, const Layout& l, const std::string& path, std::uint32_t block) {
    const std::size_t count = get32(b, 0);
    auto bad = [&](const std::string& why) {
        return Error("Unable to read index file: " + path + "\nBlock " + std::to_string(block) + " " + why + ".");
    };
    if (count > l.perBlock)
        throw bad("holds more keys than a block can");
    TreePage page;
    const bool upper = get32(b, 4) != 0;
    // Since readHeader keeps perBlock items within the block, the items always fit; only an upper
    // block's extra trailing child word can run past byte 512.
    if (upper && 4 + count * l.itemSize + 4 > kBlock)
        throw bad("has no room for its last child");
    page.items.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 4 + i * l.itemSize;
        TreeItem& item = page.items[i];
        item.child = get32(b, at);
        item.record = get32(b, at + 4);
        item.key.assign(b, at + 8, l.keySize);
        if ((item.child != 0) != upper)
            throw bad("mixes leaf and branch items");
    }
    if (upper) {
        page.right = get32(b, 4 + count * l.itemSize);
        if (page.right == 0)
            throw bad("lacks its last child");
    }
    return page;
}

// The block starts zero-filled and the trailing child is written only when nonzero. An empty leaf
// therefore leaves offset 4 zero and reads back as a leaf, while an empty upper block puts its
// right child there and reads back as upper.
std::string encodeBlock(const TreePage& page, const Layout& l) {
    std::string b(kBlock, '\0');
    put32(b, 0, static_cast<std::uint32_t>(page.items.size()));
    for (std::size_t i = 0; i < page.items.size(); ++i) {
        const std::size_t at = 4 + i * l.itemSize;
        put32(b, at, page.items[i].child);
        put32(b, at + 4, page.items[i].record);
        b.replace(at + 8, l.keySize, page.items[i].key);
    }
    if (page.right != 0)
        put32(b, 4 + page.items.size() * l.itemSize, page.right);
    return b;
}

// Numeric keys are 8-byte little-endian doubles (readHeader insists on 8 bytes); a shorter key
// counts as 0.
double keyNumber(std::string_view key) {
    if (key.size() < 8)
        return 0;
    return codec::readLeDouble(reinterpret_cast<const unsigned char*>(key.data()));
}

// Numeric keys are ordered by value. Text keys are ordered by memcmp, which ranks bytes as
// unsigned, and when one key is a prefix of the other the shorter comes first.
int compareNdxKeys(bool numeric, std::string_view a, std::string_view b) {
    if (numeric) {
        const double x = keyNumber(a);
        const double y = keyNumber(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string numberKey(double v) {
    std::string key(8, '\0');
    // Negative zero becomes positive zero, so both zeros get the same bytes; position() matches
    // keys byte for byte and would otherwise miss an entry.
    codec::writeLeDouble(reinterpret_cast<unsigned char*>(key.data()), v == 0 ? 0.0 : v);
    return key;
}

// Serves callers as an IndexFile and hands itself to TreeEdit as its TreeStore. Each read or
// change first re-reads the header through readHeader, which refreshes header_, layout_, blocks_
// and next_.
class Dbase3Index final : public IndexFile, private TreeStore {
public:
    // Opening reads and checks the header at once, so a damaged or foreign file fails here.
    Dbase3Index(const std::string& path, bool readOnly) : file_(path, readOnly, kBlock) { readTag(); }

    // Re-reads the header after the page file's refresh, since the tag's layout may have changed
    // on disk.
    void refresh(const detail::FileStamp& underName) override {
        file_.refresh(underName); // the format keeps no change counter: nothing is kept
        readTag();
    }

    // The header, and the tag it describes.
    void readTag() {
        readHeader();
        TagInfo tag;
        tag.name = upperBaseName(file_.path());
        tag.keyExpression = expressionOf(header_);
        tag.unique = header_[kUniqueAt] != 0;
        // The header marks only text or number, so a date-keyed file is reported as 'N' like any
        // numeric one.
        tag.keyType = layout_.numeric ? 'N' : 'C';
        tag.keyLength = static_cast<int>(layout_.keySize);
        tags_.assign(1, tag);
    }

    IndexFormat format() const override { return IndexFormat::Ndx; }
    const std::string& path() const override { return file_.path(); }
    const std::vector<TagInfo>& tags() const override { return tags_; }

    // Walks the whole tree left to right and collects the leaves' entries in tree order.
    std::vector<IndexEntry> entries(int tag) const override {
        checkTag(tag);
        readHeader();
        std::vector<IndexEntry> out;
        std::size_t blocks = 0;
        // The count of blocks visited is capped by the file's block count, so a block reached
        // twice ends in a loop error instead of repeating entries.
        walk(get32(header_, 0), 0, blocks, out);
        return out;
    }

    // Numeric keys take the value as a double. Currency is scaled by 10000, so 12345 gives 1.2345.
    // A date is stored as its Julian day, and an empty date or a null value gives 0.
    std::string encodeKey(int tag, const Value& value) const override {
        checkTag(tag);
        const TagInfo& t = tags_.front();
        if (!layout_.numeric) {
            if (const auto* s = std::get_if<std::string>(&value))
                return padKey(*s, t.keyLength);
            if (isNull(value))
                return padKey("", t.keyLength);
            refuseKey(t, value, file_.path());
        }
        if (const auto* i = std::get_if<std::int64_t>(&value))
            return numberKey(static_cast<double>(*i));
        if (const auto* d = std::get_if<double>(&value))
            return numberKey(*d);
        if (const auto* c = std::get_if<Currency>(&value))
            return numberKey(static_cast<double>(c->scaled) / 10000.0);
        if (const auto* d = std::get_if<Date>(&value))
            return numberKey(d->empty() ? 0.0 : static_cast<double>(codec::julianDay(*d)));
        if (isNull(value))
            return numberKey(0);
        refuseKey(t, value, file_.path());
    }

    int compareKeys(int tag, std::string_view a, std::string_view b) const override {
        checkTag(tag);
        return compareNdxKeys(layout_.numeric, a, b);
    }

    // Only text keys: a numeric key's little-endian double bytes do not sort the way their values
    // do.
    bool keysCompareAsBytes(int) const override { return !layout_.numeric; }

    // Returns the record of the first entry whose key equals the one asked for, or 0. Each level
    // takes the first item whose key is not below the key, and so descends into the leftmost child
    // that can hold it. `path` keeps copies of the upper blocks passed, with the child taken in
    // each.
    std::uint32_t findKey(int tag, std::string_view key) const override {
        checkTag(tag);
        readHeader();
        std::vector<std::pair<TreePage, std::size_t>> path;
        std::uint32_t ref = get32(header_, 0);
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            TreePage p = loadPage(ref);
            std::size_t i = 0;
            while (i < p.items.size() && compareNdxKeys(layout_.numeric, p.items[i].key, key) < 0)
                ++i;
            if (!p.leaf()) {
                ref = p.childAt(i);
                path.emplace_back(std::move(p), i);
                continue;
            }
            // The first leaf key not below the one asked for is either the match or proof that
            // there is none.
            if (i < p.items.size())
                return compareNdxKeys(layout_.numeric, p.items[i].key, key) == 0 ? p.items[i].record : 0;
            // Every key of this leaf is smaller: the next leaf's first key decides.
            while (!path.empty() && path.back().second >= path.back().first.items.size())
                path.pop_back();
            if (path.empty())
                return 0;
            // Climbs to the nearest ancestor that has a child further right, then goes down that
            // child's leftmost path to the next leaf. childAt(items.size()) yields the block's
            // right child.
            ref = path.back().first.childAt(++path.back().second);
            for (int down = 0; down <= kMaxDepth; ++down) {
                const TreePage q = loadPage(ref);
                if (q.leaf())
                    return !q.items.empty() && compareNdxKeys(layout_.numeric, q.items.front().key, key) == 0
                               ? q.items.front().record
                               : 0;
                ref = q.childAt(0);
            }
            break;
        }
        throw loop();
    }

    // Entries are placed by key and then record, through order(). An entry with the same key and
    // record is left alone, so inserting twice changes nothing.
    void insert(int tag, const IndexEntry& entry) override {
        checkTag(tag);
        checkKey(entry);
        readHeader();
        TreeEdit edit(*this, get32(header_, 0));
        std::vector<std::pair<std::uint32_t, std::size_t>> path;
        const std::uint32_t leafRef = descend(edit, entry, path);
        const TreePage& leaf = edit.page(leafRef);
        std::size_t i = 0;
        while (i < leaf.items.size() && order(leaf.items[i], entry) < 0)
            ++i;
        if (i < leaf.items.size() && order(leaf.items[i], entry) == 0)
            return; // already there
        TreePage& changed = edit.change(leafRef);
        changed.items.insert(changed.items.begin() + static_cast<std::ptrdiff_t>(i), TreeItem{entry.key, entry.record, 0});
        // Up to perBlock entries fit the leaf; only one past that forces a split.
        if (changed.items.size() <= layout_.perBlock) {
            edit.commit();
            return;
        }
        // A full leaf splits in two; the greatest key of the first half goes up to tell them apart.
        const std::size_t half = changed.items.size() / 2;
        // With perBlock 4, the fifth entry gives half 2: two items stay, three move to a new leaf,
        // and the stayer's last key goes up as the separator with record 0.
        TreePage right;
        right.items.assign(changed.items.begin() + static_cast<std::ptrdiff_t>(half), changed.items.end());
        changed.items.resize(half);
        TreeItem up{changed.items.back().key, 0, leafRef};
        std::uint32_t newRight = edit.create(std::move(right));
        std::uint32_t ref = leafRef;
        // Each step places the separator in the parent recorded during descend. If the parent now
        // holds more than upperCapacity items it splits too and sends its middle item further up;
        // once the path runs out, a new root with a single item is created.
        for (;;) {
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
            if (edit.page(ref).items.size() <= upperCapacity())
                break;
            up = splitUpper(edit, ref, newRight);
        }
        edit.commit();
    }

    // Returns false when no entry with this exact key and record exists. Blocks that fall below
    // half full borrow from or merge with a neighbour, level by level upward.
    bool remove(int tag, const IndexEntry& entry) override {
        checkTag(tag);
        checkKey(entry);
        readHeader();
        TreeEdit edit(*this, get32(header_, 0));
        std::vector<std::pair<std::uint32_t, std::size_t>> path;
        std::uint32_t ref = descend(edit, entry, path);
        std::size_t at = position(edit.page(ref), entry);
        // descend may pick the wrong leaf when the tree's order differs from compareEntries, so
        // the whole tree is searched for the exact key and record before giving up.
        if (at == kNone) {
            path.clear();
            std::size_t visits = 0;
            if (!scan(edit, edit.root(), entry, path, 0, visits))
                return false;
            // scan ends the path with the leaf and the item's position in it; that pair is taken
            // off, leaving only the parents.
            std::tie(ref, at) = path.back();
            path.pop_back();
        }
        TreePage& leaf = edit.change(ref);
        leaf.items.erase(leaf.items.begin() + static_cast<std::ptrdiff_t>(at));
        for (;;) {
            const TreePage& p = edit.page(ref);
            if (path.empty()) {
                // A root upper block left with no items has only its right child, which becomes
                // the root; an empty root leaf simply stays.
                if (p.items.empty() && !p.leaf()) {
                    edit.drop(ref);
                    edit.setRoot(p.right);
                }
                break;
            }
            // With perBlock 31, a leaf needs 15 entries and an upper block 30 / 2 = 15 items.
            const std::size_t minimum = p.leaf() ? layout_.perBlock / 2 : upperCapacity() / 2;
            if (p.items.size() >= minimum)
                break;
            const auto [parent, slot] = path.back();
            path.pop_back();
            if (edit.page(parent).items.empty())
                break; // no neighbour to balance with (a page another writer left so): it stays small
            // Leaf separators are copies of keys, so a leaf only moves entries and rewrites a
            // separator. Upper blocks rotate or merge through the parent's key.
            if (p.leaf())
                rebalanceLeaf(edit, parent, slot, minimum);
            else if (!borrowThroughParent(edit, parent, slot, minimum))
                mergeThroughParent(edit, parent, slot > 0 ? slot - 1 : slot);
            ref = parent;
        }
        edit.commit();
        return true;
    }

    void publish() override {} // the header is written with each change
    // Each change has already written its blocks and header; only the sync to disk remains.
    void flush() override { file_.sync(); }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void checkTag(int tag) const {
        if (tag != 0)
            throw Error("Index file " + file_.path() + " has one tag; tag " + std::to_string(tag) + " asked for.");
    }
    // Keys must match the tag's length exactly, since encodeBlock lays them out at fixed offsets.
    // Files whose blocks hold fewer than four items can still be read; only changes are refused.
    void checkKey(const IndexEntry& entry) const {
        if (entry.key.size() != layout_.keySize)
            throw Error("Unable to write index file: " + file_.path() + "\nA key of " +
                        std::to_string(entry.key.size()) + " bytes does not fit the tag's " +
                        std::to_string(layout_.keySize) + ".");
        if (layout_.perBlock < 4)
            throw Error("Unable to write index file: " + file_.path() + "\nIts blocks hold too few keys to change.");
    }
    Error loop() const { return Error("Unable to read index file: " + file_.path() + "\nIts blocks form a loop."); }
    // One below perBlock leaves room for an upper block's trailing child word: 4 + (perBlock − 1)
    // × itemSize + 4 never exceeds 4 + perBlock × itemSize, because an item is larger than 4
    // bytes.
    std::size_t upperCapacity() const { return layout_.perBlock - 1; }

    // Where an item stands against an entry in the tag's order.
    int order(const TreeItem& item, const IndexEntry& e) const {
        // Wraps the item as an entry so compareEntries on tag 0 ranks it against e by key and then
        // record.
        return compareEntries(0, IndexEntry{item.key, item.record}, e);
    }
    // An exact byte match on key and record, checked item by item without relying on the block's
    // order.
    std::size_t position(const TreePage& leaf, const IndexEntry& e) const {
        for (std::size_t i = 0; i < leaf.items.size(); ++i)
            if (leaf.items[i].key == e.key && leaf.items[i].record == e.record)
                return i;
        return kNone;
    }

    // The greatest entry under a block.
    const TreeItem* last(TreeEdit& edit, std::uint32_t ref) {
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            const TreePage& p = edit.page(ref);
            if (p.leaf())
                return p.items.empty() ? nullptr : &p.items.back();
            ref = p.right;
        }
        throw loop();
    }

    // The leaf where an entry belongs. Upper keys hold no record numbers, so among children whose
    // key equals the entry's, the first whose greatest entry is not below it is taken.
    std::uint32_t descend(TreeEdit& edit, const IndexEntry& e, std::vector<std::pair<std::uint32_t, std::size_t>>& path) {
        std::uint32_t ref = edit.root();
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            const TreePage& p = edit.page(ref);
            if (p.leaf())
                return ref;
            std::size_t i = 0;
            for (; i < p.items.size(); ++i) {
                const int c = compareNdxKeys(layout_.numeric, p.items[i].key, e.key);
                if (c > 0)
                    break;
                if (c == 0) {
                    const TreeItem* greatest = last(edit, p.items[i].child);
                    if (greatest && order(*greatest, e) >= 0)
                        break;
                }
            }
            path.emplace_back(ref, i);
            ref = p.childAt(i);
        }
        throw loop();
    }

    // Depth-first over every child in order; `visits` is capped by the file's block count so
    // shared or cyclic pointers end in a loop error.
    bool scan(TreeEdit& edit, std::uint32_t ref, const IndexEntry& e,
              std::vector<std::pair<std::uint32_t, std::size_t>>& path, int depth, std::size_t& visits) {
        if (depth > kMaxDepth || ++visits > blocks_)
            throw loop();
        const TreePage& p = edit.page(ref);
        if (p.leaf()) {
            const std::size_t at = position(p, e);
            if (at == kNone)
                return false;
            path.emplace_back(ref, at);
            return true;
        }
        for (std::size_t i = 0; i <= p.items.size(); ++i) {
            path.emplace_back(ref, i);
            if (scan(edit, p.childAt(i), e, path, depth + 1, visits))
                return true;
            path.pop_back();
        }
        return false;
    }

    // An underfull leaf takes an entry from a neighbour that can spare one, else joins one.
    void rebalanceLeaf(TreeEdit& edit, std::uint32_t parent, std::size_t at, std::size_t minimum) {
        const TreePage& p = edit.page(parent);
        const std::uint32_t self = p.childAt(at);
        if (at > 0 && edit.page(p.childAt(at - 1)).items.size() > minimum) {
            const std::uint32_t leftRef = p.childAt(at - 1);
            TreePage& up = edit.change(parent);
            TreePage& left = edit.change(leftRef);
            TreePage& node = edit.change(self);
            node.items.insert(node.items.begin(), std::move(left.items.back()));
            left.items.pop_back();
            up.items[at - 1].key = left.items.back().key;
            return;
        }
        // `at` below the parent's item count means a right sibling exists; its first entry moves
        // over and becomes the new greatest of this leaf.
        if (at < p.items.size() && edit.page(p.childAt(at + 1)).items.size() > minimum) {
            const std::uint32_t rightRef = p.childAt(at + 1);
            TreePage& up = edit.change(parent);
            TreePage& right = edit.change(rightRef);
            TreePage& node = edit.change(self);
            node.items.push_back(std::move(right.items.front()));
            right.items.erase(right.items.begin());
            up.items[at].key = node.items.back().key;
            return;
        }
        // Merging children 0 and 1 of a parent [s0→c0, s1→c1], right c2: c1's entries join c0 and
        // s0 is erased, leaving [s1→c1]. setChildAt then gives [s1→c0], and s1 still bounds the
        // merged leaf.
        const std::size_t first = at > 0 ? at - 1 : at;
        TreePage& up = edit.change(parent);
        const std::uint32_t leftRef = up.childAt(first);
        const std::uint32_t rightRef = up.childAt(first + 1);
        TreePage& left = edit.change(leftRef);
        const TreePage& right = edit.page(rightRef);
        left.items.insert(left.items.end(), right.items.begin(), right.items.end());
        up.items.erase(up.items.begin() + static_cast<std::ptrdiff_t>(first));
        up.setChildAt(first, leftRef);
        edit.drop(rightRef);
    }

    // The header as the file holds it now (another program may have changed the file).
    void readHeader() const {
        header_ = file_.read(0);
        const std::string& path = file_.path();
        Layout l;
        l.keySize = get16(header_, 12);
        l.perBlock = get16(header_, 14);
        l.numeric = get16(header_, 16) != 0;
        l.itemSize = get16(header_, 18);
        if (l.keySize == 0 || l.keySize > kExpressionSize || l.itemSize < l.keySize + 8 || l.perBlock == 0 ||
            4 + l.perBlock * l.itemSize > kBlock || (l.numeric && l.keySize != 8))
            throw Error("Unable to open index file: " + path + "\nIt is not a dBase III index, or its header is damaged.");
        layout_ = l;
        // Counts only whole blocks, capped at the largest 32-bit number.
        blocks_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(file_.size() / kBlock, 0xFFFFFFFFu));
        const std::uint32_t root = get32(header_, 0);
        if (root == 0 || root >= blocks_)
            throw Error("Unable to open index file: " + path + "\nIts root block lies outside the file.");
        // New blocks go after the file's last one, whatever the header says: a count beyond the file
        // would put them far past its end, one inside it over blocks in use.
        next_ = static_cast<std::uint32_t>(
            std::min<std::uint64_t>((file_.size() + kBlock - 1) / kBlock, 0xFFFFFFFFu));
        // reserve() rewrites the header only when allocate() has run since this read.
        nextChanged_ = false;
    }

    // Leaves emit their entries; upper blocks visit every child, the right child last, which keeps
    // tree order.
    void walk(std::uint32_t ref, int depth, std::size_t& blocks, std::vector<IndexEntry>& out) const {
        if (depth > kMaxDepth || ++blocks > blocks_)
            throw loop();
        const TreePage p = loadPage(ref);
        if (p.leaf()) {
            for (const TreeItem& item : p.items)
                out.push_back(IndexEntry{item.key, item.record});
            return;
        }
        for (std::size_t i = 0; i <= p.items.size(); ++i)
            walk(p.childAt(i), depth + 1, blocks, out);
    }

    // TreeStore
    const std::string& name() const override { return file_.path(); }
    TreePage load(std::uint32_t ref) override { return loadPage(ref); }
    // Block 0 is the header and is never a tree block. The upper bound includes blocks already
    // handed out by allocate() in the current change.
    TreePage loadPage(std::uint32_t ref) const {
        if (ref == 0 || ref >= std::max(blocks_, next_))
            throw Error("Unable to read index file: " + file_.path() + "\nBlock " + std::to_string(ref) +
                        " lies outside the file.");
        return decodeBlock(file_.read(std::uint64_t{ref} * kBlock), layout_, file_.path(), ref);
    }
    void store(std::uint32_t ref, const TreePage& content) override {
        file_.write(std::uint64_t{ref} * kBlock, encodeBlock(content, layout_));
        // Raising the block count lets later reads and the visit cap in walk and scan cover the
        // new blocks.
        blocks_ = std::max(blocks_, ref + 1);
    }
    // New blocks always go after the file's last block, and freed ones are never handed out again.
    std::uint32_t allocate() override {
        if (next_ == 0xFFFFFFFFu)
            throw Error("Unable to write index file: " + file_.path() + "\nThe file has no more room for blocks.");
        nextChanged_ = true;
        return next_++;
    }
    // Stores the next free block in the header's count field before any new block is written to.
    void reserve() override {
        if (!nextChanged_)
            return;
        put32(header_, 4, next_);
        file_.write(0, header_);
    }
    // The header is rewritten as a whole with the new root.
    void setRoot(std::uint32_t ref) override {
        put32(header_, 0, ref);
        file_.write(0, header_);
    }
    // Freed blocks stay in the file as unreachable space.
    void release(const std::vector<std::uint32_t>&) override {}

    PageFile file_;
    // Mutable because const reads also re-read the header and refresh the layout and block counts.
    mutable std::string header_;
    mutable Layout layout_;
    std::vector<TagInfo> tags_;
    mutable std::uint32_t blocks_ = 0;
    mutable std::uint32_t next_ = 0;
    mutable bool nextChanged_ = false;
};

} // namespace

std::unique_ptr<IndexFile> openDbase3Index(const std::string& path, bool readOnly) {
    return std::make_unique<Dbase3Index>(path, readOnly);
}

// Writes a new file holding the entries in the order given, which becomes the tree's order.
void writeDbase3Index(const std::string& path, const TagInfo& tag, const std::vector<IndexEntry>& entries) {
    // Every key type except 'C' and 'L' is stored as an 8-byte double, so logical keys are stored
    // as text.
    const bool numeric = tag.keyType != 'C' && tag.keyType != 'L';
    if (numeric ? tag.keyLength != 8 : tag.keyLength < 1 || tag.keyLength > static_cast<int>(kMaxKey))
        throw Error("Unable to write index file: " + path + "\nA key of " + std::to_string(tag.keyLength) +
                    " bytes cannot be stored.");
    if (tag.keyExpression.size() > kMaxKey)
        throw Error("Unable to write index file: " + path + "\nThe key expression is longer than " +
                    std::to_string(kMaxKey) + " characters.");
    Layout l;
    l.keySize = static_cast<std::size_t>(tag.keyLength);
    l.itemSize = itemSizeFor(l.keySize);
    // A 10-byte key gives items of 20 bytes and (512 − 4) / 20 = 25 per block.
    l.perBlock = (kBlock - 4) / l.itemSize;
    l.numeric = numeric;
    for (const IndexEntry& e : entries)
        if (e.key.size() != l.keySize)
            throw Error("Unable to write index file: " + path + "\nA key of " + std::to_string(e.key.size()) +
                        " bytes does not fit the tag's " + std::to_string(l.keySize) + ".");

    NewPageFile out(path, kBlock);
    // The block number is the value append returns divided by the block size.
    auto writeBlock = [&](const TreePage& page) {
        const std::uint64_t block = out.append(encodeBlock(page, l)) / kBlock;
        if (block >= 0xFFFFFFFFu)
            throw Error("Unable to write index file: " + path + "\nThe file has no more room for blocks.");
        return static_cast<std::uint32_t>(block);
    };
    // Leaves first, filled evenly; then the levels above, each key the greatest of its child.
    const std::size_t leaves = std::max<std::size_t>(1, (entries.size() + l.perBlock - 1) / l.perBlock);
    std::vector<TreeItem> separators;
    std::uint32_t lastLeaf = 0;
    std::size_t at = 0;
    for (std::size_t j = 0; j < leaves; ++j) {
        const std::size_t size = entries.size() / leaves + (j < entries.size() % leaves ? 1 : 0);
        TreePage leaf;
        for (std::size_t k = 0; k < size; ++k, ++at)
            leaf.items.push_back(TreeItem{entries[at].key, entries[at].record, 0});
        lastLeaf = writeBlock(leaf);
        if (j + 1 < leaves)
            separators.push_back(TreeItem{leaf.items.back().key, 0, lastLeaf});
    }
    const std::uint32_t root =
        leaves == 1 ? lastLeaf : buildUpperLevels(std::move(separators), lastLeaf, l.perBlock - 1, writeBlock);

    std::string header(kBlock, '\0');
    put32(header, 0, root);
    // The block count is where the next block would go, the file's end.
    put32(header, 4, static_cast<std::uint32_t>(out.end() / kBlock));
    put16(header, 12, static_cast<std::uint32_t>(l.keySize));
    put16(header, 14, static_cast<std::uint32_t>(l.perBlock));
    put16(header, 16, numeric ? 1 : 0);
    put16(header, 18, static_cast<std::uint32_t>(l.itemSize));
    header[kUniqueAt] = tag.unique ? 1 : 0;
    // Expressions are at most 100 bytes, so the zero-filled rest of the 488-byte area always
    // supplies the NUL that expressionOf stops at.
    std::copy(tag.keyExpression.begin(), tag.keyExpression.end(), header.begin() + kExpressionAt);
    out.finish(header);
}

} // namespace tabvue::engine::index
