// Task statistics over the generic netlink family "TASKSTATS": one task's or one thread
// group's record on request, and each exiting task's record to every listener registered on
// the CPU it exits on.
#pragma once

#include <quorv/types.h>

extern "C" {
struct signal_struct;
struct task_struct;

#define TASKSTATS_VERSION 7
#define TS_COMM_LEN 32

// The record: 328 bytes in host byte order, 64-bit fields on 8-byte offsets.
struct taskstats {
	u16 version;
	u32 ac_exitcode;
	u8 ac_flag;
	u8 ac_nice;
	alignas(8) u64 cpu_count;
	u64 cpu_delay_total;
	u64 blkio_count;
	u64 blkio_delay_total;
	u64 swapin_count;
	u64 swapin_delay_total;
	u64 cpu_run_real_total;
	u64 cpu_run_virtual_total;
	char ac_comm[TS_COMM_LEN];
	u8 ac_sched;
	u8 ac_pad[3];
	alignas(8) u32 ac_uid;
	u32 ac_gid;
	u32 ac_pid;
	u32 ac_ppid;
	u32 ac_btime;
	alignas(8) u64 ac_etime;
	u64 ac_utime;
	u64 ac_stime;
	u64 ac_minflt;
	u64 ac_majflt;
	u64 coremem;
	u64 virtmem;
	u64 hiwater_rss;
	u64 hiwater_vm;
	u64 read_char;
	u64 write_char;
	u64 read_syscalls;
	u64 write_syscalls;
	u64 read_bytes;
	u64 write_bytes;
	u64 cancelled_write_bytes;
	u64 nvcsw;
	u64 nivcsw;
	u64 ac_utimescaled;
	u64 ac_stimescaled;
	u64 cpu_scaled_run_real_total;
	u64 freepages_count;
	u64 freepages_delay_total;
} __attribute__((aligned(8)));
static_assert(sizeof(taskstats) == 328);
static_assert(__builtin_offsetof(taskstats, cpu_count) == 16);
static_assert(__builtin_offsetof(taskstats, ac_comm) == 80);
static_assert(__builtin_offsetof(taskstats, ac_uid) == 120);
static_assert(__builtin_offsetof(taskstats, ac_etime) == 144);
static_assert(__builtin_offsetof(taskstats, freepages_delay_total) == 320);

// Counts of a control group's tasks by state.
struct cgroupstats {
	u64 nr_sleeping;
	u64 nr_running;
	u64 nr_stopped;
	u64 nr_uninterruptible;
	u64 nr_io_wait;
};
static_assert(sizeof(cgroupstats) == 40);

// Commands and attributes of the family.
#define TASKSTATS_GENL_NAME "TASKSTATS"
#define TASKSTATS_GENL_VERSION 0x1
#define TASKSTATS_CMD_GET 1
#define TASKSTATS_CMD_NEW 2
#define TASKSTATS_TYPE_PID 1
#define TASKSTATS_TYPE_TGID 2
#define TASKSTATS_TYPE_STATS 3
#define TASKSTATS_TYPE_AGGR_PID 4
#define TASKSTATS_TYPE_AGGR_TGID 5
#define TASKSTATS_TYPE_MAX 6
#define TASKSTATS_CMD_ATTR_PID 1
#define TASKSTATS_CMD_ATTR_TGID 2
#define TASKSTATS_CMD_ATTR_REGISTER_CPUMASK 3
#define TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK 4
#define TASKSTATS_CMD_ATTR_MAX 4
#define CGROUPSTATS_CMD_GET 4
#define CGROUPSTATS_CMD_NEW 5
#define CGROUPSTATS_TYPE_CGROUP_STATS 1
#define CGROUPSTATS_CMD_ATTR_FD 1

// The caches and the per-CPU listener lists (early), the family (late).
void taskstats_init_early(void);
int taskstats_init(void);
// At every task exit: the group's running record and the notice to this CPU's listeners.
void taskstats_exit(task_struct *tsk, int group_dead);
// Releases a group's running record with its signal record.
void taskstats_free_group(signal_struct *sig);
}
