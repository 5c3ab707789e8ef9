/*
 * Scales byte counts down to 16-bit cluster counts by doubling the cluster size until the total
 * fits or the doubling limit is reached.
 */
#include "platform/dos/dos_free_space.h"

#include <algorithm>

namespace {
constexpr uint64_t bytes_per_sector = 512;
constexpr uint64_t most_sectors_per_cluster = 64;
constexpr uint64_t most_clusters = 0xFFFF;
} // namespace

FreeSpace dos_free_space_from_bytes(uint64_t total_bytes, uint64_t free_bytes)
{
    uint64_t total_sectors = total_bytes / bytes_per_sector;
    // Held to the total, so free clusters cannot exceed total clusters.
    uint64_t free_sectors = std::min(free_bytes, total_bytes) / bytes_per_sector;
    uint64_t sectors_per_cluster = 1;
    // 1 GiB is 2097152 sectors: at 32 per cluster that makes 65536, one too many, so it ends at 64
    // with 32768 clusters.
    while (sectors_per_cluster < most_sectors_per_cluster && total_sectors / sectors_per_cluster > most_clusters)
        sectors_per_cluster *= 2;
    FreeSpace space;
    space.sectors_per_cluster = static_cast<uint16_t>(sectors_per_cluster);
    space.bytes_per_sector = static_cast<uint16_t>(bytes_per_sector);
    space.total_clusters = static_cast<uint16_t>(std::min(total_sectors / sectors_per_cluster, most_clusters));
    space.free_clusters = static_cast<uint16_t>(std::min(free_sectors / sectors_per_cluster, most_clusters));
    return space;
}
