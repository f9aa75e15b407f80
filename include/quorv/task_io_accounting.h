// A task's I/O counters: bytes and calls of read and write, and bytes that reached or were
// spared the storage. Also kept in the signal record for the group's exited threads.
#pragma once

#include <quorv/types.h>

extern "C" {
struct task_io_accounting {
	u64 rchar;  // bytes read by read calls
	u64 wchar;  // bytes written by write calls
	u64 syscr;  // read calls
	u64 syscw;  // write calls
	u64 read_bytes;  // bytes fetched from storage
	u64 write_bytes;  // bytes sent towards storage
	u64 cancelled_write_bytes;  // dirtied bytes that never went out
};
static_assert(sizeof(task_io_accounting) == 56);
}

inline void task_io_accounting_add(task_io_accounting *dst, const task_io_accounting *src)
{
	dst->rchar += src->rchar;
	dst->wchar += src->wchar;
	dst->syscr += src->syscr;
	dst->syscw += src->syscw;
	dst->read_bytes += src->read_bytes;
	dst->write_bytes += src->write_bytes;
	dst->cancelled_write_bytes += src->cancelled_write_bytes;
}
