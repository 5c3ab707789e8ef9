#pragma once
// The fuzzer's host side: one temporary directory, made once per process,
// holding the tree that every DOS drive serves and, beside it, a canary
// tree that no input may touch. The served tree is laid anew before every
// input, so that each input starts from the same files and a crash replays.

#include <string>

class ServedTree {
public:
    ServedTree();
    ~ServedTree();
    ServedTree(const ServedTree&) = delete;
    ServedTree& operator=(const ServedTree&) = delete;

    bool made() const { return !base_.empty(); }
    // The directory that drives A, B and C serve.
    const std::string& drive() const { return drive_; }

    // Empties the served tree and lays its files again.
    bool lay();
    // Empty when nothing beside the served tree changed; else what did.
    std::string outside_changes() const;

private:
    std::string base_;
    std::string drive_;
    std::string canary_;
};
