// The dcache charge on every level of the beancounter tree: kmemsize and dcachesize together,
// undone on every level when either refuses; and the switch of dentry accounting.
#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/spinlock.h>

namespace {
void uncharge_dcache_from(user_beancounter *ub, user_beancounter *stop, unsigned long size)
{
	for (user_beancounter *p = ub; p != stop; p = p->parent) {
		spin_lock(&p->ub_lock);
		__uncharge_beancounter_locked(p, UB_KMEMSIZE, size);
		__uncharge_beancounter_locked(p, UB_DCACHESIZE, size);
		spin_unlock(&p->ub_lock);
	}
}

}  // namespace

extern "C" {
int ub_dentry_on = 1;

int charge_dcache(user_beancounter *ub, unsigned long size, enum ub_severity strict)
{
	unsigned long flags;
	local_irq_save(flags);
	for (user_beancounter *p = ub; p; p = p->parent) {
		spin_lock(&p->ub_lock);
		int err = __charge_beancounter_locked(p, UB_KMEMSIZE, size, strict);
		if (!err) {
			err = __charge_beancounter_locked(p, UB_DCACHESIZE, size, strict);
			if (err)
				__uncharge_beancounter_locked(p, UB_KMEMSIZE, size);
		}
		spin_unlock(&p->ub_lock);
		if (err) {
			uncharge_dcache_from(ub, p, size);
			local_irq_restore(flags);
			return -ENOMEM;
		}
	}
	local_irq_restore(flags);
	return 0;
}

void uncharge_dcache(user_beancounter *ub, unsigned long size)
{
	unsigned long flags;
	local_irq_save(flags);
	uncharge_dcache_from(ub, nullptr, size);
	local_irq_restore(flags);
}

}  // extern "C"
