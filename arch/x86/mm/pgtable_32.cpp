// Kernel page-table helpers (placeholder: the fixed mappings are not built yet, so a caller
// here is a bug).
#include <asm/fixmap.h>
#include <asm/paravirt_types.h>
#include <quorv/bug.h>

extern "C" void native_set_fixmap(unsigned, phys_addr_t, pgprot_t)
{
	BUG();
}

// No fixed mappings yet: callers must cope with not getting one.
extern "C" void *set_fixmap_nocache(unsigned int, phys_addr_t) { return nullptr; }
