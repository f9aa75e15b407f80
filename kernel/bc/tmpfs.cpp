// The beancounters' tmpfs charges: page indexes of tmpfs files (shmpages), resident tmpfs pages,
// and locked segments (lockedpages).
#include <quorv/beancounter.h>
#include <quorv/mm_types.h>
#include <quorv/printk.h>
#include <quorv/shmem_fs.h>
#include <quorv/spinlock.h>

#include "held_pages.h"

extern "C" {

// shmpages lives on the top beancounter, and privvmpages held counts it: both move together,
// or a destroyed segment stays in privvmpages for good.
int ub_shmpages_charge(shmem_inode_info *info, unsigned long pages)
{
	if (!info->shmi_ub || !pages)
		return 0;
	user_beancounter *top = top_beancounter(info->shmi_ub);
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	const int err = __charge_beancounter_locked(top, UB_SHMPAGES, pages, UB_HARD);
	if (!err)
		ub_update_privvm_locked(top);
	spin_unlock_irqrestore(&top->ub_lock, flags);
	return err ? -ENOMEM : 0;
}

void ub_shmpages_uncharge(shmem_inode_info *info, unsigned long pages)
{
	if (!info->shmi_ub || !pages)
		return;
	user_beancounter *top = top_beancounter(info->shmi_ub);
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	__uncharge_beancounter_locked(top, UB_SHMPAGES, pages);
	ub_update_privvm_locked(top);
	spin_unlock_irqrestore(&top->ub_lock, flags);
}

// Resident tmpfs pages are part of every level's physpages and oomguarpages.
void ub_tmpfs_respages_inc(shmem_inode_info *info)
{
	for (user_beancounter *ub = info->shmi_ub; ub; ub = ub->parent) {
		unsigned long flags;
		spin_lock_irqsave(&ub->ub_lock, flags);
		ub->ppriv.ubp_tmpfs_respages++;
		set_held_pages(ub);
		spin_unlock_irqrestore(&ub->ub_lock, flags);
	}
}

void ub_tmpfs_respages_sub(shmem_inode_info *info, unsigned long pages)
{
	for (user_beancounter *ub = info->shmi_ub; ub; ub = ub->parent) {
		unsigned long flags;
		spin_lock_irqsave(&ub->ub_lock, flags);
		unsigned long &held = ub->ppriv.ubp_tmpfs_respages;
		held -= ub_uncharge_clamp(ub, UB_TMPFS_RESPAGES, held, pages);
		set_held_pages(ub);
		spin_unlock_irqrestore(&ub->ub_lock, flags);
	}
}

int ub_lockedshm_charge(shmem_inode_info *info, unsigned long size)
{
	if (!info->shmi_ub)
		return 0;
	unsigned long pages = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	return charge_beancounter(info->shmi_ub, UB_LOCKEDPAGES, pages, UB_HARD) ? -ENOMEM : 0;
}

void ub_lockedshm_uncharge(shmem_inode_info *info, unsigned long size)
{
	if (info->shmi_ub)
		uncharge_beancounter(info->shmi_ub, UB_LOCKEDPAGES, (size + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

void __ub_unused_privvm_dec(mm_struct *mm, long pages)
{
	if (!mm || !mm->mm_ub || pages <= 0)
		return;
	user_beancounter *top = top_beancounter(mm->mm_ub);
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	unsigned long &unused = top->ppriv.ubp_unused_privvmpages;
	unused = unused < (unsigned long)pages ? 0 : unused - (unsigned long)pages;
	spin_unlock_irqrestore(&top->ub_lock, flags);
}

}  // extern "C"
