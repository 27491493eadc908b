#pragma once
// An index file of any format read and written a page at a time, keeping what it read.
//
// Within one change, under the file's lock, every page is read from the file at most once: what
// is read is kept (the most recently used pages, up to a bound), and what is written goes to the
// file and to what is kept alike, so that what is kept always equals the file as this object
// left it. Between two changes the lock is released and another program may write the file.
// refresh(), under the lock again, keeps the pages only when the file proves unchanged since
// keep() recorded it after this object's own last write: the same file under the name, with the
// same size and the same modification and status-change times, and the same change counter in
// its header (every writer of the format raises it on every change; the times alone are too
// coarse to tell two writes within a few milliseconds apart). A format whose header has no such
// counter keeps nothing across a release of the lock.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/detail/disk_check.h"

namespace tabvue::engine::index {

// Pages by their file offset, up to a number of pages: beyond it a page not used since the
// clock's hand last passed it gives its place (the "clock" approximation of least recently
// used). The pages lie in one block of memory, found through an open-addressing table.
class PageCache {
public:
    PageCache(std::size_t pageSize, std::size_t capacity) : pageSize_(pageSize), capacity_(std::max<std::size_t>(capacity, 1)) {}

    // The page at offset (a multiple of the page size), nullptr when it is not held.
    const unsigned char* find(std::uint64_t offset);
    // Holds a whole page; where it is held.
    const unsigned char* put(std::uint64_t offset, const unsigned char* page);
    // Bytes written at offset, into the pages held that they fall on.
    void patch(std::uint64_t offset, const unsigned char* bytes, std::size_t size);
    void clear();
    std::size_t size() const { return offsets_.size(); }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    struct Place {
        std::uint64_t offset = 0;
        std::uint32_t slot = kEmpty; // kEmpty: a free place
    };
    std::size_t home(std::uint64_t offset) const;
    std::uint32_t slotOf(std::uint64_t offset) const; // kEmpty when not held
    void link(std::uint32_t slot);
    void unlink(std::uint64_t offset);
    void grow(std::size_t places);

    std::size_t pageSize_;
    std::size_t capacity_;
    std::vector<unsigned char> bytes_;    // the pages, slot after slot
    std::vector<std::uint64_t> offsets_;  // each slot's page
    std::vector<unsigned char> used_;     // each slot's mark, set when found, cleared by the hand
    std::size_t hand_ = 0;
    std::vector<Place> places_;           // open addressing (linear probing)
    int shift_ = 64;                      // a hash's top bits index places_ (a power of two)
};

// Where a format's header (the file's first page) keeps the counter its writers raise on every
// change; size 0 for a format without one.
struct ChangeCounter {
    std::size_t at = 0;
    std::size_t size = 0;
};

class PageFile {
public:
    PageFile(const std::string& path, bool readOnly, std::size_t pageSize, ChangeCounter counter = {});
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    const std::string& path() const { return path_; }
    bool readOnly() const { return readOnly_; }
    std::size_t pageSize() const { return pageSize_; }
    // The file's size as last looked at (at the opening and refresh()), grown by the writes since.
    std::uint64_t size() const { return size_; }
    // The page at a byte offset; throws Error naming the file when it is not all there.
    std::string read(std::uint64_t offset) const;
    // A whole page in place: valid until the next call on the object; nullptr when the file ends
    // inside it.
    const unsigned char* view(std::uint64_t offset) const { return page(offset); }
    // Bytes anywhere in the file; false when the file ends before them all (Error when it cannot
    // be read).
    bool read(std::uint64_t offset, unsigned char* out, std::size_t size) const;
    // Reads the whole pages of a run of bytes with one read, to be kept (the pages before the
    // file's end).
    void preload(std::uint64_t offset, std::size_t size) const;
    void write(std::uint64_t offset, std::string_view bytes);
    void write(std::uint64_t offset, const unsigned char* bytes, std::size_t size) {
        write(offset, std::string_view(reinterpret_cast<const char*>(bytes), size));
    }
    void sync();

    // Under the file's lock, with what stat(2) told of the file under the path just then (unknown:
    // there is none): opens that file when another has been put in place under the path, and
    // keeps the pages read before only when the file is provably as keep() recorded it (one read
    // of the header for the counter). true when they were kept. Whatever it finds, the state it
    // finds is the one a later refresh() compares with, until keep() records another.
    bool refresh(const detail::FileStamp& underName);
    // Opens the file under the path again when another file has been put in place under it.
    void reopenIfReplaced() { refresh(detail::FileStamp::ofPath(path_)); }
    // After this object's own writes of a change, still under the lock: records the file's state.
    void keep();
    // Drops every page kept.
    void forget();
    // Where the counter is, for a format that tells only from the header whether it keeps one.
    void setCounter(ChangeCounter counter);

    // For tests: called before every write to an index file; what it throws fails the write as
    // an error of the file system would.
    static void setWriteHook(std::function<void(const std::string& path)> hook);

private:
    const unsigned char* page(std::uint64_t offset) const; // from what is kept or the file; nullptr past the end
    std::optional<std::string> counterNow() const;

    std::string path_;
    std::size_t pageSize_;
    bool readOnly_;
    ChangeCounter counter_;
    int fd_ = -1;
    detail::FileIdentity identity_; // of the file open
    std::uint64_t size_ = 0;
    mutable PageCache cache_;
    struct Kept {
        detail::FileStamp stamp;
        std::string counter;
    };
    std::optional<Kept> kept_; // the file's state when what is kept last equalled it
};

// A new index file written front to back: pages appended after the header's place, the header
// written last. One destroyed before finish() removes the file.
class NewPageFile {
public:
    NewPageFile(const std::string& path, std::size_t pageSize);
    ~NewPageFile();
    NewPageFile(const NewPageFile&) = delete;
    NewPageFile& operator=(const NewPageFile&) = delete;

    // Appends a page (padded with zero bytes to the page size); its byte offset.
    std::uint64_t append(std::string_view page);
    std::uint64_t end() const { return end_; } // the file's size once finished
    void finish(std::string_view header);

private:
    void drain();
    std::string path_;
    std::size_t pageSize_;
    int fd_ = -1;
    std::uint64_t end_;
    std::uint64_t written_;
    std::string buffer_;
};

} // namespace tabvue::engine::index
