/*
 * Accepts --threads only with a value that begins with a digit, uses all of its characters and
 * lies between 1 and 1024. A sign or leading space is therefore rejected, as is "0" or "4x". An
 * empty value yields -1, which fails before end is ever read.
 */
#include "cli/threads_option.h"

#include <cstdlib>

#include "engine/error.h"
#include "engine/scan.h"

namespace tabvue::cli {

bool takeThreadsOption(const std::string& command, const std::vector<std::string>& args, std::size_t& i) {
    if (args[i] != "--threads")
        return false;
    const std::string prefix = "tabvue-cli " + command + ": ";
    if (i + 1 >= args.size())
        throw Error(prefix + "--threads needs a value");
    const std::string& v = args[++i];
    char* end = nullptr;
    const long n = v.empty() || v[0] < '0' || v[0] > '9' ? -1 : std::strtol(v.c_str(), &end, 10);
    if (n < 1 || n > 1024 || *end != '\0')
        throw Error(prefix + "--threads needs a number of threads from 1 to 1024, not '" + v + "'");
    engine::setScanThreads(static_cast<unsigned>(n));
    return true;
}

} // namespace tabvue::cli
