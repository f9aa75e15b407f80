// The boot shim's translation of the multiboot hand-over into a zero page.
#pragma once

#include <asm/bootparam.h>

// Physical memory as the shim sees it: a pointer to [addr, addr + len), or null when that
// range is not there. The image maps it one to one; the fuzz target bounds it by a buffer.
struct shim_memory {
	const void *(*map)(void *ctx, u32 addr, u32 len);
	void *ctx;
};

extern "C" {
// Fills bp (and the command-line buffer at cmdline_phys, COMMAND_LINE_SIZE bytes, which
// cmdline points at) from the multiboot information at mbi_addr. Returns 0, or -1 when the
// hand-over is not a multiboot one.
int shim_build_zero_page(u32 magic, u32 mbi_addr, const shim_memory *mem, boot_params *bp,
			 char *cmdline, u32 cmdline_phys);
}
