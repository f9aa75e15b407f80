// Boot memory handed to the page allocator (placeholder until the page allocator exists).
#include <asm/x86_init.h>
#include <quorv/mm.h>

extern "C" {
void mem_init(void) {}
void native_pagetable_setup_start(void *) {}
void native_pagetable_setup_done(void *) {}
}
