// An alias that a program on the pocket computer has stored keeps naming
// the host file it named: newer names that meet it, files that come and go
// and older files moved in never take it away within a run, and across runs
// the older of two files that meet keeps it.

#include "dos_fixture.h"
#include "support/younger_file.h"

#include "platform/dos/dos_aliases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Two names whose first aliases meet; the younger file of the tests sorts
// first in host byte order, so byte order alone would give it the alias.
const std::string older = "report 951.txt";
const std::string younger = "report 2344.txt";

class StoredAlias : public DosDrivesTest {
protected:
    const std::string stored = dos_alias(older, 0);

    void SetUp() override
    {
        ASSERT_EQ(dos_alias(younger, 0), stored) << "the two names no longer meet";
        ASSERT_LT(younger, older);
    }

    std::unique_ptr<VirtualDos> new_run() const
    {
        return std::make_unique<VirtualDos>(VirtualDosSettings{{{'A', a.path()}, {'B', b.path()}}, 20, -1});
    }

    // What the file that `dos_name` opens on drive A holds, or "<none>".
    static std::string read_through(VirtualDos& run, const std::string& dos_name)
    {
        DosResult<uint16_t> opened = run.open(("A:\\" + dos_name).c_str(), 0);
        if (!opened.ok())
            return "<none>";
        char text[64] = {};
        DosResult<uint16_t> got = run.read(opened.value, text, sizeof text - 1);
        static_cast<void>(run.close(opened.value));
        return std::string(text, got.value);
    }

    // The names drive A lists other than `but`.
    static std::vector<std::string> other_names(VirtualDos& run, const std::string& but)
    {
        std::vector<std::string> names = names_of(find_all(run, "A:\\*.*", 0x37));
        names.erase(std::remove(names.begin(), names.end(), but), names.end());
        return names;
    }
};

// A folder holds one report and a program stores its alias; 200 newer
// reports come, one of them with the same first alias. The stored alias
// still opens the first report, in the run that gave it out and in the
// next, and a create through it truncates that report and nothing else.
TEST_F(StoredAlias, AStoredAliasKeepsItsFileAfterNewerNamesThatMeetIt)
{
    a.file(older, older);
    EXPECT_THAT(listed("A:\\*.*"), ::testing::ElementsAre(stored));
    std::vector<std::string> newer;
    char name[32];
    for (int number = 2200; number < 2400; ++number) { // report 2344.txt among them
        std::snprintf(name, sizeof name, "report %d.txt", number);
        newer.push_back(name);
        if (name == younger) {
            ASSERT_TRUE(test_support::make_younger(a.at(older), a.at(name), name));
        } else {
            a.file(name, name);
        }
    }

    std::unique_ptr<VirtualDos> next_run = new_run();
    const std::pair<const char*, VirtualDos*> runs[] = {{"the same run", &dos}, {"the next run", next_run.get()}};
    for (const auto& [what, run] : runs) {
        SCOPED_TRACE(what);
        std::vector<Found> all = find_all(*run, "A:\\*.*", 0x37);
        EXPECT_EQ(all.size(), 201u);
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const Found& found) { return found.name == stored; }), 1);
        EXPECT_EQ(read_through(*run, stored), older);

        DosResult<uint16_t> created = run->create(("A:\\" + stored).c_str(), 0x20);
        ASSERT_TRUE(created.ok());
        EXPECT_EQ(run->close(created.value), DosError::none);
        EXPECT_EQ(a.content(older), "");
        for (const std::string& other : newer)
            ASSERT_EQ(a.content(other), other) << "a create through " << stored << " truncated " << other;
        a.file(older, older);
    }
}

// Within a run a name given out never moves to another file, whatever the
// host does; what a new run may move is what the README says.
TEST_F(StoredAlias, TheOlderFileDeletedWithinARunItsAliasGoesToNoOtherFile)
{
    a.file(older, older);
    ASSERT_TRUE(test_support::make_younger(a.at(older), a.at(younger), younger));
    std::vector<std::string> others = other_names(dos, stored);
    ASSERT_EQ(others.size(), 1u);
    const std::string younger_alias = others[0];
    EXPECT_EQ(read_through(dos, stored), older);
    EXPECT_EQ(read_through(dos, younger_alias), younger);

    ASSERT_EQ(::unlink(a.at(older).c_str()), 0);
    EXPECT_THAT(listed("A:\\*.*"), ::testing::ElementsAre(younger_alias)); // its own alias, still
    EXPECT_EQ(read_through(dos, stored), "<none>");
    // A program that creates the stored name makes a file of that name: the younger is untouched.
    DosResult<uint16_t> created = dos.create(("A:\\" + stored).c_str(), 0x20);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(dos.close(created.value), DosError::none);
    EXPECT_EQ(a.content(younger), younger);
    EXPECT_TRUE(a.exists(stored));
    EXPECT_THAT(listed("A:\\*.*"), ::testing::UnorderedElementsAre(stored, younger_alias));
    ASSERT_EQ(::unlink(a.at(stored).c_str()), 0);

    // A new run gives the alias to the one file left that has it first.
    EXPECT_EQ(read_through(*new_run(), stored), younger);
}

TEST_F(StoredAlias, AnOlderFileMovedInWithinARunTakesNoAliasGivenOut)
{
    b.file(older, older); // the older file, elsewhere
    ASSERT_TRUE(test_support::make_younger(b.at(older), a.at(younger), younger));
    EXPECT_THAT(listed("A:\\*.*"), ::testing::ElementsAre(stored));
    ASSERT_EQ(::rename(b.at(older).c_str(), a.at(older).c_str()), 0); // keeps its birth time

    EXPECT_EQ(read_through(dos, stored), younger);
    std::vector<std::string> others = other_names(dos, stored);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(read_through(dos, others[0]), older);

    // Across runs the older file of the two keeps the first alias.
    EXPECT_EQ(read_through(*new_run(), stored), older);
}

// An alias never equals a real 8.3 name of its directory: the host file
// that has the name keeps it, in every run.
TEST_F(StoredAlias, AHostFileNamedAsTheAliasKeepsItsName)
{
    a.file(stored, "real");
    a.file(older, older);
    for (const std::unique_ptr<VirtualDos>& run : {new_run(), new_run()}) {
        EXPECT_EQ(read_through(*run, stored), "real");
        std::vector<std::string> others = other_names(*run, stored);
        ASSERT_EQ(others.size(), 1u);
        EXPECT_EQ(read_through(*run, others[0]), older);
    }
}

// Within a run the alias stays with its file also against a host file
// given that very name: the host file is listed under an alias until the
// next run, and a create through the stored alias truncates the file the
// program saw.
TEST_F(StoredAlias, WithinARunAHostFileGivenAnAliasInUseAsItsNameTakesNotThatName)
{
    a.file(older, older);
    EXPECT_THAT(listed("A:\\*.*"), ::testing::ElementsAre(stored));
    a.file(stored, "real");
    EXPECT_EQ(read_through(dos, stored), older);
    std::vector<std::string> others = other_names(dos, stored);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(read_through(dos, others[0]), "real");
    DosResult<uint16_t> created = dos.create(("A:\\" + stored).c_str(), 0x20);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(dos.close(created.value), DosError::none);
    EXPECT_EQ(a.content(older), "");
    EXPECT_EQ(a.content(stored), "real");

    EXPECT_EQ(read_through(*new_run(), stored), "real"); // the next run: the real name is the file's
}

} // namespace
