// The architecture half of tracing (placeholder: no register access or stepping yet; the
// generic requests still work, and the entry hooks let every call run as asked).
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <quorv/ptrace.h>

extern "C" {
long arch_ptrace(task_struct *child, long request, long addr, long data)
{
	return ptrace_request(child, request, addr, data);
}
void ptrace_disable(task_struct *) {}
void user_enable_single_step(task_struct *) {}
void user_enable_block_step(task_struct *) {}
void user_disable_single_step(task_struct *) {}
long syscall_trace_enter(pt_regs *regs) { return (long)regs->orig_ax; }
void syscall_trace_leave(pt_regs *) {}
}
