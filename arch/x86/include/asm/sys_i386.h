// The user records of the oldest i386 calling forms: arguments passed in one record, the
// two older uname layouts and the message-receive record of the ipc multiplexer.
#pragma once

#include <quorv/compiler.h>
#include <stddef.h>

extern "C" {
struct timeval;

struct sel_arg_struct {
	unsigned long n;
	void __user *inp, *outp, *exp;
	struct timeval __user *tvp;
};
static_assert(sizeof(sel_arg_struct) == 20);

struct mmap_arg_struct {
	unsigned long addr, len, prot, flags, fd, offset;  // offset in bytes
};
static_assert(sizeof(mmap_arg_struct) == 24 && offsetof(mmap_arg_struct, offset) == 20);

struct ipc_kludge {
	void __user *msgp;
	long msgtyp;
};
static_assert(sizeof(ipc_kludge) == 8);

#define OLDOLD_UTS_FIELD 9
struct oldold_utsname {
	char sysname[OLDOLD_UTS_FIELD];
	char nodename[OLDOLD_UTS_FIELD];
	char release[OLDOLD_UTS_FIELD];
	char version[OLDOLD_UTS_FIELD];
	char machine[OLDOLD_UTS_FIELD];
};
static_assert(sizeof(oldold_utsname) == 45);

#define OLD_UTS_FIELD 65
struct old_utsname {
	char sysname[OLD_UTS_FIELD];
	char nodename[OLD_UTS_FIELD];
	char release[OLD_UTS_FIELD];
	char version[OLD_UTS_FIELD];
	char machine[OLD_UTS_FIELD];
};
static_assert(sizeof(old_utsname) == 325);
}

// The operations of sys_ipc (the low 16 bits of its first argument).
#define SEMOP 1
#define SEMGET 2
#define SEMCTL 3
#define SEMTIMEDOP 4
#define MSGSND 11
#define MSGRCV 12
#define MSGGET 13
#define MSGCTL 14
#define SHMAT 21
#define SHMDT 22
#define SHMGET 23
#define SHMCTL 24
