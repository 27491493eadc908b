/*
 * Answers the platform questions that ExportHost can settle without a desktop: the local export
 * time as date-line text, the font character set that goes with the ANSI code page, and the folder
 * of the running executable. Each value is worked out afresh on every call, and nothing is kept
 * between calls.
 */
#include "export/export_host.h"

#include <unistd.h>

#include <ctime>

#include "engine/codepage.h"
#include "export/format_patterns.h"

namespace tabvue::exporter {

std::string ExportHost::localDateTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    engine::DateTime moment;
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted back; tm_mon 0 becomes month
    // 1.
    moment.date = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    // Milliseconds since midnight: 13:05:09 gives ((13*60+5)*60+9)*1000 = 47109000.
    moment.millisOfDay = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000;
    return dateTimeText(moment);
}

int ExportHost::ansiCharset() {
    switch (engine::ansiCodePage()) {
    case 1250: return 238;
    case 1251: return 204;
    case 1253: return 161;
    case 1254: return 162;
    case 1255: return 177;
    case 1256: return 178;
    case 1257: return 186;
    case 874: return 222;
    default: return 0;
    }
}

std::string ExportHost::executableDir() {
    char buf[4096];
    // readlink does not add a terminating NUL, so one byte is held back and the length n bounds
    // the string; a failed or empty read falls back to "./".
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "./";
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

} // namespace tabvue::exporter
