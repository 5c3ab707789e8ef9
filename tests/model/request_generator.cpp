/*
 * Makes the random requests of a session, leaning on the model's present state so that many of
 * them meet real entries, open handles and file sizes, while a share is wrong on purpose. next
 * draws a kind by weight, sets the target, then lets the fill functions choose the remaining
 * fields, some of which depend on that target. last does the same or makes a request the operator
 * quits in the middle. The draws share one random stream, so adding, dropping or moving one
 * changes what a seed plays from there on.
 */
#include "model/request_generator.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace model {

namespace {
// Names a client might make: new ones, ones that exist already (perhaps in
// another case, or invisible to DOS), Shift-JIS ones whose trail byte is a
// backslash or a lower-case letter.
const std::vector<std::string> made_names = {
    "NEW     TXT", "NEW2",        "DATA    BIN", "LOG     001", "Z",           "\x95\x5c      TXT",
    "\x83\x61      TXT", "new     txt", "readme  txt", "FIFO    TXT", "DANGLE  TXT", "SYSTEM  SYS",
    "F05     TXT", "LOWER   TXT", "lower   txt", "README  TXT", "SUB",         "DIR2",
    "EMPTY",       "\xb1\xb2\xb3     TXT", "A       B",   "HIDDEN  DAT", "LONGFILETXT",
};

// Names no client may make: empty, spaced, dotted, climbing, separated,
// wildcards, control and non-characters, a pair cut in two.
const std::vector<std::string> bad_names = {
    "        TXT", "A B     TXT", "A.B     TXT", "..      TXT", ".",           "..",
    "A\\B     TXT", "\\ETC    PWD", "A/B     TXT", "A:B     TXT", "?       TXT", "*       TXT",
    "\x01       TXT", "\xff       TXT", "ABCDEFG\x95TXT", "NEW      TX", "\x7f       TXT", "C:",
    "..\\..\\X",
};

// Search patterns, also handed out as names to requests that mean a single entry, so wildcards
// turn up there too.
const std::vector<std::string> patterns = {
    "???????????", "????????TXT", "R???????TXT", "?", "S??", "*", "F0??????TXT", "????????.??",
};

// Change-directory texts: into and out of the trees, across drives, to
// drives that are not served, past the root, and a few that are no path.
const std::vector<std::string> directory_texts = {
    "SUB",       "sub",         "SUB\\DEEP",   "SUB/DEEP/",        "DEEP",         "..",
    "..\\..",    ".",           "\\",          "\\SUB",            "A:",           "B:",
    "C:",        "A:\\",        "B:\\",        "C:\\",             "A:\\SUB",      "B:\\SUB",
    "C:\\DIR2",  "D:",          "D:\\",        "Z:\\TMP",          "NOSUCH",       "..\\NOSUCH",
    "SUB\\\\DEEP", "SUB.",      "\x95\x5c",    "\x95\x5c\\..",     "..\\..\\..\\..\\..", "\\..\\..\\OUTSIDE",
    "README.TXT", "1:\\",       "longfilename", "SUB\\DEEP\\..\\..", "*",           "SU?",
    "HIDDIR",    "DIR2",        "A:SUB",       "C:..",             "\\SUB\\DEEP\\BOTTOM.DAT",
    "LONG",      "ABCDEFGH",    "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH", "C:\\LONG",
    // Twelve and thirteen levels down: 115 and 124 characters.
    "C:\\LONG\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH"
    "\\ABCDEFGH\\ABCDEFGH",
    "C:\\LONG\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH"
    "\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH",
};

// None of these bytes occurs in directory_texts, so with a text from that list the end byte cannot
// be mistaken for part of the path.
const std::vector<uint8_t> terminators = {0x00, 0x0D, 0x20, 0x21, 0x01, 0xFF};

// Relative shares, not percentages: they add up to 97, so a read comes about 10 times in 97 and
// free space once. The random test expects kinds to be both served and refused in a full run, so a
// weight set very low can make it fail for want of cases.
enum Weight : uint32_t {
    create_weight = 7,
    open_weight = 9,
    close_weight = 7,
    read_weight = 10,
    write_weight = 10,
    get_weight = 4,
    peek_weight = 3,
    put_weight = 4,
    seek_weight = 7,
    info_weight = 4,
    entry_get_weight = 4,
    entry_set_weight = 4,
    find_weight = 8,
    rename_weight = 4,
    remove_weight = 3,
    free_weight = 1,
    change_dir_weight = 5,
    invalid_weight = 2,
    key_weight = 1,
};

// next walks this table in order, so moving a row changes the requests a seed gives even when the
// weights stay the same. The two events the model is not told of are absent on purpose: they would
// make a sound session fail.
const std::vector<std::pair<RequestKind, uint32_t>> kinds = {
    {RequestKind::create, create_weight},      {RequestKind::open, open_weight},
    {RequestKind::close, close_weight},        {RequestKind::read, read_weight},
    {RequestKind::write, write_weight},        {RequestKind::get_byte, get_weight},
    {RequestKind::peek_byte, peek_weight},     {RequestKind::put_byte, put_weight},
    {RequestKind::seek, seek_weight},          {RequestKind::handle_info, info_weight},
    {RequestKind::entry_get, entry_get_weight}, {RequestKind::entry_set, entry_set_weight},
    {RequestKind::find, find_weight},          {RequestKind::rename, rename_weight},
    {RequestKind::remove, remove_weight},      {RequestKind::free_space, free_weight},
    {RequestKind::change_dir, change_dir_weight}, {RequestKind::invalid_head, invalid_weight},
    {RequestKind::key, key_weight},
};

// Summed from the table itself, so the roll in next stays within the rows when a weight or a row
// changes.
uint32_t total_weight()
{
    uint32_t total = 0;
    for (const auto& [kind, weight] : kinds)
        total += weight;
    return total;
}

// Any byte may land anywhere, control characters, separators and wildcards included.
Name random_bytes_name(SeededRandom& random)
{
    Name name;
    for (uint8_t& byte : name)
        byte = random.byte();
    return name;
}

// Answers 0 for a handle that is out of range or not open. The range is tested first because
// handle() hands out numbers past the model's table.
uint32_t size_of_file(const FileModel& model, uint8_t handle)
{
    if (handle >= FileModel::handle_count || !model.handle(handle).open)
        return 0;
    return static_cast<uint32_t>(model.handle(handle).inode->data.size());
}
} // namespace

// Unlike file_name, this can give a directory. An empty snapshot has nothing to pick from, so a
// made-up name takes its place.
Name RequestGenerator::snapshot_name(const FileModel& model, size_t slot)
{
    const std::vector<SnapshotEntry>& entries = model.snapshot(slot);
    if (entries.empty())
        return packed(random_.pick(made_names));
    return random_.pick(entries).name;
}

// A file the client sees, neither a directory nor "." or "..".
Name RequestGenerator::file_name(const FileModel& model, size_t slot)
{
    std::vector<Name> files;
    for (const SnapshotEntry& entry : model.snapshot(slot)) {
        if (!(entry.attr & Attribute::directory))
            files.push_back(entry.name);
    }
    // With no file in view any_name steps in, so callers may still get a directory, a pattern or a
    // bad name. It does not call back here, so the two cannot loop.
    if (files.empty())
        return any_name(model, slot);
    return random_.pick(files);
}

// One roll, cut into bands: 55 in 100 a name in the snapshot, 10 such a name with a wildcard put
// in, 20 a made name, 8 a bad one and 7 a pattern. A roll of 70, for example, takes a made name.
Name RequestGenerator::any_name(const FileModel& model, size_t slot)
{
    uint32_t roll = random_.below(100);
    if (roll < 55)
        return snapshot_name(model, slot);
    if (roll < 65) {
        Name name = snapshot_name(model, slot);
        // Overwrites one of the eleven characters, so the name still fits the entry it came from
        // but may fit its neighbours as well.
        name[random_.below(11)] = '?';
        return name;
    }
    if (roll < 85)
        return packed(random_.pick(made_names));
    if (roll < 93)
        return packed(random_.pick(bad_names));
    return packed(random_.pick(patterns));
}

// Names for something to be created or renamed to. A quarter are taken from the snapshot, so that
// create and rename also meet names already in use; 12 in 100 are bad, 4 are patterns and 4 are
// random bytes.
Name RequestGenerator::new_name(const FileModel& model, size_t slot)
{
    uint32_t roll = random_.below(100);
    if (roll < 55)
        return packed(random_.pick(made_names));
    if (roll < 80)
        return snapshot_name(model, slot);
    if (roll < 92)
        return packed(random_.pick(bad_names));
    if (roll < 96)
        return packed(random_.pick(patterns));
    return random_bytes_name(random_);
}

namespace {
// Lists the handle numbers, in ascending order, whose open state equals the argument; the list may
// be empty, which both callers check before picking from it.
std::vector<uint8_t> handles_that_are(const FileModel& model, bool open)
{
    std::vector<uint8_t> numbers;
    for (uint8_t number = 0; number < FileModel::handle_count; ++number) {
        if (model.handle(number).open == open)
            numbers.push_back(number);
    }
    return numbers;
}
} // namespace

// Rolls 0 to 3 give a number from 16 to 255, rolls 4 to 87 an open handle, and the rest any number
// in the table, open or not. When nothing is open the middle band falls through to the last one.
uint8_t RequestGenerator::handle(const FileModel& model)
{
    uint32_t roll = random_.below(100);
    if (roll < 4)
        return static_cast<uint8_t>(16 + random_.below(240));
    std::vector<uint8_t> open = handles_that_are(model, true);
    if (roll < 88 && !open.empty())
        return random_.pick(open);
    return static_cast<uint8_t>(random_.below(FileModel::handle_count));
}

// For create and open, which want a handle not in use. The same roll picks the list and the band:
// 4 to 69 takes a closed handle, 70 to 93 an open one, 94 to 99 any in the table. A roll of 50
// asks for a closed handle, one of 80 for an open one.
uint8_t RequestGenerator::free_handle(const FileModel& model)
{
    uint32_t roll = random_.below(100);
    if (roll < 4)
        return static_cast<uint8_t>(16 + random_.below(240));
    std::vector<uint8_t> wanted = handles_that_are(model, roll >= 70); // now and then one still open
    if (roll < 94 && !wanted.empty())
        return random_.pick(wanted);
    return static_cast<uint8_t>(random_.below(FileModel::handle_count));
}

// Now and then gives a drive from 3 to 255, which is not served. Callers must therefore check the
// result against drive_count before using it as an index into the model or homes_.
uint8_t RequestGenerator::drive()
{
    if (random_.chance(6))
        return static_cast<uint8_t>(3 + random_.below(253));
    return static_cast<uint8_t>(random_.below(FileModel::drive_count));
}

void RequestGenerator::fill_read(Request& request)
{
    request.code = random_.chance(50) ? 0x23 : 0x27;
    request.spare = random_.byte();
    uint32_t roll = random_.below(100);
    // The edges get bands of their own: nothing at all, the largest value three bytes can hold,
    // and one to three bytes. The remaining three quarters ask for 1 to 600 bytes.
    if (roll < 5)
        request.value = 0;
    else if (roll < 15)
        request.value = 0xFFFFFF;
    else if (roll < 25)
        request.value = 1 + random_.below(3);
    else
        request.value = 1 + random_.below(600);
    // The block is chosen without knowing how many the read will have, so it may name one that
    // never comes. Most of these answers are 21h, the others being bytes that are neither that nor
    // the expected space.
    if (random_.chance(15)) {
        request.stop_block = static_cast<int>(random_.below(4));
        static const std::vector<uint8_t> other_answers = {0x00, 0xFF, 'x', 0x22};
        request.stop_answer = random_.chance(70) ? 0x21 : random_.pick(other_answers);
    }
}

void RequestGenerator::fill_write(Request& request)
{
    uint32_t roll = random_.below(100);
    // No block in 10 of 100 writes, one in 50, two in 25, and three to five in the remaining 15.
    size_t blocks = roll < 10 ? 0 : roll < 60 ? 1 : roll < 85 ? 2 : 3 + random_.below(3);
    for (size_t i = 0; i < blocks; ++i) {
        uint32_t size_roll = random_.below(100);
        // A quarter of the blocks have the full 239 bytes and 15 in 100 only one to three, so both
        // ends of the permitted size come up often. A size of 0 must not occur here, since a zero
        // length ends the transfer.
        size_t size = size_roll < 25 ? 239 : size_roll < 40 ? 1 + random_.below(3) : 1 + random_.below(239);
        request.blocks.push_back({random_.bytes(size), random_.chance(10)});
    }
    request.spare = random_.byte();
    // An abort is 240 to 255, a normal end 0. Values from 1 to 239 must stay out, as they are the
    // lengths of a data block.
    request.end_length = random_.chance(10) ? static_cast<uint8_t>(240 + random_.below(16)) : 0;
}

// Needs request.target set beforehand, because the offsets are measured against the size of that
// handle's file.
void RequestGenerator::fill_seek(const FileModel& model, Request& request)
{
    // Origins 0 to 2 are the known ones; about one seek in eight carries a value from 3 to 255
    // instead.
    request.mode = random_.chance(88) ? static_cast<uint8_t>(random_.below(3)) : static_cast<uint8_t>(3 + random_.below(253));
    uint32_t size = size_of_file(model, request.target);
    bool read_only = request.target < FileModel::handle_count && model.handle(request.target).access_mode == 1;
    uint32_t roll = random_.below(100);
    switch (request.mode) {
    // From the start: a file of 100 bytes gets offsets 0 to 163, so some land past its end. Rolls
    // 10 to 14 go far out only on a read-only handle; on others they fall through to this ordinary
    // range.
    case 0:
        // A far seek only where nothing can be written there: the file stays small.
        request.value = roll < 10 ? 0 : roll < 15 && read_only ? 0xFFFFFF - random_.below(3) : random_.below(size + 64);
        break;
    // A move from the present position, a signed number in 24 bits. The mask keeps the low three
    // bytes of a negative one, so -300 becomes FFFED4h.
    case 1:
        if (roll < 5)
            request.value = 0x800000; // back 8 MiB: before the start
        else if (roll < 10)
            request.value = 0xFFFFFF; // back one byte
        else
            request.value = static_cast<uint32_t>(random_.between(-300, 300)) & 0xFFFFFF;
        break;
    // Shared by origin 2 and the unknown origins. From the end the offset counts backwards: with
    // 100 bytes, 30 means position 70 and 120 would be 20 before the start.
    default:
        request.value = random_.below(size + 64); // beyond the length: before the start
        break;
    }
}

void RequestGenerator::fill_entry_set(Request& request)
{
    static const std::vector<uint8_t> attributes = {0x20, 0x20, 0x20, 0x00, 0x00, 0x21, 0x01, 0x22, 0x02, 0x23, 0x26};
    static const std::vector<uint8_t> refused = {0x08, 0x10, 0x30, 0x40, 0x80, 0x18};
    uint32_t roll = random_.below(100);
    // 3 in 100 get 24h, 7 a value from the refused list, and 90 one from the usual list, where
    // repeated values simply weigh more.
    request.attribute = roll < 3 ? 0x24 : roll < 10 ? random_.pick(refused) : random_.pick(attributes);
    // A read-only directory keeps out anyone but root, the server's own
    // files included; the model knows only root's view.
    if (::geteuid() != 0)
        request.attribute &= static_cast<uint8_t>(~Attribute::read_only);
    // 40 in 100 send time and date both zero, 35 a valid pair, 10 a zero time with a valid date,
    // and 15 two random words that need not be a date or time at all.
    uint32_t when = random_.below(100);
    // DOS date: years since 1980 from bit 9, month from bit 5, day below. Year 41, month 3, day 15
    // gives 526Fh, 15 March 2021. Days stop at 28 so that the date exists in every month.
    uint16_t valid_date = static_cast<uint16_t>(random_.below(128) << 9 | (1 + random_.below(12)) << 5 | (1 + random_.below(28)));
    // DOS time: hours from bit 11, minutes from bit 5, then seconds in steps of two, hence the
    // limit of 30. 23:59:58 gives BF7Dh.
    uint16_t valid_time = static_cast<uint16_t>(random_.below(24) << 11 | random_.below(60) << 5 | random_.below(30));
    if (when < 40) {
        request.time = 0;
        request.date = 0;
    } else if (when < 75) {
        request.time = valid_time;
        request.date = valid_date;
    } else if (when < 85) {
        request.time = 0;
        request.date = valid_date;
    } else {
        request.time = static_cast<uint16_t>(random_.next());
        request.date = static_cast<uint16_t>(random_.next());
    }
}

void RequestGenerator::fill_find(const FileModel& model, Request& request)
{
    static const std::vector<uint8_t> modes = {0x00, 0x00, 0x01, 0x80, 0x81};
    request.mode = random_.chance(92) ? random_.pick(modes) : random_.byte();
    // How many entries the drive's snapshot holds; a drive that is not served has none, so a small
    // number is used to keep the start indexes below in a similar range.
    int count = request.target < FileModel::drive_count ? static_cast<int>(model.snapshot(request.target).size()) : 4;
    uint32_t roll = random_.below(100);
    // Start indexes gather round the edges of the list. With 5 entries: 0 in 40 of 100, 0 to 6 in
    // 30, exactly 5, one past the last, in 10, -1 to -3 in 10, and any 16-bit number in the rest.
    int start = roll < 40 ? 0 : roll < 70 ? static_cast<int>(random_.below(static_cast<uint32_t>(count + 2))) : roll < 80 ? count
                : roll < 90 ? -static_cast<int>(1 + random_.below(3)) : static_cast<int16_t>(random_.next());
    // Keeps only the low 16 bits, so -1 is stored as 65535; describe casts it back to show the
    // sign.
    request.value = static_cast<uint16_t>(start);
    size_t slot = request.target < FileModel::drive_count ? request.target : 0;
    request.name = random_.chance(70) ? any_name(model, slot) : packed(random_.pick(patterns));
}

void RequestGenerator::fill_change_dir(Request& request)
{
    // A drive that is not served borrows the first drive's home, so the index into homes_ stays in
    // range.
    size_t slot = request.target < FileModel::drive_count ? request.target : 0;
    uint32_t roll = random_.below(100);
    std::string text;
    if (roll < 35) {
        text = homes_[slot]; // back where the drive came from
    } else if (roll < 90) {
        text = random_.pick(directory_texts);
    } else if (roll < 95) {
        text.clear(); // only the snapshot is rebuilt
    } else {
        // 127 bytes with no end: the server stops there, and reads what
        // follows as the next request.
        for (size_t i = 0; text.size() < 126; ++i)
            text += random_.chance(80) ? "./" : "..";
        // Both pieces are two characters long, so the loop stops at exactly 126 and this adds a
        // single dot. Pieces of another length could overshoot, and the resize would then cut the
        // text.
        text.resize(127, '.');
        request.terminated = false;
        // 41h lies in the range that invalid_head draws from, so these two bytes are read as a
        // request that does not exist. In the other half of the cases nothing follows the text.
        if (random_.chance(50))
            request.tail = {0x41, random_.byte()};
    }
    request.text.assign(text.begin(), text.end());
    // Drawn for an unterminated text too, where it goes unused.
    request.terminator = random_.pick(terminators);
}

// The closing request of a session: in about 60 of 100 an ordinary one, otherwise a put byte, read
// or write that the operator quits halfway. Such a request can only come last, as the session is
// over once "q" is pressed. The handle comes from the usual draw and so need not be open.
Request RequestGenerator::last(const FileModel& model)
{
    if (!random_.chance(40))
        return next(model);
    Request request;
    request.target = handle(model);
    request.quit_at_cut = true;
    uint32_t roll = random_.below(3);
    if (roll == 0) {
        request.kind = RequestKind::put_byte;
        return request;
    }
    if (roll == 1) {
        request.kind = RequestKind::read;
        request.code = 0x23;
        request.value = 1 + random_.below(600);
        request.stop_block = static_cast<int>(random_.below(3));
        return request;
    }
    request.kind = RequestKind::write;
    fill_write(request);
    // fill_write leaves the list empty in one case of ten, but a cut needs a block to fall in, so
    // one with a correct checksum is added.
    if (request.blocks.empty())
        request.blocks.push_back({random_.bytes(1 + random_.below(239)), false});
    request.cut_block = static_cast<int>(random_.below(static_cast<uint32_t>(request.blocks.size())));
    // The added 1 lets the cut fall after the last data byte. A block of 5 bytes gives 0 to 5,
    // where 5 means that the data went out but the checksum did not.
    request.cut_bytes = random_.below(static_cast<uint32_t>(request.blocks[static_cast<size_t>(request.cut_block)].data.size() + 1));
    return request;
}

Request RequestGenerator::next(const FileModel& model)
{
    // Notes where each drive stands before the first request is made, so fill_change_dir can lead
    // it back later. The first call must therefore come before any change of directory has reached
    // the model.
    if (!homes_known_) {
        for (size_t slot = 0; slot < FileModel::drive_count; ++slot)
            homes_[slot] = model.slot_path(slot);
        homes_known_ = true;
    }
    Request request;
    // The roll is carried down the table, less each weight passed. A roll of 20 leaves 13 after
    // create (7) and 4 after open (9), which is below 7, so close is chosen.
    uint32_t roll = random_.below(total_weight());
    for (const auto& [kind, weight] : kinds) {
        if (roll < weight) {
            request.kind = kind;
            break;
        }
        roll -= weight;
    }

    // In the cases below, target or drive is set before any name is picked or fill function
    // called, since those read it.
    switch (request.kind) {
    case RequestKind::create: {
        request.target = free_handle(model);
        request.drive = drive();
        // Repeats set the odds: half of the entries are 20h. 08h and 10h also stand in the refused
        // list of fill_entry_set.
        static const std::vector<uint8_t> modes = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x21, 0x22, 0x08, 0x10};
        request.mode = random_.chance(95) ? random_.pick(modes) : random_.byte();
        if (random_.chance(3))
            request.mode = 0x24; // a system file: invisible once made
        // Drives that are not served take their names from the first drive's snapshot, so the
        // request looks ordinary apart from its drive.
        size_t slot = request.drive < FileModel::drive_count ? request.drive : 0;
        request.name = random_.chance(5) ? random_bytes_name(random_) : new_name(model, slot);
        break;
    }
    case RequestKind::open: {
        request.target = free_handle(model);
        request.drive = drive();
        // Every value here has at least one of its two lowest bits set (81h gives 1, 42h gives 2,
        // FFh gives 3); in the refused list below both are clear.
        static const std::vector<uint8_t> modes = {0x01, 0x02, 0x03, 0x81, 0x42, 0xFF};
        static const std::vector<uint8_t> refused = {0x00, 0x04, 0x80};
        request.mode = random_.chance(92) ? random_.pick(modes) : random_.pick(refused);
        size_t slot = request.drive < FileModel::drive_count ? request.drive : 0;
        request.name = random_.chance(75) ? file_name(model, slot) : any_name(model, slot);
        break;
    }
    case RequestKind::close:
    case RequestKind::get_byte:
    case RequestKind::peek_byte:
        request.target = handle(model);
        break;
    case RequestKind::read:
        request.target = handle(model);
        fill_read(request);
        break;
    case RequestKind::write:
        request.target = handle(model);
        fill_write(request);
        break;
    case RequestKind::put_byte:
        request.target = handle(model);
        request.spare = random_.byte();
        break;
    case RequestKind::seek:
        request.target = handle(model);
        fill_seek(model, request);
        break;
    case RequestKind::handle_info: {
        request.target = handle(model);
        uint32_t roll_sub = random_.below(100);
        // Sub-functions 0 and 1 make up 95 in 100; the rest are numbers from 2 to 255.
        request.mode = roll_sub < 55 ? 0 : roll_sub < 95 ? 1 : static_cast<uint8_t>(2 + random_.below(254));
        break;
    }
    case RequestKind::entry_get:
        request.target = drive();
        // Skips 1, the sub-function that sets an entry's information and has a kind of its own,
        // entry_set.
        request.mode = random_.chance(90) ? 0 : static_cast<uint8_t>(2 + random_.below(254));
        request.name = random_.chance(85) ? file_name(model, request.target < FileModel::drive_count ? request.target : 0)
                                          : packed(random_.pick(patterns));
        break;
    case RequestKind::entry_set:
        request.target = drive();
        request.mode = 1;
        request.name = random_.chance(60) ? file_name(model, request.target < FileModel::drive_count ? request.target : 0)
                                          : any_name(model, request.target < FileModel::drive_count ? request.target : 0);
        fill_entry_set(request);
        break;
    case RequestKind::find:
        request.target = drive();
        fill_find(model, request);
        break;
    case RequestKind::rename: {
        request.target = drive();
        size_t slot = request.target < FileModel::drive_count ? request.target : 0;
        // The second draw is made only when the first fails, so the shares are 50 in 100 a file,
        // 30 any entry of the snapshot and 20 from any_name.
        request.name = random_.chance(50) ? file_name(model, slot) : random_.chance(60) ? snapshot_name(model, slot) : any_name(model, slot);
        request.new_name = new_name(model, slot);
        break;
    }
    case RequestKind::remove:
        request.target = drive();
        request.name = random_.chance(50) ? file_name(model, request.target < FileModel::drive_count ? request.target : 0)
                                          : any_name(model, request.target < FileModel::drive_count ? request.target : 0);
        break;
    case RequestKind::free_space:
        request.target = drive();
        break;
    case RequestKind::change_dir:
        request.target = drive();
        fill_change_dir(request);
        break;
    case RequestKind::invalid_head: {
        uint32_t pick = random_.below(3);
        // Codes come from 00h to 1Fh, 30h to 3Eh or 40h to FFh, each range equally likely. 20h to
        // 2Fh and 3Fh are left out; the read codes 23h and 27h lie in that gap, and a code with a
        // meaning here would start a request whose remaining bytes are never sent.
        uint8_t code = pick == 0   ? static_cast<uint8_t>(random_.below(0x20))
                       : pick == 1 ? static_cast<uint8_t>(0x30 + random_.below(0x0F))
                                   : static_cast<uint8_t>(0x40 + random_.below(0xC0));
        request.text = {code, random_.byte()};
        break;
    }
    case RequestKind::key: {
        // ESC (1Bh) is listed twice, so it makes up two of five key presses.
        static const std::vector<uint8_t> keys = {0x1B, 0x1B, 'x', '\r', 'a'};
        request.spare = random_.pick(keys);
        break;
    }
    case RequestKind::unannounced_key:
    case RequestKind::host_change:
        break; // never generated
    }
    return request;
}

} // namespace model
