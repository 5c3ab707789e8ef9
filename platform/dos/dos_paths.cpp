#include "platform/dos/dos_paths.h"

#include <cstring>
#include <string_view>

namespace {

bool separator(uint8_t byte) { return byte == '\\' || byte == '/'; }

bool dot_component(std::string_view component) { return component == "." || component == ".."; }

struct SplitPath {
    bool rooted = false;
    std::vector<std::string> components;
};

// Splits the part after the drive into components, a Shift-JIS pair at a
// time. False for a lead byte without its trail or a doubled separator.
bool split_components(std::string_view text, SplitPath& split)
{
    split = {};
    size_t i = 0;
    if (!text.empty() && separator(static_cast<uint8_t>(text[0]))) {
        split.rooted = true;
        i = 1;
    }
    std::string current;
    bool any = false;
    for (; i < text.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(text[i]);
        if (sjis_lead_byte(byte)) {
            if (i + 1 >= text.size())
                return false;
            current.push_back(static_cast<char>(byte));
            current.push_back(text[++i]);
            any = true;
            continue;
        }
        if (separator(byte)) {
            if (current.empty())
                return false; // "\\" in a row names nothing
            split.components.push_back(std::move(current));
            current.clear();
            continue;
        }
        current.push_back(static_cast<char>(byte));
        any = true;
    }
    if (!current.empty())
        split.components.push_back(std::move(current));
    else if (any)
        split.components.emplace_back(); // a trailing separator: an empty last component
    return true;
}

// The DOS form of one component as DOS reads it: upper case, one trailing
// dot dropped. False when it is no 8.3 name.
bool dos_component(std::string_view raw, std::string& name, PackedDosName& packed)
{
    name = dos_upper(drop_trailing_dot(raw));
    if (!valid_short_name(name))
        return false;
    packed = pack_short_name(name);
    return true;
}

// Steps from `directory` into the subdirectory that `raw` names.
DosError enter(const DosDrive& drive, std::vector<std::string>& directory, std::string_view raw)
{
    if (raw == ".")
        return DosError::none;
    if (raw == "..") {
        if (!directory.empty())
            directory.pop_back(); // at the root ".." stays at the root
        return DosError::none;
    }
    std::string name;
    PackedDosName packed;
    if (!dos_component(raw, name, packed))
        return DosError::path_not_found;
    std::vector<VisibleEntry> listing;
    if (!list_visible_entries(host_directory_path(drive, directory), listing))
        return DosError::path_not_found;
    const VisibleEntry* entry = find_visible_entry(listing, packed);
    if (!entry || !entry->directory)
        return DosError::path_not_found;
    directory.push_back(entry->host_name);
    return DosError::none;
}

} // namespace

DosError resolve_dos_path(const DosDrives& drives, uint8_t current_drive, const char* path, PathTarget target,
                          DosLocation& location)
{
    location = {};
    if (!path)
        return DosError::path_not_found;
    std::string_view text(path);
    if (text.empty() || text.size() > dos_path_limit)
        return DosError::path_not_found;

    uint8_t drive_number = current_drive;
    if (text.size() >= 2 && text[1] == ':') {
        uint8_t letter = static_cast<uint8_t>(text[0]) & ~0x20;
        if (letter < 'A' || letter > 'Z')
            return DosError::path_not_found;
        drive_number = static_cast<uint8_t>(letter - 'A');
        text.remove_prefix(2);
    }
    if (drive_number >= dos_drive_count || drives[drive_number].host_root.empty())
        return DosError::path_not_found;
    const DosDrive& drive = drives[drive_number];

    SplitPath split;
    if (!split_components(text, split))
        return DosError::path_not_found;

    location.drive = drive_number;
    location.directory = split.rooted ? std::vector<std::string>() : drive.directory;

    size_t directory_components = split.components.size();
    if (target != PathTarget::directory) {
        if (split.components.empty())
            return DosError::path_not_found; // a directory where a name or pattern belongs
        --directory_components;
    } else if (!split.components.empty() && split.components.back().empty()) {
        --directory_components; // "SUB\" is the directory SUB
    }

    for (size_t i = 0; i < directory_components; ++i) {
        const std::string& raw = split.components[i];
        if (target == PathTarget::name && dot_component(raw))
            return DosError::path_not_found;
        DosError error = enter(drive, location.directory, raw);
        if (error != DosError::none)
            return error;
    }
    location.host_directory = host_directory_path(drive, location.directory);
    if (target == PathTarget::directory)
        return DosError::none;

    const std::string& raw = split.components.back();
    if (raw.empty())
        return DosError::path_not_found;
    if (target == PathTarget::pattern) {
        location.last = dos_upper(raw);
        if (!pack_pattern(location.last, location.packed))
            return DosError::path_not_found;
        return DosError::none;
    }

    if (dot_component(drop_trailing_dot(raw)))
        return DosError::path_not_found;
    if (!dos_component(raw, location.last, location.packed))
        return DosError::path_not_found; // wildcards and bytes DOS refuses in a name
    std::vector<VisibleEntry> listing;
    if (!list_visible_entries(location.host_directory, listing))
        return DosError::path_not_found;
    if (const VisibleEntry* entry = find_visible_entry(listing, location.packed))
        location.existing = *entry;
    return DosError::none;
}

std::string host_directory_path(const DosDrive& drive, const std::vector<std::string>& names)
{
    std::string path = drive.host_root;
    for (const std::string& name : names)
        path = host_path_join(path, name);
    return path;
}

bool dos_directory_text(const std::vector<std::string>& names, std::string& text)
{
    text.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        std::string dos_name;
        if (!host_name_to_dos(names[i], dos_name))
            return false;
        if (i > 0)
            text.push_back('\\');
        text += dos_name;
    }
    return true;
}
