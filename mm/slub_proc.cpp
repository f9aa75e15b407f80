// /proc/slabinfo: one line per object cache in the version 2.1 layout; and the caches holding
// the most memory, for the memory dumps.
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/cpumask.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/proc_fs.h>
#include <quorv/rwsem.h>
#include <quorv/printk.h>
#include <quorv/seq_file.h>
#include <quorv/show_mem.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/spinlock.h>

namespace {
// Free objects on the partial slabs; objects of CPU slabs count as in use.
unsigned long slabinfo_free_partial(kmem_cache_node *n)
{
	unsigned long flags, x = 0;
	spin_lock_irqsave(&n->list_lock, flags);
	// A partial slab with 16 objects and 5 in use adds 11.
	for (page *pg : list_entries(&n->partial, &page::lru))
		x += (unsigned long)(pg->objects - pg->inuse);
	spin_unlock_irqrestore(&n->list_lock, flags);
	return x;
}

// The lock is held from here to s_stop, across all the s_show calls between. seq_file calls stop
// even when start returns null, so the two stay paired. show_slab_info walks the same list under
// cache_chain_lock instead, so changing the list has to exclude both.
void *s_start(seq_file *, loff_t *pos)
{
	down_read(&slub_lock);
	return seq_list_start(&slab_caches, *pos);
}

void *s_next(seq_file *, void *v, loff_t *pos)
{
	return seq_list_next(v, &slab_caches, pos);
}

void s_stop(seq_file *, void *) { up_read(&slub_lock); }

int s_show(seq_file *m, void *v)
{
	list_head *node = (list_head *)v;
	// The header is printed along with the first cache, so a read that resumes further down does
	// not repeat it.
	if (node == slab_caches.next) {
		seq_puts(m, "slabinfo - version: 2.1\n");
		seq_puts(m, "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>"
			    " : tunables <limit> <batchcount> <sharedfactor>"
			    " : slabdata <active_slabs> <num_slabs> <sharedavail>\n");
	}
	kmem_cache *s = container_of(node, kmem_cache, list);
	kmem_cache_node *n = &s->local_node;
	// The counters are read without list_lock and at a different moment from the free count, so
	// they may disagree; the subtraction below is clamped at 0 to keep it from wrapping.
	unsigned long nr_slabs = (unsigned long)__atomic_load_n(&n->nr_slabs.counter, __ATOMIC_RELAXED);
	unsigned long nr_objs = (unsigned long)__atomic_load_n(&n->total_objects.counter, __ATOMIC_RELAXED);
	unsigned long nr_free = slabinfo_free_partial(n);
	unsigned long nr_inuse = nr_objs > nr_free ? nr_objs - nr_free : 0;
	// The order sits above bit 16 and the objects per slab below: 0x10020 means order 1, so 2
	// pages, and 32 objects.
	unsigned int order = (unsigned int)(s->oo.x >> 16);
	unsigned int objects = (unsigned int)(s->oo.x & 0xffff);

	seq_printf(m, "%-17s %6lu %6lu %6u %4u %4d", s->name, nr_inuse, nr_objs, (unsigned int)s->size, objects,
		   1 << order);
	seq_printf(m, " : tunables %4u %4u %4u", 0U, 0U, 0U);
	// The same count fills both the active and the total column.
	seq_printf(m, " : slabdata %6lu %6lu %6lu", nr_slabs, nr_slabs, 0UL);
	seq_putc(m, '\n');
	return 0;
}

const seq_operations slabinfo_op = {
	.start = s_start,
	.stop = s_stop,
	.next = s_next,
	.show = s_show,
};

int slabinfo_open(inode *, file *f) { return seq_open(f, &slabinfo_op); }

const file_operations proc_slabinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = slabinfo_open,
	.release = seq_release,
};
}  // namespace

extern "C" {
void show_slab_info(void)
{
	constexpr int TOP = 10;
	struct {
		kmem_cache *s;
		unsigned long size;
	} top[TOP] = {};
	printk("Top %d caches:\n", TOP);
	// A spin lock taken with interrupts off: the out-of-memory path must not sleep here, and
	// SysRq runs this from the keyboard interrupt, which could land while a cache is being
	// added on this processor.
	unsigned long chain_flags;
	spin_lock_irqsave(&cache_chain_lock, chain_flags);
	for (kmem_cache *s : list_entries(&slab_caches, &kmem_cache::list)) {
		kmem_cache_node *n = &s->local_node;
		// Starts at one slab per online processor, an estimate for the CPU slabs, which the two
		// list walks do not count.
		unsigned long flags, slabs = num_online_cpus();
		// Nests inside cache_chain_lock with its own flags variable, so the inner unlock restores
		// the interrupts-off state and leaves them off until the outer unlock.
		spin_lock_irqsave(&n->list_lock, flags);
		for (list_head *p = n->full.next; p != &n->full; p = p->next)
			slabs++;
		for (list_head *p = n->partial.next; p != &n->partial; p = p->next)
			slabs++;
		spin_unlock_irqrestore(&n->list_lock, flags);
		// Five slabs of order 1 with 4096-byte pages give 5 * 8192 = 40960 bytes.
		unsigned long size = slabs * (PAGE_SIZE << (s->oo.x >> 16));
		// Finds the smallest entry, which a larger cache then replaces. Unused entries have size 0
		// and so are filled first.
		int smallest = 0;
		for (int i = 1; i < TOP; i++)
			if (top[i].size < top[smallest].size)
				smallest = i;
		if (top[smallest].size < size) {
			top[smallest].s = s;
			top[smallest].size = size;
		}
	}
	spin_unlock_irqrestore(&cache_chain_lock, chain_flags);
	// Prints in slot order, not by size, and skips entries left empty when there are fewer than
	// ten caches.
	for (const auto &t : top)
		if (t.s)
			printk("%-21s: size %10lu objsize %10u\n", t.s->name, t.size, (unsigned)t.s->size);
}

int slab_proc_init(void)
{
	proc_create("slabinfo", S_IRUGO, nullptr, &proc_slabinfo_operations);
	return 0;
}
}
device_initcall(slab_proc_init);
