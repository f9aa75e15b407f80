// System-call tracing hooks of the entry code (placeholder until ptrace exists: nothing traces,
// so every call runs as asked).
#include <asm/ptrace.h>
#include <asm/traps.h>

extern "C" {
long syscall_trace_enter(pt_regs *regs) { return (long)regs->orig_ax; }
void syscall_trace_leave(pt_regs *) {}
}
