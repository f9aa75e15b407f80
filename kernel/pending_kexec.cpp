// kexec (placeholder until crash kernels can be loaded: none ever is).
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/kexec.h>
#include <quorv/panic.h>
#include <quorv/sched.h>

extern "C" void crash_kexec(pt_regs *) {}
extern "C" void vmcoreinfo_append_str(const char *, ...) {}

// An oops in interrupt context, of the idle task or of init, or with panic-on-oops, cannot
// end in killing just the task.
extern "C" int kexec_should_crash(task_struct *p)
{
	return in_interrupt() || !p->pid || p->pid == 1 || panic_on_oops;
}

// No kernel can be loaded yet, so there is nothing to restart into.
extern "C" int kernel_kexec(void) { return -EINVAL; }
