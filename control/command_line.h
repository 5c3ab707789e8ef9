#pragma once
// The walk of the command line: up to three directories for drives A, B and
// C, and the options -B, -P, -A, -F and -M, applied and echoed as they are
// met; then the snapshots, the quit hint and the drive mapping.

void parse_command_line(int argc, char** argv);
