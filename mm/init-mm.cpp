// The kernel's own address space, whose page directory maps the kernel.
#include <asm/pgtable_32_types.h>
#include <quorv/mm.h>

extern "C" {
mm_struct init_mm = {
	.mm_users = ATOMIC_INIT(2),
	.mm_count = ATOMIC_INIT(1),
	.pgd = swapper_pg_dir,
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
};
}
