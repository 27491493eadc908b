/*
 * Edits a B-tree held in a TreeStore and builds new ones. TreeEdit caches pages as they are read
 * and tracks which were changed, created or dropped. On commit it writes every changed page except
 * the topmost to fresh pages, makes the change visible with one last write of either that top page
 * or the header's root, and then frees the old places. splitUpper and placeSplit grow a tree on
 * insert, borrowThroughParent and mergeThroughParent restore fill after a removal, and
 * buildUpperLevels builds a whole tree bottom up from items in order; an item's child is the
 * subtree before it, and childAt(items.size()) is the page's rightmost child.
 */
#include "engine/index/clipper_tree.h"

#include <algorithm>
#include <utility>

#include "engine/error.h"

namespace tabvue::engine::index {

std::string upperBaseName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    // A leading dot is kept, so a name such as ".ntx" stays whole.
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

const TreePage& TreeEdit::page(std::uint32_t ref) {
    // A page is loaded once per edit. Later calls return the cached copy, including changes made
    // through change().
    auto it = pages_.find(ref);
    if (it == pages_.end())
        it = pages_.emplace(ref, store_.load(ref)).first;
    return it->second;
}

TreePage& TreeEdit::change(std::uint32_t ref) {
    page(ref);
    changed_.insert(ref);
    return pages_.at(ref);
}

std::uint32_t TreeEdit::create(TreePage content) {
    // The new page gets its final offset now but is only written at commit.
    const std::uint32_t ref = store_.allocate();
    pages_[ref] = std::move(content);
    created_.insert(ref);
    changed_.insert(ref);
    return ref;
}

// Dropped pages are left out of the writes and freed at commit, even if also marked changed.
void TreeEdit::drop(std::uint32_t ref) { dropped_.insert(ref); }

void TreeEdit::commit() {
    // The pages to write: changed and still in the tree. The highest of them is the one no other
    // of them points to; with a new root, the header is the one place written last.
    std::set<std::uint32_t> live;
    for (std::uint32_t ref : changed_)
        if (!dropped_.count(ref))
            live.insert(ref);
    std::set<std::uint32_t> pointedTo;
    for (std::uint32_t ref : live) {
        const TreePage& p = pages_.at(ref);
        for (std::size_t i = 0; i <= p.items.size(); ++i)
            pointedTo.insert(p.childAt(i));
    }
    const bool newRoot = root_ != originalRoot_;
    std::uint32_t top = 0;
    // Without a new root, exactly one pre-existing changed page must be unreferenced by the
    // others; it is the top, rewritten in place. Example: a leaf split changes the leaf and its
    // parent and creates a sibling, so the parent is the top.
    if (!newRoot) {
        for (std::uint32_t ref : live)
            if (!pointedTo.count(ref) && !created_.count(ref)) {
                if (top != 0)
                    throw Error("Unable to write index file: " + store_.name() +
                                "\nThe change does not form one branch of the tree.");
                top = ref;
            }
        if (top == 0 && !live.empty())
            throw Error("Unable to write index file: " + store_.name() +
                        "\nThe change does not form one branch of the tree.");
    }

    // Every other changed page moves to a page no reader reaches yet.
    std::map<std::uint32_t, std::uint32_t> moved;
    // The other pages move, so readers following old links still see the old tree until the final
    // write.
    for (std::uint32_t ref : live)
        if ((newRoot || ref != top) && !created_.count(ref))
            moved[ref] = store_.allocate();
    std::vector<std::uint32_t> written;
    for (auto [from, to] : moved) {
        pages_[to] = std::move(pages_.at(from));
        pages_.erase(from);
        written.push_back(to);
    }
    for (std::uint32_t ref : live)
        if (created_.count(ref))
            written.push_back(ref);
    // Links to moved pages are redirected in every page written and in the top.
    auto relink = [&](TreePage& p) {
        for (std::size_t i = 0; i <= p.items.size(); ++i) {
            const auto m = moved.find(p.childAt(i));
            if (m != moved.end())
                p.setChildAt(i, m->second);
        }
    };
    for (std::uint32_t ref : written)
        relink(pages_.at(ref));
    if (top != 0)
        relink(pages_.at(top));
    // The root may be among the moved pages, e.g. a collapsed root's only child.
    if (const auto m = moved.find(root_); m != moved.end())
        root_ = m->second;

    // Reserving before any write takes the handed-out free pages off the list before they are
    // overwritten.
    store_.reserve();
    for (std::uint32_t ref : written)
        store_.store(ref, pages_.at(ref));
    // This last write switches readers to the new branch: the header for a new root, otherwise the
    // top page.
    if (newRoot)
        store_.setRoot(root_);
    else if (top != 0)
        store_.store(top, pages_.at(top));

    // The old places of moved pages and the dropped pages are freed last, once nothing links to
    // them.
    std::vector<std::uint32_t> freed;
    for (auto [from, to] : moved)
        freed.push_back(from);
    for (std::uint32_t ref : dropped_)
        freed.push_back(ref);
    store_.release(freed);
}

TreeItem splitUpper(TreeEdit& edit, std::uint32_t ref, std::uint32_t& newRight) {
    TreePage& p = edit.change(ref);
    // Example: five items split into two on the left, item 2 going up, and two on the right. The
    // left page's new rightmost child is the middle item's old child, and the item going up points
    // to the left page.
    const std::size_t mid = p.items.size() / 2;
    TreeItem up = p.items[mid];
    TreePage right;
    right.items.assign(p.items.begin() + static_cast<std::ptrdiff_t>(mid) + 1, p.items.end());
    right.right = p.right;
    p.items.resize(mid);
    p.right = up.child;
    up.child = ref;
    newRight = edit.create(std::move(right));
    return up;
}

void placeSplit(TreeEdit& edit, std::uint32_t parent, std::size_t at, TreeItem up, std::uint32_t newRight) {
    TreePage& p = edit.change(parent);
    // Inserting at `at` shifts the item that pointed to the old page to at + 1. That slot now gets
    // the new right page, while the inserted item keeps the old page as its left child.
    p.items.insert(p.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(up));
    p.setChildAt(at + 1, newRight);
}

bool borrowThroughParent(TreeEdit& edit, std::uint32_t parent, std::size_t at, std::size_t minimum) {
    const TreePage& p = edit.page(parent);
    const std::uint32_t self = p.childAt(at);
    // Rotation through the parent: the separator comes down to the page's front with the left
    // sibling's rightmost child. The sibling's last item goes up as the new separator, and its
    // child becomes the sibling's rightmost child.
    if (at > 0 && edit.page(p.childAt(at - 1)).items.size() > minimum) {
        const std::uint32_t leftRef = p.childAt(at - 1);
        TreePage& up = edit.change(parent);
        TreePage& left = edit.change(leftRef);
        TreePage& node = edit.change(self);
        const TreeItem& sep = up.items[at - 1];
        node.items.insert(node.items.begin(), TreeItem{sep.key, sep.record, left.right});
        TreeItem last = std::move(left.items.back());
        left.items.pop_back();
        left.right = last.child;
        up.items[at - 1] = TreeItem{std::move(last.key), last.record, leftRef};
        return true;
    }
    // The mirror image, using the right sibling's first item.
    if (at < p.items.size() && edit.page(p.childAt(at + 1)).items.size() > minimum) {
        const std::uint32_t rightRef = p.childAt(at + 1);
        TreePage& up = edit.change(parent);
        TreePage& right = edit.change(rightRef);
        TreePage& node = edit.change(self);
        const TreeItem& sep = up.items[at];
        node.items.push_back(TreeItem{sep.key, sep.record, node.right});
        TreeItem first = std::move(right.items.front());
        right.items.erase(right.items.begin());
        node.right = first.child;
        up.items[at] = TreeItem{std::move(first.key), first.record, self};
        return true;
    }
    return false;
}

void mergeThroughParent(TreeEdit& edit, std::uint32_t parent, std::size_t left) {
    TreePage& p = edit.change(parent);
    const std::uint32_t leftRef = p.childAt(left);
    const std::uint32_t rightRef = p.childAt(left + 1);
    TreePage& l = edit.change(leftRef);
    const TreePage& r = edit.page(rightRef);
    const TreeItem& sep = p.items[left];
    // The separator comes down between the two pages' items, carrying the left page's old
    // rightmost child. The right page's rightmost child closes the result.
    l.items.push_back(TreeItem{sep.key, sep.record, l.right});
    l.items.insert(l.items.end(), r.items.begin(), r.items.end());
    l.right = r.right;
    // After the separator is erased, the slot at `left` names the right page. Pointing it at the
    // left page leaves the right page unreferenced, so it is dropped.
    p.items.erase(p.items.begin() + static_cast<std::ptrdiff_t>(left));
    p.setChildAt(left, leftRef);
    edit.drop(rightRef);
}

std::vector<std::size_t> spreadWithSeparators(std::size_t count, std::size_t capacity) {
    // Page sizes for count items when every page but the last is followed by one item taken out as
    // a separator. Example: 120 items at capacity 50 give (120 + 51) / 51 = 3 pages, holding 40,
    // 39 and 39, plus 2 separators.
    if (count <= capacity)
        return {count};
    const std::size_t pages = (count + 1 + capacity) / (capacity + 1);
    const std::size_t held = count - (pages - 1);
    std::vector<std::size_t> sizes(pages, held / pages);
    for (std::size_t i = 0; i < held % pages; ++i)
        ++sizes[i];
    return sizes;
}

std::uint32_t buildUpperLevels(std::vector<TreeItem> items, std::uint32_t last, std::size_t capacity,
                               const std::function<std::uint32_t(const TreePage&)>& writePage) {
    // At each level, separators move up as the next level's items, each pointing to the page
    // before it, and a separator's old child becomes that page's rightmost. A level's last page
    // takes `last`, and its offset becomes `last` for the level above, ending as the root's
    // rightmost child. With no items, one empty root is written.
    while (items.size() > capacity) {
        const std::vector<std::size_t> sizes = spreadWithSeparators(items.size(), capacity);
        std::vector<TreeItem> up;
        up.reserve(sizes.size());
        std::size_t at = 0;
        for (std::size_t j = 0; j < sizes.size(); ++j) {
            TreePage page;
            page.items.assign(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(at)),
                              std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(at + sizes[j])));
            at += sizes[j];
            if (j + 1 < sizes.size()) {
                TreeItem sep = std::move(items[at++]);
                page.right = sep.child;
                sep.child = writePage(page);
                up.push_back(std::move(sep));
            } else {
                page.right = last;
                last = writePage(page);
            }
        }
        items = std::move(up);
    }
    TreePage root;
    root.items = std::move(items);
    root.right = last;
    return writePage(root);
}

} // namespace tabvue::engine::index
