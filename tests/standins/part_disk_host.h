// The partition readers' disk on the host: bytes a test or fuzz target hands over, read one
// 512-byte sector at a time into a block of exactly that size.
#pragma once

#include <cstddef>
#include <string>

// The disk's bytes (copied), its logical block size and its name in messages.
void host_part_disk(const void *data, size_t bytes, unsigned int block_size = 512,
		    const std::string &name = "rdisk0");
// The same over bytes the caller keeps for as long as the disk is read (a fuzz input): no
// copy, so that large inputs do not pile up in the sanitizer's quarantine.
void host_part_disk_view(const void *data, size_t bytes, unsigned int block_size, const std::string &name);
// Sector n reads as an I/O error from now on.
void host_part_disk_bad_sector(unsigned long long n);
// Sectors read and not yet released.
int host_part_disk_held();
// The largest sector number read so far, or -1.
long long host_part_disk_last_read();
