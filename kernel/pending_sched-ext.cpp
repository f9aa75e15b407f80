// Capability checks until credentials carry capability sets: only the host's own kernel
// threads run, and they hold every privilege.
#include <quorv/capability.h>

extern "C" int capable(int) { return 1; }

// Binding a thread that has not run yet: until the kernel-thread code waits for it to settle,
// the mask is set directly, which is what a settled thread gets.
#include <quorv/cpumask.h>
#include <quorv/kthread.h>
#include <quorv/sched.h>

extern "C" void kthread_bind(task_struct *p, unsigned int cpu)
{
	cpumask_copy(&p->cpus_allowed, cpumask_of(cpu));
	p->rt.nr_cpus_allowed = 1;
	p->flags |= PF_THREAD_BOUND;
}
