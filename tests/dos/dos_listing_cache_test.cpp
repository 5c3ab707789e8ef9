// The listing cache on real directories: a kept listing is used again only
// while its directory is the same one and unchanged, and a directory too
// young for its times to show a change is read every time.

#include "dos_fixture.h"

#include "platform/dos/dos_given_names.h"
#include "platform/dos/dos_listing_cache.h"
#include "platform/dos/os_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// A clock an hour ahead: every directory made by a test is old enough.
HostTime an_hour_later()
{
    HostTime now = file_clock_now();
    now.seconds += 3600;
    return now;
}

class ListingCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd_.reset(::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fd_.valid());
        root_ = {fd_.get(), dir_.path()};
    }

    std::vector<std::string> names(ListingCache& cache, const std::string& relative = "")
    {
        OpenedListing opened;
        EXPECT_EQ(cache.get(root_, relative, rules_, opened), 0);
        std::vector<std::string> found;
        for (size_t i = 0; opened.listing && i < opened.listing->size(); ++i)
            found.push_back(opened.listing->entry(i).dos_name);
        return found;
    }

    TemporaryDirectory dir_;
    UniqueFd fd_;
    BeneathRoot root_;
    ListingRules rules_;
};

using Names = std::vector<std::string>;

TEST(ListingTrusted, OnlyATimeOlderThanATickOfItsFileSystemIsTrusted)
{
    struct Case {
        int64_t seconds;
        int32_t nanoseconds; // of both stamps
        int64_t read_seconds;
        int32_t read_nanoseconds;
        bool trusted;
    };
    const Case cases[] = {
        {1000, 500'000'000, 1000, 540'000'000, false}, // 40 ms later: could still be the same tick
        {1000, 500'000'000, 1000, 560'000'000, true},  // 60 ms later
        {1000, 0, 1001, 500'000'000, false},           // whole seconds: FAT keeps two
        {1000, 0, 1002, 100'000'000, true},
        {1005, 1, 1000, 0, false}, // stamped after the read: a clock that went back
    };
    for (const Case& c : cases) {
        EntryStatus status;
        status.changed = {c.seconds, c.nanoseconds};
        status.modified = {c.seconds, c.nanoseconds};
        EXPECT_EQ(listing_trusted(status, {c.read_seconds, c.read_nanoseconds}), c.trusted)
            << c.seconds << "." << c.nanoseconds << " read at " << c.read_seconds << "." << c.read_nanoseconds;
    }
    // The newer of the two times counts.
    EntryStatus status;
    status.changed = {1000, 600'000'000};
    status.modified = {900, 1};
    EXPECT_FALSE(listing_trusted(status, {1000, 620'000'000}));
}

TEST_F(ListingCacheTest, AnUnchangedDirectoryIsReadOnceAndEveryChangeIsSeen)
{
    dir_.file("ONE.TXT");
    dir_.file("long name.text");
    ListingCache cache(ListingCache::default_capacity, an_hour_later);
    Names first = names(cache);
    EXPECT_EQ(names(cache), first);
    EXPECT_EQ(cache.reads(), 1u);

    dir_.file("TWO.TXT"); // a name made
    Names made = names(cache);
    EXPECT_EQ(made.size(), 3u);
    EXPECT_NE(std::find(made.begin(), made.end(), "TWO.TXT"), made.end());
    ASSERT_EQ(::rename(dir_.at("ONE.TXT").c_str(), dir_.at("THREE.TXT").c_str()), 0); // renamed
    Names renamed = names(cache);
    EXPECT_EQ(std::find(renamed.begin(), renamed.end(), "ONE.TXT"), renamed.end());
    EXPECT_NE(std::find(renamed.begin(), renamed.end(), "THREE.TXT"), renamed.end());
    ASSERT_EQ(::unlink(dir_.at("TWO.TXT").c_str()), 0); // removed
    EXPECT_EQ(names(cache).size(), 2u);
    EXPECT_EQ(cache.reads(), 4u);
}

TEST_F(ListingCacheTest, ADirectoryPutInThePlaceOfAnotherIsReadAnew)
{
    dir_.directory("SUB");
    dir_.file("SUB/OLD.TXT");
    ListingCache cache(ListingCache::default_capacity, an_hour_later);
    EXPECT_EQ(names(cache, "SUB"), Names{"OLD.TXT"});
    ASSERT_EQ(::rename(dir_.at("SUB").c_str(), dir_.at("GONE").c_str()), 0);
    dir_.directory("SUB");
    dir_.file("SUB/NEW.TXT");
    EXPECT_EQ(names(cache, "SUB"), Names{"NEW.TXT"});
}

TEST_F(ListingCacheTest, ALinkWhoseTargetComesOrGoesIsSeenThoughItsDirectoryStaysAsItWas)
{
    dir_.directory("SUB");
    ASSERT_EQ(::symlink("../TARGET.TXT", dir_.at("SUB/LINK.TXT").c_str()), 0);
    ListingCache cache(ListingCache::default_capacity, an_hour_later);
    EXPECT_EQ(names(cache, "SUB"), Names{}); // dangling: invisible
    dir_.file("TARGET.TXT");                 // changes the root, not SUB
    EXPECT_EQ(names(cache, "SUB"), Names{"LINK.TXT"});
    ASSERT_EQ(::unlink(dir_.at("TARGET.TXT").c_str()), 0);
    dir_.directory("TARGET.TXT");
    OpenedListing opened;
    ASSERT_EQ(cache.get(root_, "SUB", rules_, opened), 0);
    ASSERT_EQ(opened.listing->size(), 1u);
    EXPECT_TRUE(opened.listing->directory(0)); // a link to a directory now
}

TEST_F(ListingCacheTest, ADirectoryWithinATickOfItsLastChangeIsReadEveryTime)
{
    dir_.file("ONE.TXT");
    ListingCache cache; // the host's clock: the directory was changed just now
    names(cache);
    names(cache);
    EXPECT_EQ(cache.reads(), 2u);
}

TEST_F(ListingCacheTest, OnlyTheDirectoriesNamedAreKept)
{
    dir_.directory("A");
    dir_.directory("B");
    ListingCache cache(ListingCache::default_capacity, an_hour_later);
    names(cache, "A");
    names(cache, "B");
    EntryStatus a;
    ASSERT_EQ(status_at(fd_.get(), "A", a), 0);
    cache.keep_only({a});
    names(cache, "A");
    EXPECT_EQ(cache.reads(), 2u);
    names(cache, "B");
    EXPECT_EQ(cache.reads(), 3u);
}

} // namespace

namespace {

// Every entry is found by its host name, however long a start it shares
// with others, whatever its length, and with bytes above 7Fh, which sort
// after every ASCII byte in host byte order.
TEST(DirectoryListingTest, EveryHostNameIsFoundWhateverStartItSharesWithOthers)
{
    TemporaryDirectory directory;
    std::vector<std::string> names = {"l", "lo", "long file", "long file name", "long file name 0", "longfile",
                                      "longfilename", "\xC3\xA9 long", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "zz", "Ab", "ab"};
    for (int i = 1; i <= 40; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "long file name %05d.text", i * 37 % 100);
        names.push_back(name);
        names.push_back(std::string(name) + "~");
    }
    for (const std::string& name : names)
        directory.file(name);
    UniqueFd root_fd(::open(directory.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    UniqueFd fd(::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_fd.valid() && fd.valid());
    DirectoryListing listing;
    ASSERT_EQ(read_directory_listing({root_fd.get(), directory.path()}, "", fd.get(), ListingRules{}, HostTime{},
                                     listing),
              0);
    ASSERT_EQ(listing.size(), names.size());
    for (const std::string& name : names) {
        std::optional<size_t> found = listing.find_host_name(name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(listing.host_name(*found), name);
    }
    EXPECT_FALSE(listing.find_host_name("long file name 00001.tex"));
}

// The names given out are kept for a bounded number of directories: the
// ones listed longest ago are forgotten first, a directory listed again
// replaces its own last listing, and confinement forgets the walk's.
TEST(GivenNamesTest, KeepsTheLastListingOfAtMostSoManyDirectoriesAndOfTheServedOnesOnceConfined)
{
    TemporaryDirectory parent;
    UniqueFd root_fd(::open(parent.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_fd.valid());
    const BeneathRoot root{root_fd.get(), parent.path()};
    GivenNames given;
    std::vector<EntryStatus> directories;
    auto listing_of = [&](const std::string& name) {
        UniqueFd fd(::openat(root_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        auto listing = std::make_shared<DirectoryListing>();
        EXPECT_EQ(read_directory_listing(root, name, fd.get(), ListingRules{}, HostTime{}, *listing), 0);
        return listing;
    };
    auto list_new_directory = [&](size_t i) {
        std::string name = "d" + std::to_string(i);
        parent.directory(name);
        std::shared_ptr<DirectoryListing> listing = listing_of(name);
        directories.push_back(listing->status());
        given.remember(listing);
    };
    for (size_t i = 0; i < GivenNames::directory_limit; ++i)
        list_new_directory(i);
    given.remember(listing_of("d0")); // listed again: the newest, in its own place
    list_new_directory(GivenNames::directory_limit);
    EXPECT_NE(given.last_of(directories[0]), nullptr);
    EXPECT_EQ(given.last_of(directories[1]), nullptr); // listed longest ago
    EXPECT_NE(given.last_of(directories[2]), nullptr);
    EXPECT_NE(given.last_of(directories.back()), nullptr);

    // Confined: only the served directories' names stay given out.
    given.keep_only({directories[2]});
    EXPECT_NE(given.last_of(directories[2]), nullptr);
    EXPECT_EQ(given.last_of(directories[0]), nullptr);
    EXPECT_EQ(given.last_of(directories.back()), nullptr);
}

} // namespace
