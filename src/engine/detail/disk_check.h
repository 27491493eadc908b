#pragma once
// What the engine remembers of the files it opened, to tell whether the files under their paths
// are still those files with the same layout before anything is written to them.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "engine/detail/dbf_layout.h"

namespace tabvue::engine::detail {

// A file's identity: its device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
    bool operator==(const FileIdentity&) const = default;

    // The file an open descriptor refers to (unknown when fstat fails).
    static FileIdentity ofDescriptor(int fd);
};

// What stat(2) tells of a file that changes whenever anything writes to it: its identity, size,
// and modification and status-change times (to the nanosecond the file system keeps). Two equal
// stamps of a file say that nothing changed its size or times between them; a write within the
// times' granularity of the previous one may leave them equal, so a format's change counter is
// the proof that comes with them.
struct FileStamp {
    FileIdentity identity; // unknown: no file, or stat failed
    std::uint64_t size = 0;
    std::int64_t modified = 0; // nanoseconds since the epoch
    std::int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;

    static FileStamp ofDescriptor(int fd);
    static FileStamp ofPath(const std::string& path);
};

// What is under a path now, compared with an identity.
enum class PathState { Same, Other, Missing };
PathState pathState(const std::string& path, const FileIdentity& identity);

// Reads and parses the header of the open table file of the given size; throws Error with the
// reason when it is not a table.
DbfLayout readDbfLayout(int fd, std::uint64_t fileSize);

// Whether two headers describe the same records: version, header and record length, flags, and
// every field descriptor (the record count, the date and auto-increment counters may differ).
bool sameRecordLayout(const DbfLayout& a, const DbfLayout& b);

} // namespace tabvue::engine::detail
