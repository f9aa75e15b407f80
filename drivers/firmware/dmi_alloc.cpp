// Boot-time memory for the DMI strings and records: the brk area, never freed.
#include <asm/setup.h>
#include <quorv/dmi.h>

extern "C" void *dmi_alloc(size_t len)
{
	constexpr size_t align = 4;
	unsigned long start = (_brk_end + align - 1) & ~(align - 1);
	if (!_brk_start || start + len > (unsigned long)__brk_limit)
		return nullptr;
	return extend_brk(len, align);
}
