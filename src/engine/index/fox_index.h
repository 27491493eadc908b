#pragma once
// The FoxPro index files behind IndexFile: compound (.cdx) and single-tag (.idx) files, compact
// or of the older plain kind. Internal to the index family; the rest of the engine goes through
// IndexFile.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/error.h"
#include "engine/index/fox_key.h"
#include "engine/index/fox_page.h"
#include "engine/index/index_file.h"
#include "engine/index/page_file.h"

namespace tabvue::engine::index::fox {

// Where a tag lies in its file and how its pages and keys are shaped.
struct TagLayout {
    std::uint32_t header = 0; // file offset of the tag's header
    PageFormat pages;
    KeyShape shape;
};

// Called before every page the in-place changes write, with the page's offset; a test makes it
// throw to stop a change between two writes, as a crash would.
using PageWriteHook = std::function<void(std::uint32_t offset)>;
void setPageWriteHook(PageWriteHook hook);

class FoxIndex final : public IndexFile {
public:
    FoxIndex(const std::string& path, IndexFormat format, bool readOnly, const std::string& tablePath);
    ~FoxIndex() override;
    FoxIndex(const FoxIndex&) = delete;
    FoxIndex& operator=(const FoxIndex&) = delete;

    IndexFormat format() const override { return format_; }
    const std::string& path() const override { return file_.path(); }
    const std::vector<TagInfo>& tags() const override { return tags_; }
    std::vector<IndexEntry> entries(int tag) const override;
    std::string encodeKey(int tag, const Value& value) const override;
    int compareKeys(int tag, std::string_view a, std::string_view b) const override;
    bool keysCompareAsBytes(int) const override { return true; }
    // The owner walks a descending tag from the end of its ascending pages: equal keys come in
    // descending record order too.
    int compareEntries(int tag, const IndexEntry& a, const IndexEntry& b) const override;
    // Descends the pages to the key.
    std::uint32_t findKey(int tag, std::string_view key) const override;
    void insert(int tag, const IndexEntry& entry) override;
    bool remove(int tag, const IndexEntry& entry) override;
    void publish() override;
    void flush() override;
    void refresh(const detail::FileStamp& underName) override;

private:
    // A page on the way from a tag's root to a leaf. A compact interior page is searched in its
    // bytes and read and decoded only when a change needs its entries (no change writes a page
    // of the path before it has decoded it).
    class PathStep {
    public:
        PathStep(const FoxIndex& owner, std::uint32_t at, const PageFormat& format)
            : offset(at), owner_(&owner), format_(&format) {}
        std::uint32_t offset = 0;
        std::size_t index = 0; // the entry followed down (interior) or the entry's place (leaf)
        PageEntry followed;    // the entry at index, while the page is not decoded

        Page& page();
        bool decoded() const { return decoded_; }
        void setPage(Page page) {
            page_ = std::move(page);
            decoded_ = true;
        }

    private:
        const FoxIndex* owner_;
        const PageFormat* format_;
        Page page_;
        bool decoded_ = false;
    };
    using TreePath = std::vector<PathStep>;

    void readTags();
    TagInfo readTagHeader(std::uint32_t offset, const std::string& name, const KeyFields* table, TagLayout& layout) const;
    void readRaw(std::uint32_t offset, unsigned char* out, std::size_t size) const;
    Page loadPage(std::uint32_t offset, const PageFormat& format) const;
    // A page's bytes in place (until the next read or write), its offset checked.
    const unsigned char* viewPage(std::uint32_t offset) const;
    std::uint32_t rootOf(int tag) const;
    // Every leaf below a page, in order, handed to visit.
    void walk(std::uint32_t offset, const PageFormat& format, int depth, std::unordered_set<std::uint32_t>& seen,
              const std::function<void(Page& leaf)>& visit) const;
    const TagLayout& layoutOf(int tag) const;
    [[noreturn]] void fail(const std::string& what, const std::string& reason) const;
    [[noreturn]] void rethrow(const Error& e) const;

    // In-place changes (fox_tree.cpp).
    void requireWritable() const;
    TreePath descend(int tag, const std::string& key, std::uint32_t record) const;
    int compareBound(const PageFormat& format, const PageEntry& bound, const std::string& key,
                     std::uint32_t record) const;
    std::uint32_t subtreeLastRecord(std::uint32_t offset, const PageFormat& format, int depth) const;
    void writePage(std::uint32_t offset, const Page& page, const PageFormat& format);
    void writeEncoded(std::uint32_t offset, const unsigned char* page);
    std::uint32_t allocatePage();
    void freePage(std::uint32_t offset);
    // Writes the pages the change freed onto the free list whose head is given (4 bytes, as the
    // header stores it), which then names the new head.
    void releaseFreed(unsigned char* head);
    void setRoot(int tag, std::uint32_t offset);
    void updateBounds(int tag, TreePath& path, std::size_t level);
    void storeChanged(int tag, TreePath& path, std::size_t level);
    void splitPage(int tag, TreePath& path, std::size_t level);
    void afterRemoval(int tag, TreePath& path, std::size_t level);
    void unlinkPage(int tag, TreePath& path, std::size_t level);
    void mergeWithNeighbour(int tag, TreePath& path, std::size_t level);
    void collapseRoot(int tag, TreePath& path);
    void relinkNeighbour(std::uint32_t offset, bool leftLink, std::uint32_t target);

    PageFile file_;
    const std::string& path_ = file_.path();
    IndexFormat format_;
    bool readOnly_;
    PageLayout layout_ = PageLayout::Compact;
    std::vector<TagInfo> tags_;
    std::vector<TagLayout> layouts_;
    std::optional<KeyFields> fields_; // the table's fields, which tell the key types
    std::uint64_t end_ = 0; // where the next page is appended
    bool changed_ = false;
    std::vector<std::uint32_t> freed_; // pages the change took out of the tree, not yet on the free list
};

} // namespace tabvue::engine::index::fox
