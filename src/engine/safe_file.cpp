/*
 * Replaces a file in one atomic rename. The constructor follows symbolic links, refuses read-only
 * targets and picks the mode. It then opens an unnamed O_TMPFILE in the target's folder, or falls
 * back to a named mkostemp file that holds an OFD lock. finish() gives an unnamed file a random
 * temporary name and closes it, and commit() renames it over the target. abandon() is the common
 * failure path: it closes, unlinks the temporary name and throws. commitKeepingOld() hard-links
 * the old target so that Replaced can put it back, and commitTableAndMemo() uses this to undo the
 * table when the memo's rename fails. A process-wide step hook lets tests fail any step.
 */
#include "engine/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "engine/error.h"
#include "engine/detail/posix_io.h"

namespace tabvue::engine {

namespace {

constexpr const char* kTempPrefix = ".tabvue-";

// A function-local static, so one hook serves every SafeFile in the process.
std::function<void(std::string_view, const std::string&)>& stepHook() {
    static std::function<void(std::string_view, const std::string&)> hook;
    return hook;
}

[[noreturn]] void fail(const std::string& path, int err) {
    throw Error("Cannot write " + path + ": " + std::strerror(err));
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a chain of symbolic links at path ends in (path itself when it is none).
std::string throughLinks(std::string path) {
    // Gives up after 40 hops with ELOOP; a relative target is resolved against the link's folder,
    // e.g. link "dir/a" → "b" gives "dir/b".
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
        // When readlink fails, the path reached so far is used as the file.
        if (n <= 0)
            return path;
        std::string target(buf.data(), static_cast<std::size_t>(n));
        path = target[0] == '/' ? target : folderOf(path) + target;
    }
    fail(path, ELOOP);
}

// A name for a temporary file beside the target, made by mkstemp's rule.
std::string temporaryName(const std::string& folder) { return folder + kTempPrefix + "XXXXXX"; }

// Gives a file a further, temporary name in folder through makeLink(name) (link or linkat, which
// fail with EEXIST on a name in use); the name, or "" with errno set.
std::string linkUnderTemporaryName(const std::string& folder, const std::function<int(const char*)>& makeLink) {
    // Seeded once; the same generator serves every later call.
    static std::mt19937 generator(std::random_device{}());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName(folder);
        // Replaces the six X's with characters drawn from the 36 letters and digits.
        for (std::size_t i = name.size() - 6; i < name.size(); ++i)
            name[i] = letters[generator() % (sizeof letters - 1)];
        if (makeLink(name.c_str()) == 0)
            return name;
        // Any other error stops at once with errno kept; 100 collisions in a row report EEXIST.
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

// Locks the whole of a named temporary file while it is written, so that a cleaner sees it is live.
void lockWhileWritten(int fd) {
    // Zeroed l_start and l_len cover the whole file. An OFD lock belongs to the open description,
    // so it lasts until the descriptor closes; a failed lock is ignored.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

} // namespace

void SafeFile::setStepHook(std::function<void(std::string_view, const std::string&)> hook) {
    stepHook() = std::move(hook);
}

void SafeFile::step(std::string_view name) {
    if (stepHook())
        stepHook()(name, path_);
}

SafeFile::SafeFile(std::string path) : path_(std::move(path)) {
    if (path_.empty())
        throw Error("Cannot write a file without a name");
    // Resolved before anything else, so the folder, the mode and the rename all concern the link's
    // final file and the link itself stays.
    path_ = throughLinks(path_);
    folder_ = folderOf(path_);
    struct stat existing {};
    const bool exists = ::stat(path_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        fail(path_, EISDIR);
    // Renaming over a file needs only the folder's permission: ask what the user may do to the file.
    if (exists && ::access(path_.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        throw Error(path_ + " is read-only");

    // The new file gets the mode an ordinary created file would get, or the replaced file's mode.
    mode_t mode;
    if (exists) {
        // Keeps the permission bits plus the setuid, setgid and sticky bits.
        mode = existing.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once; e.g. umask
        // 022 gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // O_TMPFILE needs the folder itself; an empty folder_ means the current one.
    fd_ = ::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        unnamed_ = true;
    } else {
        temp_ = temporaryName(folder_);
        // mkostemp fills in the X's of temp_ in place, so temp_ then holds the real name that the
        // destructor and abandon() unlink.
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0)
            fail(path_, errno);
        lockWhileWritten(fd_);
    }
    // A throwing constructor runs no destructor, so abandon() must do the cleanup here.
    if (::fchmod(fd_, mode) != 0)
        abandon(errno);
}

// After a commit temp_ is empty and nothing is removed; an unnamed file simply vanishes when it is
// closed.
SafeFile::~SafeFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

void SafeFile::abandon(int err) {
    if (fd_ >= 0)
        ::close(fd_);
    // Cleared so that the destructor closes and unlinks nothing a second time.
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
    fail(path_, err);
}

void SafeFile::write(std::string_view bytes) {
    if (fd_ < 0)
        throw Error("Cannot write " + path_ + ": the file is already closed");
    try {
        step("write");
    } catch (const Error&) {
        // A hook's error fails the write as an I/O error would, and it removes the temporary file.
        abandon(EIO);
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // Loops over short writes and retries on EINTR.
    while (left > 0) {
        // Moderate pieces keep the kernel's copy within the caches.
        const ssize_t n = ::write(fd_, p, std::min<std::size_t>(left, std::size_t{1} << 20));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void SafeFile::copyFrom(int fd) {
    std::vector<char> buf(std::size_t{1} << 20);
    std::uint64_t at = 0;
    for (;;) {
        // Reads 1 MiB pieces at a growing offset until a read returns 0; a read error throws
        // without abandon(), so the destructor removes the temporary file.
        const long n = readAt(fd, buf.data(), buf.size(), at);
        if (n < 0)
            throw Error("Cannot read the source of " + path_ + ": " + std::strerror(errno));
        if (n == 0)
            break;
        write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        at += static_cast<std::uint64_t>(n);
    }
}

void SafeFile::patch(std::uint64_t offset, std::string_view bytes) {
    if (fd_ < 0)
        throw Error("Cannot write " + path_ + ": the file is already closed");
    try {
        step("write");
    } catch (const Error&) {
        abandon(EIO);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite does not move the file offset, so later write() calls still append.
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon(errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

void SafeFile::sync() {
    if (fd_ < 0)
        throw Error("Cannot write " + path_ + ": the file is already closed");
    // EINVAL, a file that cannot be synced, is not counted as a failure.
    if (::fsync(fd_) != 0 && errno != EINVAL)
        abandon(errno);
}

void SafeFile::finish() {
    // A second call does nothing, so finish() may run before commit() or commitKeepingOld(), which
    // call it again.
    if (fd_ < 0)
        return;
    try {
        step("finish");
    } catch (const Error&) {
        abandon(EIO);
    }
    if (unnamed_) {
        // The complete file gets a name beside the target; a rename then puts it in place.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        // Linking the /proc descriptor path with AT_SYMLINK_FOLLOW gives the open unnamed file a
        // name in the target's folder.
        temp_ = linkUnderTemporaryName(folder_, [&](const char* name) {
            return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW);
        });
        if (temp_.empty())
            abandon(errno);
    }
    const int fd = fd_;
    // Cleared before close so that abandon() on a close error does not close twice; temp_ is still
    // set, so it unlinks the file.
    fd_ = -1;
    if (::close(fd) != 0)
        abandon(errno);
}

void SafeFile::commit() {
    // After a commit both fd_ and temp_ are cleared, so a second commit throws.
    if (fd_ < 0 && temp_.empty())
        throw Error("Cannot write " + path_ + ": the file is already closed");
    finish();
    try {
        step("rename");
    } catch (const Error&) {
        abandon(EIO);
    }
    // rename replaces the target in one step, so readers see either the old file or the new one.
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        abandon(errno);
    temp_.clear();
}

SafeFile::Replaced SafeFile::commitKeepingOld() {
    // Finished first, so the old file is only linked once the new one is complete.
    finish();
    Replaced old;
    old.path_ = path_;
    struct stat st {};
    // With no old file, kept_ stays empty and restore() removes the new file instead.
    if (::lstat(path_.c_str(), &st) == 0) {
        // A second name for the old file, which the rename below leaves in place.
        old.kept_ = linkUnderTemporaryName(folder_, [&](const char* name) { return ::link(path_.c_str(), name); });
        if (old.kept_.empty())
            abandon(errno);
    }
    try {
        commit();
    } catch (...) {
        // The target still holds the old file, so its extra name is dropped.
        if (!old.kept_.empty())
            ::unlink(old.kept_.c_str());
        old.kept_.clear();
        throw;
    }
    old.active_ = true;
    return old;
}

SafeFile::Replaced& SafeFile::Replaced::operator=(Replaced&& other) noexcept {
    if (this != &other) {
        // Its own kept file goes first; other is left inactive, so its destructor removes nothing.
        discard();
        path_ = std::move(other.path_);
        kept_ = std::move(other.kept_);
        active_ = other.active_;
        other.active_ = false;
        other.kept_.clear();
    }
    return *this;
}

void SafeFile::Replaced::discard() {
    if (active_ && !kept_.empty())
        ::unlink(kept_.c_str());
    active_ = false;
    kept_.clear();
}

void SafeFile::Replaced::restore() {
    if (!active_)
        return;
    active_ = false;
    // active_ is already cleared, so when the rename fails the destructor does not unlink the file
    // that the message names.
    if (kept_.empty()) {
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
            throw Error("Cannot remove " + path_ + ": " + std::strerror(errno));
        return;
    }
    if (::rename(kept_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        throw Error("Cannot put back " + path_ + " (it is kept as " + kept_ + "): " + std::strerror(err));
    }
    kept_.clear();
}

void writeWholeFile(const std::string& path, std::string_view bytes) {
    SafeFile out(path);
    out.write(bytes);
    out.commit();
}

void commitTableAndMemo(SafeFile& table, SafeFile* memo) {
    // Both files are synced and closed before either rename, so a write failure replaces nothing.
    table.sync();
    table.finish();
    if (memo) {
        memo->sync();
        memo->finish();
    }
    // oldTable's destructor removes the kept old table once the memo is in place.
    SafeFile::Replaced oldTable = table.commitKeepingOld();
    if (!memo)
        return;
    try {
        memo->commit();
    } catch (const Error& e) {
        try {
            oldTable.restore();
        } catch (const Error& restoring) {
            // When undoing fails too, both messages are thrown together, one per line.
            throw Error(std::string(e.what()) + "\n" + restoring.what());
        }
        throw;
    }
}

void removeStaleTemporaryFiles(const std::string& folder, const std::vector<std::string>& namesInFolder) {
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // Only files last changed more than 24 hours ago count as stale.
    const std::time_t dayAgo = std::time(nullptr) - 24 * 60 * 60;
    const std::size_t prefixLength = std::strlen(kTempPrefix);
    for (const std::string& name : namesInFolder) {
        // The name must be exactly the prefix plus the six characters mkostemp fills in.
        if (name.size() != prefixLength + 6 || name.compare(0, prefixLength, kTempPrefix) != 0)
            continue;
        const std::string path = prefix + name;
        struct stat st {};
        // lstat, so symbolic links are skipped and never followed.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime > dayAgo)
            continue;
        // A writer that still runs holds its lock on the file.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // The lock fails while a live writer holds its own, so only a file no one holds is
        // unlinked.
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

} // namespace tabvue::engine
