// The kernel's own address space, whose page directory maps the kernel.
#include <quorv/mm.h>

extern "C" {
mm_struct init_mm = {.mm_users = ATOMIC_INIT(2)};
}
