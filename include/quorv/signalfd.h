// Signal descriptors: the pending signals of the reading task, read as fixed records.
#pragma once

#include <quorv/compiler.h>
#include <quorv/signal_types.h>
#include <quorv/types.h>
#include <stddef.h>

#define SFD_CLOEXEC 0x80000
#define SFD_NONBLOCK 00004000

extern "C" {
struct file_operations;

// User ABI: 128 bytes, one per signal read.
struct signalfd_siginfo {
	u32 ssi_signo;
	s32 ssi_errno;
	s32 ssi_code;
	u32 ssi_pid;
	u32 ssi_uid;
	s32 ssi_fd;
	u32 ssi_tid;
	u32 ssi_band;
	u32 ssi_overrun;
	u32 ssi_trapno;
	s32 ssi_status;
	s32 ssi_int;
	u64 ssi_ptr;
	u64 ssi_utime;
	u64 ssi_stime;
	u64 ssi_addr;
	u8 __pad[48];
} __attribute__((packed));
static_assert(sizeof(signalfd_siginfo) == 128);
static_assert(offsetof(signalfd_siginfo, ssi_tid) == 24 && offsetof(signalfd_siginfo, ssi_status) == 40);
static_assert(offsetof(signalfd_siginfo, ssi_ptr) == 48 && offsetof(signalfd_siginfo, ssi_addr) == 72);
static_assert(offsetof(signalfd_siginfo, __pad) == 80);

extern const file_operations signalfd_fops;

// The worker after the user's mask is read: mask is the complement of the accepted signals.
long do_signalfd(int ufd, sigset_t *mask, int flags);
long sys_signalfd4(int ufd, sigset_t __user *user_mask, size_t sizemask, int flags);
long sys_signalfd(int ufd, sigset_t __user *user_mask, size_t sizemask);
}
