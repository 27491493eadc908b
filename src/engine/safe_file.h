#pragma once
// Writing a whole file safely: the bytes go to a new temporary file in the target's folder, which
// is closed and then renamed over the target (write and close errors, a full disk among them, are
// caught before the rename). A failure at any point removes the temporary file and leaves an
// existing target untouched; no reader ever sees a partial file.
#include <cstddef>
#include <string>
#include <string_view>

namespace tabvue::engine {

// The constructor makes the temporary file, write() adds bytes, commit() closes it and renames it
// over the target. One destroyed before its commit removes the temporary file. Every failure
// throws Error("Cannot write <path>: <reason>").
class SafeFile {
public:
    explicit SafeFile(std::string path);
    ~SafeFile();
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    const std::string& path() const { return path_; }
    void write(std::string_view bytes);
    // Copies everything the open file fd holds, from its start.
    void copyFrom(int fd);
    // Waits until the bytes are on the disk (for a copy that must survive a crash).
    void sync();
    void commit();

private:
    [[noreturn]] void abandon(int err);

    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

// Writes bytes as the whole of the file at path, safely as above.
void writeWholeFile(const std::string& path, std::string_view bytes);

} // namespace tabvue::engine
