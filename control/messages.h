/*
 * Holds the fixed texts that the run sequence, the command-line walk and the host's --help print,
 * passed as arguments of "%s" and so not read as formats. Bytes outside ASCII are written as hex
 * escapes, which keeps them independent of the encoding of the source.
 */
#pragma once
// The server's own console texts, as code page 932 bytes.

namespace Message {
constexpr const char banner[] = "\n Wexlin 'KOB' for PC-9801 series\n"
                                "  Ver1.0\n";

// Some literals are broken right before a C because a hex escape takes in every hex digit that
// follows it: "\x83" and "C" in one literal would read as \x83C. Keep these breaks when editing.
constexpr const char usage[] =
    "\n"
    " Usage: KOB [directory [directory [directory]]] [-option]\n"
    "\n"
    "  <option> (n = 10 \x90i\x90\x94, x = 16 \x90i\x90\x94)\n"
    "\n"
    "\t-Bn: \x92\xca\x90M\x91\xac\x93x\x82\xcc\x90\xdd\x92\xe8 (default: n = 19200)\n"
    "\t\tn = 75, 150, 300, 600, 1200, 2400, 4800,\n"
    "\t\t    9600, 19200, 38400, 76800\n"
    "\n"
    "\t-Px: \x92\xca\x90M\x83p\x83\x89\x83\x81\x81[\x83^\x82\xcc\x90\xdd\x92\xe8\x81i\x83h\x83L\x83\x85\x83\x81\x83"
    "\x93\x83g\x8eQ\x8f\xc6\x81j(default: x = 4e)\n"
    "\n"
    "\t-Ax: \x83t\x83@\x83"
    "C\x83\x8b\x82\xcc\x91\xae\x90\xab (default: x = 33)\n"
    "\t\tbit0: Read only\t\tbit1: Hidden file\n"
    "\t\tbit2: System file\tbit3: Volume label\n"
    "\t\tbit4: Directory\t\tbit5: Archive\n"
    "\n"
    "\t-Fn: \x82P\x83h\x83\x89\x83"
    "C\x83u\x82\xcc\x83t\x83@\x83"
    "C\x83\x8b\x8d\xc5\x91\xe5\x90\x94 (default: n = 256)\n"
    "\t\tn = 1 \x81` 256\n"
    "\n"
    "\t-M: \x83R\x83}\x83\x93\x83h\x83}\x81[\x83N\x82\xcc\x95\x5c\x8e\xa6\x82\xf0\x97}\x90\xa7\n";

constexpr const char port_error[] = " Error: Can't initialize RS-232C port\n";
constexpr const char memory_error[] = " Error: Memory not enough\n";
constexpr const char quit_hint[] = "\n  --- [Q] \x82\xc5\x8fI\x97\xb9\x82\xb5\x82\xdc\x82\xb7 ---\n";
constexpr const char exit_line[] = "\n  --- Exit ---\n";
} // namespace Message
