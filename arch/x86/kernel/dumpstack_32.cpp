// Register dumps and BUG-site checks of the oops path (placeholder: no register dump until
// the oops code is built).
#include <asm/layout.h>
#include <quorv/bug.h>
#include <quorv/types.h>

#define BUG_SITE_LOWEST ((unsigned long)__PAGE_OFFSET)  // BUG sites are kernel code

extern "C" {
// A ud2 (0f 0b) at a kernel address.
int is_valid_bugaddr(unsigned long addr)
{
	if (addr < BUG_SITE_LOWEST)
		return 0;
	return *(const u16 *)addr == 0x0b0f;
}

void show_regs(pt_regs *) {}
}
