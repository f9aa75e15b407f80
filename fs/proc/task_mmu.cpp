// The address-space files of a process: maps, smaps, pagemap and clear_refs, and the
// summaries status and statm print.
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <asm/vdso.h>
#include <quorv/ctype.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/mutex.h>
#include <quorv/ptrace.h>
#include <quorv/page-flags.h>
#include <quorv/pid.h>
#include <quorv/pte_map.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/swapops.h>
#include <quorv/uaccess.h>

#include "internal.h"

namespace {


// Reports on the memory of a process from its counters, its mapping list and its page tables. maps
// and smaps share one seq_file iterator: start takes a task reference, an mm reference and
// mmap_sem for reading, next follows the list, and lock and mm are dropped when the mappings run
// out or at stop. The address saved in m->version lets a later read resume. clear_refs and pagemap
// look the task up themselves and walk under the same lock. The status and statm figures need no
// walk.
unsigned long page_align(unsigned long x) { return (x + PAGE_SIZE - 1) & PAGE_MASK; }

}  // namespace

extern "C" {

void task_mem(seq_file *m, mm_struct *mm)
{
	// The stored high-water marks are not raised at every growth, so the current value wins when
	// it is larger.
	unsigned long hiwater_vm = mm->total_vm, total_vm = mm->total_vm;
	unsigned long total_rss = get_mm_rss(mm), hiwater_rss = total_rss;
	if (hiwater_vm < mm->hiwater_vm)
		hiwater_vm = mm->hiwater_vm;
	if (hiwater_rss < mm->hiwater_rss)
		hiwater_rss = mm->hiwater_rss;

	unsigned long data = mm->total_vm - mm->shared_vm - mm->stack_vm;
	// The code range is widened to whole pages, then turned into kB: 0x08048000 to 0x08049234
	// becomes 0x2000 bytes, or 8 kB. With 10 executable pages, 40 kB, that leaves 32 kB for VmLib.
	unsigned long text = (page_align(mm->end_code) - (mm->start_code & PAGE_MASK)) >> 10;
	// The executable pages may be counted short of the code range: never print a wrapped value.
	unsigned long exec_kb = mm->exec_vm << (PAGE_SHIFT - 10);
	unsigned long lib = exec_kb > text ? exec_kb - text : 0;
	seq_printf(m,
		   "VmPeak:\t%8lu kB\nVmSize:\t%8lu kB\nVmLck:\t%8lu kB\nVmHWM:\t%8lu kB\nVmRSS:\t%8lu kB\n"
		   "VmData:\t%8lu kB\nVmStk:\t%8lu kB\nVmExe:\t%8lu kB\nVmLib:\t%8lu kB\nVmPTE:\t%8lu kB\n",
		   hiwater_vm << (PAGE_SHIFT - 10), (total_vm - mm->reserved_vm) << (PAGE_SHIFT - 10),
		   mm->locked_vm << (PAGE_SHIFT - 10), hiwater_rss << (PAGE_SHIFT - 10),
		   total_rss << (PAGE_SHIFT - 10), data << (PAGE_SHIFT - 10),
		   mm->stack_vm << (PAGE_SHIFT - 10), text, lib, (PTRS_PER_PTE * sizeof(pte_t) * mm->nr_ptes) >> 10);
}

unsigned long task_vsize(mm_struct *mm) { return PAGE_SIZE * mm->total_vm; }

// Unlike task_mem, all figures are in pages. The file-backed count is loaded once into *shared and
// reused, so *data and *resident are derived from the same value even while the counters change.
unsigned long task_statm(mm_struct *mm, int *shared, int *text, int *data, int *resident)
{
	*shared = __atomic_load_n(&mm->_file_rss.counter, __ATOMIC_RELAXED);
	*text = (int)((page_align(mm->end_code) - (mm->start_code & PAGE_MASK)) >> PAGE_SHIFT);
	*data = (int)(mm->total_vm - (unsigned long)*shared);
	*resident = *shared + __atomic_load_n(&mm->_anon_rss.counter, __ATOMIC_RELAXED);
	return mm->total_vm;
}

// Returns the mm with a reference the caller must drop with mmput, or null if the task has none,
// access is denied or a fatal signal ends the wait. The mutex keeps an exec from changing the
// credentials between taking the mm and checking access. A reader's own mm needs no check.
mm_struct *mm_for_maps(task_struct *task)
{
	if (mutex_lock_killable(&task->cred_guard_mutex))
		return nullptr;
	mm_struct *mm = get_task_mm(task);
	if (mm && mm != current->mm && !ptrace_may_access(task, PTRACE_MODE_READ)) {
		mmput(mm);
		mm = nullptr;
	}
	mutex_unlock(&task->cred_guard_mutex);
	return mm;
}
}

namespace {

// Iterator state of one open maps or smaps file, allocated at open and freed by
// seq_release_private.
struct proc_maps_private {
	struct pid *pid;
	// Referenced from m_start to m_stop, null between passes.
	task_struct *task;
	// Remembered so that vma_stop can tell the gate page, returned with no lock held, from a real
	// mapping.
	vm_area_struct *tail_vma;
};

proc_maps_private *priv_of(seq_file *m) { return static_cast<proc_maps_private *>(m->private_); }

// Undoes the locking of m_start. Null and the tail are skipped because the lock and the mm
// reference are already gone when the iterator hands those out.
void vma_stop(proc_maps_private *priv, vm_area_struct *vma)
{
	if (vma && vma != priv->tail_vma) {
		// Read before unlocking: once mmap_sem is released the mapping may be freed.
		mm_struct *mm = vma->vm_mm;
		up_read(&mm->mmap_sem);
		mmput(mm);
	}
}

// Returns a mapping with mmap_sem and the mm reference still held, or the tail or null with both
// released. The task reference stays in priv even when a later step fails, and m_stop drops it.
void *m_start(seq_file *m, loff_t *pos)
{
	proc_maps_private *priv = priv_of(m);
	unsigned long last_addr = (unsigned long)m->version;
	loff_t l = *pos;

	// The listing ended on the last pass.
	if (last_addr == ~0UL)
		return nullptr;

	priv->task = get_pid_task(priv->pid, PIDTYPE_PID);
	if (!priv->task)
		return nullptr;
	mm_struct *mm = mm_for_maps(priv->task);
	if (!mm)
		return nullptr;
	down_read(&mm->mmap_sem);

	// The gate page (a vDSO at its fixed address) follows the last mapping.
	vm_area_struct *tail_vma = get_gate_vma(priv->task);
	priv->tail_vma = tail_vma;

	// Resume after the mapping shown last, so that a map change between two reads neither
	// repeats nor skips lines; after the last one only the tail is left.
	vm_area_struct *vma = last_addr ? find_vma(mm, last_addr) : nullptr;
	// The lookup gives the mapping shown last, so its successor comes next. If there is none, vma
	// turns null and the code below goes on to the tail.
	if (vma) {
		vma = vma->vm_next;
	} else if ((unsigned long)l < (unsigned long)mm->map_count) {
		// With no saved address, count from the head. For map_count 3, positions 0 to 2 are
		// mappings, 3 is the tail and 4 ends the listing.
		vma = mm->mmap;
		while (l-- && vma)
			vma = vma->vm_next;
	} else if ((unsigned long)l != (unsigned long)mm->map_count) {
		tail_vma = nullptr;  // the tail has the position after the mappings
	}
	if (vma)
		return vma;

	// No mapping is left to show. The value ~0 makes the next start return null at once, while 0
	// leaves room for the tail to be shown first.
	m->version = tail_vma ? 0 : ~0ULL;
	up_read(&mm->mmap_sem);
	mmput(mm);
	return tail_vma;
}

void *m_next(seq_file *m, void *v, loff_t *pos)
{
	proc_maps_private *priv = priv_of(m);
	auto *vma = static_cast<vm_area_struct *>(v);
	vm_area_struct *tail_vma = priv->tail_vma;

	(*pos)++;
	if (vma && vma != tail_vma && vma->vm_next)
		return vma->vm_next;
	// After the last mapping this releases the lock before the tail is returned. Called for the
	// tail itself it does nothing, and the null returned below ends the pass.
	vma_stop(priv, vma);
	return vma != tail_vma ? tail_vma : nullptr;
}

void m_stop(seq_file *m, void *v)
{
	proc_maps_private *priv = priv_of(m);
	vma_stop(priv, static_cast<vm_area_struct *>(v));
	// Still null when start found the listing ended or the task gone. Clearing it prevents a
	// second put after a later pass.
	if (priv->task) {
		put_task_struct(priv->task);
		priv->task = nullptr;
	}
}

void pad_len_spaces(seq_file *m, int len)
{
	// Names start at a fixed column: with 4-byte pointers the width is 25 + 24 = 49, so a
	// 42-character prefix gets 7 blanks. A longer prefix still gets one.
	len = 25 + (int)sizeof(void *) * 6 - len;
	if (len < 1)
		len = 1;
	seq_printf(m, "%*c", len, ' ');
}

// Names a mapping without a file, or returns null. A mapping with no mm is the gate page, so that
// test must come before the mm is read.
const char *special_name(vm_area_struct *vma)
{
	mm_struct *mm = vma->vm_mm;
	if (!mm)
		return "[vdso]";
	if (mm->context.vdso && vma->vm_start == (unsigned long)mm->context.vdso)
		return "[vdso]";
	if (vma->vm_start <= mm->start_brk && vma->vm_end >= mm->brk)
		return "[heap]";
	if (vma->vm_start <= mm->start_stack && vma->vm_end >= mm->start_stack)
		return "[stack]";
	return nullptr;
}

void show_map_vma(seq_file *m, vm_area_struct *vma)
{
	mm_struct *mm = vma->vm_mm;
	file *f = vma->vm_file;
	unsigned long flags = vma->vm_flags;
	unsigned long ino = 0;
	unsigned long long pgoff = 0;
	u32 dev = 0;
	int len = 0;

	if (f) {
		const inode *ino_p = f->f_path.dentry->d_inode;
		dev = ino_p->i_sb->s_dev;
		ino = ino_p->i_ino;
		pgoff = (unsigned long long)vma->vm_pgoff << PAGE_SHIFT;
	}

	// A downward-growing mapping hides its guard page unless its neighbour below continues it.
	unsigned long start = vma->vm_start;
	if (flags & VM_GROWSDOWN) {
		vm_area_struct *prev = nullptr;
		// The list is walked from its head to find the lower neighbour. If that one also grows
		// down and ends where this one starts, the two are one stack and no guard page lies
		// between them.
		for (vm_area_struct *v = mm ? mm->mmap : nullptr; v && v != vma; v = v->vm_next)
			prev = v;
		if (!(prev && prev->vm_end == start && (prev->vm_flags & VM_GROWSDOWN)))
			start += PAGE_SIZE;
	}

	// The device number splits into a major above bit 20 and a 20-bit minor. The closing %n stores
	// the characters written so far in len, which the padding needs.
	seq_printf(m, "%08lx-%08lx %c%c%c%c %08llx %02x:%02x %lu %n", start, vma->vm_end,
		   flags & VM_READ ? 'r' : '-', flags & VM_WRITE ? 'w' : '-', flags & VM_EXEC ? 'x' : '-',
		   flags & VM_MAYSHARE ? 's' : 'p', pgoff, dev >> 20, dev & 0xfffff, ino, &len);

	if (f) {
		pad_len_spaces(m, len);
		seq_path(m, &f->f_path, "\n");
	} else {
		const char *name = special_name(vma);
		if (name) {
			pad_len_spaces(m, len);
			seq_puts(m, name);
		}
	}
	seq_putc(m, '\n');
}

int show_map(seq_file *m, void *v)
{
	auto *vma = static_cast<vm_area_struct *>(v);
	proc_maps_private *priv = priv_of(m);
	show_map_vma(m, vma);
	// A full buffer means the record was cut and will be shown again, so the resume address moves
	// on only when it fitted. After the tail it is 0, and the position alone ends the listing.
	if (m->count < m->size)
		m->version = vma != priv->tail_vma ? vma->vm_start : 0;
	return 0;
}

const seq_operations proc_pid_maps_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_map,
};

int do_maps_open(inode *inode, file *file, const seq_operations *ops)
{
	// Zeroed memory matters: m_stop takes a non-null task as a reference to drop.
	auto *priv = (proc_maps_private *)kzalloc(sizeof(proc_maps_private), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	priv->pid = proc_pid(inode);
	int ret = seq_open(file, ops);
	if (ret) {
		kfree(priv);
		return ret;
	}
	static_cast<seq_file *>(file->private_data)->private_ = priv;
	return 0;
}

int maps_open(inode *inode, file *file) { return do_maps_open(inode, file, &proc_pid_maps_op); }

// Totals for one mapping, in bytes except pss; smaps_pte_range adds to them for each page table it
// is given.
struct mem_size_stats {
	vm_area_struct *vma;
	unsigned long resident;
	unsigned long shared_clean;
	unsigned long shared_dirty;
	unsigned long private_clean;
	unsigned long private_dirty;
	unsigned long referenced;
	unsigned long swap;
	u64 pss;
};

// Pss keeps 12 fraction bits: one page of 4096 bytes counts 2^24.
constexpr int pss_shift = 12;

// Adds the pages of one page table to the totals, holding its lock so the entries stay put.
int smaps_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, mm_walk *walk)
{
	auto *mss = static_cast<mem_size_stats *>(walk->private_);
	vm_area_struct *vma = mss->vma;
	spinlock_t *ptl;
	pte_t *first = pte_offset_map_lock(vma->vm_mm, pmd, addr, &ptl);
	pte_t *pte = first;
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		pte_t ptent = *pte;
		if (!pte_present(ptent)) {
			// Neither empty nor a file offset, so a non-present entry counts as swap.
			if (!pte_none(ptent) && !pte_file(ptent))
				mss->swap += PAGE_SIZE;
			continue;
		}
		mss->resident += PAGE_SIZE;
		// Pages without a normal page structure count in Rss but in none of the fields below.
		page *pg = vm_normal_page(vma, addr, ptent);
		if (!pg)
			continue;
		if (pte_young(ptent) || PageReferenced(pg))
			mss->referenced += PAGE_SIZE;
		int mapcount = page_mapcount(pg);
		if (mapcount >= 2) {
			if (pte_dirty(ptent))
				mss->shared_dirty += PAGE_SIZE;
			else
				mss->shared_clean += PAGE_SIZE;
			// Each of three mappers is charged 2^24 / 3 = 5592405. Without the fraction bits, the
			// remainder lost in every division would soon show in the sum.
			mss->pss += ((u64)PAGE_SIZE << pss_shift) / (unsigned)mapcount;
		} else {
			if (pte_dirty(ptent))
				mss->private_dirty += PAGE_SIZE;
			else
				mss->private_clean += PAGE_SIZE;
			mss->pss += (u64)PAGE_SIZE << pss_shift;
		}
	}
	pte_unmap_unlock(first, ptl);
	return 0;
}

int show_smap(seq_file *m, void *v)
{
	auto *vma = static_cast<vm_area_struct *>(v);
	proc_maps_private *priv = priv_of(m);
	mem_size_stats mss;
	memset(&mss, 0, sizeof(mss));
	mss.vma = vma;
	// The gate page has no mm to walk, and huge-page mappings are skipped, so both print zeros in
	// the fields gathered by the walk.
	if (vma->vm_mm && !(vma->vm_flags & VM_HUGETLB)) {
		mm_walk walk{};
		walk.pmd_entry = smaps_pte_range;
		walk.mm = vma->vm_mm;
		walk.private_ = &mss;
		walk_page_range(vma->vm_start, vma->vm_end, &walk);
	}

	show_map_vma(m, vma);
	unsigned long page_kb = (vma->vm_flags & VM_HUGETLB) ? HPAGE_SIZE >> 10 : PAGE_SIZE >> 10;
	seq_printf(m,
		   "Size:           %8lu kB\nRss:            %8lu kB\nPss:            %8lu kB\n"
		   "Shared_Clean:   %8lu kB\nShared_Dirty:   %8lu kB\nPrivate_Clean:  %8lu kB\n"
		   "Private_Dirty:  %8lu kB\nReferenced:     %8lu kB\nSwap:           %8lu kB\n"
		   "KernelPageSize: %8lu kB\nMMUPageSize:    %8lu kB\n",
		   (vma->vm_end - vma->vm_start) >> 10, mss.resident >> 10,
		   (unsigned long)(mss.pss >> (10 + pss_shift)), mss.shared_clean >> 10,
		   mss.shared_dirty >> 10, mss.private_clean >> 10, mss.private_dirty >> 10,
		   mss.referenced >> 10, mss.swap >> 10, page_kb, page_kb);
	if (m->count < m->size)
		m->version = vma != priv->tail_vma ? vma->vm_start : 0;
	return 0;
}

const seq_operations proc_pid_smaps_op = {
	.start = m_start,
	.stop = m_stop,
	.next = m_next,
	.show = show_smap,
};

int smaps_open(inode *inode, file *file) { return do_maps_open(inode, file, &proc_pid_smaps_op); }

// clear_refs: 1 all mappings, 2 anonymous only, 3 file-backed only.
constexpr int clear_refs_all = 1;
constexpr int clear_refs_anon = 2;
constexpr int clear_refs_mapped = 3;

int clear_refs_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, mm_walk *walk)
{
	auto *vma = static_cast<vm_area_struct *>(walk->private_);
	spinlock_t *ptl;
	pte_t *first = pte_offset_map_lock(vma->vm_mm, pmd, addr, &ptl);
	pte_t *pte = first;
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		if (!pte_present(*pte))
			continue;
		page *pg = vm_normal_page(vma, addr, *pte);
		if (!pg)
			continue;
		// smaps counts a page as referenced if either mark is set, so both have to be cleared.
		ptep_test_and_clear_young(vma, addr, pte);
		ClearPageReferenced(pg);
	}
	pte_unmap_unlock(first, ptl);
	return 0;
}

// Blanks around the number are ignored; anything else but one decimal 1..3 is refused.
int parse_clear_refs(const char *buffer, size_t len)
{
	// " 2\n" with length 3 trims to b = 1, e = 2 and yields 2. Empty or all-blank input leaves e -
	// b at 0, and the length test comes first, so buffer[b] is not read then.
	size_t b = 0, e = len;
	while (b < e && isspace((unsigned char)buffer[b]))
		b++;
	while (e > b && (isspace((unsigned char)buffer[e - 1]) || buffer[e - 1] == '\0'))
		e--;
	if (e - b != 1 || buffer[b] < '0' + clear_refs_all || buffer[b] > '0' + clear_refs_mapped)
		return -EINVAL;
	return buffer[b] - '0';
}

ssize_t clear_refs_write(file *file, const char __user *buf, size_t count, loff_t *)
{
	char buffer[13];
	memset(buffer, 0, sizeof(buffer));
	// At most 12 bytes are taken, and the return value reports that shortened count.
	if (count > sizeof(buffer) - 1)
		count = sizeof(buffer) - 1;
	if (copy_from_user(buffer, buf, count))
		return -EFAULT;
	int type = parse_clear_refs(buffer, count);
	if (type < 0)
		return type;

	task_struct *task = get_pid_task(proc_pid(file->f_path.dentry->d_inode), PIDTYPE_PID);
	if (!task)
		return -ESRCH;
	mm_struct *mm = get_task_mm(task);
	// A task without an address space has nothing to clear, and the write still succeeds.
	if (mm) {
		mm_walk walk{};
		walk.pmd_entry = clear_refs_pte_range;
		walk.mm = mm;
		down_read(&mm->mmap_sem);
		for (vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
			walk.private_ = vma;
			if (vma->vm_flags & VM_HUGETLB)
				continue;
			if (type == clear_refs_anon && vma->vm_file)
				continue;
			if (type == clear_refs_mapped && !vma->vm_file)
				continue;
			walk_page_range(vma->vm_start, vma->vm_end, &walk);
		}
		// Processors may hold translations with the accessed bit already set and would not mark
		// the page again. Flushing makes the next access set the bit anew.
		flush_tlb_mm(mm);
		up_read(&mm->mmap_sem);
		mmput(mm);
	}
	put_task_struct(task);
	return (ssize_t)count;
}

// pagemap entries: bit 63 present, 62 swapped (area in bits 0-4, slot above), 55-60 the page
// shift (always 12).
constexpr u64 pm_present = 1ULL << 63;
constexpr u64 pm_swap = 1ULL << 62;
constexpr u64 pm_pshift = (u64)PAGE_SHIFT << 55;
// A page outside the mappings still carries the page shift, but neither the present nor the swap
// bit.
constexpr u64 pm_not_present = pm_pshift;
constexpr u64 pm_pfn_mask = (1ULL << 55) - 1;
// End of the user range as a page number: 0xC0000, or 786432 entries.
constexpr unsigned long user_pages_end = 0xC0000000UL >> PAGE_SHIFT;
// Entries gathered per pass before they are copied out with no lock held.
constexpr unsigned long pm_chunk = PAGE_SIZE / sizeof(u64);

// Output state of one pass. pos counts the entries stored, len is the room for this pass, and next
// advances one page with each entry, so gaps in the walk can be detected.
struct pagemapread {
	u64 *buffer;
	unsigned long pos, len;
	unsigned long next;  // the address the next entry stands for
};

// Stores one entry and returns 1 once the pass is full, which the walk callbacks pass on to stop
// the walk. The caller must start with len above 0, as the room is tested after the store.
int add_to_pagemap(u64 entry, pagemapread *pm)
{
	pm->buffer[pm->pos++] = entry;
	pm->next += PAGE_SIZE;
	return pm->pos >= pm->len ? 1 : 0;
}

// The walk passes over huge-page regions: their pages read as pages outside the mappings.
int pagemap_fill_to(unsigned long addr, pagemapread *pm)
{
	while (pm->next < addr)
		if (add_to_pagemap(pm_not_present, pm))
			return 1;
	return 0;
}

// Covers a range with no page table. Anything the walk skipped before it is filled in first, which
// keeps each entry at the index of its page.
int pagemap_pte_hole(unsigned long start, unsigned long end, mm_walk *walk)
{
	auto *pm = static_cast<pagemapread *>(walk->private_);
	if (pagemap_fill_to(start, pm))
		return 1;
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE)
		if (add_to_pagemap(pm_not_present, pm))
			return 1;
	return 0;
}

u64 pte_to_pagemap_entry(pte_t pte)
{
	if (pte_present(pte))
		return pm_present | pm_pshift | ((u64)pte_pfn(pte) & pm_pfn_mask);
	if (is_swap_pte(pte)) {
		swp_entry_t e = pte_to_swp_entry(pte);
		// Area 1, slot 100 gives 100 << 5 | 1 = 3201 in the low bits.
		return pm_swap | pm_pshift | ((u64)swp_offset(e) << MAX_SWAPFILES_SHIFT) | swp_type(e);
	}
	return 0;
}

int pagemap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, mm_walk *walk)
{
	auto *pm = static_cast<pagemapread *>(walk->private_);
	if (pagemap_fill_to(addr, pm))
		return 1;
	// One page table can span several mappings and the gaps between them, so the mapping is
	// checked for each page.
	vm_area_struct *vma = find_vma(walk->mm, addr);
	for (; addr != end; addr += PAGE_SIZE) {
		u64 entry = pm_not_present;
		// Past the mapping found, look for the next one.
		if (vma && addr >= vma->vm_end)
			vma = find_vma(walk->mm, addr);
		if (vma && addr >= vma->vm_start && !(vma->vm_flags & VM_HUGETLB)) {
			pte_t *pte = pte_offset_map(pmd, addr);
			entry = pte_to_pagemap_entry(*pte);
			pte_unmap(pte);
		}
		if (add_to_pagemap(entry, pm))
			return 1;
	}
	return 0;
}

ssize_t pagemap_read(file *file, char __user *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_pid_task(proc_pid(file->f_path.dentry->d_inode), PIDTYPE_PID);
	if (!task)
		return -ESRCH;
	ssize_t ret = -EACCES;
	if (!ptrace_may_access(task, PTRACE_MODE_READ))
		goto out_task;
	ret = -EINVAL;
	// Entries are 8 bytes wide, so position and length must both be multiples of 8.
	if ((*ppos % 8) || (count % 8) || *ppos < 0)
		goto out_task;
	ret = 0;
	if (!count)
		goto out_task;
	{
		mm_struct *mm = get_task_mm(task);
		if (!mm)
			goto out_task;
		u64 *buffer = (u64 *)kmalloc(pm_chunk * sizeof(u64), GFP_KERNEL);
		if (!buffer) {
			ret = -ENOMEM;
			mmput(mm);
			goto out_task;
		}

		// Clamped before the cast, so that a huge 64-bit position cannot wrap to a low page
		// number. A position at or past the end skips the loop and reads 0 bytes.
		unsigned long vpn = (unsigned long)(*ppos / 8 > (loff_t)user_pages_end ? user_pages_end
											: *ppos / 8);
		size_t done = 0;
		while (done < count && vpn < user_pages_end) {
			// Each pass is limited by the room left in the request, the buffer and the user range.
			// A read of 8192 bytes wants 1024 entries and takes two passes of 512.
			pagemapread pm{buffer, 0, (count - done) / 8, vpn << PAGE_SHIFT};
			if (pm.len > pm_chunk)
				pm.len = pm_chunk;
			if (pm.len > user_pages_end - vpn)
				pm.len = user_pages_end - vpn;
			mm_walk walk{};
			walk.pte_hole = pagemap_pte_hole;
			walk.mm = mm;
			walk.private_ = &pm;
			walk.pmd_entry = pagemap_pte_range;
			down_read(&mm->mmap_sem);
			// Zero means the walk ended before the pass was full, as when its last part is a
			// huge-page region; the rest is filled in. A full pass returns 1.
			if (!walk_page_range(vpn << PAGE_SHIFT, (vpn + pm.len) << PAGE_SHIFT, &walk))
				pagemap_fill_to((vpn + pm.len) << PAGE_SHIFT, &pm);
			up_read(&mm->mmap_sem);
			// The copy runs without the address-space lock: the buffer may be in that space.
			if (copy_to_user(buf + done, buffer, pm.pos * sizeof(u64))) {
				ret = -EFAULT;
				break;
			}
			done += pm.pos * sizeof(u64);
			vpn += pm.pos;
			// With no entry produced, neither done nor vpn would move and the loop would not end.
			if (!pm.pos)
				break;
		}
		kfree(buffer);
		mmput(mm);
		// After a failed copy the position stays where it was, even if earlier passes were copied
		// out.
		if (ret != -EFAULT) {
			*ppos += (loff_t)done;
			ret = (ssize_t)done;
		}
	}
out_task:
	put_task_struct(task);
	return ret;
}

// Positions are entry offsets; the read checks them.
loff_t pagemap_lseek(file *file, loff_t offset, int orig)
{
	// Offsets count from the start (0) or from the current position (1); seeking from the end is
	// refused.
	switch (orig) {
	case 0:
		break;
	case 1:
		offset += file->f_pos;
		break;
	default:
		return -EINVAL;
	}
	if (offset < 0)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

}  // namespace

extern "C" {

const file_operations proc_maps_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = maps_open,
	.release = seq_release_private,
};

const file_operations proc_smaps_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = smaps_open,
	.release = seq_release_private,
};

const file_operations proc_clear_refs_operations = {
	.owner = nullptr,
	.write = clear_refs_write,
};

// No open or release is needed: each read finds the task and frees its buffer itself.
const file_operations proc_pagemap_operations = {
	.owner = nullptr,
	.llseek = pagemap_lseek,
	.read = pagemap_read,
};
}
