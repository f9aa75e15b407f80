// Placeholder boot-time allocator until the firmware memory map is read: a small static arena serves the
// few start-up copies (the command lines) and is never freed.
#include <quorv/bootmem.h>
#include <quorv/panic.h>
#include <quorv/string.h>

#define BOOTMEM_ARENA_SIZE 16384

extern "C" {
unsigned long min_low_pfn;
unsigned long max_low_pfn;

void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long)
{
	static char arena[BOOTMEM_ARENA_SIZE] __attribute__((aligned(4096)));
	static unsigned long used;
	unsigned long start = (used + align - 1) & ~(align - 1);
	if (start > BOOTMEM_ARENA_SIZE || size > BOOTMEM_ARENA_SIZE - start)
		panic("Out of memory in the boot arena (%lu bytes)", size);
	used = start + size;
	memset(arena + start, 0, size);
	return arena + start;
}
}
