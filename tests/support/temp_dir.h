#pragma once
// The tests' one temporary directory: made with mkdtemp under $TMPDIR or
// /tmp, removed with all it holds when the object goes. Its last name is
// the prefix and six letters; with the default prefix it is an 8.3 name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "k");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const; // path() + "/" + name

    void write(std::string_view name, const std::vector<uint8_t>& bytes) const;
    void write(std::string_view name, std::string_view text) const;
    std::vector<uint8_t> read(std::string_view name) const; // empty when missing
    bool exists(std::string_view name) const;
    void make_dir(std::string_view name) const;
    std::vector<std::string> names() const; // the host names in it, sorted

private:
    std::string path_;
};

// The whole of a file, empty when it cannot be read.
std::string read_whole_file(const std::string& path);

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> names_in_folder(const std::string& path);
