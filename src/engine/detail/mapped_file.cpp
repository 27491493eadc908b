#include "engine/detail/mapped_file.h"

#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <mutex>

#include "engine/detail/posix_io.h"

namespace tabvue::engine {

namespace {

// Mappings start on a multiple of this in the file, so that the system may map the file's
// cached pages in huge pages where it keeps them so.
constexpr std::uint64_t kMapAlign = std::uint64_t{2} << 20;

// The guarded read running on this thread, if any: the pages it may fault on and where to go then.
struct Guard {
    const char* begin;
    const char* end;
    sigjmp_buf jump;
};
// Initial-exec: the handler reads it without the lazy set-up a dynamic model could need.
[[gnu::tls_model("initial-exec")]] thread_local Guard* activeGuard = nullptr;

struct sigaction previousAction;
bool handlerInstalled = false;

void onBusError(int sig, siginfo_t* info, void* context) {
    Guard* guard = activeGuard;
    const char* at = static_cast<const char*>(info->si_addr);
    if (guard && at >= guard->begin && at < guard->end) {
        activeGuard = nullptr;
        siglongjmp(guard->jump, 1);
    }
    // Not a guarded read: as it would have gone without us.
    if (previousAction.sa_flags & SA_SIGINFO) {
        previousAction.sa_sigaction(sig, info, context);
        return;
    }
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(sig);
        return;
    }
    // The default action (a fault cannot be ignored): end the process as the system would.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

bool installHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        // SA_NODEFER: the signal stays unblocked after the jump out of the handler, so the
        // jump need not save and restore the signal mask.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        handlerInstalled = sigaction(SIGBUS, &action, &previousAction) == 0;
    });
    return handlerInstalled;
}

} // namespace

bool MappedFile::map(int fd, std::uint64_t from, std::uint64_t to) {
    unmap();
    to = std::min(to, fileSize(fd));
    if (fd < 0 || from >= to)
        return false;
    const std::uint64_t start = from / kMapAlign * kMapAlign;
    if (to - start > SIZE_MAX / 2)
        return false;
    const auto length = static_cast<std::size_t>(to - start);
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
    if (p == MAP_FAILED)
        return false;
    ::madvise(p, length, MADV_HUGEPAGE); // a hint: where the system has none, pages as usual
    region_ = p;
    regionLength_ = length;
    base_ = static_cast<unsigned char*>(p) + (from - start);
    from_ = from;
    length_ = static_cast<std::size_t>(to - from);
    return true;
}

void MappedFile::unmap() {
    if (region_)
        ::munmap(region_, regionLength_);
    region_ = nullptr;
    regionLength_ = 0;
    base_ = nullptr;
    from_ = 0;
    length_ = 0;
}

bool readGuarded(const MappedFile& mapping, void (*read)(void*), void* context) {
    if (!mapping.region_ || !installHandler())
        return false;
    Guard guard;
    guard.begin = static_cast<const char*>(mapping.region_);
    guard.end = guard.begin + mapping.regionLength_;
    Guard* const outer = activeGuard;
    if (sigsetjmp(guard.jump, 0) != 0) {
        activeGuard = outer;
        return false;
    }
    activeGuard = &guard;
    read(context);
    activeGuard = outer;
    return true;
}

} // namespace tabvue::engine
