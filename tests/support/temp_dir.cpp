/*
 * Gives a test its own directory and plain byte access to the files in it. The constructor fixes
 * the path, the members build host paths from it through file(), and the destructor removes the
 * tree.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

TempDir::TempDir(std::string_view prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "XXXXXX";
    // mkdtemp writes the chosen letters over the six X's in place, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()))
        path_ = buffer.data();
}

TempDir::~TempDir()
{
    if (path_.empty())
        return;
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void TempDir::write(std::string_view name, const std::vector<uint8_t>& bytes) const
{
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void TempDir::write(std::string_view name, std::string_view text) const
{
    write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> TempDir::read(std::string_view name) const
{
    std::string whole = read_whole_file(file(name));
    return std::vector<uint8_t>(whole.begin(), whole.end());
}

bool TempDir::exists(std::string_view name) const
{
    std::error_code ignored;
    // symlink_status doesn't follow links, so a link whose target is gone still counts as
    // existing.
    return std::filesystem::exists(std::filesystem::symlink_status(file(name), ignored));
}

void TempDir::make_dir(std::string_view name) const { ::mkdir(file(name).c_str(), 0777); }

std::vector<std::string> TempDir::names() const { return names_in_folder(path_); }

std::vector<std::string> names_in_folder(const std::string& path)
{
    std::vector<std::string> found;
    std::error_code ignored;
    // If the folder can't be opened, the iterator equals the end and the loop body never runs.
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
        found.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting lets tests compare whole lists.
    std::sort(found.begin(), found.end());
    return found;
}

std::string read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
