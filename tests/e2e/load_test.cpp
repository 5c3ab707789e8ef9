// Load: requests back to back over a pseudo-terminal, a mix of every kind a
// pocket computer sends in a working session, each answer checked. The
// server's resident memory must stay flat after a warm-up and it must hold
// the same descriptors at the end as at the start.
//
// The normal tests run 10,000 requests; KOB_LOAD_REQUESTS sets another
// number (`make load` runs 100,000). The figures are printed, so that a run
// of the long form gives them for the record.

#include "e2e/fault_support.h"
#include "e2e/fixture.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace e2e {
namespace {
using namespace kob_client;

constexpr long default_requests = 10000;
// The resident memory may grow this much after the warm-up: a page or two
// of the C library's own, never one per request.
constexpr long resident_growth_limit_kib = 256;

long requests_wanted()
{
    const char* text = std::getenv("KOB_LOAD_REQUESTS");
    if (!text || !*text)
        return default_requests;
    long value = std::strtol(text, nullptr, 10);
    return value > 0 ? value : default_requests;
}

// The AddressSanitizer keeps freed memory aside for a while, which would
// look like growth; the server runs without that quarantine here.
std::vector<std::pair<std::string, std::string>> server_environment()
{
    std::string options;
    if (const char* given = std::getenv("ASAN_OPTIONS"); given && *given)
        options = std::string(given) + ":";
    options += "quarantine_size_mb=0";
    return {{"ASAN_OPTIONS", options}};
}

class Load : public ServedDrives {
protected:
    Bytes data = pattern_bytes(3000, 5);
    long done = 0; // requests made

    void SetUp() override
    {
        a.write("DATA.BIN", data);
        for (int i = 0; i < 20; ++i)
            a.write("F" + std::to_string(i) + ".TXT", "file " + std::to_string(i));
        b.write("NOTE.TXT", "note");
        start({.environment = server_environment()});
    }

    // One round of a session: 16 requests, every answer checked.
    void round(long number)
    {
        uint8_t handle = static_cast<uint8_t>(number % 16);
        // Within the file, with room for the two bytes after the read.
        uint32_t offset = static_cast<uint32_t>((number * 37) % 2700);
        uint32_t length = static_cast<uint32_t>(1 + (number * 53) % 260); // one to three blocks

        ASSERT_TRUE(open_file(line(), handle, 0, OpenMode::read, name("DATA.BIN")).ok());
        Answer<uint32_t> moved = seek(line(), handle, 0, offset);
        ASSERT_TRUE(moved.ok());
        ASSERT_EQ(moved.value, offset);
        Answer<ReadData> read = read_file(line(), handle, length);
        ASSERT_TRUE(read.ok()) << client_error_text(read.error);
        ASSERT_EQ(read.value.data.size(), length);
        ASSERT_TRUE(std::equal(read.value.data.begin(), read.value.data.end(), data.begin() + offset));
        Answer<ByteRead> got = get_byte(line(), handle);
        ASSERT_TRUE(got.ok());
        ASSERT_EQ(got.value.byte, data[offset + read.value.data.size()]);
        Answer<ByteRead> peeked = peek_byte(line(), handle);
        ASSERT_TRUE(peeked.ok());
        ASSERT_EQ(peeked.value.byte, data[offset + read.value.data.size() + 1]);
        Answer<HandleInfo> info = handle_info(line(), handle);
        ASSERT_TRUE(info.ok());
        ASSERT_EQ(info.value.length, data.size());
        ASSERT_TRUE(close_file(line(), handle).ok());

        long small_number = number % 20;
        std::string small = "F" + std::to_string(small_number) + ".TXT";
        Answer<Found> found = find(line(), 0, FindMode::forward_all, 0, name(small));
        ASSERT_TRUE(found.ok() && found.value.found);
        Answer<EntryInfo> entry = entry_info_get(line(), 0, name(small));
        ASSERT_TRUE(entry.ok());
        ASSERT_EQ(entry.value.size, ("file " + std::to_string(small_number)).size());
        ASSERT_TRUE(free_space(line(), 1).ok());

        // A file written and read back through another drive, then renamed
        // and deleted, so every round leaves the drive as it found it.
        ASSERT_TRUE(create_file(line(), 15, 1, 0x20, name("OUT.BIN")).ok());
        Bytes out = pattern_bytes(static_cast<size_t>(1 + number % 100), static_cast<unsigned>(number));
        ASSERT_TRUE(write_file(line(), 15, out).ok());
        ASSERT_TRUE(close_file(line(), 15).ok());
        ASSERT_TRUE(rename_entry(line(), 1, name("OUT.BIN"), name("OLD.BIN")).ok());
        ASSERT_TRUE(delete_entry(line(), 1, name("OLD.BIN")).ok());
        ASSERT_TRUE(change_dir(line(), 2, "").ok());
        done += 16;
    }
};

TEST_F(Load, RequestsBackToBackKeepMemoryFlatAndLeakNoDescriptor)
{
    const long wanted = requests_wanted();
    const long warm_up = std::max<long>(wanted / 10, 160);

    // The listing shows before the server has confined its drives (which
    // opens their directories): one answered request first, so that the
    // count starts in the request loop.
    ASSERT_TRUE(free_space(line(), 0).ok());
    ProcessUse at_start = process_use(server->pid());
    auto began = std::chrono::steady_clock::now();
    long number = 0;
    while (done < warm_up) {
        ASSERT_NO_FATAL_FAILURE(round(number++)) << "round " << number;
    }
    ProcessUse warmed = process_use(server->pid());
    while (done < wanted) {
        ASSERT_NO_FATAL_FAILURE(round(number++)) << "round " << number;
    }
    ProcessUse at_end = process_use(server->pid());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    std::printf("load: %ld requests in %.1f s; resident %ld KiB at the start, %ld after %ld requests, %ld at the end; "
                "%zu descriptors at the start, %zu at the end\n",
                done, seconds, at_start.resident_kib, warmed.resident_kib, warm_up, at_end.resident_kib,
                at_start.descriptors.size(), at_end.descriptors.size());

    ASSERT_GT(at_start.resident_kib, 0) << "no VmRSS in /proc for the server";
    EXPECT_LE(at_end.resident_kib - warmed.resident_kib, resident_growth_limit_kib)
        << "the server's memory grew with the requests";
    std::vector<std::string> leaked = descriptors_added(at_start.descriptors, at_end.descriptors);
    EXPECT_TRUE(leaked.empty()) << "descriptors the server opened and kept: " << testing::PrintToString(leaked);
    EXPECT_EQ(at_end.descriptors.size(), at_start.descriptors.size());
}

} // namespace
} // namespace e2e
