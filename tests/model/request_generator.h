#pragma once
// The seeded generator of client requests. It looks at the model to aim
// most requests at what exists (names in the snapshots, handles that are
// open, the directory a drive came from) and sends the rest astray: names
// that are no 8.3 names or climb out of the directory, wildcards, handles
// and drives out of range, wrong checksums, stops, seeks before the start,
// paths to drives that are not served.

#include "model/file_model.h"
#include "model/request.h"
#include "model/seeded_random.h"

#include <array>
#include <cstdint>
#include <string>

namespace model {

class RequestGenerator {
public:
    explicit RequestGenerator(uint64_t seed) : random_(seed) {}

    Request next(const FileModel& model);
    // The last request of a session: now and then a transfer in whose
    // middle the operator quits.
    Request last(const FileModel& model);

private:
    Name any_name(const FileModel& model, size_t slot);
    Name new_name(const FileModel& model, size_t slot);
    Name snapshot_name(const FileModel& model, size_t slot);
    Name file_name(const FileModel& model, size_t slot);
    // A handle for a transfer (mostly an open one) or for a create or an
    // open (mostly a free one).
    uint8_t handle(const FileModel& model);
    uint8_t free_handle(const FileModel& model);
    uint8_t drive();
    void fill_read(Request& request);
    void fill_write(Request& request);
    void fill_seek(const FileModel& model, Request& request);
    void fill_entry_set(Request& request);
    void fill_find(const FileModel& model, Request& request);
    void fill_change_dir(Request& request);

    SeededRandom random_;
    bool homes_known_ = false;
    std::array<std::string, FileModel::drive_count> homes_;
};

} // namespace model
