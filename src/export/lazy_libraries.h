#pragma once
// libxlsxwriter and libsqlite3 are not linked into the programs: only the XLSX and SQLite exports
// need them, and loading them (with libxlsxwriter's own dependencies) would cost every start of the
// program. lazy_libraries.cpp defines the C functions of theirs that the writers call, under the
// same names; each loads its library on first use and forwards to the real function. A library
// that cannot be loaded fails the export that needed it with an Error naming the library.

namespace tabvue::exporter {

enum class OptionalLibrary { xlsxwriter, sqlite };

// The file the library is loaded from (its soname, found in the search path of the dynamic loader).
const char* optionalLibraryFile(OptionalLibrary library);

// For tests: forget the loaded library, so that the next call that needs it loads it from `file`
// (nullptr: the usual file again). Only while nothing the library made is alive.
void reloadOptionalLibraryForTesting(OptionalLibrary library, const char* file);

} // namespace tabvue::exporter
