#pragma once
// The tree the mirror benchmarks send: `folders` folders of files of about
// 4,400 bytes, `files` files in all.

#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

inline void make_mirror_tree(const std::string& tree, unsigned folders, unsigned files)
{
    for (unsigned folder = 0; folder < folders; ++folder) {
        std::string directory = tree + "/DIR" + std::to_string(folder);
        std::filesystem::create_directories(directory);
        for (unsigned file = folder; file < files; file += folders) {
            std::ofstream out(directory + "/FILE" + std::to_string(file) + ".DAT", std::ios::binary);
            out << std::string(4000 + (file * 37) % 800, static_cast<char>('a' + file % 26));
        }
    }
}

} // namespace bench
