/*
 * Keeps pages of index files in memory and keeps that copy equal to the file. PageCache holds
 * whole pages in one byte block and finds them by offset through a linear-probing hash table; once
 * full, it replaces pages by a clock sweep over per-slot used marks. PageFile reads through that
 * cache and writes to the file first, then to the cache. Across lock releases, refresh() and
 * keep() use the file stamp and header counter to decide whether the cache may stay. NewPageFile
 * writes a new file front to back through a buffer, reserving the first page for a header that
 * finish() writes last.
 */
#include "engine/index/page_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/detail/posix_io.h"
#include "engine/error.h"

namespace tabvue::engine::index {

namespace {

// The pages kept of one file: the upper levels of every tag and the leaves changed recently.
constexpr std::size_t kKeptBytes = 4u << 20;

// One hook lives in a function-local static, shared by every PageFile and NewPageFile in the
// process; an empty function means no hook.
std::function<void(const std::string&)>& writeHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

} // namespace

// Valid once grow() has set shift_ to 64 minus log2 of the table size: with 64 places shift_ is
// 58, and the top 6 bits of the product pick the place. slotOf returns before calling this while
// places_ is empty.
std::size_t PageCache::home(std::uint64_t offset) const {
    // Fibonacci hashing of the page number over the table's power-of-two size.
    return static_cast<std::size_t>(((offset / pageSize_) * 0x9E3779B97F4A7C15ull) >> shift_);
}

std::uint32_t PageCache::slotOf(std::uint64_t offset) const {
    if (places_.empty())
        return kEmpty;
    const std::size_t mask = places_.size() - 1;
    // Stops at the first free place or at the matching offset; a free place always exists because
    // put() keeps places_ at least twice the number of slots.
    for (std::size_t i = home(offset);; i = (i + 1) & mask) {
        const Place& p = places_[i];
        if (p.slot == kEmpty || p.offset == offset)
            return p.slot;
    }
}

void PageCache::link(std::uint32_t slot) {
    const std::size_t mask = places_.size() - 1;
    std::size_t i = home(offsets_[slot]);
    // Takes the first free place from the page's home, along the same probe slotOf follows, so the
    // page is found again.
    while (places_[i].slot != kEmpty)
        i = (i + 1) & mask;
    places_[i] = Place{offsets_[slot], slot};
}

void PageCache::unlink(std::uint64_t offset) {
    const std::size_t mask = places_.size() - 1;
    std::size_t i = home(offset);
    // Skips free places that still carry a stale offset, since unlinking only clears the slot.
    while (places_[i].offset != offset || places_[i].slot == kEmpty)
        i = (i + 1) & mask;
    places_[i].slot = kEmpty;
    // The entries after it in its run move back where their probe would find them.
    for (std::size_t j = (i + 1) & mask; places_[j].slot != kEmpty; j = (j + 1) & mask) {
        const std::size_t k = home(places_[j].offset);
        // An entry stays when its home k lies cyclically in (i, j], because its probe from k
        // reaches j without crossing the hole at i; otherwise it fills the hole, and the hole
        // moves to j. Example with 8 places and a hole at 2: an entry at 3 with home 2 moves to 2,
        // while an entry at 3 with home 3 stays.
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!stays) {
            places_[i] = places_[j];
            places_[j].slot = kEmpty;
            i = j;
        }
    }
}

void PageCache::grow(std::size_t places) {
    places_.assign(places, Place{});
    // places is 64 doubled, so always a power of two, and countr_zero gives its log2: 128 places
    // give shift_ 57.
    shift_ = 64 - std::countr_zero(places);
    // Every held page is linked afresh, since its place depends on shift_.
    for (std::uint32_t slot = 0; slot < offsets_.size(); ++slot)
        link(slot);
}

const unsigned char* PageCache::find(std::uint64_t offset) {
    const std::uint32_t slot = slotOf(offset);
    if (slot == kEmpty)
        return nullptr;
    // The mark spares this page the next time the clock hand passes.
    used_[slot] = 1;
    return bytes_.data() + slot * pageSize_;
}

const unsigned char* PageCache::put(std::uint64_t offset, const unsigned char* page) {
    std::uint32_t slot = slotOf(offset);
    if (slot == kEmpty) {
        // capacity_ is at least 1, so a full cache always has a slot to reuse.
        if (offsets_.size() < capacity_) {
            slot = static_cast<std::uint32_t>(offsets_.size());
            offsets_.push_back(offset);
            used_.push_back(0);
            // Resizing may move the block, so a pointer returned earlier is good only until the
            // next call.
            bytes_.resize(offsets_.size() * pageSize_);
            // The table stays at least twice the pages held: the first page grows it to 64 places,
            // the 33rd to 128.
            if (places_.size() < 2 * offsets_.size())
                grow(std::max<std::size_t>(64, places_.size() * 2)); // links the new slot too
            else
                link(slot);
        } else {
            // The hand passes the pages used since it last came by, and takes the first other.
            while (used_[hand_]) {
                // Clearing each mark as the hand passes makes the loop end within one full turn,
                // since every mark is then clear.
                used_[hand_] = 0;
                hand_ = (hand_ + 1) % offsets_.size();
            }
            slot = static_cast<std::uint32_t>(hand_);
            // The hand moves past the slot it takes, so the new page is not the next one it looks
            // at.
            hand_ = (hand_ + 1) % offsets_.size();
            // The old offset leaves the table before the slot takes the new page, so no place
            // still maps the old page to it.
            unlink(offsets_[slot]);
            offsets_[slot] = offset;
            link(slot);
        }
    }
    used_[slot] = 1;
    unsigned char* at = bytes_.data() + slot * pageSize_;
    std::memcpy(at, page, pageSize_);
    return at;
}

void PageCache::patch(std::uint64_t offset, const unsigned char* bytes, std::size_t size) {
    const std::uint64_t end = offset + size;
    // Walks every page the bytes touch, starting from the one holding offset; pages not held are
    // skipped, since a later read takes them from the file. With 512-byte pages, 100 bytes at 1000
    // put 24 bytes at 488 in page 512 and 76 bytes at 0 in page 1024.
    for (std::uint64_t at = offset / pageSize_ * pageSize_; at < end; at += pageSize_) {
        const std::uint32_t slot = slotOf(at);
        if (slot == kEmpty)
            continue;
        const std::uint64_t from = std::max(at, offset), to = std::min(at + pageSize_, end);
        std::memcpy(bytes_.data() + slot * pageSize_ + (from - at), bytes + (from - offset), to - from);
    }
}

void PageCache::clear() {
    // The memory stays for the pages read next.
    offsets_.clear();
    used_.clear();
    hand_ = 0;
    // places_ keeps its size, so shift_ still matches it and the next put links without growing.
    std::fill(places_.begin(), places_.end(), Place{});
}

// The cache holds kKeptBytes worth of pages: 4 MiB of 512-byte pages is 8192 pages.
PageFile::PageFile(const std::string& path, bool readOnly, std::size_t pageSize, ChangeCounter counter)
    : path_(path), pageSize_(pageSize), readOnly_(readOnly), counter_(counter),
      cache_(pageSize, kKeptBytes / pageSize) {
    fd_ = openLeavingAccessTime(path, (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd_ < 0)
        throw Error("Unable to open index file: " + path + "\n" + std::strerror(errno));
    // The identity recorded here is what refresh() later compares with the file under the path.
    const detail::FileStamp stamp = detail::FileStamp::ofDescriptor(fd_);
    identity_ = stamp.identity;
    size_ = stamp.size;
}

PageFile::~PageFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

const unsigned char* PageFile::page(std::uint64_t offset) const {
    if (const unsigned char* held = cache_.find(offset))
        return held;
    std::vector<unsigned char> buf(pageSize_);
    const long n = readAt(fd_, buf.data(), pageSize_, offset);
    if (n < 0)
        throw Error("Unable to read index file: " + path_ + "\n" + std::strerror(errno));
    // A short read means the file ends inside this page; the page is not cached, so a read after
    // the file grows sees the new bytes.
    if (static_cast<std::size_t>(n) != pageSize_)
        return nullptr;
    return cache_.put(offset, buf.data());
}

std::string PageFile::read(std::uint64_t offset) const {
    // Only a page-aligned offset can be served from a cached page; any other offset, or a page the
    // file does not finish, goes through the byte reader.
    const unsigned char* p = offset % pageSize_ == 0 ? page(offset) : nullptr;
    if (!p) {
        std::string bytes(pageSize_, '\0');
        if (!read(offset, reinterpret_cast<unsigned char*>(bytes.data()), pageSize_))
            throw Error("Unable to read index file: " + path_ + "\nThe file ends inside the page at offset " +
                        std::to_string(offset) + ".");
        return bytes;
    }
    return std::string(reinterpret_cast<const char*>(p), pageSize_);
}

bool PageFile::read(std::uint64_t offset, unsigned char* out, std::size_t size) const {
    const std::uint64_t end = offset + size;
    for (std::uint64_t at = offset; at < end;) {
        // Each step copies from one page: with 512-byte pages, 40 bytes at 500 take 12 bytes from
        // page 0 and 28 from page 512.
        const std::uint64_t start = at / pageSize_ * pageSize_;
        const std::uint64_t to = std::min(start + pageSize_, end);
        const unsigned char* p = page(start);
        if (!p) {
            // The file's last page is not whole: what it has is read as it is.
            const long n = readAt(fd_, out + (at - offset), static_cast<std::size_t>(end - at), at);
            if (n < 0)
                throw Error("Unable to read index file: " + path_ + "\n" + std::strerror(errno));
            // Returns at once, because a page that is not whole is the file's last and nothing
            // lies beyond it.
            return static_cast<std::uint64_t>(n) == end - at;
        }
        std::memcpy(out + (at - offset), p + (at - start), static_cast<std::size_t>(to - at));
        at = to;
    }
    return true;
}

void PageFile::preload(std::uint64_t offset, std::size_t size) const {
    const std::uint64_t start = offset / pageSize_ * pageSize_;
    // The run starts at the page holding offset and ends at the page boundary after the last byte:
    // offset 700, size 100 and 512-byte pages read 512 bytes from 512.
    std::vector<unsigned char> run(static_cast<std::size_t>((offset + size + pageSize_ - 1) / pageSize_ * pageSize_ - start));
    const long n = readAt(fd_, run.data(), run.size(), start);
    if (n < 0)
        throw Error("Unable to read index file: " + path_ + "\n" + std::strerror(errno));
    // Only whole pages are kept; a tail inside which the file ends is left for the byte reader.
    for (std::size_t at = 0; at + pageSize_ <= static_cast<std::size_t>(n); at += pageSize_)
        cache_.put(start + at, run.data() + at);
}

void PageFile::write(std::uint64_t offset, std::string_view bytes) {
    if (readOnly_)
        throw Error("Unable to write index file: " + path_ + "\nIt is open for reading only.");
    // The hook runs before anything reaches the file, so a throw from it leaves both the file and
    // the cache as they were.
    if (writeHook())
        writeHook()(path_);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    try {
        writeAllAt(fd_, data, bytes.size(), offset, path_);
    } catch (const Error&) {
        forget(); // the file may hold part of the bytes
        throw;
    }
    // A whole aligned page is held even if it was not before; a partial write only updates pages
    // already held, so no held page lacks bytes.
    if (offset % pageSize_ == 0 && bytes.size() == pageSize_)
        cache_.put(offset, data);
    else
        cache_.patch(offset, data, bytes.size());
    size_ = std::max<std::uint64_t>(size_, offset + bytes.size());
}

void PageFile::sync() {
    // Nothing is written to a read-only file, so it is not synced.
    if (!readOnly_ && ::fsync(fd_) != 0)
        throw Error("Unable to write index file: " + path_ + "\n" + std::strerror(errno));
}

std::optional<std::string> PageFile::counterNow() const {
    std::string bytes(counter_.size, '\0');
    // Reads through the cache, which equals the file as this object left it; gives nullopt for a
    // format without a counter or a file too short to hold one.
    if (counter_.size == 0 || !read(counter_.at, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()))
        return std::nullopt;
    return bytes;
}

bool PageFile::refresh(const detail::FileStamp& underName) {
    detail::FileStamp now = underName;
    // The new file is opened before the old descriptor is closed, so a failed open leaves the old
    // one in use.
    if (underName.identity.known && underName.identity != identity_) {
        // Rewritten and put in place under the name: the new file is the index now.
        const int fd = openLeavingAccessTime(path_, (readOnly_ ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (fd < 0)
            throw Error("Unable to open index file: " + path_ + "\n" + std::strerror(errno));
        ::close(fd_);
        fd_ = fd;
        now = detail::FileStamp::ofDescriptor(fd_); // the name may have moved on again meanwhile
        identity_ = now.identity;
    } else if (!underName.identity.known) {
        now = detail::FileStamp::ofDescriptor(fd_); // nothing under the name: the file open is read afresh
    }
    size_ = now.size;
    // The cache may stay only when a state was recorded and both stamps are known and equal; an
    // unknown identity never proves the file unchanged.
    const bool sameStamp = kept_ && underName.identity.known && now.identity.known && kept_->stamp == now;
    std::optional<std::string> counter;
    if (counter_.size > 0) {
        // The header in one read, past what is kept: its counter is the proof.
        std::vector<unsigned char> head(pageSize_);
        // Read from the descriptor, not the cache, because the cached header shows only what this
        // object last saw, not another writer's change.
        const long n = readAt(fd_, head.data(), pageSize_, 0);
        if (n < 0)
            throw Error("Unable to read index file: " + path_ + "\n" + std::strerror(errno));
        // A header too short to hold the counter yields no counter, and so the cache is dropped.
        if (static_cast<std::size_t>(n) >= counter_.at + counter_.size)
            counter.emplace(reinterpret_cast<const char*>(head.data()) + counter_.at, counter_.size);
        const bool kept = sameStamp && counter && *counter == kept_->counter;
        if (!kept)
            cache_.clear();
        // The header just read goes into the cache whether or not the rest stayed, which saves a
        // second read of page 0.
        if (static_cast<std::size_t>(n) == pageSize_)
            cache_.put(0, head.data());
        if (kept)
            return true;
    } else {
        cache_.clear();
    }
    kept_.reset();
    // The state just found is recorded even without keep(), so a refresh with nothing changed
    // since will keep the cache.
    if (counter && now.identity.known)
        kept_ = Kept{now, *counter};
    return false;
}

void PageFile::keep() {
    kept_.reset();
    if (counter_.size == 0)
        return;
    // Stamped from the open descriptor, the file this object wrote, rather than from the path.
    const detail::FileStamp now = detail::FileStamp::ofDescriptor(fd_);
    if (!now.identity.known)
        return;
    size_ = now.size;
    // Read after the writes, so the recorded counter is the one this object's last change left.
    if (const std::optional<std::string> counter = counterNow())
        kept_ = Kept{now, *counter};
}

void PageFile::forget() {
    cache_.clear();
    kept_.reset();
}

void PageFile::setCounter(ChangeCounter counter) {
    if (counter.at == counter_.at && counter.size == counter_.size)
        return;
    counter_ = counter;
    // A counter recorded at the old place proves nothing about the new one.
    kept_.reset();
}

NewPageFile::NewPageFile(const std::string& path, std::size_t pageSize)
    : path_(path), pageSize_(pageSize), end_(pageSize), written_(pageSize) {
    // O_TRUNC empties any file already at the path, so the file holds only what this object
    // writes.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw Error("Unable to write index file: " + path + "\n" + std::strerror(errno));
}

NewPageFile::~NewPageFile() {
    // A descriptor still open means finish() did not complete, so the partial file is removed.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

std::uint64_t NewPageFile::append(std::string_view page) {
    const std::uint64_t at = end_;
    // A page longer than the page size is cut and a shorter one padded with zeros; with 512-byte
    // pages the first append returns 512 and the next 1024.
    buffer_.append(page.substr(0, pageSize_));
    buffer_.append(pageSize_ - std::min(page.size(), pageSize_), '\0');
    end_ += pageSize_;
    // Pages are buffered and written in runs of at least 1 MiB.
    if (buffer_.size() >= (1u << 20))
        drain();
    return at;
}

void NewPageFile::drain() {
    if (writeHook())
        writeHook()(path_);
    // The buffer goes right after what was already written, so pages land at the offsets append
    // returned.
    writeAllAt(fd_, buffer_.data(), buffer_.size(), written_, path_);
    written_ += buffer_.size();
    buffer_.clear();
}

void NewPageFile::finish(std::string_view header) {
    drain();
    // The header is cut or padded to exactly one page, filling the space reserved at offset 0.
    std::string head(header.substr(0, pageSize_));
    head.resize(pageSize_, '\0');
    // A throw from a write here leaves fd_ open, so the destructor removes the unfinished file.
    writeAllAt(fd_, head.data(), head.size(), 0, path_);
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
        // errno is saved before unlink, which can change it.
        const int err = errno;
        // fd_ is cleared so the destructor does not close or remove the file again.
        fd_ = -1;
        ::unlink(path_.c_str());
        throw Error("Unable to write index file: " + path_ + "\n" + std::strerror(err));
    }
    fd_ = -1;
}

void PageFile::setWriteHook(std::function<void(const std::string& path)> hook) { writeHook() = std::move(hook); }

} // namespace tabvue::engine::index
