// Oops reports and the register and stack dumps they print.
#pragma once

#include <quorv/types.h>

extern "C" {
struct pt_regs;
struct task_struct;

// Serialises a report across CPUs; returns the interrupt flags to give back to oops_end.
unsigned long oops_begin(void);
// Ends a report: the task dies with `signr` (0: it goes on), or the system panics.
void oops_end(unsigned long flags, pt_regs *regs, int signr);
// The oops header, registers, stack and code; 1 when a die notifier took the event.
int __die(const char *str, pt_regs *regs, long err);
void die(const char *str, pt_regs *regs, long err);
void die_nmi(const char *str, pt_regs *regs, int do_panic);

void show_registers(pt_regs *regs);
void __show_regs(pt_regs *regs, int all);
void show_stack(task_struct *task, unsigned long *sp);
void show_stack_log_lvl(task_struct *task, pt_regs *regs, unsigned long *sp, unsigned long bp,
			const char *log_lvl);
void show_trace(task_struct *task, pt_regs *regs, unsigned long *stack, unsigned long bp);
void show_trace_log_lvl(task_struct *task, pt_regs *regs, unsigned long *stack, unsigned long bp,
			const char *log_lvl);
// " [<address>] symbol" with "? " before an address that is not on the frame-pointer chain.
void printk_address(unsigned long address, int reliable);

// The boot options "kstack", "oops" and "code_bytes=".
int kstack_setup(char *s);
int oops_setup(char *s);
int code_bytes_setup(char *s);

extern int kstack_depth_to_print;
extern unsigned int code_bytes;
extern int decode_call_traces;
extern int die_owner;
extern int die_counter;
}
