// The simulated machine: host memory made RAM for the page allocator and what runs on it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define FAKE_RAM_LEAK_ROOT 1
#endif
#endif

// The harness first: the C++ library must not see the kernel's "current".
#include "host_kernel.h"

#include "fake_machine.h"

#include <quorv/bootmem.h>
#include <quorv/cpumask.h>
#include <quorv/highmem.h>
#include <quorv/list.h>
#include <quorv/vmstat.h>

// Tests with the real object allocator have no C-library one to switch off.
void host_set_slab_available(bool up) __attribute__((weak));

namespace {
constexpr unsigned long ram_bytes = fake_machine::max_pages * 4096;
constexpr unsigned long ram_align = 4UL << 20;
unsigned char *ram;
int fd = -1;
// Frames (relative) that a start-up run once per program took: they hold its tables for the
// rest of the program, so no later machine may hand them out again.
std::vector<bool> kept(fake_machine::max_pages);
unsigned long built_pages;  // frames of the machine built last

// The kernel keeps pointers to host-allocated objects in its RAM (hash tables, rings, page
// descriptors): the leak checker must scan it as it scans the host's own data.
void set_ram(unsigned char *p)
{
#ifdef FAKE_RAM_LEAK_ROOT
	if (ram)
		__lsan_unregister_root_region(ram, ram_bytes);
	__lsan_register_root_region(p, ram_bytes);
#endif
	ram = p;
}

__attribute__((noreturn)) void ram_fail(const char *what)
{
	perror(what);
	abort();
}

void set_slab_available(bool up)
{
	if (host_set_slab_available)
		host_set_slab_available(up);
}

void open_ram()
{
	if (fd >= 0)
		return;
	fd = memfd_create("fake machine RAM", 0);
	if (fd < 0 || ftruncate(fd, ram_bytes))
		ram_fail("fake machine RAM");
}
}  // namespace

bool fake_machine::place(unsigned long phys)
{
	void *want = __va(phys);
	if (ram == want)
		return true;
	open_ram();
	void *p = mmap(want, ram_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
	if (p != want) {
		if (p != MAP_FAILED)
			munmap(p, ram_bytes);
		return false;
	}
	unsigned char *old = ram;
	set_ram((unsigned char *)p);
	if (old)
		munmap(old, ram_bytes);
	return true;
}

unsigned long fake_machine::base_pfn()
{
	if (!ram) {
		// Aligned to the largest block, so that frame numbers line up as on a real machine.
		open_ram();
		void *span = mmap(nullptr, ram_bytes + ram_align, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
				  -1, 0);
		if (span == MAP_FAILED)
			ram_fail("fake machine RAM");
		unsigned long at = ((unsigned long)span + ram_align - 1) & ~(ram_align - 1);
		void *p = mmap((void *)at, ram_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
		if (p == MAP_FAILED)
			ram_fail("fake machine RAM");
		set_ram((unsigned char *)p);
	}
	return __pa(ram) >> PAGE_SHIFT;
}

void fake_machine::fill_ram(unsigned char value)
{
	base_pfn();
	memset(ram, value, ram_bytes);
}

int fake_machine::ram_fd()
{
	base_pfn();
	return fd;
}

unsigned long fake_machine::pages_in_use()
{
	unsigned long waiting = 0;
	for (int z = 0; z < MAX_NR_ZONES; z++)
		for (int cpu = 0; cpu < NR_CPUS; cpu++)
			waiting += zone_of(z)->pageset[cpu].pcp.count;
	return totalram_pages - (unsigned long)zone_stat(NR_FREE_PAGES) - waiting;
}

long fake_machine::zone_stat(zone_stat_item item)
{
	long x = (long)global_page_state(item);
	for (int z = 0; z < MAX_NR_ZONES; z++)
		for (int cpu = 0; cpu < NR_CPUS; cpu++)
			x += zone_of(z)->pageset[cpu].vm_stat_diff[item];
	return x;
}

void fake_machine::build(const fake_layout &l, bool release)
{
	unsigned long b = base_pfn();
	unsigned long total = l.dma + l.normal + l.high;
	if (total > max_pages) {
		fprintf(stderr, "fake_machine: a layout of %lu frames does not fit the %lu of the RAM\n", total,
			max_pages);
		abort();
	}

	memset(&contig_page_data, 0, sizeof(contig_page_data));
	memset(vm_stat, 0, sizeof(vm_stat));
	remove_all_active_ranges();
	nr_kernel_pages = nr_all_pages = 0;
	totalram_pages = totalhigh_pages = totalreserve_pages = 0;
	required_kernelcore = required_movablecore = 0;
	movable_zone = 0;
	dma_reserve = 0;
	page_group_by_mobility_disabled = 0;
	highest_memmap_pfn = 0;
	min_free_kbytes = 1024;
	sysctl_lowmem_reserve_ratio[0] = 256;
	sysctl_lowmem_reserve_ratio[1] = sysctl_lowmem_reserve_ratio[2] = 32;
	gfp_allowed_mask = GFP_BITS_MASK;
	alloc_fail_warn = 0;
	oom_killer_disabled = 0;
	set_cpu_possible(0, true);
	set_cpu_online(0, true);

	if (l.hole_end > l.hole_start) {
		add_active_range(0, b, b + l.hole_start);
		add_active_range(0, b + l.hole_end, b + total);
	} else {
		add_active_range(0, b, b + total);
	}
	max_mapnr = num_physpages = b + total;
	built_pages = total;
	unsigned long max_zone_pfns[MAX_NR_ZONES] = {b + l.dma, b + l.dma + l.normal, b + total, 0};
	set_slab_available(false);
	free_area_init_nodes(max_zone_pfns);
	set_slab_available(true);
	page_address_init();
	build_all_zonelists();
	if (!release)
		return;
	for (unsigned long rel = 0; rel < l.dma + l.normal; rel++) {
		if (rel >= l.hole_start && rel < l.hole_end)
			continue;
		totalram_pages++;
		if (kept[rel]) {
			// Still taken, as a page its owner may give back one day.
			ClearPageReserved(frame(rel));
			continue;
		}
		__free_pages_bootmem(frame(rel), 0);
	}
	set_highmem_pages_init();
	refresh_zone_stat_thresholds();
}

void fake_machine::keep_taken()
{
	drain();
	unsigned long b = base_pfn();
	std::vector<bool> free_frame(max_pages);
	for (int z = 0; z < MAX_NR_ZONES; z++)
		for (int order = 0; order < MAX_ORDER && populated_zone(zone_of(z)); order++)
			for (int type = 0; type < MIGRATE_TYPES; type++) {
				list_head *head = &zone_of(z)->free_area[order].free_list[type];
				for (list_head *p = head->next; p != head; p = p->next) {
					unsigned long rel = page_to_pfn(list_entry(p, page, lru)) - b;
					for (unsigned long i = 0; i < (1UL << order) && rel + i < max_pages; i++)
						free_frame[rel + i] = true;
				}
			}
	for (unsigned long rel = 0; rel < built_pages; rel++) {
		page *pg = frame(rel);
		if (!free_frame[rel] && !is_highmem(page_zone(pg)) && !PageReserved(pg))
			kept[rel] = true;
	}
}

void fake_machine::drain()
{
	on_each_cpu(drain_local_pages, nullptr, 1);
}

unsigned long fake_machine::blocks_on_list(zone *z, int order, int type)
{
	unsigned long n = 0;
	list_head *head = &z->free_area[order].free_list[type];
	for (list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}
