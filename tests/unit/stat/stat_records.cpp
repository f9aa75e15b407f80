// Kept out of the precompiled test header (see stat_records.h).
#include "stat_records.h"

#include <quorv/stat.h>

// The selector alone decides how buf is read: the pointer is cast to all three record types, and
// just the one matching the call is used, so buf must have that record's size and layout.
// Arguments that the chosen call does not take are ignored.
long host_stat_call(stat_call which, const char *name, void *buf, int fd, int flag)
{
	auto *old = static_cast<__old_kernel_stat *>(buf);
	auto *st = static_cast<struct stat *>(buf);
	auto *st64 = static_cast<stat64 *>(buf);
	switch (which) {
	case stat_call::stat:
		return sys_stat(name, old);
	case stat_call::lstat:
		return sys_lstat(name, old);
	case stat_call::fstat:
		return sys_fstat((unsigned)fd, old);
	case stat_call::newstat:
		return sys_newstat(name, st);
	case stat_call::newlstat:
		return sys_newlstat(name, st);
	case stat_call::newfstat:
		return sys_newfstat((unsigned)fd, st);
	case stat_call::stat64:
		return sys_stat64(name, st64);
	case stat_call::lstat64:
		return sys_lstat64(name, st64);
	case stat_call::fstat64:
		return sys_fstat64((unsigned long)fd, st64);
	case stat_call::fstatat64:
		return sys_fstatat64(fd, name, st64, flag);
	}
	// Reached just for a value outside the enumerators, since each case returns.
	return -1;
}
