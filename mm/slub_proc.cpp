// /proc/slabinfo: one line per object cache in the version 2.1 layout.
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/mm_types.h>
#include <quorv/proc_fs.h>
#include <quorv/rwsem.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/spinlock.h>

namespace {
// Free objects on the partial slabs; objects of CPU slabs count as in use.
unsigned long slabinfo_free_partial(kmem_cache_node *n)
{
	unsigned long flags, x = 0;
	spin_lock_irqsave(&n->list_lock, flags);
	for (page *pg : list_entries(&n->partial, &page::lru))
		x += (unsigned long)(pg->objects - pg->inuse);
	spin_unlock_irqrestore(&n->list_lock, flags);
	return x;
}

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
	if (node == slab_caches.next) {
		seq_puts(m, "slabinfo - version: 2.1\n");
		seq_puts(m, "# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>"
			    " : tunables <limit> <batchcount> <sharedfactor>"
			    " : slabdata <active_slabs> <num_slabs> <sharedavail>\n");
	}
	kmem_cache *s = container_of(node, kmem_cache, list);
	kmem_cache_node *n = &s->local_node;
	unsigned long nr_slabs = (unsigned long)__atomic_load_n(&n->nr_slabs.counter, __ATOMIC_RELAXED);
	unsigned long nr_objs = (unsigned long)__atomic_load_n(&n->total_objects.counter, __ATOMIC_RELAXED);
	unsigned long nr_free = slabinfo_free_partial(n);
	unsigned long nr_inuse = nr_objs > nr_free ? nr_objs - nr_free : 0;
	unsigned int order = (unsigned int)(s->oo.x >> 16);
	unsigned int objects = (unsigned int)(s->oo.x & 0xffff);

	seq_printf(m, "%-17s %6lu %6lu %6u %4u %4d", s->name, nr_inuse, nr_objs, (unsigned int)s->size, objects,
		   1 << order);
	seq_printf(m, " : tunables %4u %4u %4u", 0U, 0U, 0U);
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
int slab_proc_init(void)
{
	proc_create("slabinfo", S_IRUGO, nullptr, &proc_slabinfo_operations);
	return 0;
}
}
device_initcall(slab_proc_init);
