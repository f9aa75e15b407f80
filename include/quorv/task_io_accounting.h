// Per-task I/O counters: what the read and write family moved and how often it was called,
// and the bytes the task made storage read or write.
#pragma once

#include <quorv/types.h>

extern "C" {
struct task_io_accounting {
	u64 rchar;  // bytes returned by read-family calls
	u64 wchar;  // bytes accepted by write-family calls
	u64 syscr;  // read-family calls
	u64 syscw;  // write-family calls
	u64 read_bytes;  // bytes fetched from storage on the task's behalf
	u64 write_bytes;  // bytes the task dirtied for storage
	u64 cancelled_write_bytes;  // dirtied bytes dropped before they were written
};
static_assert(sizeof(task_io_accounting) == 56);
}
