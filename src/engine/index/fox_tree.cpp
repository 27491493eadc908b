#include "engine/error.h"
#include "engine/index/fox_index.h"

namespace tabvue::engine::index::fox {

void FoxIndex::insert(int, const IndexEntry&) { fail("change", "Changing single keys is not supported yet."); }
bool FoxIndex::remove(int, const IndexEntry&) { fail("change", "Changing single keys is not supported yet."); }

} // namespace tabvue::engine::index::fox
