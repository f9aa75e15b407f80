// The kernel's own address space, whose page directory maps the kernel.
#include <asm/pgtable_32_types.h>
#include <quorv/mm.h>
#include <quorv/rwsem.h>

extern "C" {
mm_struct init_mm = {
	.mm_rb = RB_ROOT,
	.pgd = swapper_pg_dir,
	.mm_users = ATOMIC_INIT(2),
	.mm_count = ATOMIC_INIT(1),
	.mmap_sem = __RWSEM_INITIALIZER(init_mm.mmap_sem),
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
	.context = { .lock = __MUTEX_INITIALIZER(init_mm.context.lock) },
	.ioctx_lock = __SPIN_LOCK_UNLOCKED(init_mm.ioctx_lock),
};
}
