// Arbitrary multiboot hand-overs through the boot shim, and arbitrary zero pages through
// the kernel's take-over: nothing may be read outside what was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <asm/bootparam.h>

#include "../../arch/x86/boot/multiboot.h"
#include "../../arch/x86/boot/shim_zero_page.h"

namespace {

struct fuzz_phys {
	const uint8_t *data;
	size_t size;
	static const void *map(void *ctx, u32 addr, u32 len)
	{
		auto *self = (fuzz_phys *)ctx;
		if ((u64)addr + len > self->size)
			return nullptr;
		return self->data + addr;
	}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static boot_params bp;
	static char cmdline[COMMAND_LINE_SIZE];

	// The input is the machine's memory, multiboot information at offset 0.
	std::vector<uint8_t> mem(data, data + size);
	fuzz_phys phys = {mem.data(), mem.size()};
	shim_memory m = {fuzz_phys::map, &phys};
	if (shim_build_zero_page(MULTIBOOT_LOADER_MAGIC, 0, &m, &bp, cmdline, 0) == 0) {
		if (strlen(cmdline) >= COMMAND_LINE_SIZE)
			__builtin_trap();
		if (bp.e820_entries > E820MAX)
			__builtin_trap();
	}

	// The same bytes as a zero page and command line handed straight to the kernel.
	memset(&bp, 0, sizeof(bp));
	memcpy(&bp, data, size < sizeof(bp) ? size : sizeof(bp));
	memset(cmdline, 'x', sizeof(cmdline));
	if (size > sizeof(bp))
		memcpy(cmdline, data + sizeof(bp), size - sizeof(bp) < sizeof(cmdline) ? size - sizeof(bp) : sizeof(cmdline));
	boot_params_takeover(&bp, cmdline);
	size_t n = strlen(cmdline);
	for (unsigned i = 0; i < bp.e820_entries; i++)
		n += bp.e820_map[i].type;
	__asm__ __volatile__("" : : "r"(n));  // keep the reads: they are what is checked
	return 0;
}
