// /sys/kernel/slab: a directory per cache with its counters, tunables and debugging switches,
// and a link per name for caches that serve several (merged) names. Caches made before sysfs
// is up get their directories and links at start-up.
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kallsyms.h>
#include <quorv/kernel.h>
#include <quorv/kobject.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/workqueue.h>

#include "slub_internal.h"

namespace {

// Publishes slab caches under one kset and carries a read or write of a cache file to the cache it
// belongs to. An access enters through slab_sysfs_ops, which recovers the slab_attribute and the
// kmem_cache from their embedded members and calls the routine paired by the SLAB_ATTR macros.
// Directories come from sysfs_slab_add and extra names from sysfs_slab_alias; slab_state decides
// whether they act at once or leave the work to slab_sysfs_init. That start-up step must create
// the kset and raise the state before it walks slab_caches and then alias_list, both under
// slub_lock.
kset *slab_kset;

struct slab_attribute {
	attribute attr;
	ssize_t (*show)(kmem_cache *s, char *buf);
	ssize_t (*store)(kmem_cache *s, const char *buf, size_t length);
};

inline kmem_cache *to_slab(kobject *kobj) { return container_of(kobj, kmem_cache, kobj); }
// The word packs the page order from bit 16 up and the object count below it: 0x10020 gives order
// 1 here and 32 objects in objects_of.
inline int order_of(kmem_cache_order_objects x) { return (int)(x.x >> 16); }
inline int objects_of(kmem_cache_order_objects x) { return (int)(x.x & 0xffff); }

long node_total(kmem_cache *s) { return __atomic_load_n(&get_node(s)->total_objects.counter, __ATOMIC_RELAXED); }

int inuse_in(page *pg) { return pg->inuse; }

ssize_t show_number(char *buf, long value) { return sprintf(buf, "%ld\n", value); }
// The double negation turns whatever bit the flag uses into 1: a set 0x800 prints 1, not 2048.
ssize_t show_flag(kmem_cache *s, char *buf, unsigned long flag) { return sprintf(buf, "%d\n", !!(s->flags & flag)); }

// A switch that takes effect for slabs made from now on.
ssize_t store_flag(kmem_cache *s, const char *buf, size_t length, unsigned long flag)
{
	// Clearing first means that only a leading '1' leaves the flag set; "0" or any other text
	// turns it off.
	s->flags &= ~flag;
	if (buf[0] == '1')
		s->flags |= flag;
	return length;
}

bool any_slab_objects(kmem_cache *s) { return node_total(s) != 0; }

// The CPU records cache the free-pointer place and the object size.
void refresh_cpu_records(kmem_cache *s)
{
	int cpu;
	for_each_online_cpu(cpu) {
		kmem_cache_cpu *c = s->cpu_slab[cpu];
		if (c) {
			// The record counts the offset in pointer-sized words while the cache keeps bytes: 16
			// becomes 2 with 8-byte pointers.
			c->offset = s->offset / sizeof(void *);
			c->objsize = s->objsize;
		}
	}
}

// A switch that changes the slot layout: only while the cache has no slab at all.
ssize_t store_layout_flag(kmem_cache *s, const char *buf, size_t length, unsigned long flag)
{
	// Slabs that already exist were laid out under the old flags and would be read with the wrong
	// slot layout after a change, so a cache with any slab refuses.
	if (any_slab_objects(s))
		return -EBUSY;
	s->flags &= ~flag;
	if (buf[0] == '1')
		s->flags |= flag;
	// Must come before refresh_cpu_records, which copies its results. The -1 stands where
	// order_store passes an order, so none is asked for here.
	calculate_sizes(s, -1);
	refresh_cpu_records(s);
	return length;
}

ssize_t slab_size_show(kmem_cache *s, char *buf) { return show_number(buf, s->size); }
ssize_t object_size_show(kmem_cache *s, char *buf) { return show_number(buf, s->objsize); }
ssize_t objs_per_slab_show(kmem_cache *s, char *buf) { return show_number(buf, objects_of(s->oo)); }
ssize_t order_show(kmem_cache *s, char *buf) { return show_number(buf, order_of(s->oo)); }
ssize_t order_store(kmem_cache *s, const char *buf, size_t length)
{
	unsigned long order;
	if (strict_strtoul(buf, 10, &order))
		return -EINVAL;
	if (order > (unsigned long)slub_max_order || order < (unsigned long)slub_min_order)
		return -EINVAL;
	calculate_sizes(s, (int)order);
	return length;
}
ssize_t min_partial_show(kmem_cache *s, char *buf) { return sprintf(buf, "%lu\n", s->min_partial); }
ssize_t min_partial_store(kmem_cache *s, const char *buf, size_t length)
{
	unsigned long min;
	if (strict_strtoul(buf, 10, &min))
		return -EINVAL;
	set_min_partial(s, min);
	return length;
}
ssize_t objects_show(kmem_cache *s, char *buf)
{
	// Counts used objects by subtraction: with 96 slots in total and 5 free in partial slabs it
	// prints 91. Free slots of a slab that a CPU is working from are off the partial list, so they
	// count as used.
	return sprintf(buf, "%lu\n", node_total(s) - count_partial(get_node(s), count_free));
}
ssize_t objects_partial_show(kmem_cache *s, char *buf)
{
	return sprintf(buf, "%lu\n", count_partial(get_node(s), inuse_in));
}
ssize_t total_objects_show(kmem_cache *s, char *buf) { return sprintf(buf, "%lu\n", node_total(s)); }
ssize_t slabs_show(kmem_cache *s, char *buf)
{
	return sprintf(buf, "%lu\n", (unsigned long)__atomic_load_n(&get_node(s)->nr_slabs.counter, __ATOMIC_RELAXED));
}
ssize_t partial_show(kmem_cache *s, char *buf) { return sprintf(buf, "%lu\n", get_node(s)->nr_partial); }
ssize_t cpu_slabs_show(kmem_cache *s, char *buf)
{
	unsigned long x = 0;
	int cpu;
	for_each_possible_cpu(cpu) {
		if (cpu >= (int)nr_cpu_ids)
			break;
		kmem_cache_cpu *c = s->cpu_slab[cpu];
		if (c && c->node >= 0 && c->page)
			x++;
	}
	return sprintf(buf, "%lu\n", x);
}
ssize_t ctor_show(kmem_cache *s, char *buf)
{
	if (!s->ctor)
		return 0;
	int n = sprint_symbol(buf, (unsigned long)s->ctor);
	return n + sprintf(buf + n, "\n");
}
ssize_t aliases_show(kmem_cache *s, char *buf) { return show_number(buf, s->refcount - 1); }
ssize_t align_show(kmem_cache *s, char *buf) { return show_number(buf, s->align); }
ssize_t sanity_checks_show(kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_DEBUG_FREE); }
ssize_t sanity_checks_store(kmem_cache *s, const char *buf, size_t length)
{
	return store_flag(s, buf, length, SLAB_DEBUG_FREE);
}
ssize_t trace_show(kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_TRACE); }
ssize_t trace_store(kmem_cache *s, const char *buf, size_t length) { return store_flag(s, buf, length, SLAB_TRACE); }
ssize_t hwcache_align_show(kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_HWCACHE_ALIGN); }
ssize_t reclaim_account_show(kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_RECLAIM_ACCOUNT); }
ssize_t reclaim_account_store(kmem_cache *s, const char *buf, size_t length)
{
	return store_flag(s, buf, length, SLAB_RECLAIM_ACCOUNT);
}
ssize_t destroy_by_rcu_show(kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_DESTROY_BY_RCU); }
ssize_t red_zone_show(kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_RED_ZONE); }
ssize_t red_zone_store(kmem_cache *s, const char *buf, size_t length)
{
	return store_layout_flag(s, buf, length, SLAB_RED_ZONE);
}
ssize_t poison_show(kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_POISON); }
ssize_t poison_store(kmem_cache *s, const char *buf, size_t length)
{
	return store_layout_flag(s, buf, length, SLAB_POISON);
}
ssize_t store_user_show(kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_STORE_USER); }
ssize_t store_user_store(kmem_cache *s, const char *buf, size_t length)
{
	return store_layout_flag(s, buf, length, SLAB_STORE_USER);
}
ssize_t validate_show(kmem_cache *, char *) { return 0; }
ssize_t validate_store(kmem_cache *s, const char *buf, size_t length)
{
	if (buf[0] != '1')
		return -EINVAL;
	// A negative result is an error for the writer. Otherwise it is the number of slabs visited,
	// which gives way to length, since sysfs expects the bytes consumed.
	long ret = validate_slab_cache(s);
	return ret < 0 ? ret : (ssize_t)length;
}
ssize_t shrink_show(kmem_cache *, char *) { return 0; }
ssize_t shrink_store(kmem_cache *s, const char *buf, size_t length)
{
	if (buf[0] != '1')
		return -EINVAL;
	int rc = kmem_cache_shrink(s);
	return rc ? rc : (ssize_t)length;
}
// A cache that records no call sites answers as an attribute without a show routine: the
// read fails with an I/O error, never with ENOSYS, which tells a caller the call is missing.
ssize_t alloc_calls_show(kmem_cache *s, char *buf)
{
	if (!(s->flags & SLAB_STORE_USER))
		return -EIO;
	return list_locations(s, buf, TRACK_ALLOC);
}
ssize_t free_calls_show(kmem_cache *s, char *buf)
{
	if (!(s->flags & SLAB_STORE_USER))
		return -EIO;
	return list_locations(s, buf, TRACK_FREE);
}
ssize_t cache_dma_show(kmem_cache *s, char *buf) { return show_flag(s, buf, SLAB_CACHE_DMA); }

// The argument gives the file name and, by pasting, the routines: a file called order needs
// order_show, and order_store as well when SLAB_ATTR makes it writable.
#define SLAB_ATTR_RO(n) slab_attribute n##_attr = {{#n, nullptr, 0444}, n##_show, nullptr}
#define SLAB_ATTR(n) slab_attribute n##_attr = {{#n, nullptr, 0644}, n##_show, n##_store}

SLAB_ATTR_RO(slab_size);
SLAB_ATTR_RO(object_size);
SLAB_ATTR_RO(objs_per_slab);
SLAB_ATTR(order);
SLAB_ATTR(min_partial);
SLAB_ATTR_RO(objects);
SLAB_ATTR_RO(objects_partial);
SLAB_ATTR_RO(total_objects);
SLAB_ATTR_RO(slabs);
SLAB_ATTR_RO(partial);
SLAB_ATTR_RO(cpu_slabs);
SLAB_ATTR_RO(ctor);
SLAB_ATTR_RO(aliases);
SLAB_ATTR_RO(align);
SLAB_ATTR(sanity_checks);
SLAB_ATTR(trace);
SLAB_ATTR_RO(hwcache_align);
SLAB_ATTR(reclaim_account);
SLAB_ATTR_RO(destroy_by_rcu);
SLAB_ATTR(red_zone);
SLAB_ATTR(poison);
SLAB_ATTR(store_user);
SLAB_ATTR(validate);
SLAB_ATTR(shrink);
SLAB_ATTR_RO(alloc_calls);
SLAB_ATTR_RO(free_calls);
SLAB_ATTR_RO(cache_dma);

attribute *slab_attrs[] = {
	&slab_size_attr.attr,      &object_size_attr.attr,   &objs_per_slab_attr.attr, &order_attr.attr,
	&min_partial_attr.attr,    &objects_attr.attr,       &objects_partial_attr.attr,
	&total_objects_attr.attr,  &slabs_attr.attr,         &partial_attr.attr,       &cpu_slabs_attr.attr,
	&ctor_attr.attr,           &aliases_attr.attr,       &align_attr.attr,         &sanity_checks_attr.attr,
	&trace_attr.attr,          &hwcache_align_attr.attr, &reclaim_account_attr.attr,
	&destroy_by_rcu_attr.attr, &red_zone_attr.attr,      &poison_attr.attr,        &store_user_attr.attr,
	&validate_attr.attr,       &shrink_attr.attr,        &alloc_calls_attr.attr,   &free_calls_attr.attr,
	&cache_dma_attr.attr,      nullptr,
};
// 27 files and the closing nullptr, which sysfs needs to find the end of the list. Adding an
// attribute means raising this number too.
static_assert(sizeof(slab_attrs) / sizeof(slab_attrs[0]) == 28);

attribute_group slab_attr_group = {.name = nullptr, .is_visible = nullptr, .attrs = slab_attrs};

ssize_t slab_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	slab_attribute *a = container_of(attr, slab_attribute, attr);
	if (!a->show)
		return -EIO;
	return a->show(to_slab(kobj), buf);
}

ssize_t slab_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t len)
{
	slab_attribute *a = container_of(attr, slab_attribute, attr);
	if (!a->store)
		return -EIO;
	return a->store(to_slab(kobj), buf, len);
}

const sysfs_ops slab_sysfs_ops = {.show = slab_attr_show, .store = slab_attr_store};

// Only destroyed caches (no creation left holding them) give their descriptor back here; a
// cache whose directory failed at creation is freed by the creation's own error path.
void kmem_cache_release(kobject *kobj)
{
	kmem_cache *s = to_slab(kobj);
	if (!s->refcount)
		kfree(s);
}

kobj_type slab_ktype = {.release = kmem_cache_release, .sysfs_ops = &slab_sysfs_ops, .default_attrs = nullptr};

int uevent_filter(kset *, kobject *kobj) { return kobj->ktype == &slab_ktype; }

const kset_uevent_ops slab_uevent_ops = {.filter = uevent_filter, .name = nullptr, .uevent = nullptr};

// The directory name of a mergeable cache: its merge-relevant flags and slot size.
constexpr int ID_STR_LENGTH = 64;
char *create_unique_id(kmem_cache *s)
{
	char *name = (char *)kmalloc(ID_STR_LENGTH, GFP_KERNEL);
	if (!name)
		return nullptr;
	char *p = name;
	*p++ = ':';
	// Letters appear in a fixed order, so equal flags and size give equal names. A 192-byte cache
	// with only SLAB_RECLAIM_ACCOUNT of these flags becomes :at-0000192, and with none of them
	// :t-0000192.
	if (s->flags & SLAB_CACHE_DMA)
		*p++ = 'd';
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		*p++ = 'a';
	if (s->flags & SLAB_DEBUG_FREE)
		*p++ = 'F';
	*p++ = 't';
	*p++ = '-';
	p += sprintf(p, "%07d", s->size);
	BUG_ON(p > name + ID_STR_LENGTH - 1);
	return name;
}

// Names given before sysfs was up, linked at start-up.
struct saved_alias {
	kmem_cache *s;
	// Only the pointer is kept, so the string must stay valid until slab_sysfs_init has made the
	// link.
	const char *name;
	saved_alias *next;
};
saved_alias *alias_list;

void sysfs_add_func(work_struct *)
{
	down_write(&slub_lock);
	for (kmem_cache *s : list_entries(&slab_caches, &kmem_cache::list)) {
		if (s->flags & SLAB_SYSFS_ADD_DEFERRED) {
			s->flags &= ~SLAB_SYSFS_ADD_DEFERRED;
			sysfs_slab_add(s);
		}
	}
	up_write(&slub_lock);
}

}  // namespace

extern "C" {

work_struct sysfs_add_work;

int sysfs_slab_add(kmem_cache *s)
{
	// Success without doing anything: a cache created this early is picked up when slab_sysfs_init
	// walks slab_caches and calls here again.
	if (slab_state < slab_states::SYSFS)
		return 0;
	bool unmergeable = slab_unmergeable(s);
	const char *name;
	if (unmergeable) {
		// The name may be a link an earlier alias of another cache left.
		sysfs_remove_link(&slab_kset->kobj, s->name);
		// Borrowed from the cache, unlike the allocated id in the other branch, which is why each
		// kfree(name) below depends on !unmergeable.
		name = s->name;
	} else {
		name = create_unique_id(s);
		if (!name)
			return -ENOMEM;
	}
	memset(&s->kobj, 0, sizeof(s->kobj));
	s->kobj.kset = slab_kset;
	// The "%s" keeps a percent sign in the name from being read as a format. The kobject makes its
	// own copy, so the id can be freed afterwards.
	int err = kobject_init_and_add(&s->kobj, &slab_ktype, nullptr, "%s", name);
	if (err) {
		// After a failed add the kobject must still be dropped with a put. Its release leaves s
		// alone as long as s->refcount is nonzero, so the caller still owns the cache.
		kobject_put(&s->kobj);
		if (!unmergeable)
			kfree(name);
		return err;
	}
	err = sysfs_create_group(&s->kobj, &slab_attr_group);
	if (err) {
		kobject_del(&s->kobj);
		kobject_put(&s->kobj);
		if (!unmergeable)
			kfree(name);
		return err;
	}
	// Announced only once the attribute files exist, so a listener finds them when the event
	// arrives.
	kobject_uevent(&s->kobj, KOBJ_ADD);
	if (!unmergeable) {
		sysfs_slab_alias(s, s->name);
		kfree(name);
	}
	return 0;
}

void sysfs_slab_remove(kmem_cache *s)
{
	// Without a sysfs entry no kobject release will run, so the descriptor is freed directly.
	if (!s->kobj.state_in_sysfs) {
		kfree(s);
		return;
	}
	kobject_uevent(&s->kobj, KOBJ_REMOVE);
	kobject_del(&s->kobj);
	// The last put runs kmem_cache_release, which frees s only when s->refcount is 0. Someone
	// holding the kobject can delay that, and s must not be used after this line.
	kobject_put(&s->kobj);
}

int sysfs_slab_alias(kmem_cache *s, const char *name)
{
	if (slab_state == slab_states::SYSFS) {
		// An older link with this name would make the new one fail with -EEXIST.
		sysfs_remove_link(&slab_kset->kobj, name);
		return sysfs_create_link(&slab_kset->kobj, &s->kobj, name);
	}
	auto *al = (saved_alias *)kmalloc(sizeof(saved_alias), GFP_KERNEL);
	if (!al)
		return -ENOMEM;
	al->s = s;
	al->name = name;
	al->next = alias_list;
	alias_list = al;
	return 0;
}

int slab_sysfs_init(void)
{
	down_write(&slub_lock);
	slab_kset = kset_create_and_add("slab", &slab_uevent_ops, kernel_kobj);
	if (!slab_kset) {
		up_write(&slub_lock);
		printk(KERN_ERR "Cannot register slab subsystem.\n");
		return -ENOSYS;
	}
	INIT_WORK(&sysfs_add_work, sysfs_add_func);
	// Raised before the loops: with a lower state sysfs_slab_add would return 0 without making a
	// directory, and sysfs_slab_alias would push each name back on alias_list, so the second loop
	// would not empty it.
	slab_state = slab_states::SYSFS;
	for (kmem_cache *s : list_entries(&slab_caches, &kmem_cache::list)) {
		if (sysfs_slab_add(s))
			printk(KERN_ERR "SLUB: Unable to add boot slab %s to sysfs\n", s->name);
	}
	// Runs after the directories exist, as a link needs its target. An entry is freed even if its
	// link fails.
	while (alias_list) {
		saved_alias *al = alias_list;
		alias_list = al->next;
		if (sysfs_slab_alias(al->s, al->name))
			printk(KERN_ERR "SLUB: Unable to add boot slab alias %s to sysfs\n", al->name);
		kfree(al);
	}
	up_write(&slub_lock);
	return 0;
}
}

device_initcall(slab_sysfs_init);
