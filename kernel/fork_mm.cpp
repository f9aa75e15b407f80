// The address-space handles of fork, exec and exit: new spaces, the copy for a child, the
// references, the release of a task's hold, and the executable file a space keeps. Taking
// another task's space is kernel/task_mm.cpp.
#include <asm/mmu_context.h>
#include <asm/paravirt.h>
#include <asm/pgalloc.h>
#include <asm/tlbflush.h>
#include <quorv/hugetlb.h>
#include <quorv/aio.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#if __has_include(<quorv/binfmts.h>)
#include <quorv/binfmts.h>
#endif
#include <quorv/module.h>
#include <quorv/completion.h>
#include <quorv/dcache.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/futex.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/mmu_notifier.h>
#include <quorv/rmap.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/swap.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/virtinfo.h>

// The flag bits a new space inherits: dump filter and dumpable state.
#define MMF_INIT_MASK 0x1ffUL
// Allocation flags of the copied record.
#define GFP_MM_COPY 0xd0u

extern "C" {
kmem_cache *mm_cachep;
kmem_cache *vm_area_cachep;
unsigned long default_dump_filter = 0xcc;
DEFINE_SPINLOCK(mmlist_lock);
}

namespace {
// "coredump_filter=": the dump filter bits of spaces made by tasks without one.
int coredump_filter_setup(char *s)
{
	default_dump_filter = (simple_strtoul(s, nullptr, 0) << 2) & 0x1fc;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup);

inline void atomic_set_value(atomic_t *v, int i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); }

void free_mm(mm_struct *mm) { kmem_cache_free(mm_cachep, mm); }

// The module of the format that loaded the program stays while a space runs it.
#if __has_include(<quorv/binfmts.h>)
bool binfmt_get(mm_struct *mm) { return !mm->binfmt || try_module_get(mm->binfmt->module); }
void binfmt_put(mm_struct *mm)
{
	if (mm->binfmt)
		module_put(mm->binfmt->module);
}
#else
bool binfmt_get(mm_struct *) { return true; }
void binfmt_put(mm_struct *) {}
#endif

// The child's copy of one region: charged, committed, linked after prev and given the
// parent's page tables. Returns the copy, or null with nothing of it left.
vm_area_struct *dup_one_vma(mm_struct *mm, mm_struct *oldmm, vm_area_struct *mpnt, int *err)
{
	unsigned long len = mpnt->vm_end - mpnt->vm_start;
	unsigned long charge = 0;
	*err = -ENOMEM;
	if (ub_memory_charge(mm, len, mpnt->vm_flags & ~VM_LOCKED, mpnt->vm_file, UB_HARD))
		return nullptr;
	if (mpnt->vm_flags & VM_ACCOUNT) {
		charge = len >> PAGE_SHIFT;
		WARN_ON(!current->mm);
		if (cap_vm_enough_memory(current->mm, (long)charge)) {
			ub_memory_uncharge(mm, len, mpnt->vm_flags & ~VM_LOCKED, mpnt->vm_file);
			return nullptr;
		}
	}
	auto *tmp = (vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);
	if (!tmp) {
		ub_memory_uncharge(mm, len, mpnt->vm_flags & ~VM_LOCKED, mpnt->vm_file);
		if (charge)
			percpu_counter_sub(&vm_committed_as, (long)charge);
		return nullptr;
	}
	*tmp = *mpnt;
	INIT_LIST_HEAD(&tmp->anon_vma_node);
	tmp->vm_mm = mm;
	tmp->vm_prev = nullptr;
	tmp->vm_next = nullptr;
	tmp->vm_flags &= ~VM_LOCKED;
	anon_vma_link(tmp);
	// Reservations stay with the parent: the child's private huge pages come from the pool.
	if (tmp->vm_flags & VM_HUGETLB)
		reset_vma_resv_huge_pages(tmp);

	if (file *f = tmp->vm_file) {
		inode *ino = f->f_path.dentry->d_inode;
		__atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_SEQ_CST);
		if (tmp->vm_flags & VM_DENYWRITE)
			__atomic_sub_fetch(&ino->i_writecount.counter, 1, __ATOMIC_SEQ_CST);
		address_space *mapping = f->f_mapping;
		spin_lock(&mapping->i_mmap_lock);
		if (tmp->vm_flags & VM_SHARED)
			mapping->i_mmap_writable++;
		tmp->vm_truncate_count = mpnt->vm_truncate_count;
		vma_prio_tree_add(tmp, mpnt);
		spin_unlock(&mapping->i_mmap_lock);
	}
	(void)oldmm;
	*err = 0;
	return tmp;
}

// Copies the regions and page tables of oldmm into the fresh mm.
int dup_mmap(mm_struct *mm, mm_struct *oldmm)
{
	int retval = 0;
	down_write(&oldmm->mmap_sem);
	down_write_nested(&mm->mmap_sem, 1);

	mm->locked_vm = 0;
	mm->mmap = nullptr;
	mm->mmap_cache = nullptr;
	mm->free_area_cache = oldmm->mmap_base;
	mm->cached_hole_size = ~0UL;
	mm->map_count = 0;
	cpumask_clear(&mm->cpu_vm_mask);
	mm->mm_rb = RB_ROOT;

	rb_node **rb_link = &mm->mm_rb.rb_node;
	rb_node *rb_parent = nullptr;
	vm_area_struct *prev = nullptr;
	for (vm_area_struct *mpnt = oldmm->mmap; mpnt; mpnt = mpnt->vm_next) {
		if (mpnt->vm_flags & VM_DONTCOPY) {
			long pages = (long)vma_pages(mpnt);
			mm->total_vm -= pages;
			vm_stat_account(mm, mpnt->vm_flags, mpnt->vm_file, -pages);
			continue;
		}
		vm_area_struct *tmp = dup_one_vma(mm, oldmm, mpnt, &retval);
		if (!tmp)
			break;

		// Regions come in address order: each goes at the tail and right of the last.
		tmp->vm_prev = prev;
		if (prev)
			prev->vm_next = tmp;
		else
			mm->mmap = tmp;
		__vma_link_rb(mm, tmp, rb_link, rb_parent);
		rb_link = &tmp->vm_rb.rb_right;
		rb_parent = &tmp->vm_rb;
		prev = tmp;
		mm->map_count++;

		retval = copy_page_range(mm, oldmm, tmp, mpnt);
		if (tmp->vm_ops && tmp->vm_ops->open)
			tmp->vm_ops->open(tmp);
		if (retval)
			break;
	}
	arch_dup_mmap(oldmm, mm);
	up_write(&mm->mmap_sem);
	// The parent's private pages became write-protected.
	flush_tlb_mm(oldmm);
	up_write(&oldmm->mmap_sem);
	return retval;
}
}  // namespace

extern "C" {
mm_struct *mm_init(mm_struct *mm, task_struct *p)
{
	atomic_set_value(&mm->mm_users, 1);
	atomic_set_value(&mm->mm_count, 1);
	init_rwsem(&mm->mmap_sem);
	INIT_LIST_HEAD(&mm->mmlist);
	mm->flags = current->mm ? (current->mm->flags & MMF_INIT_MASK) : default_dump_filter;
	mm->core_state = nullptr;
	mm->nr_ptes = 0;
	atomic_set_value(&mm->_file_rss, 0);
	atomic_set_value(&mm->_anon_rss, 0);
	spin_lock_init(&mm->page_table_lock);
	mm->free_area_cache = TASK_UNMAPPED_BASE;
	mm->cached_hole_size = ~0UL;
	spin_lock_init(&mm->ioctx_lock);
	mm->ioctx_list.first = nullptr;
	user_beancounter *ub = p == current ? p->exec_ub : p->task_bc.task_ub;
	mm->mm_ub = ub ? get_beancounter(ub) : nullptr;

	mm->pgd = pgd_alloc(mm);
	if (!mm->pgd) {
		if (mm->mm_ub)
			put_beancounter(mm->mm_ub);
		mm->mm_ub = nullptr;
		free_mm(mm);
		return nullptr;
	}
	mm->def_flags = 0;
	mmu_notifier_mm_init(mm);
	return mm;
}

mm_struct *mm_alloc(void)
{
	auto *mm = (mm_struct *)kmem_cache_zalloc(mm_cachep, GFP_KERNEL);
	if (!mm)
		return nullptr;
	return mm_init(mm, current);
}

mm_struct *dup_mm(task_struct *tsk)
{
	mm_struct *oldmm = current->mm;
	if (!oldmm)
		return nullptr;
	auto *mm = (mm_struct *)kmem_cache_alloc(mm_cachep, GFP_MM_COPY);
	if (!mm)
		return nullptr;
	memcpy(mm, oldmm, sizeof(*mm));
	mm->token_priority = 0;
	mm->last_interval = 0;
	if (!mm_init(mm, tsk))
		return nullptr;

	if (init_new_context(tsk, mm)) {
		pgd_free(mm, mm->pgd);
		if (mm->mm_ub)
			put_beancounter(mm->mm_ub);
		free_mm(mm);
		return nullptr;
	}
	dup_mm_exe_file(oldmm, mm);

	int err = dup_mmap(mm, oldmm);
	if (err)
		goto free_pt;
	mm->hiwater_rss = get_mm_rss(mm);
	mm->hiwater_vm = mm->total_vm;
	if (!binfmt_get(mm))
		goto free_pt;
	return mm;

free_pt:
	// The module reference was not taken: mmput must not drop one.
	mm->binfmt = nullptr;
	mmput(mm);
	return nullptr;
}

void __mmdrop(mm_struct *mm)
{
	BUG_ON(mm == &init_mm);
	pgd_free(mm, mm->pgd);
	destroy_context(mm);
	mmu_notifier_mm_destroy(mm);
	if (mm->mm_ub) {
		put_beancounter(mm->mm_ub);
		mm->mm_ub = nullptr;
	}
	free_mm(mm);
}

void mmput(mm_struct *mm)
{
	_cond_resched();
	if (__atomic_sub_fetch(&mm->mm_users.counter, 1, __ATOMIC_SEQ_CST))
		return;
	exit_aio(mm);
	exit_mmap(mm);
	set_mm_exe_file(mm, nullptr);
	if (!list_empty(&mm->mmlist)) {
		spin_lock(&mmlist_lock);
		list_del(&mm->mmlist);
		spin_unlock(&mmlist_lock);
	}
	// A freed space left holding the token would pass it to whatever space takes its place.
	put_swap_token(mm);
	binfmt_put(mm);
	virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_EXITMMAP, mm);
	if (mm->oom_killed)
		ub_oom_task_dead(current);
	mmdrop(mm);
}

void mm_release(task_struct *tsk, mm_struct *mm)
{
	if (!(tsk->flags & TASKF_EXIT_SILENT)) {
		if (tsk->robust_list) {
			exit_robust_list(tsk);
			tsk->robust_list = nullptr;
		}
		if (!list_empty(&tsk->pi_state_list))
			exit_pi_state_list(tsk);
	}
	if (completion *vfork_done = tsk->vfork_done) {
		tsk->vfork_done = nullptr;
		complete(vfork_done);
	}
	// Other users of the space may wait on the thread-id word: it is cleared for them
	// (a failing store is ignored) and one waiter woken; a task killed by a signal leaves
	// it as it was.
	if (tsk->clear_child_tid) {
		if (!(tsk->flags & TASKF_KILLED_BY_SIGNAL) && mm && mm->mm_users.counter > 1) {
			int zero = 0;
			if (!copy_to_user(tsk->clear_child_tid, &zero, sizeof(zero)))
				sys_futex((u32 __user *)tsk->clear_child_tid, FUTEX_WAKE, 1, nullptr, nullptr, 0);
		}
		tsk->clear_child_tid = nullptr;
	}
}

void added_exe_file_vma(mm_struct *mm) { mm->num_exe_file_vmas++; }

// The last VM_EXECUTABLE region gone: the space no longer shows its executable.
void removed_exe_file_vma(mm_struct *mm)
{
	if (mm->num_exe_file_vmas)
		mm->num_exe_file_vmas--;
	if (mm->num_exe_file_vmas == 0 && mm->exe_file) {
		fput(mm->exe_file);
		mm->exe_file = nullptr;
	}
}

void set_mm_exe_file(mm_struct *mm, file *new_exe_file)
{
	if (new_exe_file)
		__atomic_add_fetch(&new_exe_file->f_count.counter, 1, __ATOMIC_SEQ_CST);
	if (mm->exe_file)
		fput(mm->exe_file);
	mm->exe_file = new_exe_file;
	mm->num_exe_file_vmas = 0;
}

file *get_mm_exe_file(mm_struct *mm)
{
	down_read(&mm->mmap_sem);
	file *f = mm->exe_file;
	if (f)
		__atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_SEQ_CST);
	up_read(&mm->mmap_sem);
	return f;
}

void dup_mm_exe_file(mm_struct *oldmm, mm_struct *newmm)
{
	// The record was copied whole: the copy's reference is its own.
	newmm->exe_file = get_mm_exe_file(oldmm);
}
}
