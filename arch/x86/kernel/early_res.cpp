// Early reservations: ranges of physical memory taken before the boot-time allocator
// exists. The list stays packed: used slots first, a zero end marks the first free one.
#include <asm/e820.h>
#include <quorv/bootmem.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/kernel.h>
#include <quorv/string.h>

extern "C" {
struct early_res early_res[MAX_EARLY_RES] = {
	{0, 0x1000, "BIOS data page", 0},
};
}

namespace {

bool overlaps(const struct early_res &r, u64 start, u64 end)
{
	return r.end && r.start < end && start < r.end;
}

int find_overlapped_early(u64 start, u64 end)
{
	int i;
	for (i = 0; i < MAX_EARLY_RES && early_res[i].end; i++) {
		if (overlaps(early_res[i], start, end))
			break;
	}
	return i;
}

void drop_range(int i)
{
	for (int j = i + 1; j < MAX_EARLY_RES && early_res[j].end; j++)
		early_res[j - 1] = early_res[j];
	int last = i;
	while (last + 1 < MAX_EARLY_RES && early_res[last + 1].end)
		last++;
	early_res[last] = {};
}

// Reservations that allow it give way to [start, end): what lies outside it is kept.
void drop_overlaps_that_are_ok(u64 start, u64 end)
{
	for (int i = 0; i < MAX_EARLY_RES && early_res[i].end;) {
		struct early_res *r = &early_res[i];
		if (!overlaps(*r, start, end)) {
			i++;
			continue;
		}
		if (!r->overlap_ok)
			return;
		char name[16];
		strlcpy(name, r->name, sizeof(name));
		u64 lower_start = r->start, upper_end = r->end;
		drop_range(i);
		if (lower_start < start)
			reserve_early_overlap_ok(lower_start, start, name);
		if (end < upper_end)
			reserve_early_overlap_ok(end, upper_end, name);
	}
}

void insert_early(u64 start, u64 end, const char *name, char overlap_ok)
{
	int i = find_overlapped_early(start, end);
	if (i >= MAX_EARLY_RES)
		panic("Too many early reservations");
	struct early_res *r = &early_res[i];
	if (r->end)
		panic("Overlapping early reservations %llx-%llx %s to %llx-%llx %s\n", start, end - 1,
		      name ? name : "", r->start, r->end - 1, r->name);
	r->start = start;
	r->end = end;
	r->overlap_ok = overlap_ok;
	if (name)
		strlcpy(r->name, name, sizeof(r->name));
}

}  // namespace

extern "C" void reserve_early_overlap_ok(u64 start, u64 end, const char *name)
{
	drop_overlaps_that_are_ok(start, end);
	insert_early(start, end, name, 1);
}

extern "C" void reserve_early(u64 start, u64 end, const char *name)
{
	if (start >= end)
		return;
	drop_overlaps_that_are_ok(start, end);
	insert_early(start, end, name, 0);
}

extern "C" void free_early(u64 start, u64 end)
{
	int i = find_overlapped_early(start, end);
	struct early_res *r = &early_res[i];
	if (i >= MAX_EARLY_RES || r->end != end || r->start != start)
		panic("free_early on not reserved area: %llx-%llx!", start, end - 1);
	drop_range(i);
}

namespace {

u64 res_align_up(u64 x, u64 align)
{
	if (align <= 1)
		return x;
	u64 up = (x + align - 1) & ~(align - 1);
	return up < x ? ~0ULL : up;  // no wrap: the top stays out of reach
}

}  // namespace

extern "C" bool early_res_skip(u64 *addrp, u64 size, u64 align, u64 limit)
{
	u64 addr = *addrp;
	// Each step moves past one reservation's end, so the walk ends.
	for (;;) {
		if (addr + size < addr || addr + size > limit)
			return false;
		int i = find_overlapped_early(addr, addr + size);
		if (i >= MAX_EARLY_RES || !early_res[i].end)
			break;
		u64 next = res_align_up(early_res[i].end, align);
		if (next <= addr)
			return false;
		*addrp = addr = next;
	}
	*addrp = addr;
	return true;
}

extern "C" bool early_res_trim(u64 *addrp, u64 *sizep, u64 align)
{
	u64 addr = *addrp, size = *sizep;
again:
	if (!size)
		return false;
	for (int i = 0; i < MAX_EARLY_RES && early_res[i].end; i++) {
		const struct early_res *r = &early_res[i];
		u64 last = addr + size;
		if (last > r->start && addr < r->start) {
			size = r->start - addr;
			goto again;
		}
		if (last > r->end && addr < r->end) {
			u64 next = res_align_up(r->end, align);
			if (next >= last)
				return false;
			addr = next;
			size = last - addr;
			goto again;
		}
		if (last <= r->end && addr >= r->start)
			return false;
	}
	*addrp = addr;
	*sizep = size;
	return true;
}

extern "C" void early_res_to_bootmem(u64 start, u64 end)
{
	int count = 0;
	while (count < MAX_EARLY_RES && early_res[count].end)
		count++;
	printk(KERN_INFO "(%d early reservations) ==> bootmem [%010llx - %010llx]\n", count, start, end);
	for (int i = 0; i < count; i++) {
		const struct early_res *r = &early_res[i];
		printk(KERN_INFO "  #%d [%010llx - %010llx] %16s", i, r->start, r->end, r->name);
		u64 final_start = max(start, r->start);
		u64 final_end = min(end, r->end);
		if (final_start >= final_end) {
			printk(KERN_CONT "\n");
			continue;
		}
		printk(KERN_CONT " ==> [%010llx - %010llx]\n", final_start, final_end);
		reserve_bootmem_generic((unsigned long)final_start, (unsigned long)(final_end - final_start),
					BOOTMEM_DEFAULT);
	}
}
