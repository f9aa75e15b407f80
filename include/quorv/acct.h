// Process accounting: a fixed-size record per exiting process, appended to the accounting
// file of its pid name space and of every ancestor that has one.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
struct pid_namespace;
struct super_block;
struct task_struct;
struct vfsmount;

typedef u16 comp_t;  // 3-bit base-8 exponent over a 13-bit mantissa

// The record, version 3: 64 bytes in host byte order.
struct acct_v3 {
	char ac_flag;
	char ac_version;
	u16 ac_tty;
	u32 ac_exitcode;
	u32 ac_uid;
	u32 ac_gid;
	u32 ac_pid;
	u32 ac_ppid;
	u32 ac_btime;
	u32 ac_etime;  // 1/100 s as a single-precision float's bits
	comp_t ac_utime;
	comp_t ac_stime;
	comp_t ac_mem;
	comp_t ac_io;
	comp_t ac_rw;
	comp_t ac_minflt;
	comp_t ac_majflt;
	comp_t ac_swaps;
	char ac_comm[16];
};
static_assert(sizeof(acct_v3) == 64);

#define ACCT_VERSION 3
#define AFORK 0x01  // forked but did not exec
#define ASU 0x02  // used super-user privileges
#define ACORE 0x08  // dumped core
#define AXSIG 0x10  // killed by a signal

// What a thread group's exited threads add up to, kept in its signal record.
struct pacct_struct {
	int ac_flag;
	long ac_exitcode;
	unsigned long ac_mem;  // KiB
	unsigned long ac_utime, ac_stime;  // ticks
	unsigned long ac_minflt, ac_majflt;
};

// kernel.acct: resume at this percentage free, pause at this one, check every so many seconds.
extern int acct_parm[3];

long sys_acct(const char __user *name);
void acct_collect(long exitcode, int group_dead);
void acct_process(void);
void acct_init_pacct(pacct_struct *pacct);
void acct_auto_close(super_block *sb);
void acct_auto_close_mnt(vfsmount *mnt);
void acct_exit_ns(pid_namespace *ns);

// The encodings of the record's numbers.
comp_t encode_comp_t(unsigned long value);
u32 encode_float(u64 value);
}
