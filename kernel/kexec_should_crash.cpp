// When an oops is more than the task's end: the machine goes to the crash kernel instead.
#include <quorv/hardirq.h>
#include <quorv/kexec.h>
#include <quorv/panic.h>
#include <quorv/sched.h>

// An oops in interrupt context, of the idle task or of init, or with panic-on-oops, cannot
// end in killing just the task.
extern "C" int kexec_should_crash(task_struct *p) { return in_interrupt() || !p->pid || p->pid == 1 || panic_on_oops; }
