#include "engine/database_container.h"

#include <dirent.h>

#include <fstream>
#include <map>

#include "engine/table.h"

namespace tabvue::engine {

namespace {

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// The container the header's backlink area names, as a path in this file system: relative to the
// table's folder, with "\" as "/", and its file name matched in any letter case.
std::string containerPath(const Table& table) {
    const TableHeader header = table.header();
    if (header.version != 0x30 && header.version != 0x31 && header.version != 0x32)
        return {};
    const std::uint64_t at = 32 + 32 * static_cast<std::uint64_t>(header.fieldCount) + 1;
    if (at + 263 > header.headerLength)
        return {};
    std::ifstream in(table.path(), std::ios::binary);
    std::string link(263, '\0');
    if (!in.seekg(static_cast<std::streamoff>(at)) || !in.read(link.data(), 263))
        return {};
    link = trimmed(link.substr(0, link.find('\0')));
    if (link.empty())
        return {};
    for (char& c : link)
        if (c == '\\')
            c = '/';
    const std::string path = table.path();
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    const std::string wanted = link.front() == '/' ? link : folder + link;
    const std::size_t slash = wanted.find_last_of('/');
    const std::string dir = wanted.substr(0, slash + 1), name = upperAscii(wanted.substr(slash + 1));
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return {};
    std::string found;
    while (dirent* e = readdir(d))
        if (upperAscii(e->d_name) == name) {
            found = dir + e->d_name;
            break;
        }
    closedir(d);
    return found;
}

// Whether a container's long name can be the one a 10-character short name was made from: the
// short name begins it, or, for a name the owner made unique with digits ("EXPENSECA2"), the
// short name without those digits does.
bool madeFrom(const std::string& shortName, const std::string& longName) {
    const std::string s = upperAscii(shortName), l = upperAscii(longName);
    if (l.compare(0, s.size(), s) == 0)
        return true;
    std::size_t stem = s.size();
    while (stem > 0 && s[stem - 1] >= '0' && s[stem - 1] <= '9')
        --stem;
    return stem > 0 && stem < s.size() && l.compare(0, stem, s, 0, stem) == 0;
}

} // namespace

std::vector<std::string> containerFieldNames(const Table& table) {
    try {
        const std::string path = containerPath(table);
        if (path.empty())
            return {};
        Table dbc;
        dbc.open(path);
        const int idField = dbc.fieldIndex("OBJECTID"), parentField = dbc.fieldIndex("PARENTID");
        const int typeField = dbc.fieldIndex("OBJECTTYPE"), nameField = dbc.fieldIndex("OBJECTNAME");
        if (idField < 0 || parentField < 0 || typeField < 0 || nameField < 0)
            return {};
        auto number = [&](RecordNo rec, int field) {
            const Value v = dbc.value(rec, field);
            if (auto* i = std::get_if<std::int64_t>(&v))
                return *i;
            if (auto* x = std::get_if<double>(&v))
                return static_cast<std::int64_t>(*x);
            return std::int64_t{-1};
        };
        auto text = [&](RecordNo rec, int field) {
            const Value v = dbc.value(rec, field);
            auto* s = std::get_if<std::string>(&v);
            return s ? trimmed(*s) : std::string();
        };
        // Tables by id, and the fields of each in the order the container lists them.
        std::map<std::int64_t, std::string> tables;
        std::map<std::int64_t, std::vector<std::string>> fields;
        for (RecordNo rec = 1; rec <= dbc.recCount(); ++rec) {
            if (dbc.isDeleted(rec))
                continue;
            const std::string type = upperAscii(text(rec, typeField));
            if (type == "TABLE")
                tables[number(rec, idField)] = text(rec, nameField);
            else if (type == "FIELD")
                fields[number(rec, parentField)].push_back(text(rec, nameField));
        }
        // The table's own descriptors, without the system field of null flags.
        std::vector<int> named;
        const auto& descs = table.descriptors();
        for (std::size_t i = 0; i < descs.size(); ++i)
            if (descs[i].type != '0')
                named.push_back(static_cast<int>(i));
        auto agrees = [&](const std::vector<std::string>& longNames) {
            if (longNames.size() != named.size())
                return false;
            for (std::size_t i = 0; i < named.size(); ++i)
                if (!madeFrom(descs[static_cast<std::size_t>(named[i])].name, longNames[i]))
                    return false;
            return true;
        };
        // The table of the same name as the file first; else the one table whose fields agree.
        const std::string file = table.path().substr(table.path().find_last_of('/') + 1);
        const std::string base = upperAscii(file.substr(0, file.find_last_of('.')));
        const std::vector<std::string>* chosen = nullptr;
        int agreeing = 0;
        for (const auto& [id, name] : tables) {
            auto it = fields.find(id);
            if (it == fields.end() || !agrees(it->second))
                continue;
            if (upperAscii(name) == base) {
                chosen = &it->second;
                agreeing = 1;
                break;
            }
            chosen = &it->second;
            ++agreeing;
        }
        if (!chosen || agreeing != 1)
            return {};
        std::vector<std::string> out(descs.size());
        for (std::size_t i = 0; i < named.size(); ++i)
            out[static_cast<std::size_t>(named[i])] = (*chosen)[i];
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace tabvue::engine
