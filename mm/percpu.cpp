// The per-CPU allocator: chunks of one unit per CPU at fixed offsets from the chunk's base,
// an area map per chunk, chunks sorted into slots by free space. The first chunk holds the
// static per-CPU section and is built at start-up; later chunks come from the vmalloc space.
#include <climits>
#include <quorv/bitmap.h>
#include <quorv/bitops.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/dma.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>
#include <quorv/workqueue.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>

#define PCPU_SLOT_BASE_SHIFT 5
#define PCPU_DFL_MAP_ALLOC 16
#define PCPU_UNIT_UNSET ((unsigned int)NR_CPUS)

extern "C" {
const char *const pcpu_fc_names[PCPU_FC_NR] = {"auto", "embed", "page"};
enum pcpu_fc pcpu_chosen_fc = PCPU_FC_AUTO;
void *pcpu_base_addr;
const unsigned long *pcpu_unit_offsets;
}

namespace {

struct pcpu_chunk {
	list_head list;
	int free_size;
	int contig_hint;
	void *base_addr;
	int map_used;
	int map_alloc;
	int *map;
	vm_struct **vms;
	bool immutable;
	unsigned long populated[];
};

int pcpu_unit_pages;
int pcpu_unit_size;
int pcpu_nr_units;
int pcpu_atom_size;
int pcpu_nr_slots;
size_t pcpu_chunk_struct_size;
unsigned int pcpu_first_unit_cpu;
unsigned int pcpu_last_unit_cpu;
const int *pcpu_unit_map;
int pcpu_nr_groups;
const unsigned long *pcpu_group_offsets;
const size_t *pcpu_group_sizes;
pcpu_chunk *pcpu_first_chunk;
pcpu_chunk *pcpu_reserved_chunk;
int pcpu_reserved_chunk_limit;
list_head *pcpu_slot;
DEFINE_SPINLOCK(pcpu_lock);
DEFINE_MUTEX(pcpu_alloc_mutex);

// The shared temporary page array and bitmap of population.
page **pcpu_pages;
unsigned long *pcpu_pages_bitmap;

inline int abs_int(int v) { return v < 0 ? -v : v; }

int rounddown_pow_of_two_int(int n) { return n > 0 ? 1 << (fls(n) - 1) : 0; }

void pcpu_flush_tlb(void *) { __flush_tlb_global(); }

int __pcpu_size_to_slot(int size)
{
	int highbit = fls(size);
	return max(highbit - PCPU_SLOT_BASE_SHIFT + 2, 1);
}

int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_nr_slots - 1;
	return __pcpu_size_to_slot(size);
}

int pcpu_chunk_slot(const pcpu_chunk *chunk)
{
	if (chunk->free_size < (int)sizeof(int) || chunk->contig_hint < (int)sizeof(int))
		return 0;
	return pcpu_size_to_slot(chunk->free_size);
}

int pcpu_page_idx(unsigned int cpu, int page_idx) { return pcpu_unit_map[cpu] * pcpu_unit_pages + page_idx; }

unsigned long pcpu_chunk_addr(pcpu_chunk *chunk, unsigned int cpu, int page_idx)
{
	return (unsigned long)chunk->base_addr + pcpu_unit_offsets[cpu] + ((unsigned long)page_idx << PAGE_SHIFT);
}

void *pcpu_mem_alloc(size_t size)
{
	if (size <= PAGE_SIZE)
		return kzalloc(size, GFP_KERNEL);
	void *ptr = vmalloc(size);
	if (ptr)
		memset(ptr, 0, size);
	return ptr;
}

void pcpu_mem_free(void *ptr, size_t size)
{
	if (size <= PAGE_SIZE)
		kfree(ptr);
	else
		vfree(ptr);
}

// Moves a chunk to the slot its free space now calls for (the reserved chunk stays put).
void pcpu_chunk_relocate(pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);
	if (chunk != pcpu_reserved_chunk && oslot != nslot) {
		if (oslot < nslot)
			list_move(&chunk->list, &pcpu_slot[nslot]);
		else
			list_move_tail(&chunk->list, &pcpu_slot[nslot]);
	}
}

// Entries the map must grow to before an allocation, or 0.
int pcpu_need_to_extend(pcpu_chunk *chunk)
{
	if (chunk->map_alloc >= chunk->map_used + 2)
		return 0;
	int new_alloc = PCPU_DFL_MAP_ALLOC;
	while (new_alloc < chunk->map_used + 2)
		new_alloc *= 2;
	return new_alloc;
}

int pcpu_extend_area_map(pcpu_chunk *chunk, int new_alloc)
{
	size_t new_size = new_alloc * sizeof(int);
	int *new_map = (int *)pcpu_mem_alloc(new_size);
	if (!new_map)
		return -ENOMEM;
	int *old = nullptr;
	size_t old_size = 0;
	unsigned long flags;
	spin_lock_irqsave(&pcpu_lock, flags);
	if (new_alloc <= chunk->map_alloc) {
		// Someone else grew it meanwhile.
		old = new_map;
		old_size = new_size;
	} else {
		old_size = chunk->map_alloc * sizeof(int);
		old = chunk->map;
		memcpy(new_map, old, old_size);
		chunk->map_alloc = new_alloc;
		chunk->map = new_map;
		// The first chunk's static two-entry maps are boot memory.
		if (old_size < PCPU_DFL_MAP_ALLOC * sizeof(int))
			old = nullptr;
	}
	spin_unlock_irqrestore(&pcpu_lock, flags);
	if (old)
		pcpu_mem_free(old, old_size);
	return 0;
}

void pcpu_split_block(pcpu_chunk *chunk, int i, int head, int tail)
{
	int nr_extra = !!head + !!tail;
	BUG_ON(chunk->map_alloc < chunk->map_used + nr_extra);
	memmove(&chunk->map[i + nr_extra], &chunk->map[i], sizeof(chunk->map[0]) * (chunk->map_used - i));
	chunk->map_used += nr_extra;
	if (head) {
		chunk->map[i + 1] = chunk->map[i] - head;
		chunk->map[i++] = head;
	}
	if (tail) {
		chunk->map[i++] -= tail;
		chunk->map[i] = tail;
	}
}

int pcpu_alloc_area(pcpu_chunk *chunk, int size, int align)
{
	int oslot = pcpu_chunk_slot(chunk);
	int max_contig = 0;
	int i, off;

	for (i = 0, off = 0; i < chunk->map_used; off += abs_int(chunk->map[i++])) {
		bool is_last = i + 1 == chunk->map_used;
		int head = ALIGN(off, align) - off;
		BUG_ON(i == 0 && head != 0);
		if (chunk->map[i] < 0)
			continue;
		if (chunk->map[i] < head + size) {
			max_contig = max(chunk->map[i], max_contig);
			continue;
		}
		// A small head, or one after a free area, joins the previous area.
		if (head && (head < (int)sizeof(int) || chunk->map[i - 1] > 0)) {
			if (chunk->map[i - 1] > 0)
				chunk->map[i - 1] += head;
			else {
				chunk->map[i - 1] -= head;
				chunk->free_size -= head;
			}
			chunk->map[i] -= head;
			off += head;
			head = 0;
		}
		int tail = chunk->map[i] - head - size;
		if (tail < (int)sizeof(int))
			tail = 0;
		if (head || tail) {
			pcpu_split_block(chunk, i, head, tail);
			if (head) {
				i++;
				off += head;
				max_contig = max(chunk->map[i - 1], max_contig);
			}
			if (tail)
				max_contig = max(chunk->map[i + 1], max_contig);
		}
		if (is_last)
			chunk->contig_hint = max_contig;
		else
			chunk->contig_hint = max(chunk->contig_hint, max_contig);
		chunk->free_size -= chunk->map[i];
		chunk->map[i] = -chunk->map[i];
		pcpu_chunk_relocate(chunk, oslot);
		return off;
	}
	chunk->contig_hint = max_contig;
	pcpu_chunk_relocate(chunk, oslot);
	return -1;
}

void pcpu_free_area(pcpu_chunk *chunk, int freeme)
{
	int oslot = pcpu_chunk_slot(chunk);
	int i, off;
	for (i = 0, off = 0; i < chunk->map_used; off += abs_int(chunk->map[i++]))
		if (off == freeme)
			break;
	BUG_ON(off != freeme);
	BUG_ON(chunk->map[i] > 0);

	chunk->map[i] = -chunk->map[i];
	chunk->free_size += chunk->map[i];
	if (i > 0 && chunk->map[i - 1] >= 0) {
		chunk->map[i - 1] += chunk->map[i];
		chunk->map_used--;
		memmove(&chunk->map[i], &chunk->map[i + 1], (chunk->map_used - i) * sizeof(chunk->map[0]));
		i--;
	}
	if (i + 1 < chunk->map_used && chunk->map[i + 1] >= 0) {
		chunk->map[i] += chunk->map[i + 1];
		chunk->map_used--;
		memmove(&chunk->map[i + 1], &chunk->map[i + 2], (chunk->map_used - (i + 1)) * sizeof(chunk->map[0]));
	}
	chunk->contig_hint = max(chunk->map[i], chunk->contig_hint);
	pcpu_chunk_relocate(chunk, oslot);
}

bool pcpu_range_populated(pcpu_chunk *chunk, int rs, int re)
{
	for (int i = rs; i < re; i++)
		if (!test_bit(i, chunk->populated))
			return false;
	return true;
}

int pcpu_populate_chunk(pcpu_chunk *chunk, int off, int size)
{
	int page_start = PFN_DOWN(off);
	int page_end = PFN_UP(off + size);
	if (pcpu_range_populated(chunk, page_start, page_end))
		return 0;
	WARN_ON(chunk->immutable);

	if (!pcpu_pages) {
		size_t pages_size = pcpu_nr_units * pcpu_unit_pages * sizeof(pcpu_pages[0]);
		size_t bitmap_size = BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);
		page **pages = (page **)pcpu_mem_alloc(pages_size);
		unsigned long *bitmap = (unsigned long *)pcpu_mem_alloc(bitmap_size);
		if (!pages || !bitmap) {
			if (pages)
				pcpu_mem_free(pages, pages_size);
			if (bitmap)
				pcpu_mem_free(bitmap, bitmap_size);
			return -ENOMEM;
		}
		pcpu_pages = pages;
		pcpu_pages_bitmap = bitmap;
	}
	bitmap_copy(pcpu_pages_bitmap, chunk->populated, pcpu_unit_pages);

	const gfp_t gfp = GFP_KERNEL | GFP_HIGHMEM | GFP_COLD;
	unsigned int cpu;
	int err = -ENOMEM;
	for (int i = page_start; i < page_end; i++) {
		if (test_bit(i, chunk->populated))
			continue;
		for_each_possible_cpu(cpu) {
			page **slot = &pcpu_pages[pcpu_page_idx(cpu, i)];
			*slot = alloc_pages(gfp, 0);
			if (!*slot)
				goto err_free;
		}
	}
	for (int i = page_start; i < page_end; i++) {
		if (test_bit(i, chunk->populated))
			continue;
		for_each_possible_cpu(cpu) {
			err = map_kernel_range_noflush(pcpu_chunk_addr(chunk, cpu, i), PAGE_SIZE, PAGE_KERNEL,
						       &pcpu_pages[pcpu_page_idx(cpu, i)]);
			if (err < 0)
				goto err_unmap;
			pcpu_pages[pcpu_page_idx(cpu, i)]->index = (unsigned long)chunk;
		}
		__set_bit(i, pcpu_pages_bitmap);
	}
	bitmap_copy(chunk->populated, pcpu_pages_bitmap, pcpu_unit_pages);
	return 0;

err_unmap:
	for (int i = page_start; i < page_end; i++) {
		if (test_bit(i, chunk->populated))
			continue;
		for_each_possible_cpu(cpu)
			unmap_kernel_range_noflush(pcpu_chunk_addr(chunk, cpu, i), PAGE_SIZE);
	}
	on_each_cpu(pcpu_flush_tlb, nullptr, 1);
	err = -ENOMEM;
err_free:
	for (int i = page_start; i < page_end; i++) {
		if (test_bit(i, chunk->populated))
			continue;
		for_each_possible_cpu(cpu) {
			page **slot = &pcpu_pages[pcpu_page_idx(cpu, i)];
			if (*slot)
				__free_page(*slot);
			*slot = nullptr;
		}
	}
	return err < 0 ? err : -ENOMEM;
}

pcpu_chunk *alloc_pcpu_chunk(void)
{
	pcpu_chunk *chunk = (pcpu_chunk *)kzalloc(pcpu_chunk_struct_size, GFP_KERNEL);
	if (!chunk)
		return nullptr;
	chunk->map = (int *)pcpu_mem_alloc(PCPU_DFL_MAP_ALLOC * sizeof(chunk->map[0]));
	if (!chunk->map) {
		kfree(chunk);
		return nullptr;
	}
	chunk->map_alloc = PCPU_DFL_MAP_ALLOC;
	chunk->map[chunk->map_used++] = pcpu_unit_size;
	chunk->vms = pcpu_get_vm_areas(pcpu_group_offsets, pcpu_group_sizes, pcpu_nr_groups,
				       pcpu_atom_size, GFP_KERNEL);
	if (!chunk->vms) {
		pcpu_mem_free(chunk->map, PCPU_DFL_MAP_ALLOC * sizeof(chunk->map[0]));
		kfree(chunk);
		return nullptr;
	}
	INIT_LIST_HEAD(&chunk->list);
	chunk->free_size = pcpu_unit_size;
	chunk->contig_hint = pcpu_unit_size;
	chunk->base_addr = (char *)chunk->vms[0]->addr - pcpu_group_offsets[0];
	return chunk;
}

// Gives back every populated page of a chunk: all are unmapped for every CPU and the TLBs
// flushed before any page is freed (pcpu_alloc_mutex held).
void pcpu_depopulate_chunk(pcpu_chunk *chunk)
{
	unsigned int cpu;
	for (int i = 0; i < pcpu_unit_pages; i++) {
		if (!test_bit(i, chunk->populated))
			continue;
		for_each_possible_cpu(cpu) {
			unsigned long addr = pcpu_chunk_addr(chunk, cpu, i);
			pcpu_pages[pcpu_page_idx(cpu, i)] = vmalloc_to_page((const void *)addr);
			unmap_kernel_range_noflush(addr, PAGE_SIZE);
		}
	}
	on_each_cpu(pcpu_flush_tlb, nullptr, 1);
	for (int i = 0; i < pcpu_unit_pages; i++) {
		if (!test_bit(i, chunk->populated))
			continue;
		for_each_possible_cpu(cpu) {
			page **slot = &pcpu_pages[pcpu_page_idx(cpu, i)];
			if (*slot)
				__free_page(*slot);
			*slot = nullptr;
		}
	}
	bitmap_zero(chunk->populated, pcpu_unit_pages);
}

void free_pcpu_chunk(pcpu_chunk *chunk)
{
	pcpu_depopulate_chunk(chunk);
	pcpu_free_vm_areas(chunk->vms, pcpu_nr_groups);
	pcpu_mem_free(chunk->map, chunk->map_alloc * sizeof(chunk->map[0]));
	kfree(chunk);
}

// Wholly free chunks beyond the first in the last slot: one spare is kept.
void pcpu_reclaim(work_struct *)
{
	LIST_HEAD(todo);
	list_head *head = &pcpu_slot[pcpu_nr_slots - 1];
	mutex_lock(&pcpu_alloc_mutex);
	spin_lock_irq(&pcpu_lock);
	list_head *pos, *n;
	list_for_each_safe(pos, n, head) {
		pcpu_chunk *chunk = list_entry(pos, pcpu_chunk, list);
		WARN_ON(chunk->immutable);
		if (pos == head->next)
			continue;
		list_move(&chunk->list, &todo);
	}
	spin_unlock_irq(&pcpu_lock);
	list_for_each_safe(pos, n, &todo) {
		list_del(pos);
		free_pcpu_chunk(list_entry(pos, pcpu_chunk, list));
	}
	mutex_unlock(&pcpu_alloc_mutex);
}

work_struct pcpu_reclaim_work = {0, {&pcpu_reclaim_work.entry, &pcpu_reclaim_work.entry}, pcpu_reclaim};

// The handle of an area: the address the first chunk's static variables would have.
void *pcpu_handle(pcpu_chunk *chunk, int off)
{
	return (char *)chunk->base_addr + off - (char *)pcpu_base_addr + __per_cpu_start;
}

bool in_first_unit(unsigned long addr)
{
	unsigned long first_start = (unsigned long)pcpu_base_addr + pcpu_unit_offsets[pcpu_first_unit_cpu];
	unsigned long first_end = (unsigned long)pcpu_base_addr + pcpu_unit_offsets[pcpu_last_unit_cpu] +
				  pcpu_unit_size;
	return addr >= first_start && addr < first_end;
}

pcpu_chunk *pcpu_chunk_addr_search(void *addr)
{
	unsigned long a = (unsigned long)addr;
	if (in_first_unit(a)) {
		if (pcpu_reserved_chunk && a < (unsigned long)pcpu_base_addr + pcpu_reserved_chunk_limit)
			return pcpu_reserved_chunk;
		return pcpu_first_chunk;
	}
	// Any other chunk: the page backing the address in this CPU's unit records it.
	a += pcpu_unit_offsets[smp_processor_id()];
	page *pg = vmalloc_to_page((const void *)a);
	BUG_ON(!pg);
	return (pcpu_chunk *)pg->index;
}

// Start-up records: boot memory, and no way on without it.
void *pcpu_boot_alloc(size_t size)
{
	void *p = __alloc_bootmem_nopanic(size, L1_CACHE_BYTES, MAX_DMA_ADDRESS_PHYS);
	if (!p) {
		printk(KERN_ALERT "bootmem alloc of %lu bytes failed!\n", (unsigned long)size);
		panic("Out of memory");
	}
	return p;
}

int pcpu_warn_limit = 10;

void *pcpu_alloc(size_t size, size_t align, bool reserved)
{
	const char *err;
	pcpu_chunk *chunk;
	int slot, off;
	unsigned long flags;

	if (unlikely(!size || size > PCPU_MIN_UNIT_SIZE || align > PAGE_SIZE)) {
		WARN(true, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}
	if (!align)
		align = 1;

	mutex_lock(&pcpu_alloc_mutex);
	spin_lock_irqsave(&pcpu_lock, flags);

	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;
		if ((int)size > chunk->contig_hint) {
			err = "alloc from reserved chunk failed";
			goto fail_unlock;
		}
		int new_alloc;
		while ((new_alloc = pcpu_need_to_extend(chunk))) {
			spin_unlock_irqrestore(&pcpu_lock, flags);
			if (pcpu_extend_area_map(chunk, new_alloc) < 0) {
				err = "failed to extend area map of reserved chunk";
				goto fail_unlock_mutex;
			}
			spin_lock_irqsave(&pcpu_lock, flags);
		}
		off = pcpu_alloc_area(chunk, size, align);
		if (off >= 0)
			goto area_found;
		err = "alloc from reserved chunk failed";
		goto fail_unlock;
	}

restart:
	for (slot = pcpu_size_to_slot(size); slot < pcpu_nr_slots; slot++) {
		list_head *head = &pcpu_slot[slot];
		for (list_head *p = head->next; p != head; p = p->next) {
			chunk = list_entry(p, pcpu_chunk, list);
			if ((int)size > chunk->contig_hint)
				continue;
			int new_alloc = pcpu_need_to_extend(chunk);
			if (new_alloc) {
				spin_unlock_irqrestore(&pcpu_lock, flags);
				if (pcpu_extend_area_map(chunk, new_alloc) < 0) {
					err = "failed to extend area map";
					goto fail_unlock_mutex;
				}
				spin_lock_irqsave(&pcpu_lock, flags);
				goto restart;
			}
			off = pcpu_alloc_area(chunk, size, align);
			if (off >= 0)
				goto area_found;
		}
	}

	// No chunk had room: make one.
	spin_unlock_irqrestore(&pcpu_lock, flags);
	chunk = alloc_pcpu_chunk();
	if (!chunk) {
		err = "failed to allocate new chunk";
		goto fail_unlock_mutex;
	}
	spin_lock_irqsave(&pcpu_lock, flags);
	pcpu_chunk_relocate(chunk, -1);
	goto restart;

area_found:
	spin_unlock_irqrestore(&pcpu_lock, flags);
	if (pcpu_populate_chunk(chunk, off, size)) {
		spin_lock_irqsave(&pcpu_lock, flags);
		pcpu_free_area(chunk, off);
		err = "failed to populate";
		goto fail_unlock;
	}
	{
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			memset((char *)pcpu_chunk_addr(chunk, cpu, 0) + off, 0, size);
	}
	mutex_unlock(&pcpu_alloc_mutex);
	return pcpu_handle(chunk, off);

fail_unlock:
	spin_unlock_irqrestore(&pcpu_lock, flags);
fail_unlock_mutex:
	mutex_unlock(&pcpu_alloc_mutex);
	if (pcpu_warn_limit) {
		printk(KERN_WARNING "PERCPU: allocation failed, size=%zu align=%zu, %s\n", size, align, err);
		dump_stack();
		if (!--pcpu_warn_limit)
			printk(KERN_INFO "PERCPU: limit reached, disable warning\n");
	}
	return nullptr;
}

void pcpu_dump_alloc_info(const char *lvl, const pcpu_alloc_info *ai)
{
	int group_width = 1, cpu_width = 1, width;
	char empty_str[] = "--------";
	int v = ai->nr_groups;
	while (v /= 10)
		group_width++;
	v = num_possible_cpus();
	while (v /= 10)
		cpu_width++;
	empty_str[min_t(int, cpu_width, sizeof(empty_str) - 1)] = '\0';

	int upa = ai->alloc_size / ai->unit_size;
	width = upa * (cpu_width + 1) + group_width + 3;
	int apl = rounddown_pow_of_two_int(max(60 / width, 1));

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size,
	       ai->reserved_size, ai->dyn_size, ai->unit_size, ai->alloc_size / ai->atom_size,
	       ai->atom_size);
	int alloc = 0, alloc_end = 0;
	for (int group = 0; group < ai->nr_groups; group++) {
		const pcpu_group_info *gi = &ai->groups[group];
		int unit = 0, unit_end = 0;
		BUG_ON(gi->nr_units % upa);
		for (alloc_end += gi->nr_units / upa; alloc < alloc_end; alloc++) {
			if (!(alloc % apl)) {
				printk(KERN_CONT "\n");
				printk("%spcpu-alloc: ", lvl);
			}
			printk(KERN_CONT "[%0*d] ", group_width, group);
			for (unit_end += upa; unit < unit_end; unit++)
				if (gi->cpu_map[unit] != PCPU_UNIT_UNSET)
					printk(KERN_CONT "%0*d ", cpu_width, gi->cpu_map[unit]);
				else
					printk(KERN_CONT "%s ", empty_str);
		}
	}
	printk(KERN_CONT "\n");
}

}  // namespace

extern "C" {

void *__alloc_percpu(size_t size, size_t align) { return pcpu_alloc(size, align, false); }

void *__alloc_reserved_percpu(size_t size, size_t align) { return pcpu_alloc(size, align, true); }

void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	void *addr = (char *)ptr - __per_cpu_start + (char *)pcpu_base_addr;
	unsigned long flags;
	spin_lock_irqsave(&pcpu_lock, flags);
	pcpu_chunk *chunk = pcpu_chunk_addr_search(addr);
	int off = (int)((char *)addr - (char *)chunk->base_addr);
	pcpu_free_area(chunk, off);
	// A second wholly free chunk is one too many: the work item unmaps and frees it, as
	// freeing may happen where sleeping may not.
	if (chunk->free_size == pcpu_unit_size) {
		for (pcpu_chunk *pos : list_entries(&pcpu_slot[pcpu_nr_slots - 1], &pcpu_chunk::list)) {
			if (pos != chunk) {
				schedule_work(&pcpu_reclaim_work);
				break;
			}
		}
	}
	spin_unlock_irqrestore(&pcpu_lock, flags);
}

pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	size_t base_size = ALIGN(sizeof(pcpu_alloc_info) + nr_groups * sizeof(pcpu_group_info),
				 __alignof__(unsigned int));
	size_t ai_size = base_size + nr_units * sizeof(unsigned int);
	void *ptr = __alloc_bootmem_nopanic(PAGE_ALIGN(ai_size), L1_CACHE_BYTES, MAX_DMA_ADDRESS_PHYS);
	if (!ptr)
		return nullptr;
	pcpu_alloc_info *ai = (pcpu_alloc_info *)ptr;
	unsigned int *cpu_map = (unsigned int *)((char *)ptr + base_size);
	for (int unit = 0; unit < nr_units; unit++)
		cpu_map[unit] = PCPU_UNIT_UNSET;
	ai->nr_groups = nr_groups;
	ai->__ai_size = PAGE_ALIGN(ai_size);
	ai->groups[0].cpu_map = cpu_map;
	return ai;
}

void pcpu_free_alloc_info(pcpu_alloc_info *ai) { free_bootmem(__pa(ai), ai->__ai_size); }

pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, ssize_t dyn_size, size_t atom_size,
				       pcpu_fc_cpu_distance_fn_t *cpu_distance_fn)
{
	static int group_map[NR_CPUS];
	static int group_cnt[NR_CPUS];
	const size_t static_size = __per_cpu_end - __per_cpu_start;
	int group_cnt_max = 0, nr_groups = 1, nr_units = 0;
	unsigned int cpu, tcpu;

	memset(group_map, 0, sizeof(group_map));
	memset(group_cnt, 0, sizeof(group_cnt));

	size_t size_sum = PAGE_ALIGN(static_size + reserved_size + max_t(ssize_t, dyn_size, 0));
	if (dyn_size != 0)
		dyn_size = size_sum - static_size - reserved_size;
	size_t min_unit_size = max_t(size_t, size_sum, PCPU_MIN_UNIT_SIZE);
	size_t alloc_size = roundup(min_unit_size, atom_size);
	int upa = alloc_size / min_unit_size;
	while (alloc_size % upa || ((alloc_size / upa) & ~PAGE_MASK))
		upa--;
	int max_upa = upa;

	for_each_possible_cpu(cpu) {
		int group = 0;
	next_group:
		for_each_possible_cpu(tcpu) {
			if (cpu == tcpu)
				break;
			if (group_map[tcpu] == group && cpu_distance_fn &&
			    (cpu_distance_fn(cpu, tcpu) > 10 || cpu_distance_fn(tcpu, cpu) > 10)) {
				group++;
				nr_groups = max(nr_groups, group + 1);
				goto next_group;
			}
		}
		group_map[cpu] = group;
		group_cnt[group]++;
		group_cnt_max = max(group_cnt_max, group_cnt[group]);
	}

	int last_allocs = INT_MAX, best_upa = 0;
	for (upa = max_upa; upa; upa--) {
		int allocs = 0, wasted = 0;
		if (alloc_size % upa || ((alloc_size / upa) & ~PAGE_MASK))
			continue;
		for (int group = 0; group < nr_groups; group++) {
			int this_allocs = DIV_ROUND_UP(group_cnt[group], upa);
			allocs += this_allocs;
			wasted += this_allocs * upa - group_cnt[group];
		}
		if (wasted > (int)num_possible_cpus() / 3)
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	upa = best_upa;

	for (int group = 0; group < nr_groups; group++)
		nr_units += roundup(group_cnt[group], upa);

	pcpu_alloc_info *ai = pcpu_alloc_alloc_info(nr_groups, nr_units);
	if (!ai)
		return (pcpu_alloc_info *)ERR_PTR(-ENOMEM);
	unsigned int *cpu_map = ai->groups[0].cpu_map;
	for (int group = 0; group < nr_groups; group++) {
		ai->groups[group].cpu_map = cpu_map;
		cpu_map += roundup(group_cnt[group], upa);
	}
	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / upa;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;

	int unit = 0;
	for (int group = 0; group < nr_groups; group++) {
		pcpu_group_info *gi = &ai->groups[group];
		gi->base_offset = unit * ai->unit_size;
		for_each_possible_cpu(cpu)
			if (group_map[cpu] == group)
				gi->cpu_map[gi->nr_units++] = cpu;
		gi->nr_units = roundup(gi->nr_units, upa);
		unit += gi->nr_units;
	}
	BUG_ON(unit != nr_units);
	return ai;
}

int pcpu_setup_first_chunk(const pcpu_alloc_info *ai, void *base_addr)
{
	static char cpus_buf[4096];
	static int smap[2], dmap[2];
	size_t dyn_size = ai->dyn_size;
	size_t size_sum = ai->static_size + ai->reserved_size + dyn_size;
	unsigned int cpu;

	cpumask_scnprintf(cpus_buf, sizeof(cpus_buf), cpu_possible_mask);

#define PCPU_SETUP_BUG_ON(cond)                                                        \
	do {                                                                           \
		if (unlikely(cond)) {                                                  \
			printk(KERN_EMERG "PERCPU: failed to initialize, %s", #cond); \
			printk(KERN_EMERG "PERCPU: cpu_possible_mask=%s\n", cpus_buf);  \
			pcpu_dump_alloc_info(KERN_EMERG, ai);                          \
			BUG();                                                         \
		}                                                                      \
	} while (0)

	PCPU_SETUP_BUG_ON(ai->nr_groups <= 0);
	PCPU_SETUP_BUG_ON(!ai->static_size);
	PCPU_SETUP_BUG_ON(!base_addr);
	PCPU_SETUP_BUG_ON(ai->unit_size < size_sum);
	PCPU_SETUP_BUG_ON(ai->unit_size & ~PAGE_MASK);
	PCPU_SETUP_BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);

	unsigned long *group_offsets = (unsigned long *)pcpu_boot_alloc(ai->nr_groups * sizeof(group_offsets[0]));
	size_t *group_sizes = (size_t *)pcpu_boot_alloc(ai->nr_groups * sizeof(group_sizes[0]));
	int *unit_map = (int *)pcpu_boot_alloc(NR_CPUS * sizeof(unit_map[0]));
	unsigned long *unit_off = (unsigned long *)pcpu_boot_alloc(NR_CPUS * sizeof(unit_off[0]));

	for (cpu = 0; cpu < NR_CPUS; cpu++)
		unit_map[cpu] = (int)PCPU_UNIT_UNSET;
	pcpu_first_unit_cpu = PCPU_UNIT_UNSET;

	int unit = 0;
	for (int group = 0; group < ai->nr_groups; group++, unit += ai->groups[group - 1].nr_units) {
		const pcpu_group_info *gi = &ai->groups[group];
		group_offsets[group] = gi->base_offset;
		group_sizes[group] = gi->nr_units * ai->unit_size;
		for (int i = 0; i < gi->nr_units; i++) {
			cpu = gi->cpu_map[i];
			if (cpu == PCPU_UNIT_UNSET)
				continue;
			PCPU_SETUP_BUG_ON(cpu > (unsigned int)nr_cpu_ids);
			PCPU_SETUP_BUG_ON(!cpu_possible(cpu));
			PCPU_SETUP_BUG_ON(unit_map[cpu] != (int)PCPU_UNIT_UNSET);
			unit_map[cpu] = unit + i;
			unit_off[cpu] = gi->base_offset + i * ai->unit_size;
			if (pcpu_first_unit_cpu == PCPU_UNIT_UNSET)
				pcpu_first_unit_cpu = cpu;
			// Only a used unit: the group may end in unused ones.
			pcpu_last_unit_cpu = cpu;
		}
	}
	pcpu_nr_units = unit;
	for_each_possible_cpu(cpu)
		PCPU_SETUP_BUG_ON(unit_map[cpu] == (int)PCPU_UNIT_UNSET);
#undef PCPU_SETUP_BUG_ON
	pcpu_dump_alloc_info(KERN_INFO, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_map = unit_map;
	pcpu_unit_offsets = unit_off;

	pcpu_unit_pages = ai->unit_size >> PAGE_SHIFT;
	pcpu_unit_size = pcpu_unit_pages << PAGE_SHIFT;
	pcpu_atom_size = ai->atom_size;
	pcpu_chunk_struct_size = sizeof(pcpu_chunk) + BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);
	pcpu_pages = nullptr;
	pcpu_pages_bitmap = nullptr;

	pcpu_nr_slots = __pcpu_size_to_slot(pcpu_unit_size) + 2;
	pcpu_slot = (list_head *)pcpu_boot_alloc(pcpu_nr_slots * sizeof(pcpu_slot[0]));
	for (int i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_slot[i]);

	// The static chunk: the static area, then the reserved area if any, else the dynamic one.
	pcpu_chunk *schunk = (pcpu_chunk *)pcpu_boot_alloc(pcpu_chunk_struct_size);
	INIT_LIST_HEAD(&schunk->list);
	schunk->base_addr = base_addr;
	schunk->map = smap;
	schunk->map_alloc = 2;
	schunk->immutable = true;
	bitmap_fill(schunk->populated, pcpu_unit_pages);
	pcpu_reserved_chunk = nullptr;
	pcpu_reserved_chunk_limit = 0;
	if (ai->reserved_size) {
		schunk->free_size = ai->reserved_size;
		pcpu_reserved_chunk = schunk;
		pcpu_reserved_chunk_limit = ai->static_size + ai->reserved_size;
	} else {
		schunk->free_size = dyn_size;
		dyn_size = 0;
	}
	schunk->contig_hint = schunk->free_size;
	schunk->map_used = 0;
	schunk->map[schunk->map_used++] = -(int)ai->static_size;
	if (schunk->free_size)
		schunk->map[schunk->map_used++] = schunk->free_size;

	pcpu_chunk *dchunk = nullptr;
	if (dyn_size) {
		dchunk = (pcpu_chunk *)pcpu_boot_alloc(pcpu_chunk_struct_size);
		INIT_LIST_HEAD(&dchunk->list);
		dchunk->base_addr = base_addr;
		dchunk->map = dmap;
		dchunk->map_alloc = 2;
		dchunk->immutable = true;
		bitmap_fill(dchunk->populated, pcpu_unit_pages);
		dchunk->contig_hint = dchunk->free_size = dyn_size;
		dchunk->map_used = 0;
		dchunk->map[dchunk->map_used++] = -pcpu_reserved_chunk_limit;
		dchunk->map[dchunk->map_used++] = dchunk->free_size;
	}

	pcpu_first_chunk = dchunk ? dchunk : schunk;
	pcpu_chunk_relocate(pcpu_first_chunk, -1);
	pcpu_base_addr = base_addr;
	return 0;
}

int pcpu_embed_first_chunk(size_t reserved_size, ssize_t dyn_size, size_t atom_size,
			   pcpu_fc_cpu_distance_fn_t *cpu_distance_fn, pcpu_fc_alloc_fn_t *alloc_fn,
			   pcpu_fc_free_fn_t *free_fn)
{
	void *base = (void *)ULONG_MAX;
	void **areas = nullptr;
	size_t size_sum, areas_size, max_distance;
	int rc;

	pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size, cpu_distance_fn);
	if (IS_ERR(ai))
		return PTR_ERR(ai);

	size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	areas_size = PAGE_ALIGN(ai->nr_groups * sizeof(void *));
	areas = (void **)__alloc_bootmem_nopanic(areas_size, L1_CACHE_BYTES, MAX_DMA_ADDRESS_PHYS);
	if (!areas) {
		rc = -ENOMEM;
		goto out_free;
	}

	for (int group = 0; group < ai->nr_groups; group++) {
		pcpu_group_info *gi = &ai->groups[group];
		unsigned int cpu = NR_CPUS;
		for (int i = 0; i < gi->nr_units && cpu == NR_CPUS; i++)
			cpu = gi->cpu_map[i];
		BUG_ON(cpu == NR_CPUS);
		void *ptr = alloc_fn(cpu, gi->nr_units * ai->unit_size, atom_size);
		if (!ptr) {
			rc = -ENOMEM;
			goto out_free_areas;
		}
		areas[group] = ptr;
		base = min(ptr, base);
		for (int i = 0; i < gi->nr_units; i++, ptr = (char *)ptr + ai->unit_size) {
			if (gi->cpu_map[i] == NR_CPUS) {
				free_fn(ptr, ai->unit_size);
				continue;
			}
			memcpy(ptr, __per_cpu_load, ai->static_size);
			free_fn((char *)ptr + size_sum, ai->unit_size - size_sum);
		}
	}

	max_distance = 0;
	for (int group = 0; group < ai->nr_groups; group++) {
		ai->groups[group].base_offset = (char *)areas[group] - (char *)base;
		max_distance = max_t(size_t, max_distance, ai->groups[group].base_offset);
	}
	max_distance += ai->unit_size;
	if (max_distance > (VMALLOC_END - VMALLOC_START) * 3 / 4) {
		printk(KERN_WARNING "PERCPU: max_distance=0x%zx too large for vmalloc space 0x%lx\n",
		       max_distance, (unsigned long)(VMALLOC_END - VMALLOC_START));
		rc = -EINVAL;
		goto out_free;
	}

	printk(KERN_INFO "PERCPU: Embedded %zu pages/cpu @%p s%zu r%zu d%zu u%zu\n",
	       PFN_DOWN(size_sum), base, ai->static_size, ai->reserved_size, ai->dyn_size,
	       ai->unit_size);
	rc = pcpu_setup_first_chunk(ai, base);
	goto out_free;

out_free_areas:
	for (int group = 0; group < ai->nr_groups; group++)
		if (areas[group])
			free_fn(areas[group], ai->groups[group].nr_units * ai->unit_size);
out_free:
	pcpu_free_alloc_info(ai);
	if (areas)
		free_bootmem(__pa(areas), areas_size);
	return rc;
}

int pcpu_page_first_chunk(size_t reserved_size, pcpu_fc_alloc_fn_t *alloc_fn,
			  pcpu_fc_free_fn_t *free_fn, pcpu_fc_populate_pte_fn_t *populate_pte_fn)
{
	static vm_struct vm;
	char psize_str[] = "4K";
	int unit_pages, nr_pages = 0, rc;
	size_t pages_size;
	page **pages;
	unsigned int cpu;

	pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved_size, -1, PAGE_SIZE, nullptr);
	if (IS_ERR(ai))
		return PTR_ERR(ai);
	BUG_ON(ai->nr_groups != 1);
	BUG_ON(ai->groups[0].nr_units != (int)num_possible_cpus());

	unit_pages = ai->unit_size >> PAGE_SHIFT;
	pages_size = PAGE_ALIGN(unit_pages * num_possible_cpus() * sizeof(pages[0]));
	pages = (page **)pcpu_boot_alloc(pages_size);

	for (int unit = 0; unit < (int)num_possible_cpus(); unit++) {
		for (int i = 0; i < unit_pages; i++) {
			cpu = ai->groups[0].cpu_map[unit];
			void *ptr = alloc_fn(cpu, PAGE_SIZE, PAGE_SIZE);
			if (!ptr) {
				printk(KERN_WARNING "PERCPU: failed to allocate %s page for cpu%u\n", psize_str, cpu);
				rc = -ENOMEM;
				goto enomem;
			}
			pages[nr_pages++] = virt_to_page(ptr);
		}
	}

	vm.flags = VM_ALLOC;
	vm.size = num_possible_cpus() * ai->unit_size;
	vm_area_register_early(&vm, PAGE_SIZE);

	for (int unit = 0; unit < (int)num_possible_cpus(); unit++) {
		unsigned long unit_addr = (unsigned long)vm.addr + unit * ai->unit_size;
		for (int i = 0; i < unit_pages; i++)
			populate_pte_fn(unit_addr + ((unsigned long)i << PAGE_SHIFT));
		rc = map_kernel_range_noflush(unit_addr, ai->unit_size, PAGE_KERNEL, &pages[unit * unit_pages]);
		if (rc < 0)
			panic("failed to map percpu area, err=%d\n", rc);
		memcpy((void *)unit_addr, __per_cpu_load, ai->static_size);
	}

	printk(KERN_INFO "PERCPU: %d %s pages/cpu @%p s%zu r%zu d%zu\n", unit_pages, psize_str, vm.addr,
	       ai->static_size, ai->reserved_size, ai->dyn_size);
	rc = pcpu_setup_first_chunk(ai, vm.addr);
	goto out_free_ar;

enomem:
	while (--nr_pages >= 0)
		free_fn(page_address(pages[nr_pages]), PAGE_SIZE);
out_free_ar:
	free_bootmem(__pa(pages), pages_size);
	pcpu_free_alloc_info(ai);
	return rc;
}

}  // extern "C"

namespace {

int percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "embed"))
		pcpu_chosen_fc = PCPU_FC_EMBED;
	else if (!strcmp(str, "page"))
		pcpu_chosen_fc = PCPU_FC_PAGE;
	else
		printk(KERN_WARNING "PERCPU: unknown allocator %s specified\n", str);
	return 0;
}

}  // namespace

early_param("percpu_alloc", percpu_alloc_setup);
