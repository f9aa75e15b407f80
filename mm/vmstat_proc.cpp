// /proc/vmstat (the zone counters and the summed events, one "name value" line each),
// /proc/buddyinfo and /proc/zoneinfo. Apart from the counters so that their users do not pull
// in /proc.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/spinlock.h>
#include <quorv/cpumask.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/ve.h>
#include <quorv/virtinfo.h>
#include <quorv/vmstat.h>

namespace {

constexpr int vmstat_entries = (int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_EVENT_ITEMS;
static_assert(vmstat_entries == 69);
// The container hooks get the filled buffer; bit 1 of their answer refuses the read.
constexpr unsigned long virtinfo_vmstat = 14;

void *vmstat_start(seq_file *m, loff_t *pos)
{
	m->private_ = nullptr;
	if (*pos >= vmstat_entries)
		return nullptr;
	auto *v = (unsigned long *)kmalloc(vmstat_entries * sizeof(unsigned long), GFP_KERNEL);
	if (!v)
		return ERR_PTR(-ENOMEM);
	m->private_ = v;

	if (ve_is_super(get_exec_env())) {
		for (int i = 0; i < (int)NR_VM_ZONE_STAT_ITEMS; i++)
			v[i] = global_page_state((zone_stat_item)i);
		unsigned long *e = v + NR_VM_ZONE_STAT_ITEMS;
		all_vm_events(e);
		// Sectors to kB.
		e[PGPGIN] /= 2;
		e[PGPGOUT] /= 2;
	} else {
		memset(v, 0, vmstat_entries * sizeof(unsigned long));
	}
	if (virtinfo_notifier_call(VITYPE_GENERAL, virtinfo_vmstat, v) & 2) {
		kfree(v);
		m->private_ = nullptr;
		return ERR_PTR(-ENOMSG);
	}
	return v + *pos;
}

void *vmstat_next(seq_file *m, void *, loff_t *pos)
{
	(*pos)++;
	if (*pos >= vmstat_entries)
		return nullptr;
	return static_cast<unsigned long *>(m->private_) + *pos;
}

int vmstat_show(seq_file *m, void *arg)
{
	auto *l = static_cast<unsigned long *>(arg);
	long off = l - static_cast<unsigned long *>(m->private_);
	seq_printf(m, "%s %lu\n", vmstat_text[off], *l);
	return 0;
}

void vmstat_stop(seq_file *m, void *)
{
	kfree(m->private_);
	m->private_ = nullptr;
}

const seq_operations vmstat_op = {
	.start = vmstat_start,
	.stop = vmstat_stop,
	.next = vmstat_next,
	.show = vmstat_show,
};

int vmstat_open(inode *, file *file) { return seq_open(file, &vmstat_op); }

const file_operations proc_vmstat_file_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vmstat_open,
	.release = seq_release,
};

// buddyinfo and zoneinfo walk the nodes: position 0 is the only node.
void *frag_start(seq_file *, loff_t *pos) { return *pos == 0 ? first_online_pgdat() : nullptr; }

void *frag_next(seq_file *, void *, loff_t *pos)
{
	(*pos)++;
	return nullptr;
}

void frag_stop(seq_file *, void *) {}

template <typename Show>
void walk_zones_in_node(pglist_data *pgdat, seq_file *m, Show show)
{
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		if (!populated_zone(z))
			continue;
		unsigned long flags;
		spin_lock_irqsave(&z->lock, flags);
		show(m, z);
		spin_unlock_irqrestore(&z->lock, flags);
	}
}

const char *zone_label(const zone *z) { return z->name ? z->name : ""; }

int frag_show(seq_file *m, void *arg)
{
	walk_zones_in_node(static_cast<pglist_data *>(arg), m, [](seq_file *s, zone *z) {
		seq_printf(s, "Node %d, zone %8s ", z->zone_pgdat ? z->zone_pgdat->node_id : 0, zone_label(z));
		for (int order = 0; order < MAX_ORDER; ++order)
			seq_printf(s, "%6lu ", z->free_area[order].nr_free);
		seq_putc(s, '\n');
	});
	return 0;
}

unsigned long zone_counter(zone *z, int item)
{
	long x = __atomic_load_n(&z->vm_stat[item].counter, __ATOMIC_RELAXED);
	return x < 0 ? 0 : (unsigned long)x;
}

int zoneinfo_show(seq_file *m, void *arg)
{
	walk_zones_in_node(static_cast<pglist_data *>(arg), m, [](seq_file *s, zone *z) {
		seq_printf(s, "Node %d, zone %8s", z->zone_pgdat ? z->zone_pgdat->node_id : 0, zone_label(z));
		seq_printf(s,
			   "\n  pages free     %lu\n        min      %lu\n        low      %lu\n"
			   "        high     %lu\n        scanned  %lu\n        spanned  %lu\n"
			   "        present  %lu",
			   zone_nr_free_pages(z), z->watermark[WMARK_MIN], z->watermark[WMARK_LOW],
			   z->watermark[WMARK_HIGH], z->pages_scanned, z->spanned_pages, z->present_pages);
		for (int i = 0; i < (int)NR_VM_ZONE_STAT_ITEMS; i++)
			seq_printf(s, "\n    %-12s %lu", vmstat_text[i], zone_counter(z, i));
		seq_printf(s, "\n        protection: (%lu", z->lowmem_reserve[0]);
		for (int i = 1; i < MAX_NR_ZONES; i++)
			seq_printf(s, ", %lu", z->lowmem_reserve[i]);
		seq_puts(s, ")\n  pagesets");
		int cpu;
		for_each_online_cpu(cpu) {
			const per_cpu_pageset &ps = z->pageset[cpu];
			seq_printf(s, "\n    cpu: %i\n              count: %i\n              high:  %i"
				      "\n              batch: %i",
				   cpu, ps.pcp.count, ps.pcp.high, ps.pcp.batch);
			seq_printf(s, "\n  vm stats threshold: %d", ps.stat_threshold);
		}
		seq_printf(s,
			   "\n  all_unreclaimable: %u\n  prev_priority:     %i\n  start_pfn:         %lu"
			   "\n  inactive_ratio:    %u",
			   (unsigned int)((z->flags >> ZONE_ALL_UNRECLAIMABLE) & 1), z->prev_priority,
			   z->zone_start_pfn, z->inactive_ratio);
		seq_putc(s, '\n');
	});
	return 0;
}

const char *const migratetype_names[MIGRATE_TYPES] = {
	"Unmovable", "Reclaimable", "Movable", "Reserve", "Isolate",
};

int pagetypeinfo_show(seq_file *m, void *arg)
{
	auto *pgdat = static_cast<pglist_data *>(arg);
	seq_printf(m, "Page block order: %d\n", pageblock_order);
	seq_printf(m, "Pages per block:  %lu\n", pageblock_nr_pages);
	seq_putc(m, '\n');

	seq_printf(m, "%-43s ", "Free pages count per migrate type at order");
	for (int order = 0; order < MAX_ORDER; ++order)
		seq_printf(m, "%6d ", order);
	seq_putc(m, '\n');
	walk_zones_in_node(pgdat, m, [](seq_file *s, zone *z) {
		for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++) {
			seq_printf(s, "Node %4d, zone %8s, type %12s ",
				   z->zone_pgdat ? z->zone_pgdat->node_id : 0, zone_label(z),
				   migratetype_names[mtype]);
			for (int order = 0; order < MAX_ORDER; ++order) {
				unsigned long freecount = 0;
				const list_head *head = &z->free_area[order].free_list[mtype];
				for (const list_head *p = head->next; p != head; p = p->next)
					freecount++;
				seq_printf(s, "%6lu ", freecount);
			}
			seq_putc(s, '\n');
		}
	});

	seq_printf(m, "\n%-23s", "Number of blocks type ");
	for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++)
		seq_printf(m, "%12s ", migratetype_names[mtype]);
	seq_putc(m, '\n');
	walk_zones_in_node(pgdat, m, [](seq_file *s, zone *z) {
		unsigned long count[MIGRATE_TYPES] = {};
		unsigned long end = z->zone_start_pfn + z->spanned_pages;
		for (unsigned long pfn = z->zone_start_pfn; pfn < end; pfn += pageblock_nr_pages) {
			if (!pfn_valid(pfn))
				continue;
			unsigned long mtype = get_pageblock_flags_group(pfn_to_page(pfn), 0, NR_PAGEBLOCK_BITS - 1);
			if (mtype < MIGRATE_TYPES)
				count[mtype]++;
		}
		seq_printf(s, "Node %d, zone %8s ", z->zone_pgdat ? z->zone_pgdat->node_id : 0, zone_label(z));
		for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++)
			seq_printf(s, "%12lu ", count[mtype]);
		seq_putc(s, '\n');
	});
	return 0;
}

const seq_operations fragmentation_op = {
	.start = frag_start,
	.stop = frag_stop,
	.next = frag_next,
	.show = frag_show,
};

const seq_operations pagetypeinfo_op = {
	.start = frag_start,
	.stop = frag_stop,
	.next = frag_next,
	.show = pagetypeinfo_show,
};

const seq_operations zoneinfo_op = {
	.start = frag_start,
	.stop = frag_stop,
	.next = frag_next,
	.show = zoneinfo_show,
};

int fragmentation_open(inode *, file *file) { return seq_open(file, &fragmentation_op); }
int zoneinfo_open(inode *, file *file) { return seq_open(file, &zoneinfo_op); }
int pagetypeinfo_open(inode *, file *file) { return seq_open(file, &pagetypeinfo_op); }

const file_operations fragmentation_file_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = fragmentation_open,
	.release = seq_release,
};

const file_operations pagetypeinfo_file_ops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = pagetypeinfo_open,
	.release = seq_release,
};

const file_operations proc_zoneinfo_file_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = zoneinfo_open,
	.release = seq_release,
};

int __init proc_vmstat_init(void)
{
	proc_create("vmstat", 0, &glob_proc_root, &proc_vmstat_file_operations);
	proc_create("buddyinfo", 0, nullptr, &fragmentation_file_operations);
	proc_create("pagetypeinfo", 0, nullptr, &pagetypeinfo_file_ops);
	proc_create("zoneinfo", 0, nullptr, &proc_zoneinfo_file_operations);
	return 0;
}
__initcall(proc_vmstat_init);

}  // namespace
