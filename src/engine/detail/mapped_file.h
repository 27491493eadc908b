#pragma once
// A stretch of a file mapped read-only, and reading it under a guard. Reading a mapped page that
// the file no longer holds (another program truncated or packed it in place meanwhile) raises a
// bus error, which would end the process; a guarded read is cut off there instead, and says so.
#include <cstddef>
#include <cstdint>

namespace tabvue::engine {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { unmap(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the bytes from..to of the file fd is open on, no further than the file reaches now;
    // false (and nothing mapped) when none of them can be mapped.
    bool map(int fd, std::uint64_t from, std::uint64_t to);
    void unmap();

    // The bytes at file offset `at`, when the mapping holds `size` bytes from there; nullptr
    // otherwise. Read them only through readGuarded.
    const unsigned char* at(std::uint64_t offset, std::size_t size) const {
        if (!base_ || offset < from_ || offset - from_ > length_ || size > length_ - (offset - from_))
            return nullptr;
        return base_ + (offset - from_);
    }

private:
    friend bool readGuarded(const MappedFile& mapping, void (*read)(void*), void* context);
    unsigned char* base_ = nullptr; // the file's bytes from from_
    std::uint64_t from_ = 0;
    std::size_t length_ = 0;
    void* region_ = nullptr; // as mapped (from a page boundary)
    std::size_t regionLength_ = 0;
};

// Runs read(), which reads bytes of mappings made by this thread's MappedFile objects, so that
// a bus error in reading the given mapping's pages ends read() where it stands and returns false;
// true when read() ran to its end. What read() was doing is abandoned at that point without
// unwinding, so it must be plain code that holds nothing needing release (no memory it
// allocated, no lock, no object with a destructor) while it reads the mapping. A bus error
// anywhere else is handled as it would have been without this (the handler found at the
// first guarded read, or the default: the process ends).
bool readGuarded(const MappedFile& mapping, void (*read)(void*), void* context);

template <class F> bool readGuarded(const MappedFile& mapping, F& read) {
    return readGuarded(mapping, [](void* f) { (*static_cast<F*>(f))(); }, &read);
}

} // namespace tabvue::engine
