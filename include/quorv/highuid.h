// Identifiers in 16-bit records: what is reported in place of an id that does not fit.
#pragma once

#include <quorv/types.h>

extern "C" {
// Reported in place of a user or group id of 65536 or more; settable, 65534 by default.
extern int overflowuid;
extern int overflowgid;
// The same for file systems that store 16-bit ids on disk.
extern int fs_overflowuid;
extern int fs_overflowgid;
}

inline unsigned short high2lowuid(uid_t uid)
{
	return uid & ~0xffffU ? (unsigned short)overflowuid : (unsigned short)uid;
}

inline unsigned short high2lowgid(gid_t gid)
{
	return gid & ~0xffffU ? (unsigned short)overflowgid : (unsigned short)gid;
}
