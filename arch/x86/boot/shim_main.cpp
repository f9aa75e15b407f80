// The boot shim's C entry: runs at its physical address with paging off, before the kernel.
#include "shim_zero_page.h"

namespace {

// Paging is off: every physical address is its own pointer. Only a range that wraps
// around the top of the address space is refused.
const void *shim_identity_map(void *, u32 addr, u32 len)
{
	if (addr + len < addr)
		return nullptr;
	return (const void *)addr;
}

boot_params shim_zero_page __attribute__((aligned(4096)));
char shim_cmdline[COMMAND_LINE_SIZE];

}  // namespace

// Returns the zero page for startup_32, or null to stop.
extern "C" boot_params *shim_main(u32 magic, u32 mbi_addr)
{
	shim_memory mem = {shim_identity_map, nullptr};
	if (shim_build_zero_page(magic, mbi_addr, &mem, &shim_zero_page, shim_cmdline,
				 (u32)shim_cmdline))
		return nullptr;
	return &shim_zero_page;
}
