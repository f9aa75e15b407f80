// Process tracing: the request numbers, the tracing flag bits of a task and the calls the
// generic and the architecture halves offer each other and the rest of the kernel.
#pragma once

#include <quorv/sched.h>
#include <quorv/signal_types.h>

// Requests (the first argument of the call).
#define PTRACE_TRACEME 0
#define PTRACE_PEEKTEXT 1
#define PTRACE_PEEKDATA 2
#define PTRACE_PEEKUSR 3
#define PTRACE_POKETEXT 4
#define PTRACE_POKEDATA 5
#define PTRACE_POKEUSR 6
#define PTRACE_CONT 7
#define PTRACE_KILL 8
#define PTRACE_SINGLESTEP 9
#define PTRACE_GETREGS 12
#define PTRACE_SETREGS 13
#define PTRACE_GETFPREGS 14
#define PTRACE_SETFPREGS 15
#define PTRACE_ATTACH 16
#define PTRACE_DETACH 17
#define PTRACE_GETFPXREGS 18
#define PTRACE_SETFPXREGS 19
#define PTRACE_OLDSETOPTIONS 21
#define PTRACE_SYSCALL 24
#define PTRACE_GET_THREAD_AREA 25
#define PTRACE_SET_THREAD_AREA 26
#define PTRACE_SYSEMU 31
#define PTRACE_SYSEMU_SINGLESTEP 32
#define PTRACE_SINGLEBLOCK 33
#define PTRACE_SETOPTIONS 0x4200
#define PTRACE_GETEVENTMSG 0x4201
#define PTRACE_GETSIGINFO 0x4202
#define PTRACE_SETSIGINFO 0x4203

// Options of the set-options request.
#define PTRACE_O_TRACESYSGOOD 0x1
#define PTRACE_O_TRACEFORK 0x2
#define PTRACE_O_TRACEVFORK 0x4
#define PTRACE_O_TRACECLONE 0x8
#define PTRACE_O_TRACEEXEC 0x10
#define PTRACE_O_TRACEVFORKDONE 0x20
#define PTRACE_O_TRACEEXIT 0x40
#define PTRACE_O_MASK 0x7f

// Tracing flag bits (`ptrace` of a task; 0 when not traced). The sysgood option is flag 0x4,
// every other option its bit shifted left by 3, clear of the tracer-capability bit.
#define TRACEF_TRACED 0x1
#define TRACEF_SYSGOOD 0x4
#define TRACEF_TRACER_CAP 0x8
#define TRACEF_FORK 0x10
#define TRACEF_VFORK 0x20
#define TRACEF_CLONE 0x40
#define TRACEF_EXEC 0x80
#define TRACEF_VFORK_DONE 0x100
#define TRACEF_EXIT 0x200
#define TRACEF_OPTIONS_MASK 0x3f4

// Events of the event stops: the stop code is (event << 8) | SIGTRAP.
#define PTRACE_EVENT_FORK 1
#define PTRACE_EVENT_VFORK 2
#define PTRACE_EVENT_CLONE 3
#define PTRACE_EVENT_EXEC 4
#define PTRACE_EVENT_VFORK_DONE 5
#define PTRACE_EVENT_EXIT 6

// Access modes of the permission check.
#define PTRACE_MODE_READ 1
#define PTRACE_MODE_ATTACH 2

struct pt_regs;

extern "C" {
long sys_ptrace(long request, long pid, long addr, long data);
int ptrace_traceme(void);
int ptrace_attach(task_struct *task);
int ptrace_check_attach(task_struct *child, int kill);
int ptrace_request(task_struct *child, long request, long addr, long data);
int ptrace_detach(task_struct *child, unsigned int data);
int ptrace_may_access(task_struct *task, unsigned int mode);
int __ptrace_may_access(task_struct *task, unsigned int mode);
void __ptrace_link(task_struct *child, task_struct *new_parent);
void __ptrace_unlink(task_struct *child);
bool __ptrace_detach(task_struct *tracer, task_struct *p);
void exit_ptrace(task_struct *tracer);
int ptrace_readdata(task_struct *tsk, unsigned long src, char __user *dst, int len);
int ptrace_writedata(task_struct *tsk, char __user *src, unsigned long dst, int len);
int generic_ptrace_peekdata(task_struct *tsk, long addr, long data);
int generic_ptrace_pokedata(task_struct *tsk, long addr, long data);
void ptrace_stop(int exit_code, int clear_code, siginfo_t *info);
void ptrace_notify(int exit_code);

// The architecture's half.
long arch_ptrace(task_struct *child, long request, long addr, long data);
void ptrace_disable(task_struct *child);
void user_enable_single_step(task_struct *child);
void user_enable_block_step(task_struct *child);
void user_disable_single_step(task_struct *child);
void send_sigtrap(task_struct *tsk, pt_regs *regs, int error_code, int si_code);
}

// The stop code of an event stop, and whether a tracee asked for it.
inline int ptrace_event_code(int event) { return (event << 8) | 5; }
inline bool ptrace_event_wanted(const task_struct *t, unsigned int flag) { return (t->ptrace & flag) != 0; }
