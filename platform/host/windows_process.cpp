// The process calls on Windows (os_process.h): a write there fails without
// a signal, and no signal asks for the drives to be read again.
#include "platform/host/os_process.h"

void ignore_write_signals() {}

bool reread_signal_install(void (*)(int)) { return false; }
