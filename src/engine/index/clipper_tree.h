#pragma once
// What Clipper (.ntx) and dBase III (.ndx) index files have in common: fixed-size pages of one
// tree, each page a run of items (child page, record number, key) and one further child pointer.
// Both files are read and changed through the same page file and the same edit session; the
// formats differ in their headers, their page layouts and in where the entries live (every page
// of a .ntx tree holds entries; a .ndx tree holds them in its leaves, its upper pages only copy
// keys to steer the search).
//
// Changes are written copy-on-write: every changed page but the highest goes to a page that no
// reader reaches yet, then the highest changed page (or the header naming a new root) is written
// in place, linking them all at once. A failure before that last write leaves the file as it was;
// pages freed by the change are released only afterwards, so a failure there loses no entry.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/page_file.h"

namespace tabvue::engine::index {

// Little-endian numbers in a header or page held as a string.
inline std::uint16_t get16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
inline std::uint32_t get32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(get16(b, at)) | static_cast<std::uint32_t>(get16(b, at + 2)) << 16;
}
inline void put16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
// A single-tag file's tag name: its file name without extension, in upper case.
std::string upperBaseName(const std::string& path);

struct TreeItem {
    std::string key;
    std::uint32_t record = 0; // 0 in the upper pages of a .ndx tree
    std::uint32_t child = 0;  // the page of the keys before this one; 0 in a leaf
};

struct TreePage {
    std::vector<TreeItem> items;
    std::uint32_t right = 0; // the page of the keys after the last item; 0 in a leaf
    bool leaf() const { return right == 0 && (items.empty() || items.front().child == 0); }
    std::uint32_t childAt(std::size_t i) const { return i < items.size() ? items[i].child : right; }
    void setChildAt(std::size_t i, std::uint32_t page) { (i < items.size() ? items[i].child : right) = page; }
};

// How a format stores its pages and its header, for the edit session.
class TreeStore {
public:
    virtual ~TreeStore() = default;
    virtual const std::string& name() const = 0; // the file, for messages
    virtual TreePage load(std::uint32_t page) = 0;
    virtual void store(std::uint32_t page, const TreePage& content) = 0;
    // A page that no reader reaches, for new content (taken from the free pages or the file's end).
    virtual std::uint32_t allocate() = 0;
    // Records the pages allocate() handed out in the header, before anything is written to them,
    // so that no other writer hands them out again (a failure later leaves them unused).
    virtual void reserve() = 0;
    // Writes the header naming a new root page.
    virtual void setRoot(std::uint32_t page) = 0;
    // Gives back pages that the tree no longer reaches, and ends the change (the header's counters).
    virtual void release(const std::vector<std::uint32_t>& pages) = 0;
};

// One change of a tree: pages are read once, changed in memory, and written by commit().
class TreeEdit {
public:
    TreeEdit(TreeStore& store, std::uint32_t root) : store_(store), originalRoot_(root), root_(root) {}

    std::uint32_t root() const { return root_; }
    const TreePage& page(std::uint32_t ref);
    TreePage& change(std::uint32_t ref); // the page, marked as changed
    std::uint32_t create(TreePage content);
    void drop(std::uint32_t ref); // no longer in the tree
    void setRoot(std::uint32_t ref) { root_ = ref; }
    void commit();

private:
    TreeStore& store_;
    std::uint32_t originalRoot_;
    std::uint32_t root_;
    std::map<std::uint32_t, TreePage> pages_;
    std::set<std::uint32_t> changed_;
    std::set<std::uint32_t> created_;
    std::set<std::uint32_t> dropped_;
};

// Operations on the upper pages of both trees, where an item's key separates two children.
// Splits a page holding one item too many: the first half stays, the middle item goes up (its
// child set to the page that stays), the rest moves to a new page whose number is returned.
TreeItem splitUpper(TreeEdit& edit, std::uint32_t ref, std::uint32_t& newRight);
// Puts an item that came up from a split of child `at` of the parent in its place, with the new
// page to its right.
void placeSplit(TreeEdit& edit, std::uint32_t parent, std::size_t at, TreeItem up, std::uint32_t newRight);
// Moves one item from a sibling through the parent into an underfull child `at` (B-tree rotation).
// false when neither neighbour can lend without falling below `minimum`.
bool borrowThroughParent(TreeEdit& edit, std::uint32_t parent, std::size_t at, std::size_t minimum);
// Merges child `left` and child `left + 1` of the parent, pulling their separator down between them.
void mergeThroughParent(TreeEdit& edit, std::uint32_t parent, std::size_t left);

// Writing a tree bottom-up. The page sizes of a level of `count` items spread evenly over as few
// pages of at most `capacity` items as hold them, one item between two neighbours going up.
std::vector<std::size_t> spreadWithSeparators(std::size_t count, std::size_t capacity);
// Writes the levels above one whose pages are written: `items` are the items between its pages
// (each with the page before it as child), `last` its last page. Each level is spread as above
// until the root holds at most `capacity` items; writePage stores a page and gives its number.
// Returns the root's number.
std::uint32_t buildUpperLevels(std::vector<TreeItem> items, std::uint32_t last, std::size_t capacity,
                               const std::function<std::uint32_t(const TreePage&)>& writePage);

} // namespace tabvue::engine::index
