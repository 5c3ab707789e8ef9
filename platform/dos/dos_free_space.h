#pragma once
// The registers of service 36h (free disk space) for a host file system.

#include "platform/dos/dos.h"

#include <cstdint>

// 512-byte sectors; the smallest power-of-two sectors per cluster (up to
// 64, as DOS allows) that fits the whole disk in 65535 clusters, and the
// cluster counts capped there, as DOS caps them (a large disk shows 2 GiB).
FreeSpace dos_free_space_from_bytes(uint64_t total_bytes, uint64_t free_bytes);
