#pragma once
// The process's code page pair that the tests' expectations assume (ANSI 1252, OEM 437), unless
// the test runner already chose one. Set before main, so before the engine first reads it.
#include <cstdlib>

namespace tabvue::testing {

inline const bool testCodePagesChosen = [] {
    ::setenv("TABVUE_ANSI_CODEPAGE", "1252", 0);
    ::setenv("TABVUE_OEM_CODEPAGE", "437", 0);
    return true;
}();

} // namespace tabvue::testing
