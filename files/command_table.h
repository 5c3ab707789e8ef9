#pragma once
// The server's command table and what the request loop needs of the drive
// table, for the run sequence and the tests that run the loop.

#include "protocol/command_table.h"
#include "protocol/request_loop.h"

#include <span>

std::span<const CommandRow> server_commands();
const RequestServing& file_serving();
