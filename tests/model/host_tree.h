#pragma once
// The host side of a session: a temporary directory holding the trees of
// drives A, B and C and, beside them, a canary directory that nothing may
// touch; the starting entries of each tree, made on disk and in the model at
// once; and the comparison of the disk with the model after every request.

#include "model/file_model.h"

#include "support/temp_dir.h"

#include <array>
#include <cstdint>
#include <string>

namespace model {

class SessionDirectory {
public:
    SessionDirectory() = default;
    SessionDirectory(const SessionDirectory&) = delete;
    SessionDirectory& operator=(const SessionDirectory&) = delete;

    bool made() const { return !directory_.path().empty(); }
    const std::string& base() const { return directory_.path(); }
    std::array<std::string, FileModel::drive_count> drive_roots() const;

private:
    TempDir directory_{"kob-model-"};
};

// Fills the three trees and the canary directory; the contents follow from
// the seed. Answers an empty text, or what could not be made.
std::string make_starting_trees(FileModel& model, const SessionDirectory& directory, uint64_t seed);

// Every difference between the disk and the model (entries, kinds,
// contents, attributes, the times the client set, the canary), one a line;
// empty when they agree.
std::string disk_differences(const FileModel& model, const SessionDirectory& directory);

// Whether the directory's file system keeps user extended attributes (where
// hidden, system and archive live).
bool keeps_extended_attributes(const std::string& directory);

} // namespace model
