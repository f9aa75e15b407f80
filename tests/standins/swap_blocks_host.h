// The resume device's swap area on the host: blocks kept in memory, handed out in order from
// block 1, chained requests completed when their chain is waited for.
#pragma once

#include <cstdint>
#include <set>

// An area of nr_blocks blocks, all free and zero; reads of blocks past it fail with -EIO.
void host_swap_area(uint64_t nr_blocks);
// The block's bytes (4096), for a test to look at or spoil.
unsigned char *host_swap_block(uint64_t block);
// Reads of these blocks fail with -EIO (synchronously, or when their chain is waited for).
void host_swap_fail_reads(std::set<uint64_t> blocks);
// Blocks handed out so far, and requests still on a chain nobody waited for.
uint64_t host_swap_allocated(void);
int host_swap_in_flight(void);
