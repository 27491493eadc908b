#pragma once
// The database container (.dbc) a Visual FoxPro table may belong to. The table's own header keeps
// field names of at most 10 characters; the container keeps the full names that the owner's
// programs, and the key expressions of its indexes, use ("contact_type_id" for CONTACT_TY).
#include <string>
#include <vector>

namespace tabvue::engine {

class Table;

// The container's name for each of the table's descriptors (Table::descriptors(), in order;
// "" for a descriptor it does not name), or an empty list when the table names no container, the
// container cannot be read, or its fields do not agree with the table's (another count, or names
// that do not begin like the table's). Never throws.
std::vector<std::string> containerFieldNames(const Table& table);

} // namespace tabvue::engine
