// Every page directory in use, for the kernel-mapping changes that must reach each of them
// where directories do not share the kernel's middle directory; and the lock that guards the
// list and those changes.
#include <asm/pgalloc.h>
#include <quorv/list.h>
#include <quorv/spinlock.h>

extern "C" {
LIST_HEAD(pgd_list);
DEFINE_SPINLOCK(pgd_lock);
}
