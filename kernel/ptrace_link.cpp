// A new tracee joins its tracer's list; the tracer becomes the parent it reports to.
#include <quorv/bug.h>
#include <quorv/ptrace.h>
#include <quorv/sched.h>

extern "C" {

void __ptrace_link(task_struct *child, task_struct *new_parent)
{
	BUG_ON(!list_empty(&child->ptrace_entry));
	list_add(&child->ptrace_entry, &new_parent->ptraced);
	child->parent = new_parent;
}

}  // extern "C"
