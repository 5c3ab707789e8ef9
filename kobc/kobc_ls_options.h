#pragma once
// The options of kobc's ls.
//
//   -d, --directory        a directory named is shown as its own entry, not
//                          what it holds (as ls -d)
//   -h, --human-readable   sizes in K and M, powers of 1024, rounded up (as
//                          ls -h); the letter is --help for every other command
//   --json                 one JSON object per entry and line, for scripts

namespace kobc {

struct ListOptions {
    bool entry_itself = false; // -d
    bool human_sizes = false;  // -h
    bool json = false;         // --json
};

} // namespace kobc
