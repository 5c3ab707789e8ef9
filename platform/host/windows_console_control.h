#pragma once
// What the console control handler does with each event (terminal.h): the
// part of it that a test can call, as the handler's thread would. Built on
// Windows only.

// Counts `event` (CTRL_C_EVENT, CTRL_BREAK_EVENT, ...) as the key Ctrl-C
// and wakes a sleeping wait: true for those the server ends on, false for
// any other (left to the next handler).
bool console_control_as_ctrl_c(unsigned long event);
