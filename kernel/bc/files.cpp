// Open-file charges: one numfile unit and the file object's kernel memory per open file,
// served from a per-task reserve of files charged in advance so that most opens take no
// beancounter lock. The reserve grows while precharges succeed and shrinks when they fail.
#include <asm/irqflags.h>
#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {

void add_refs(user_beancounter *ub, unsigned long n)
{
	__atomic_add_fetch(&ub->ub_refcount.counter, (int)n, __ATOMIC_SEQ_CST);
}

void put_refs(user_beancounter *ub, unsigned long n)
{
	for (unsigned long i = 0; i < n; i++)
		put_beancounter(ub);
}
}  // namespace

extern "C" {

unsigned long ub_file_objuse(void)
{
	// Nothing before the file cache exists, when no file can be opened either.
	return filp_cachep ? (unsigned long)kmem_cache_objuse(filp_cachep) : 0;
}

unsigned long ub_file_precharge(task_beancounter *task_bc, user_beancounter *ub, unsigned long *kmemsize)
{
	unsigned long q = task_bc->file_quant;
	ubparm *files = &ub->ub_parms[UB_NUMFILE];
	unsigned long n, kmem;

	// Each process of the beancounter may take at most barrier >> q files in one precharge.
	if ((files->barrier >> q) < ub->ub_parms[UB_NUMPROC].held)
		goto fail;
	n = 1UL << q;
	if (__charge_beancounter_locked(ub, UB_NUMFILE, n, UB_HARD))
		goto fail;
	kmem = n * ub_file_objuse();
	if (__charge_beancounter_locked(ub, UB_KMEMSIZE, kmem, UB_HARD)) {
		__uncharge_beancounter_locked(ub, UB_NUMFILE, n);
		goto fail;
	}
	task_bc->file_precharged += n;
	add_refs(task_bc->task_ub, n);
	task_bc->file_count++;
	if (q <= UB_FILE_MAXQUANT - 1 && task_bc->file_count >= q) {
		task_bc->file_quant = q + 1;
		task_bc->file_count = 0;
	}
	*kmemsize = kmem;
	return n;

fail:
	if (q > UB_FILE_MINQUANT)
		task_bc->file_quant = q - 1;
	task_bc->file_count = 0;
	return 0;
}

int ub_file_charge(file *f)
{
	user_beancounter *ub = current->exec_ub;
	task_beancounter *t = &current->task_bc;
	unsigned long flags;

	f->f_ub = nullptr;
	// Not bound to any beancounter yet (early boot): nothing to charge.
	if (!ub)
		return 0;
	user_beancounter *top = top_beancounter(ub);

	if (ub == t->task_ub) {
		local_irq_save(flags);
		if (t->file_precharged > 0) {
			t->file_precharged--;
			local_irq_restore(flags);
			f->f_ub = ub;
			return 0;
		}
		unsigned long kmem = 0;
		spin_lock(&top->ub_lock);
		unsigned long n = ub_file_precharge(t, top, &kmem);
		if (n) {
			t->file_precharged--;
			spin_unlock(&top->ub_lock);
			local_irq_restore(flags);
			if (ub->parent) {
				__charge_beancounter_notop(ub, UB_NUMFILE, n);
				__charge_beancounter_notop(ub, UB_KMEMSIZE, kmem);
			}
			f->f_ub = ub;
			return 0;
		}
		spin_unlock(&top->ub_lock);
		local_irq_restore(flags);
	}

	unsigned long objuse = ub_file_objuse();
	spin_lock_irqsave(&top->ub_lock, flags);
	if (__charge_beancounter_locked(top, UB_NUMFILE, 1, UB_HARD)) {
		spin_unlock_irqrestore(&top->ub_lock, flags);
		return -ENOMEM;
	}
	if (__charge_beancounter_locked(top, UB_KMEMSIZE, objuse, UB_HARD)) {
		__uncharge_beancounter_locked(top, UB_NUMFILE, 1);
		spin_unlock_irqrestore(&top->ub_lock, flags);
		return -ENOMEM;
	}
	spin_unlock_irqrestore(&top->ub_lock, flags);
	if (ub->parent) {
		__charge_beancounter_notop(ub, UB_NUMFILE, 1);
		__charge_beancounter_notop(ub, UB_KMEMSIZE, objuse);
	}
	f->f_ub = get_beancounter(ub);
	return 0;
}

void ub_file_uncharge(file *f)
{
	user_beancounter *ub = f->f_ub;
	if (!ub)
		return;
	f->f_ub = nullptr;
	task_beancounter *t = &current->task_bc;
	unsigned long objuse = ub_file_objuse();

	if (ub != t->task_ub) {
		uncharge_beancounter(ub, UB_NUMFILE, 1);
		uncharge_beancounter(ub, UB_KMEMSIZE, objuse);
		put_beancounter(ub);
		return;
	}

	// The file goes back to the reserve, which is trimmed when it is large or memory is short.
	user_beancounter *top = top_beancounter(ub);
	unsigned long flags, excess = 0;
	spin_lock_irqsave(&top->ub_lock, flags);
	unsigned long p = t->file_precharged + 1;
	const ubparm *kmem = &top->ub_parms[UB_KMEMSIZE];
	unsigned long q = t->file_quant < UB_FILE_MINQUANT ? UB_FILE_MINQUANT : t->file_quant;
	unsigned long keep = 1UL << (q - 1);
	if ((p >= (1UL << q) || kmem->held > kmem->barrier / 8 || kmem->barrier <= 0xfffff) && p > keep) {
		excess = p - keep;
		p = keep;
		__uncharge_beancounter_locked(top, UB_NUMFILE, excess);
		__uncharge_beancounter_locked(top, UB_KMEMSIZE, excess * objuse);
	}
	t->file_precharged = p;
	spin_unlock_irqrestore(&top->ub_lock, flags);
	if (!excess)
		return;
	if (ub->parent) {
		__uncharge_beancounter_notop(ub, UB_NUMFILE, excess);
		__uncharge_beancounter_notop(ub, UB_KMEMSIZE, excess * objuse);
	}
	put_refs(ub, excess);
}
}
