#pragma once
// The MS-DOS services through which the server reaches the operating system.
//
// Principles of operation: every service is one free function with the
// inputs and results that DOS gives (a carry flag becomes a DosError, AX and
// friends become the value of a DosResult). The functions forward to the
// DosServices instance that is installed: a VirtualDos over the host file
// system when the server runs, a recording or failing double in tests.
// Paths are DOS paths in code page 932 bytes, zero-terminated, at most 127
// characters; handles are DOS handles (5 and up).

#include <cstddef>
#include <cstdint>

// DOS error numbers, as INT 21h returns them in AX with the carry flag set.
enum class [[nodiscard]] DosError : uint16_t {
    none = 0x00,
    invalid_function = 0x01,
    file_not_found = 0x02,
    path_not_found = 0x03,
    too_many_open_files = 0x04,
    access_denied = 0x05,
    invalid_handle = 0x06,
    invalid_access = 0x0C,
    invalid_drive = 0x0F,
    current_directory = 0x10,
    not_same_device = 0x11,
    no_more_files = 0x12,
    write_fault = 0x1D,
    read_fault = 0x1E,
    general_failure = 0x1F,
    file_exists = 0x50,
};

template <typename T>
struct [[nodiscard]] DosResult {
    DosError error = DosError::none;
    T value{};

    bool ok() const { return error == DosError::none; }
};

// DOS file attribute bits.
namespace DosAttribute {
constexpr uint8_t read_only = 0x01;
constexpr uint8_t hidden = 0x02;
constexpr uint8_t system = 0x04;
constexpr uint8_t volume_label = 0x08;
constexpr uint8_t directory = 0x10;
constexpr uint8_t archive = 0x20;
} // namespace DosAttribute

// The disk transfer area that find first and find next fill, byte for byte as
// DOS lays it out. Bytes 0-20 are DOS's own search state.
struct FindRecord {
    static constexpr size_t attr_offset = 21;
    static constexpr size_t time_offset = 22;
    static constexpr size_t date_offset = 24;
    static constexpr size_t size_offset = 26;
    static constexpr size_t name_offset = 30; // zero-terminated, at most 12 characters
    static constexpr size_t name_capacity = 13;

    uint8_t bytes[43] = {};
};
// DOS's layout of the 43-byte find buffer: 21 bytes of its own state, then
// each field after the last, the name filling the record to its end.
static_assert(FindRecord::time_offset == FindRecord::attr_offset + 1);
static_assert(FindRecord::date_offset == FindRecord::time_offset + 2);
static_assert(FindRecord::size_offset == FindRecord::date_offset + 2);
static_assert(FindRecord::name_offset == FindRecord::size_offset + 4);
static_assert(FindRecord::name_offset + FindRecord::name_capacity == sizeof(FindRecord{}.bytes));

// The registers that service 36h (free disk space) returns.
struct FreeSpace {
    uint16_t sectors_per_cluster = 0xFFFF; // AX; FFFFh for an unknown drive
    uint16_t free_clusters = 0;            // BX
    uint16_t bytes_per_sector = 0;         // CX
    uint16_t total_clusters = 0;           // DX
};

// Room for the answer of service 47h: the directory without drive and
// leading backslash, zero-terminated. A served path is at most 127
// characters in all, "X:\" included.
constexpr size_t dos_directory_capacity = 128;

class DosServices {
public:
    virtual ~DosServices() = default;

    virtual uint8_t select_disk(uint8_t drive) = 0; // 0Eh: A = 0; answers the number of drives
    virtual uint8_t current_disk() = 0;              // 19h: A = 0
    // 47h: drive 0 is the current one, 1 is A.
    virtual DosError current_directory(uint8_t drive, char (&out)[dos_directory_capacity]) = 0;
    virtual DosError change_directory(const char* path) = 0; // 3Bh

    virtual uint8_t get_ctrl_break() = 0;           // 33h, AL = 00h
    virtual void set_ctrl_break(uint8_t state) = 0; // 33h, AL = 01h
    virtual bool input_status() = 0;                // 44h/06h on handle 0: a key is waiting
    virtual uint8_t console_input() = 0;            // 07h: no echo, Ctrl-C as 03h

    virtual DosError find_first(const char* pattern, uint8_t attributes, FindRecord& record) = 0; // 4Eh
    virtual DosError find_next(FindRecord& record) = 0;                                          // 4Fh

    virtual DosResult<uint16_t> create(const char* path, uint16_t attributes) = 0; // 3Ch
    virtual DosResult<uint16_t> open(const char* path, uint8_t access) = 0;        // 3Dh: 0 read, 1 write, 2 both
    virtual DosError close(uint16_t handle) = 0;                                   // 3Eh
    virtual DosResult<uint16_t> read(uint16_t handle, void* buffer, uint16_t count) = 0;        // 3Fh
    virtual DosResult<uint16_t> write(uint16_t handle, const void* buffer, uint16_t count) = 0; // 40h
    // 42h: origin 0 start, 1 current, 2 end; answers the new position from the start.
    // Host files pass 4 GiB where DOS's stop, so positions and offsets are
    // 64 bits wide: a position answered is one that can be moved back to
    // exactly (DX:AX would lose what lies past 32 bits). From the start the
    // offset is a position and must not be negative.
    virtual DosResult<uint64_t> move_file_pointer(uint16_t handle, uint8_t origin, int64_t offset) = 0;
    virtual DosError set_file_date_time(uint16_t handle, uint16_t time, uint16_t date) = 0; // 57h/01h
    virtual DosError set_attributes(const char* path, uint16_t attributes) = 0;             // 43h/01h
    virtual DosError rename(const char* old_path, const char* new_path) = 0;                // 56h
    virtual DosError remove(const char* path) = 0;                                          // 41h
    virtual FreeSpace free_space(uint8_t drive) = 0;                                        // 36h: A = 1

    // Not a DOS service: a number that stays the same while nothing a find
    // in the directory `path` (an absolute DOS path such as A:\WORK) would show
    // has changed on the host, so that the caller need not read it again;
    // 0 where the host cannot tell, and the directory is read every time.
    virtual uint64_t directory_generation(const char* path)
    {
        static_cast<void>(path);
        return 0;
    }

    // A service of the file functions below answered `error`: a host that
    // logs requests keeps it to say why a request failed.
    virtual void failed(DosError error) { static_cast<void>(error); }
};

// Installs the services that the functions below reach; the caller keeps it alive.
void dos_install(DosServices* services);
DosServices& dos_services();

uint8_t dos_select_disk(uint8_t drive);
uint8_t dos_current_disk();
DosError dos_current_directory(uint8_t drive, char (&out)[dos_directory_capacity]);
DosError dos_change_directory(const char* path);
uint8_t dos_get_ctrl_break();
void dos_set_ctrl_break(uint8_t state);
bool dos_input_status();
uint8_t dos_console_input();
DosError dos_find_first(const char* pattern, uint8_t attributes, FindRecord& record);
DosError dos_find_next(FindRecord& record);
DosResult<uint16_t> dos_create(const char* path, uint16_t attributes);
DosResult<uint16_t> dos_open(const char* path, uint8_t access);
DosError dos_close(uint16_t handle);
DosResult<uint16_t> dos_read(uint16_t handle, void* buffer, uint16_t count);
DosResult<uint16_t> dos_write(uint16_t handle, const void* buffer, uint16_t count);
DosResult<uint64_t> dos_move_file_pointer(uint16_t handle, uint8_t origin, int64_t offset);
DosError dos_set_file_date_time(uint16_t handle, uint16_t time, uint16_t date);
DosError dos_set_attributes(const char* path, uint16_t attributes);
DosError dos_rename(const char* old_path, const char* new_path);
DosError dos_delete(const char* path);
FreeSpace dos_free_space(uint8_t drive);
uint64_t dos_directory_generation(const char* path);

// The current-directory query as a whole: the current drive's letter, a
// colon, a backslash and that drive's directory ("C:\\" at a root).
void dos_current_path(char (&out)[dos_directory_capacity]);
