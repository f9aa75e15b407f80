// The boot shim's C entry: runs at its physical address with paging off, before the kernel.
#include "shim_vbe.h"
#include "shim_zero_page.h"

extern "C" {
void shim_realmode_int10(void);
extern const char shim_rm_start[], shim_rm_end[];
}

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
bool shim_rm_copied;

// Interrupt 0x10 through the real-mode step, copied below 1 MiB on first use.
void shim_int10(void *, shim_biosregs *regs)
{
	volatile char *to = (volatile char *)SHIM_RM_BASE;
	if (!shim_rm_copied) {
		for (const char *from = shim_rm_start; from < shim_rm_end; from++)
			*to++ = *from;
		shim_rm_copied = true;
	}
	volatile u8 *low = (volatile u8 *)SHIM_RM_REGS;
	const u8 *in = (const u8 *)regs;
	for (u32 i = 0; i < sizeof(*regs); i++)
		low[i] = in[i];
	shim_realmode_int10();
	u8 *out = (u8 *)regs;
	for (u32 i = 0; i < sizeof(*regs); i++)
		out[i] = low[i];
}

void *shim_low(void *, u32 addr, u32 len)
{
	return addr + len <= 0x100000 && addr + len >= addr ? (void *)addr : nullptr;
}

}  // namespace

// Returns the zero page for startup_32, or null to stop.
extern "C" boot_params *shim_main(u32 magic, u32 mbi_addr)
{
	shim_memory mem = {shim_identity_map, nullptr};
	if (shim_build_zero_page(magic, mbi_addr, &mem, &shim_zero_page, shim_cmdline,
				 (u32)shim_cmdline))
		return nullptr;
	shim_bios bios = {shim_int10, shim_low, nullptr};
	shim_setup_video(&shim_zero_page, shim_cmdline, &bios);
	return &shim_zero_page;
}
