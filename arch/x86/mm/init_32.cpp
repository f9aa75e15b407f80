// Boot memory handed to the page allocator (placeholder until the page allocator exists), and
// the bounds of the kernel's virtual layout.
#include <asm/pgtable_32_types.h>
#include <asm/x86_init.h>
#include <quorv/bootmem.h>
#include <quorv/mm.h>

extern "C" {
// Null until the direct mapping is built: the fault handler then treats every kernel address
// below the kmap window as vmalloc space, which costs it only a page-table look-up.
void *high_memory;
unsigned long __FIXADDR_TOP = 0xfffff000UL;
unsigned long __VMALLOC_RESERVE = 128UL << 20;
unsigned long num_physpages;

void mem_init(void) {}
void native_pagetable_setup_start(void *) {}
void native_pagetable_setup_done(void *) {}
}
