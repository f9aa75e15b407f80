// Memory types through the processor's page attribute table: the table itself, and the
// reservations that keep every mapping of a physical range at one cache type (non-RAM ranges
// in a sorted list indexed by a tree, RAM pages in two page flags).
#include <asm/cacheflush.h>
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/io.h>
#include <asm/kdebugfs.h>
#include <asm/msr.h>
#include <asm/mtrr.h>
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/rbtree.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

extern "C" {
int pat_enabled = 1;
}

namespace {

// Processor type codes of the table's entries.
constexpr u64 PAT_UC = 0, PAT_WC = 1, PAT_UC_MINUS = 7, PAT_WB = 6;
constexpr u64 pat_entry(int n, u64 type) { return type << (n * 8); }
// WB, WC, UC-, UC in both halves: PCD and PWT alone select the four types.
constexpr u64 PAT_VALUE = pat_entry(0, PAT_WB) | pat_entry(1, PAT_WC) | pat_entry(2, PAT_UC_MINUS) |
			  pat_entry(3, PAT_UC) | pat_entry(4, PAT_WB) | pat_entry(5, PAT_WC) |
			  pat_entry(6, PAT_UC_MINUS) | pat_entry(7, PAT_UC);

u64 boot_pat_state;
int debug_enable;

#define dprintk(fmt, arg...)                      \
	do {                                      \
		if (debug_enable)                 \
			printk(KERN_INFO fmt, ##arg); \
	} while (0)

struct memtype {
	u64 start;
	u64 end;
	unsigned long type;
	list_head nd;
	rb_node rb;
};

DEFINE_SPINLOCK(memtype_lock);
LIST_HEAD(memtype_list);
rb_root memtype_rbroot = RB_ROOT;

__init int nopat(char *)
{
	pat_enabled = 0;
	printk(KERN_INFO "%s\n", "PAT support disabled.");
	return 0;
}
early_param("nopat", nopat);

__init int pat_debug_setup(char *)
{
	debug_enable = 1;
	return 1;
}
__setup("debugpat", pat_debug_setup);

}  // namespace

// The first megabyte never counts as RAM.
extern "C" int pat_pagerange_is_ram(u64 start, u64 end)
{
	int ram_page = 0, not_rampage = 0;
	for (u64 pfn = start >> PAGE_SHIFT; pfn < (end + PAGE_SIZE - 1) >> PAGE_SHIFT; ++pfn) {
		if (pfn >= BIOS_END >> PAGE_SHIFT && page_is_ram((unsigned long)pfn))
			ram_page = 1;
		else
			not_rampage = 1;
		if (ram_page == not_rampage)
			return -1;
	}
	return ram_page;
}

namespace {

// A RAM page's type in PG_uncached and PG_arch_1: neither = none (-1), both = WB, PG_arch_1
// alone = WC, PG_uncached alone = UC-.
long get_page_memtype(page *pg)
{
	bool uc = PageUncached(pg), wc = test_bit(PG_arch_1, &pg->flags);
	if (uc && wc)
		return _PAGE_CACHE_WB;
	if (uc)
		return _PAGE_CACHE_UC_MINUS;
	if (wc)
		return _PAGE_CACHE_WC;
	return -1;
}

void set_page_memtype(page *pg, unsigned long type)
{
	bool uc = type == _PAGE_CACHE_WB || type == _PAGE_CACHE_UC_MINUS;
	bool wc = type == _PAGE_CACHE_WB || type == _PAGE_CACHE_WC;
	if (uc)
		SetPageUncached(pg);
	else
		ClearPageUncached(pg);
	if (wc)
		set_bit(PG_arch_1, &pg->flags);
	else
		clear_bit(PG_arch_1, &pg->flags);
}

// With memtype_lock held.
int reserve_ram_pages_type(u64 start, u64 end, unsigned long req_type, unsigned long *new_type)
{
	if (req_type == _PAGE_CACHE_UC) {
		// Strong UC is not supported on RAM.
		WARN_ON_ONCE(1);
		req_type = _PAGE_CACHE_UC_MINUS;
	}
	for (u64 pfn = start >> PAGE_SHIFT; pfn < end >> PAGE_SHIFT; ++pfn) {
		long type = get_page_memtype(pfn_to_page((unsigned long)pfn));
		if (type != -1) {
			printk(KERN_INFO "reserve_ram_pages_type failed 0x%Lx-0x%Lx, track 0x%lx, req 0x%lx\n", start,
			       end, (unsigned long)type, req_type);
			if (new_type)
				*new_type = (unsigned long)type;
			return -EBUSY;
		}
	}
	if (new_type)
		*new_type = req_type;
	for (u64 pfn = start >> PAGE_SHIFT; pfn < end >> PAGE_SHIFT; ++pfn)
		set_page_memtype(pfn_to_page((unsigned long)pfn), req_type);
	return 0;
}

void free_ram_pages_type(u64 start, u64 end)
{
	for (u64 pfn = start >> PAGE_SHIFT; pfn < end >> PAGE_SHIFT; ++pfn)
		set_page_memtype(pfn_to_page((unsigned long)pfn), (unsigned long)-1);
}

// The last entry starting at or below start.
memtype *memtype_rb_search(u64 start)
{
	memtype *last = nullptr;
	for (rb_node *node = memtype_rbroot.rb_node; node;) {
		memtype *data = rb_entry(node, memtype, rb);
		if (data->start <= start) {
			last = data;
			node = node->rb_right;
		} else {
			node = node->rb_left;
		}
	}
	return last;
}

void memtype_rb_insert(memtype *data)
{
	rb_node **link = &memtype_rbroot.rb_node, *parent = nullptr;
	while (*link) {
		parent = *link;
		memtype *cur = rb_entry(parent, memtype, rb);
		link = data->start < cur->start ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(&data->rb, parent, link);
	rb_insert_color(&data->rb, &memtype_rbroot);
}

memtype *next_memtype(memtype *entry) { return list_entry(entry->nd.next, memtype, nd); }

int chk_conflict(memtype *newmt, memtype *entry, unsigned long *type)
{
	if (newmt->type != entry->type) {
		if (!type)
			goto conflict;
		newmt->type = entry->type;
		*type = entry->type;
	}
	// Every later entry the new range reaches must agree too.
	for (entry = next_memtype(entry); &entry->nd != &memtype_list; entry = next_memtype(entry)) {
		if (newmt->end <= entry->start)
			break;
		if (newmt->type != entry->type)
			goto conflict;
	}
	return 0;
conflict:
	printk(KERN_INFO "%s:%d conflicting memory types %Lx-%Lx %s<->%s\n", current->comm, current->pid, newmt->start,
	       newmt->end, cattr_name(newmt->type), cattr_name(entry->type));
	return -EBUSY;
}

// With memtype_lock held: links newmt at its place in the sorted list unless it conflicts.
int memtype_list_insert(memtype *newmt, unsigned long *new_type)
{
	list_head *where = memtype_list.prev;
	memtype *entry;
	list_for_each_entry(entry, &memtype_list, nd) {
		if (entry->end <= newmt->start)
			continue;
		if (entry->start >= newmt->end) {
			where = entry->nd.prev;
		} else if (entry->start >= newmt->start) {
			dprintk("Overlap at 0x%Lx-0x%Lx\n", entry->start, entry->end);
			if (int err = chk_conflict(newmt, entry, new_type))
				return err;
			where = entry->nd.prev;
		} else {
			dprintk("Overlap at 0x%Lx-0x%Lx\n", entry->start, entry->end);
			if (int err = chk_conflict(newmt, entry, new_type))
				return err;
			// Before the first later entry that starts at or after the new start.
			where = memtype_list.prev;
			for (memtype *later = next_memtype(entry); &later->nd != &memtype_list;
			     later = next_memtype(later)) {
				if (later->start >= newmt->start) {
					where = later->nd.prev;
					break;
				}
			}
		}
		break;
	}
	list_add(&newmt->nd, where);
	memtype_rb_insert(newmt);
	return 0;
}

// The range's type as the range registers give it: write-back or UC-.
unsigned long pat_x_mtrr_type(u64 start, u64 end, unsigned long req_type)
{
	if (req_type == _PAGE_CACHE_WB && mtrr_type_lookup(start, end) != MTRR_TYPE_WRBACK)
		return _PAGE_CACHE_UC_MINUS;
	return req_type;
}

}  // namespace

extern "C" {

void pat_init(void)
{
	if (!pat_enabled)
		return;
	bool boot_cpu = !boot_pat_state;
	if (!boot_cpu_has(X86_FEATURE_PAT)) {
		if (boot_cpu) {
			pat_enabled = 0;
			printk(KERN_INFO "%s\n", "PAT not supported by CPU.");
			return;
		}
		printk(KERN_ERR "PAT enabled, but not supported by secondary CPU\n");
		BUG();
	}
	if (boot_cpu)
		rdmsrl(MSR_IA32_CR_PAT, boot_pat_state);
	wrmsrl(MSR_IA32_CR_PAT, PAT_VALUE);
	if (boot_cpu)
		printk(KERN_INFO "x86 PAT enabled: cpu %d, old 0x%Lx, new 0x%Lx\n", smp_processor_id(), boot_pat_state,
		       PAT_VALUE);
}

int reserve_memtype(u64 start, u64 end, unsigned long req_type, unsigned long *new_type)
{
	BUG_ON(start >= end);
	if (!pat_enabled) {
		// Nothing is tracked: what the caller gets is what the entry bits give.
		if (new_type) {
			if (req_type == (unsigned long)-1)
				*new_type = _PAGE_CACHE_WB;
			else if (req_type == _PAGE_CACHE_WC)
				*new_type = _PAGE_CACHE_UC_MINUS;
			else
				*new_type = req_type & _PAGE_CACHE_MASK;
		}
		return 0;
	}
	if (is_isa_range(start, end)) {
		if (new_type)
			*new_type = _PAGE_CACHE_WB;
		return 0;
	}

	// A request of -1 counts as UC; a WB one is UC- unless the range registers say WB.
	unsigned long actual_type = req_type & _PAGE_CACHE_MASK;
	if (!(req_type & _PAGE_CACHE_MASK))
		actual_type = pat_x_mtrr_type(start, end, req_type);
	if (new_type)
		*new_type = actual_type;

	int is_range_ram = pat_pagerange_is_ram(start, end);
	if (is_range_ram == 1) {
		spin_lock(&memtype_lock);
		int err = reserve_ram_pages_type(start, end, req_type, new_type);
		spin_unlock(&memtype_lock);
		return err;
	}
	if (is_range_ram < 0)
		return -EINVAL;

	auto *newmt = (memtype *)kmalloc(sizeof(memtype), GFP_KERNEL);
	if (!newmt)
		return -ENOMEM;
	newmt->start = start;
	newmt->end = end;
	newmt->type = actual_type;

	spin_lock(&memtype_lock);
	int err = memtype_list_insert(newmt, new_type);
	spin_unlock(&memtype_lock);
	if (err) {
		printk(KERN_INFO "reserve_memtype failed 0x%Lx-0x%Lx, track %s, req %s\n", start, end,
		       cattr_name(newmt->type), cattr_name(req_type));
		kfree(newmt);
		return err;
	}
	dprintk("reserve_memtype added 0x%Lx-0x%Lx, track %s, req %s, ret %s\n", start, end, cattr_name(newmt->type),
		cattr_name(req_type), new_type ? cattr_name(*new_type) : "-");
	return 0;
}

int free_memtype(u64 start, u64 end)
{
	if (!pat_enabled || is_isa_range(start, end))
		return 0;
	int is_range_ram = pat_pagerange_is_ram(start, end);
	if (is_range_ram == 1) {
		spin_lock(&memtype_lock);
		free_ram_pages_type(start, end);
		spin_unlock(&memtype_lock);
		return 0;
	}
	if (is_range_ram < 0)
		return -EINVAL;

	memtype *found = nullptr;
	spin_lock(&memtype_lock);
	memtype *entry = memtype_rb_search(start);
	if (entry && entry->start == start) {
		// Entries with this start sit together in the list; the tree gave one of them.
		while (entry->nd.prev != &memtype_list && list_entry(entry->nd.prev, memtype, nd)->start == start)
			entry = list_entry(entry->nd.prev, memtype, nd);
		for (; &entry->nd != &memtype_list && entry->start == start; entry = next_memtype(entry)) {
			if (entry->end == end) {
				found = entry;
				rb_erase(&found->rb, &memtype_rbroot);
				list_del(&found->nd);
				break;
			}
		}
	}
	spin_unlock(&memtype_lock);
	if (!found) {
		printk(KERN_INFO "%s:%d freeing invalid memtype %Lx-%Lx\n", current->comm, current->pid, start, end);
		return -EINVAL;
	}
	kfree(found);
	dprintk("free_memtype request 0x%Lx-0x%Lx\n", start, end);
	return 0;
}

unsigned long lookup_memtype(u64 paddr)
{
	if (!pat_enabled || is_isa_range(paddr, paddr + PAGE_SIZE))
		return _PAGE_CACHE_WB;
	if (pat_pagerange_is_ram(paddr, paddr + PAGE_SIZE) == 1) {
		spin_lock(&memtype_lock);
		long type = get_page_memtype(pfn_to_page((unsigned long)(paddr >> PAGE_SHIFT)));
		spin_unlock(&memtype_lock);
		return type == -1 ? _PAGE_CACHE_WB : (unsigned long)type;
	}
	spin_lock(&memtype_lock);
	memtype *entry = memtype_rb_search(paddr);
	unsigned long type = entry ? entry->type : _PAGE_CACHE_UC_MINUS;
	spin_unlock(&memtype_lock);
	return type;
}

int kernel_map_sync_memtype(u64 base, unsigned long size, unsigned long flags)
{
	u64 direct_end = __pa(high_memory);
	if (base >= direct_end)
		return 0;
	unsigned long id_sz = direct_end < base + size ? (unsigned long)(direct_end - base) : size;
	if (ioremap_change_attr((unsigned long)__va((unsigned long)base), id_sz, flags) < 0) {
		printk(KERN_INFO "%s:%d ioremap_change_attr failed %s for %Lx-%Lx\n", current->comm, current->pid,
		       cattr_name(flags), base, base + size);
		return -EINVAL;
	}
	return 0;
}
}

// ---- the reservations in debugfs ----

namespace {
// A copy of the pos-th reservation, taken under the lock, so that reading never holds it.
memtype *memtype_get_idx(loff_t pos)
{
	memtype *copy = static_cast<memtype *>(kmalloc(sizeof(memtype), GFP_KERNEL));
	if (!copy)
		return nullptr;
	spin_lock(&memtype_lock);
	memtype *entry;
	list_for_each_entry(entry, &memtype_list, nd) {
		if (pos-- == 0) {
			*copy = *entry;
			spin_unlock(&memtype_lock);
			return copy;
		}
	}
	spin_unlock(&memtype_lock);
	kfree(copy);
	return nullptr;
}

// Position 0 is the header line, position n + 1 the n-th reservation.
void *memtype_seq_start(seq_file *, loff_t *pos)
{
	return *pos == 0 ? SEQ_START_TOKEN : memtype_get_idx(*pos - 1);
}

void *memtype_seq_next(seq_file *, void *v, loff_t *pos)
{
	if (v != SEQ_START_TOKEN)
		kfree(v);
	++*pos;
	return memtype_get_idx(*pos - 1);
}

void memtype_seq_stop(seq_file *, void *v)
{
	if (v != SEQ_START_TOKEN)
		kfree(v);
}

int memtype_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "PAT memtype list:\n");
		return 0;
	}
	memtype *entry = static_cast<memtype *>(v);
	seq_printf(seq, "%s @ 0x%Lx-0x%Lx\n", cattr_name(entry->type), entry->start, entry->end);
	return 0;
}

const seq_operations memtype_seq_ops = {
	.start = memtype_seq_start,
	.stop = memtype_seq_stop,
	.next = memtype_seq_next,
	.show = memtype_seq_show,
};

int memtype_seq_open(inode *, file *f) { return seq_open(f, &memtype_seq_ops); }

const file_operations memtype_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = memtype_seq_open,
	.release = seq_release,
};

int pat_memtype_list_init(void)
{
	debugfs_create_file("pat_memtype_list", 0400, arch_debugfs_dir, nullptr, &memtype_fops);
	return 0;
}
}  // namespace
late_initcall(pat_memtype_list_init);
