#include "platform/dos/dos_paths.h"

#include "platform/dos/os_files.h"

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

bool steps_begin_with(const PathSteps& steps, const PathSteps& prefix)
{
    if (prefix.size() > steps.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (steps[i].host_name != prefix[i].host_name)
            return false;
    }
    return true;
}

// Whether a path component names `step`: its DOS name without regard to
// ASCII case, or its host name written out whole.
bool component_names(std::string_view component, const PathStep& step)
{
    std::string host_name;
    if (dos_name_to_host(component, host_name) && host_name == step.host_name)
        return true;
    std::string name = dos_upper(drop_trailing_dot(component));
    return valid_short_name(name) && pack_short_name(name) == pack_short_name(dos_upper(step.dos_name));
}

// Whether the step named `component` leads from `directory` down towards a
// served directory below it, and which step that is. The directories above a
// served one are not listed: only the names on the way down exist there.
const PathStep* step_towards_served(const DosTree& tree, uint8_t drive, const PathSteps& directory,
                                    std::string_view component)
{
    for (const ServedDirectory& served : tree.served) {
        if (served.drive != drive || served.steps.size() <= directory.size() || !steps_begin_with(served.steps, directory))
            continue;
        const PathStep& next = served.steps[directory.size()];
        if (component_names(component, next))
            return &next;
    }
    return nullptr;
}

// Steps from `directory` into the subdirectory that `raw` names.
DosError enter(const DosTree& tree, uint8_t drive, PathSteps& directory, std::string_view raw)
{
    if (raw == ".")
        return DosError::none;
    if (raw == "..") {
        if (!directory.empty())
            directory.pop_back(); // at the root ".." stays at the root
        return DosError::none;
    }
    std::string relative;
    if (const ServedDirectory* served = served_directory_of(tree, drive, directory, relative)) {
        OpenedListing opened;
        if (tree.listings.get(served->beneath(), relative, tree.rules, opened) != 0)
            return DosError::path_not_found;
        std::optional<size_t> found = opened.listing->find_component(raw);
        if (!found || !opened.listing->directory(*found))
            return DosError::path_not_found;
        VisibleEntry entry = opened.listing->entry(*found);
        directory.push_back({entry.host_name, entry.directory_name()});
        return DosError::none;
    }
    const PathStep* step = step_towards_served(tree, drive, directory, raw);
    if (!step)
        return DosError::path_not_found; // outside the served directories: as if it were not there
    directory.push_back(*step);
    return DosError::none;
}

// Whether a rooted path goes through the drive's present directory, each of
// its directories written as its DOS name, and that directory is still the
// host directory it was: then the walk starts there. One open beneath the
// served directory takes the place of a listing at every level, so a
// request deep down costs what one at the top does; the open is the same
// confinement as any, and any change on the way shows as another directory
// (or none), which walks the path from the root as before.
bool starts_at_present_directory(const DosTree& tree, uint8_t drive, const std::vector<std::string>& components,
                                 size_t directory_components)
{
    const DosDrive& present = tree.drives[drive];
    const PathSteps& steps = present.directory;
    if (present.directory_inode == 0 || steps.empty() || steps.size() > directory_components)
        return false;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (components[i] != steps[i].dos_name)
            return false; // written otherwise: the listings decide what it names
    }
    std::string relative;
    const ServedDirectory* served = served_directory_of(tree, drive, steps, relative);
    if (!served)
        return false;
    UniqueFd directory(
        open_beneath(served->beneath(), relative, host_open::name_only_directory, 0, tree.rules.resolve_by));
    EntryStatus status;
    return directory.valid() && status_of(directory.get(), status) == 0 && status.device == present.directory_device &&
           status.inode == present.directory_inode;
}

// Takes a leading "X:" off `text`: the drive it names, or else the current
// one. False for no letter or a drive that does not exist.
bool take_drive(const DosTree& tree, uint8_t current_drive, std::string_view& text, uint8_t& drive)
{
    drive = current_drive;
    if (text.size() >= 2 && text[1] == ':') {
        uint8_t letter = static_cast<uint8_t>(text[0]) & ~0x20;
        if (letter < 'A' || letter > 'Z')
            return false;
        drive = static_cast<uint8_t>(letter - 'A');
        text.remove_prefix(2);
    }
    return drive < dos_drive_count && !tree.drives[drive].host_root.empty();
}

// How many components name the directories on the way: all of a directory
// path, all but the last where a name or pattern ends it. False where that
// last component is missing.
bool count_directory_components(PathTarget target, const SplitPath& split, size_t& count)
{
    count = split.components.size();
    if (target != PathTarget::directory) {
        if (split.components.empty())
            return false; // a directory where a name or pattern belongs
        --count;
    } else if (!split.components.empty() && split.components.back().empty()) {
        --count; // "SUB\" is the directory SUB
    }
    return true;
}

// Walks the first `count` components from the drive's current directory,
// or its root for a rooted path, into `location.directory`.
DosError walk_directories(const DosTree& tree, const SplitPath& split, size_t count, PathTarget target,
                          DosLocation& location)
{
    const DosDrive& drive = tree.drives[location.drive];
    location.directory = split.rooted ? PathSteps() : drive.directory;
    size_t first = 0;
    if (split.rooted && starts_at_present_directory(tree, location.drive, split.components, count)) {
        location.directory = drive.directory;
        first = drive.directory.size();
    }
    for (size_t i = first; i < count; ++i) {
        const std::string& raw = split.components[i];
        if (target == PathTarget::name && dot_component(raw))
            return DosError::path_not_found;
        if (DosError error = enter(tree, location.drive, location.directory, raw); error != DosError::none)
            return error;
    }
    return DosError::none;
}

// The last component as a find pattern, wildcards and all.
DosError read_pattern(std::string_view raw, DosLocation& location)
{
    location.last = dos_upper(raw);
    return pack_pattern(location.last, location.packed) ? DosError::none : DosError::path_not_found;
}

// The last component as a name: the entry it reaches in the location's
// directory, or else a new name, which must be one valid 8.3 name.
DosError read_name(const DosTree& tree, std::string_view raw, DosLocation& location)
{
    if (dot_component(drop_trailing_dot(raw)) || raw.find_first_of("?*") != std::string_view::npos)
        return DosError::path_not_found; // only find patterns take wildcards
    OpenedListing opened;
    if (tree.listings.get(location.served->beneath(), location.relative, tree.rules, opened) != 0)
        return DosError::path_not_found;
    if (std::optional<size_t> found = opened.listing->find_component(raw)) {
        location.existing = opened.listing->entry(*found);
        location.last = location.existing->dos_name;
        location.packed = location.existing->packed;
        return DosError::none;
    }
    // Wildcards and bytes DOS refuses make no valid 8.3 name.
    location.last = dos_upper(drop_trailing_dot(raw));
    if (!valid_short_name(location.last))
        return DosError::path_not_found;
    location.packed = pack_short_name(location.last);
    return DosError::none;
}

} // namespace

const ServedDirectory* served_directory_of(const DosTree& tree, uint8_t drive, const PathSteps& steps,
                                          std::string& relative)
{
    // The widest served directory that holds it: a link that stays inside
    // any served directory is followed.
    const ServedDirectory* widest = nullptr;
    for (const ServedDirectory& served : tree.served) {
        if (served.drive != drive || !served.fd.valid() || !steps_begin_with(steps, served.steps))
            continue;
        if (!widest || served.steps.size() < widest->steps.size())
            widest = &served;
    }
    relative.clear();
    if (widest) {
        relative = widest->prefix;
        for (size_t i = widest->steps.size(); i < steps.size(); ++i)
            relative = join_relative(relative, steps[i].host_name);
    }
    return widest;
}

DosError resolve_dos_path(const DosTree& tree, uint8_t current_drive, const char* path, PathTarget target,
                          DosLocation& location)
{
    location = {};
    if (!path)
        return DosError::path_not_found;
    std::string_view text(path);
    if (text.empty() || text.size() > dos_path_limit)
        return DosError::path_not_found;
    SplitPath split;
    size_t directory_components = 0;
    if (!take_drive(tree, current_drive, text, location.drive) || !split_components(text, split) ||
        !count_directory_components(target, split, directory_components))
        return DosError::path_not_found;
    if (DosError error = walk_directories(tree, split, directory_components, target, location);
        error != DosError::none)
        return error;
    location.served = served_directory_of(tree, location.drive, location.directory, location.relative);
    if (!location.served)
        return DosError::path_not_found; // above the served directories: as if it were not there
    if (target == PathTarget::directory)
        return DosError::none;
    const std::string& last = split.components.back();
    if (last.empty())
        return DosError::path_not_found; // "SUB\" where a name or pattern belongs
    return target == PathTarget::pattern ? read_pattern(last, location) : read_name(tree, last, location);
}

std::string dos_directory_text(const PathSteps& steps)
{
    std::string text;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0)
            text.push_back('\\');
        text += steps[i].dos_name;
    }
    return text;
}

std::string host_directory_path(const DosDrive& drive, const PathSteps& steps)
{
    std::string path = drive.host_root;
    for (const PathStep& step : steps)
        path = host_path_join(path, step.host_name);
    return path;
}
