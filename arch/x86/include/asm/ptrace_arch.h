// The i386 half of tracing: the register sets and their view, the user area of the peek and
// poke requests, stepping, and the system-call entry and exit hooks.
#pragma once

#include <asm/ptrace.h>
#include <quorv/elfcore.h>
#include <quorv/regset.h>
#include <quorv/sched.h>

// The user area: the frame's 17 words, then the eight debug-register words.
#define USER_AREA_SIZE 284
#define USER_AREA_REGS 68
#define USER_AREA_DEBUGREG 252

// The EFLAGS bits a tracer (or a signal frame) may change.
#define FLAG_MASK 0x50dd5UL
// DR7 bits that must stay clear, and the type/length nibbles refused (bit v set: refused).
#define DR7_RESERVED 0xfc00UL
#define DR7_REFUSED_TYPES 0x5f54U
// Debug-register addresses from here on would reach kernel space.
#define DR_ADDR_LIMIT 0xbffffffdUL
#define DEBUGCTLMSR_BTF 0x2UL

#define NT_PRXFPREG 0x46e62b7f
#define NT_386_TLS 0x200
#define NT_386_IOPERM 0x201

extern "C" {
struct user_desc;

unsigned long getreg(task_struct *task, unsigned long offset);
int putreg(task_struct *task, unsigned long offset, unsigned long value);
// The user-area requests: PEEKUSR stores the word at `data`, POKEUSR writes `data`.
int ptrace_peekusr(task_struct *child, long addr, unsigned long __user *data);
int ptrace_pokeusr(task_struct *child, long addr, unsigned long data);
unsigned long ptrace_get_debugreg(task_struct *child, int n);
int ptrace_set_debugreg(task_struct *child, int n, unsigned long value);

user_regset_get_fn genregs_get;
user_regset_set_fn genregs_set;
user_regset_active_fn ioperm_active;
user_regset_get_fn ioperm_get;
user_regset_active_fn fpregs_active;
user_regset_get_fn fpregs_get;
user_regset_set_fn fpregs_set;
user_regset_active_fn xfpregs_active;
user_regset_get_fn xfpregs_get;
user_regset_set_fn xfpregs_set;
struct user_i387_struct;
// The current task's legacy FPU view for a core file: 1 when the task has FPU state (the view is
// filled in), else 0.
int dump_fpu(pt_regs *regs, user_i387_struct *fpu);
user_regset_active_fn regset_tls_active;
user_regset_get_fn regset_tls_get;
user_regset_set_fn regset_tls_set;

extern const user_regset_view user_x86_32_view;

unsigned long convert_ip_to_linear(task_struct *child, pt_regs *regs);
int is_setting_trap_flag(task_struct *child, pt_regs *regs);

void ptrace_report_syscall(pt_regs *regs);
void syscall_get_arguments(task_struct *task, pt_regs *regs, unsigned int i, unsigned int n,
			   unsigned long *args);
}
