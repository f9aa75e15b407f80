// Charges of the task itself: its numproc unit, its kernel-memory reserve, the files charged
// for it in advance at fork, and its bindings.
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

// ub_task_put leaves these in a task it has finished with, and compares against them first, so
// that a repeated call does not drop the same references again.
#define UB_POISON_EXEC ((user_beancounter *)0xdeadbcbcUL)
#define UB_POISON_TASK ((user_beancounter *)0xdead100cUL)

extern "C" {

// Small charges to the task's own beancounter come out of kmem_precharged, which needs no
// beancounter lock. When the reserve is short, a whole UB_KMEM_QUANT is charged and what the
// request does not use stays in the reserve.
int ub_kmemsize_charge(user_beancounter *ub, unsigned long size, enum ub_severity strict)
{
	task_beancounter *t = &current->task_bc;
	if (ub == t->task_ub && size <= UB_KMEM_QUANT) {
		if (t->kmem_precharged >= size) {
			t->kmem_precharged -= size;
			return 0;
		}
		// A refusal here is not final: the quantum may not fit where the smaller request does, so
		// the exact size is then tried with the caller's own severity.
		if (!charge_beancounter(ub, UB_KMEMSIZE, UB_KMEM_QUANT, UB_HARD)) {
			t->kmem_precharged += UB_KMEM_QUANT - size;
			return 0;
		}
	}
	return charge_beancounter(ub, UB_KMEMSIZE, size, strict);
}

void ub_kmemsize_uncharge(user_beancounter *ub, unsigned long size)
{
	// A size with the top bit set is reported with a stack dump, and the call then goes on with
	// it.
	if ((long)size < 0) {
		printk("ub_kmemsize_uncharge: size %lu\n", size);
		dump_stack();
	}
	task_beancounter *t = &current->task_bc;
	if (ub == t->task_ub) {
		t->kmem_precharged += size;
		if (t->kmem_precharged <= UB_MAXKMEMPRECHARGE)
			return;
		// Once over the cap, the reserve drops to one quantum and not just to the cap, so that the
		// next few releases stay off the beancounter lock again.
		size = t->kmem_precharged - UB_KMEM_QUANT;
		t->kmem_precharged = UB_KMEM_QUANT;
	}
	uncharge_beancounter(ub, UB_KMEMSIZE, size);
}

int ub_task_charge(task_struct *parent, task_struct *task)
{
	// The child is bound to the parent's fork_sub, which may differ from the beancounter the
	// parent itself is charged to.
	user_beancounter *ub = parent->task_bc.fork_sub;
	task_beancounter *new_bc = &task->task_bc;
	if (!ub) {
		// The parent was never bound (the beancounters are not set up yet): neither is the child.
		new_bc->task_ub = new_bc->fork_sub = nullptr;
		task->exec_ub = nullptr;
		ub_init_task_bc(new_bc);
		return 0;
	}
	// Each binding holds its own reference, which is why the failure path below puts the
	// beancounter twice.
	new_bc->task_ub = get_beancounter(ub);
	task->exec_ub = get_beancounter(ub);

	user_beancounter *top = top_beancounter(ub);
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	if (__charge_beancounter_locked(top, UB_NUMPROC, 1, UB_HARD)) {
		spin_unlock_irqrestore(&top->ub_lock, flags);
		put_beancounter(ub);
		put_beancounter(ub);
		new_bc->task_ub = nullptr;
		task->exec_ub = nullptr;
		return -ENOMEM;
	}
	// The file reserve's fields must be set up before ub_file_precharge, which reads file_quant
	// and adds to file_precharged. It also takes its references through task_ub, so that has to be
	// bound by now.
	ub_init_task_bc(new_bc);
	unsigned long kmem = 0;
	// A refused precharge does not fail the fork: files is 0 and the child starts with an empty
	// reserve.
	unsigned long files = ub_file_precharge(new_bc, top, &kmem);
	spin_unlock_irqrestore(&top->ub_lock, flags);

	if (ub->parent) {
		__charge_beancounter_notop(ub, UB_NUMPROC, 1);
		if (files) {
			__charge_beancounter_notop(ub, UB_NUMFILE, files);
			__charge_beancounter_notop(ub, UB_KMEMSIZE, kmem);
		}
	}

	new_bc->fork_sub = get_beancounter(parent->task_bc.fork_sub);
	new_bc->task_fnode = nullptr;
	// The pointer is handed over, not shared: the parent's copy is cleared on the next line.
	new_bc->task_freserv = parent->task_bc.task_freserv;
	parent->task_bc.task_freserv = nullptr;
	memset(new_bc->task_data, 0, sizeof(new_bc->task_data));
	new_bc->pgfault_handle = 0;
	new_bc->pgfault_allot = 0;
	return 0;
}

// Returns the numproc unit and the unused file reserve but keeps the bindings and the
// kernel-memory reserve for ub_task_put. It has to run before ub_task_put, whose poison in task_ub
// would be followed here as a pointer.
void ub_task_uncharge(task_struct *task)
{
	task_beancounter *tbc = &task->task_bc;
	user_beancounter *ub = tbc->task_ub;
	if (!ub)
		return;
	user_beancounter *top = top_beancounter(ub);
	unsigned long files = tbc->file_precharged;
	unsigned long kmem = files * ub_file_objuse();

	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	__uncharge_beancounter_locked(top, UB_NUMPROC, 1);
	if (files) {
		__uncharge_beancounter_locked(top, UB_NUMFILE, files);
		__uncharge_beancounter_locked(top, UB_KMEMSIZE, kmem);
	}
	tbc->file_precharged = 0;
	spin_unlock_irqrestore(&top->ub_lock, flags);

	if (ub->parent) {
		__uncharge_beancounter_notop(ub, UB_NUMPROC, 1);
		if (files) {
			__uncharge_beancounter_notop(ub, UB_NUMFILE, files);
			__uncharge_beancounter_notop(ub, UB_KMEMSIZE, kmem);
		}
	}
	// Each precharged file held a reference on the task's beancounter.
	for (unsigned long i = 0; i < files; i++)
		put_beancounter(ub);
}

// Gives back the kernel-memory reserve and then drops the references behind task_ub, exec_ub and
// fork_sub. The reserve goes first because returning it still needs the beancounter.
void ub_task_put(task_struct *task)
{
	task_beancounter *tbc = &task->task_bc;
	user_beancounter *ub = tbc->task_ub;
	if (ub && ub != UB_POISON_TASK) {
		user_beancounter *top = top_beancounter(ub);
		unsigned long kmem = tbc->kmem_precharged;
		unsigned long flags;
		spin_lock_irqsave(&top->ub_lock, flags);
		if (kmem)
			__uncharge_beancounter_locked(top, UB_KMEMSIZE, kmem);
		tbc->kmem_precharged = 0;
		spin_unlock_irqrestore(&top->ub_lock, flags);
		if (kmem && ub->parent)
			__uncharge_beancounter_notop(ub, UB_KMEMSIZE, kmem);
		put_beancounter(ub);
	}
	if (task->exec_ub && task->exec_ub != UB_POISON_EXEC)
		put_beancounter(task->exec_ub);
	if (tbc->fork_sub)
		put_beancounter(tbc->fork_sub);
	tbc->fork_sub = nullptr;
	// The file-lock code charges each lock as it is made and reserves none for a task, so no
	// reserved lock object is ever left here to free.
	tbc->task_freserv = nullptr;
	task->exec_ub = UB_POISON_EXEC;
	tbc->task_ub = UB_POISON_TASK;
	BUG_ON(tbc->kmem_precharged != 0);
}

}
