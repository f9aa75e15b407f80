// Core dumps: the driver a fatal signal calls, the gathering of the other users of the dying
// address space, the core-file name pattern and its settings, and the output helpers the
// format writers share.
#pragma once

#include <quorv/completion.h>
#include <quorv/types.h>

// Longest expanded core name (the buffer holds one more byte for the terminator).
#define CORENAME_MAX_SIZE 128

// Dump filter bits in mm_struct::flags (bits 0 and 1 are the dumpable mode).
#define MMF_DUMP_ANON_PRIVATE 2
#define MMF_DUMP_ANON_SHARED 3
#define MMF_DUMP_MAPPED_PRIVATE 4
#define MMF_DUMP_MAPPED_SHARED 5
#define MMF_DUMP_ELF_HEADERS 6
#define MMF_DUMP_HUGETLB_PRIVATE 7
#define MMF_DUMP_HUGETLB_SHARED 8

// Or'ed into the group exit code when a core was written.
#define COREDUMP_EXIT_FLAG 0x80

extern "C" {
struct file;
struct mm_struct;
struct pipe_inode_info;
struct pt_regs;
struct task_struct;

// A task parked in its exit path while the dumper writes the core; its entry lives on the
// parked task's stack, and the dumper clears `task` to let it go.
struct core_thread {
	task_struct *task;
	core_thread *next;
};

// Installed in mm_struct::core_state for the length of a dump.
struct core_state {
	atomic_t nr_threads;  // users still to park
	core_thread dumper;  // the dumping task, then the parked ones in parking order
	completion startup;  // completed by the last user to park
};

extern char core_pattern[CORENAME_MAX_SIZE];
extern int core_uses_pid;
extern unsigned int core_pipe_limit;
extern atomic_t core_dump_count;  // piped dumps in progress

// Writes a core for the fatal signal signr if the address space may be dumped.
void do_coredump(long signr, int exit_code, pt_regs *regs);
// Marks start's group as exiting and kills its threads with an address space, the caller
// excepted; the number killed.
int zap_process(task_struct *start);
// Gathers every user of the caller's address space; the number that parked, or -EAGAIN.
// Entered with mmap_sem held for writing; returns with it released.
int coredump_wait(int exit_code, core_state *core_state);
// Lets the parked users go and removes the dump from the address space.
void coredump_finish(mm_struct *mm);
// A parked user of a space being dumped: joins the dump's list and sleeps until released.
// Entered and left with mmap_sem held for reading.
void coredump_park(task_struct *tsk, mm_struct *mm);
// Waits, as a reader of the pipe, until the helper has read the whole dump.
void wait_for_dump_helpers(file *file);

// What a core name may be made of; filled by format_corename from the dumping task.
struct corename_fields {
	int pid;  // in the task's pid name space
	u32 uid, gid;
	long signr;
	unsigned long seconds;  // since the epoch
	const char *nodename;
	const char *comm;
	unsigned long limit;  // core size limit
};
// Expands pattern into name (CORENAME_MAX_SIZE + 1 bytes); 1 when the pattern is a pipe.
int coredump_expand_name(char *name, const char *pattern, const corename_fields *fields, int uses_pid);
// The name of the caller's core for signal signr; 1 when it is a pipe.
int format_corename(char *corename, long signr, unsigned long limit);

// Output of a format writer: all nr bytes at the file's position, or failure.
bool dump_write(file *file, const void *addr, int nr);
// Moves the position on by off bytes: a seek, or zeros written where the file cannot seek.
bool dump_seek(file *file, loff_t off);
}
