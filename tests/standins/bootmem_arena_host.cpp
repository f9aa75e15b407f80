// The boot-time allocator on the host: every allocation is zeroed memory from the C library,
// kept until the next test; nothing is reserved, freed or handed over. For tests that build a
// simulated machine through the real zone set-up, where no boot memory map exists.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/bootmem.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>

namespace {
std::vector<void *> boot_blocks;

void bootmem_arena_host_reset()
{
	for (void *p : boot_blocks)
		free(p);
	boot_blocks.clear();
}
HOST_RESET_HOOK(bootmem_arena_host_reset);

void *arena_alloc(unsigned long size, unsigned long align)
{
	if (align < 16)
		align = 16;
	void *p = aligned_alloc(align, (size + align - 1) & ~(align - 1));
	if (!p)
		return nullptr;
	memset(p, 0, size);
	boot_blocks.push_back(p);
	return p;
}

void *arena_alloc_or_die(unsigned long size, unsigned long align)
{
	void *p = arena_alloc(size, align);
	if (!p)
		abort();
	return p;
}
}  // namespace

extern "C" {
bootmem_data bootmem_node_data[1];
int bootmem_debug;

unsigned long bootmem_bootmap_pages(unsigned long pages) { return (pages / 8 + PAGE_SIZE - 1) / PAGE_SIZE; }
unsigned long init_bootmem_node(pglist_data *, unsigned long, unsigned long, unsigned long) { return 0; }
unsigned long init_bootmem(unsigned long, unsigned long) { return 0; }

void free_bootmem(unsigned long, unsigned long) {}
void free_bootmem_node(pglist_data *, unsigned long, unsigned long) {}
int reserve_bootmem(unsigned long, unsigned long, int) { return 0; }
int reserve_bootmem_node(pglist_data *, unsigned long, unsigned long, int) { return 0; }
unsigned long free_all_bootmem(void) { return 0; }
unsigned long free_all_bootmem_node(pglist_data *) { return 0; }

void *__alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long)
{
	return arena_alloc(size, align);
}
void *__alloc_bootmem_node_nopanic(pglist_data *, unsigned long size, unsigned long align, unsigned long)
{
	return arena_alloc(size, align);
}
void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long)
{
	return arena_alloc_or_die(size, align);
}
void *__alloc_bootmem_node(pglist_data *, unsigned long size, unsigned long align, unsigned long)
{
	return arena_alloc_or_die(size, align);
}
void *__alloc_bootmem_low(unsigned long size, unsigned long align, unsigned long)
{
	return arena_alloc_or_die(size, align);
}
void *__alloc_bootmem_low_node(pglist_data *, unsigned long size, unsigned long align, unsigned long)
{
	return arena_alloc_or_die(size, align);
}
}
