// The per-thread record at the base of every 8 KB kernel stack: the thread flags and the
// preemption count. The image finds it from the stack pointer; the host build through the
// task's stack pointer, since host threads run on stacks of their own. The flag and status
// bits and the address limits are plain macros, which the entry assembly includes too.
#pragma once

#include <asm/layout.h>

// Thread flag bits (the flags word is changed with atomic bit operations).
#define THR_SYSCALL_TRACE 0       // ptrace stops at system-call entry and exit
#define THR_NOTIFY_RESUME 1       // call-back work before the return to user mode
#define THR_SIGPENDING 2          // a signal is pending
#define THR_NEED_RESCHED 3        // the scheduler must run before returning
#define THR_SINGLESTEP 4          // the task is single-stepped by a tracer
#define THR_IRET 5                // force the full iret return path
#define THR_SYSCALL_EMU 6         // ptrace system-call emulation
#define THR_SYSCALL_AUDIT 7       // the audit subsystem records the task's calls
#define THR_SECCOMP 8             // secure computing mode
#define THR_MCE_NOTIFY 10         // a machine-check event is to be reported
#define THR_NOTSC 16              // user rdtsc disabled
#define THR_MEMDIE 20             // chosen by the OOM killer: may allocate below the watermarks
#define THR_DEBUG 21              // the switch loads the task's debug registers
#define THR_IO_BITMAP 22          // the task has an I/O permission bitmap
#define THR_FREEZE 23             // the freezer wants the task stopped
#define THR_FORCED_TF 24          // TF in the frame was set by a tracer, not the program
#define THR_DEBUGCTLMSR 25        // the switch loads the task's DEBUGCTL value
#define THR_DS_AREA_MSR 26        // the switch loads the task's branch-store area
#define THR_LAZY_MMU_UPDATES 27   // switched out inside a lazy MMU section
#define THR_SYSCALL_TRACEPOINT 28 // the system-call trace events are on

// Work the entry and exit paths test for.
#define THR_WORK_SYSCALL_ENTRY                                                                \
	((1 << THR_SYSCALL_TRACE) | (1 << THR_SINGLESTEP) | (1 << THR_SYSCALL_EMU) |           \
	 (1 << THR_SYSCALL_AUDIT) | (1 << THR_SECCOMP) | (1 << THR_SYSCALL_TRACEPOINT))
#define THR_WORK_SYSCALL_ENTRY_NOAUDIT (THR_WORK_SYSCALL_ENTRY & ~(1 << THR_SYSCALL_AUDIT))
// Every bit of the low half but secure computing, and the trace events.
#define THR_ALLWORK_MASK ((0xffff & ~(1 << THR_SECCOMP)) | (1 << THR_SYSCALL_TRACEPOINT))
#define THR_ALLWORK_MASK_NOAUDIT (THR_ALLWORK_MASK & ~(1 << THR_SYSCALL_AUDIT))
// Return work: the low half but what only system calls trace.
#define THR_WORK_MASK (0xffff & ~THR_WORK_SYSCALL_ENTRY)
#define THR_WORK_SYSCALL_EXIT                                                                  \
	((1 << THR_SYSCALL_TRACE) | (1 << THR_SINGLESTEP) | (1 << THR_SYSCALL_AUDIT) |         \
	 (1 << THR_SYSCALL_TRACEPOINT))

// Thread status bits (changed only by the thread itself).
#define THS_USEDFPU 0x0001          // the FPU holds this thread's state
#define THS_POLLING 0x0004          // the idle task polls need_resched: waking it needs no IPI
#define THS_RESTORE_SIGMASK 0x0008  // restore the saved signal mask on return
#define THS_XSAVE 0x0010            // the state area is in XSAVE format

// The address limits of the user-access routines: user tasks (up to the kernel's mapping),
// and kernel code that uses them on kernel addresses.
#define USER_ADDR_LIMIT __PAGE_OFFSET
#define KERNEL_ADDR_LIMIT 0xffffffffUL

#ifndef __ASSEMBLER__
#include <asm/entry_offsets.h>
#include <quorv/compiler.h>
#include <quorv/types.h>
#include <stddef.h>

extern "C" {
struct exec_domain;
struct task_struct;
struct pollfd;

// What sys_restart_syscall calls, with its arguments.
struct restart_block {
	long (*fn)(restart_block *block);
	union {
		struct {
			unsigned long arg0, arg1, arg2, arg3;
		};
		// An interrupted timed futex wait.
		struct {
			u32 __user *uaddr;
			u32 val;
			u32 flags;
			u32 bitset;
			u64 time;  // absolute, in ns
		} futex;
		// An interrupted poll: the same array and absolute deadline again.
		struct {
			struct pollfd __user *ufds;
			int nfds;
			int has_timeout;
			unsigned long tv_sec;
			unsigned long tv_nsec;
		} poll;
	};
};
static_assert(sizeof(restart_block) == 28);

struct thread_info {
	task_struct *task;
	struct exec_domain *exec_domain;
	unsigned long flags;  // THR_* bits
	u32 status;           // THS_* bits
	u32 cpu;
	int preempt_count;
	unsigned long addr_limit;  // highest address the user-access routines accept
	struct restart_block restart_block;
	void *sysenter_return;     // user return address after sysenter
	unsigned long previous_esp;  // on an interrupt stack: the interrupted stack pointer
	int uaccess_err;  // -EFAULT after a fix-up that skips the faulting instruction
};
static_assert(offsetof(thread_info, flags) == TI_flags && offsetof(thread_info, status) == TI_status &&
	      offsetof(thread_info, cpu) == TI_cpu && offsetof(thread_info, preempt_count) == TI_preempt_count);
static_assert(offsetof(thread_info, addr_limit) == TI_addr_limit &&
	      offsetof(thread_info, sysenter_return) == TI_sysenter_return &&
	      offsetof(thread_info, previous_esp) == TI_previous_esp &&
	      offsetof(thread_info, uaccess_err) == TI_uaccess_err);
}

// The masks as the entry code was written against them.
static_assert(THR_WORK_SYSCALL_ENTRY == 0x100001d1 && THR_WORK_SYSCALL_ENTRY_NOAUDIT == 0x10000151);
static_assert(THR_ALLWORK_MASK == 0x1000feff && THR_ALLWORK_MASK_NOAUDIT == 0x1000fe7f);
static_assert(THR_WORK_MASK == 0xfe2e && THR_WORK_SYSCALL_EXIT == 0x10000091);

// The marker in the word just above a task's thread_info; a stack that ran over it has lost it.
#define STACK_END_MAGIC 0x57ac6e9dUL

#ifdef QUORV_IMAGE
inline thread_info *current_thread_info(void)
{
	unsigned long sp;
	__asm__("movl %%esp, %0" : "=r"(sp));
	return (thread_info *)(sp & ~(unsigned long)(THREAD_SIZE - 1));
}
#else
// Only the host build needs the task record here; sched.h includes this header after its
// task_thread_info, so either may come first.
#include <quorv/sched.h>
inline thread_info *current_thread_info(void) { return task_thread_info(current); }
#endif
#endif
