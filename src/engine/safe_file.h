#pragma once
// Writing a whole file safely: the bytes go to a new temporary file in the target's folder, which
// is closed and then renamed over the target (write and close errors, a full disk among them, are
// caught before the rename). A failure at any point removes the temporary file and leaves an
// existing target untouched; no reader ever sees a partial file.
//
// - A target the user may not write is refused ("<path> is read-only"); a replaced file's mode is
//   kept; a symbolic link is written through (the file it names is replaced, the link stays).
// - Where the file system allows, the temporary file has no name until it is complete (O_TMPFILE),
//   so a program killed while writing leaves nothing behind. Elsewhere it is named
//   ".tabvue-XXXXXX" and locked while written; removeStaleTemporaryFiles() clears the ones that
//   such a killed program left.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

    // The file that is written: the target, or the file a symbolic link at the target names.
    const std::string& path() const { return path_; }
    void write(std::string_view bytes);
    // Overwrites bytes written before, at offset (a count or a pointer in a header that is only
    // known once the rest is written). The bytes must lie within what was written.
    void patch(std::uint64_t offset, std::string_view bytes);
    // Copies everything the open file fd holds, from its start.
    void copyFrom(int fd);
    // Waits until the bytes are on the disk (for a copy that must survive a crash).
    void sync();
    // Closes the file and gives it its temporary name, so that commit() only renames: every
    // failure of the writing comes before any file is replaced. commit() does this itself when
    // it has not been done.
    void finish();
    void commit();

    // A file replaced by commitKeepingOld(): kept under a temporary name until discard() (or the
    // object's end) removes it, or restore() puts it back in place.
    class Replaced {
    public:
        Replaced() = default;
        Replaced(const Replaced&) = delete;
        Replaced& operator=(const Replaced&) = delete;
        Replaced(Replaced&& other) noexcept { *this = std::move(other); }
        Replaced& operator=(Replaced&& other) noexcept;
        ~Replaced() { discard(); }
        void discard();
        // Puts the old file back (or removes the new one when there was none); throws Error when
        // that fails.
        void restore();

    private:
        std::string path_;
        std::string kept_; // "" when there was no old file
        bool active_ = false;
        friend class SafeFile;
    };
    // commit(), keeping the file it replaces so that a later failure can put it back.
    Replaced commitKeepingOld();

    // For tests: called with the name of each step ("write", "finish", "rename") before it is
    // done; what it throws fails the step as an error of the file system would.
    static void setStepHook(std::function<void(std::string_view step, const std::string& path)> hook);

private:
    [[noreturn]] void abandon(int err);
    void step(std::string_view name);

    std::string path_;
    std::string temp_;   // the temporary name ("" while an unnamed file has none)
    std::string folder_; // the folder of path_, with its trailing '/'
    int fd_ = -1;
    bool unnamed_ = false;
};

// Writes bytes as the whole of the file at path, safely as above.
void writeWholeFile(const std::string& path, std::string_view bytes);

// Puts a table and its memo file (null when none), both written in full, in place. Both are synced
// and finished first, so that every failure of the writing comes before anything is replaced; then
// the table is renamed over its target, then the memo file. When the memo file's rename fails the
// old table goes back: the pair at the target is the old one or the new one, never a mix.
void commitTableAndMemo(SafeFile& table, SafeFile* memo);

// Removes the temporary files that a killed writer left in folder: named like SafeFile's, older
// than a day and not locked by a writer, looked for among namesInFolder (the names of the folder's
// entries, read by the caller). Failures are ignored.
void removeStaleTemporaryFiles(const std::string& folder, const std::vector<std::string>& namesInFolder);

} // namespace tabvue::engine
