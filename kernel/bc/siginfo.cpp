// Queued-signal charges: each queued siginfo costs its object's kernel memory and one
// numsiginfo unit on every level of the receiver's beancounter tree.
#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/signal_types.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {
void uncharge_siginfo_from(user_beancounter *ub, user_beancounter *stop, unsigned long size)
{
	for (user_beancounter *p = ub; p != stop; p = p->parent) {
		spin_lock(&p->ub_lock);
		__uncharge_beancounter_locked(p, UB_KMEMSIZE, size);
		__uncharge_beancounter_locked(p, UB_NUMSIGINFO, 1);
		spin_unlock(&p->ub_lock);
	}
}
}  // namespace

extern "C" {
int ub_siginfo_charge(sigqueue *q, user_beancounter *ub)
{
	unsigned long size = kmem_obj_objuse(q);
	unsigned long flags;
	local_irq_save(flags);
	for (user_beancounter *p = ub; p; p = p->parent) {
		spin_lock(&p->ub_lock);
		int err = __charge_beancounter_locked(p, UB_KMEMSIZE, size, UB_HARD);
		if (!err) {
			err = __charge_beancounter_locked(p, UB_NUMSIGINFO, 1, UB_HARD);
			if (err)
				__uncharge_beancounter_locked(p, UB_KMEMSIZE, size);
		}
		spin_unlock(&p->ub_lock);
		if (err) {
			uncharge_siginfo_from(ub, p, size);
			local_irq_restore(flags);
			return -ENOMEM;
		}
	}
	local_irq_restore(flags);
	q->sig_ub = ub ? get_beancounter(ub) : nullptr;
	return 0;
}

void ub_siginfo_uncharge(sigqueue *q)
{
	user_beancounter *ub = q->sig_ub;
	if (!ub)
		return;
	q->sig_ub = nullptr;
	unsigned long flags;
	local_irq_save(flags);
	uncharge_siginfo_from(ub, nullptr, kmem_obj_objuse(q));
	local_irq_restore(flags);
	put_beancounter(ub);
}
}
