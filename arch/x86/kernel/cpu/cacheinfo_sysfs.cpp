// The "cache" directory of each CPU device: one "indexN" directory per cache leaf with its
// type, geometry, size and the CPUs that share it (and an AMD L3's index disable files),
// following CPU hotplug.
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <quorv/bitops.h>
#include <quorv/cpu.h>
#include <quorv/cpu_dev.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/sysdev.h>
#include <quorv/sysfs.h>

#include "cpu.h"

extern "C" {
// One cache leaf of one CPU; starts with the members of _cpuid4_info_regs.
struct _cpuid4_info {
	u32 eax, ebx, ecx;
	unsigned long size;
	bool can_disable;
	unsigned int l3_indices;
	// Filled in on both sides: when one CPU's leaf is set up, the leaves of sharers that already
	// have an array gain that CPU too. Removal has to undo both sides in the same way.
	cpumask shared_cpu_map;
};

// Ties one "indexN" directory to its leaf. cache_show and cache_store receive only the embedded
// kobj, step back from it to this record and look the leaf up by cpu and index.
struct _index_kobject {
	kobject kobj;
	unsigned int cpu;
	unsigned short index;
};

int cache_sysfs_init(void);
int cacheinfo_cpu_callback(notifier_block *nfb, unsigned long action, void *hcpu);
}

// An array of num_cache_leaves entries for each CPU, or null while that CPU has none. Code that
// reaches into another CPU's leaves must test for null first.
DEFINE_PER_CPU(_cpuid4_info *, cpuid4_info);
DEFINE_PER_CPU(kobject *, cache_kobject);
DEFINE_PER_CPU(_index_kobject *, index_kobject);

namespace {

// CPUs whose directories were all added. cache_remove_dev tests it, so a CPU whose cache_add_dev
// failed, and has already been cleaned up, is not torn down twice.
cpumask cache_dev_map;

_cpuid4_info *cpuid4_info_idx(unsigned int cpu, unsigned int idx)
{
	return &per_cpu(cpuid4_info, cpu)[idx];
}

unsigned int leaf_type(const _cpuid4_info *l) { return l->eax & 0x1f; }
// The field in bits 25:14 holds the count less one, so a stored 1 means two threads.
unsigned int leaf_threads_sharing(const _cpuid4_info *l) { return ((l->eax >> 14) & 0xfff) + 1; }

// Records the sharers of one leaf. Bits are only set here, never cleared, so the leaf must start
// with an empty mask.
void cache_shared_cpu_map_setup(unsigned int cpu, unsigned int index)
{
	_cpuid4_info *this_leaf = cpuid4_info_idx(cpu, index);
	cpuinfo_x86 *c = &cpu_data(cpu);

	// The L3 of an AMD processor takes its sharers from llc_shared_map instead of from APIC ids.
	// The leaf of every sharer that already has an array is updated, so CPUs set up earlier learn
	// of this one.
	if (index == 3 && boot_cpu_data.x86_vendor == X86_VENDOR_AMD && c->llc_shared_map) {
		unsigned int i;
		for_each_cpu(i, c->llc_shared_map) {
			if (!per_cpu(cpuid4_info, i))
				continue;
			_cpuid4_info *leaf = cpuid4_info_idx(i, index);
			unsigned int sibling;
			for_each_cpu(sibling, c->llc_shared_map) {
				if (cpumask_test_cpu(sibling, cpu_online_mask))
					cpumask_set_cpu(sibling, &leaf->shared_cpu_map);
			}
		}
		return;
	}

	unsigned int threads = leaf_threads_sharing(this_leaf);
	if (threads == 1) {
		cpumask_set_cpu(cpu, &this_leaf->shared_cpu_map);
		return;
	}
	// The count is rounded up to a power of two, and CPUs whose APIC ids agree above that many
	// bits share the cache. With 6 threads the order is 3: ids 8 and 13 both shift down to 1 and
	// share, while 16 gives 2 and does not.
	int index_msb = get_count_order(threads);
	unsigned int i;
	for_each_online_cpu(i) {
		if (cpu_data(i).apicid >> index_msb != c->apicid >> index_msb)
			continue;
		cpumask_set_cpu(i, &this_leaf->shared_cpu_map);
		// A sharer without an array is skipped; if its leaves are read later, its own pass over
		// the online CPUs sets both sides.
		if (i != cpu && per_cpu(cpuid4_info, i))
			cpumask_set_cpu(cpu, &cpuid4_info_idx(i, index)->shared_cpu_map);
	}
}

// Takes the CPU out of the other sharers' masks. Its own mask stays as it is, because the array
// holding it is freed afterwards.
void cache_remove_shared_cpu_map(unsigned int cpu, unsigned int index)
{
	_cpuid4_info *this_leaf = cpuid4_info_idx(cpu, index);
	unsigned int sibling;
	for_each_cpu(sibling, &this_leaf->shared_cpu_map) {
		if (sibling != cpu && per_cpu(cpuid4_info, sibling))
			cpumask_clear_cpu(cpu, &cpuid4_info_idx(sibling, index)->shared_cpu_map);
	}
}

void free_cache_attributes(unsigned int cpu)
{
	// This has to come before the kfree: the masks that name the sharers are in the array being
	// freed.
	for (unsigned int i = 0; i < num_cache_leaves; i++)
		cache_remove_shared_cpu_map(cpu, i);
	kfree(per_cpu(cpuid4_info, cpu));
	per_cpu(cpuid4_info, cpu) = nullptr;
}

// Runs on the CPU itself: the leaves are read with its own CPUID.
void get_cpu_leaves(void *retval)
{
	unsigned int cpu = smp_processor_id();
	for (unsigned int i = 0; i < num_cache_leaves; i++) {
		_cpuid4_info *leaf = cpuid4_info_idx(cpu, i);
		_cpuid4_info_regs regs;
		int err = cpuid4_cache_lookup_regs((int)i, &regs);
		if (err) {
			// Leaves below i have already entered this CPU in other CPUs' masks, and the caller is
			// about to free the array, so those entries are withdrawn here. Leaf i has set nothing
			// yet.
			for (unsigned int j = 0; j < i; j++)
				cache_remove_shared_cpu_map(cpu, j);
			*(int *)retval = err;
			return;
		}
		leaf->eax = regs.eax;
		leaf->ebx = regs.ebx;
		leaf->ecx = regs.ecx;
		leaf->size = regs.size;
		leaf->can_disable = regs.can_disable;
		leaf->l3_indices = regs.l3_indices;
		cache_shared_cpu_map_setup(cpu, i);
	}
	*(int *)retval = 0;
}

int detect_cache_attributes(unsigned int cpu)
{
	if (num_cache_leaves == 0)
		return -ENOENT;
	// Allocated before the cross-call, since a GFP_KERNEL allocation may sleep and get_cpu_leaves
	// must not. Zeroing gives each leaf the empty shared_cpu_map that the setup relies on.
	per_cpu(cpuid4_info, cpu) =
		(_cpuid4_info *)kzalloc(sizeof(_cpuid4_info) * num_cache_leaves, GFP_KERNEL);
	if (!per_cpu(cpuid4_info, cpu))
		return -ENOMEM;
	int retval = -EIO;
	// The final 1 waits for get_cpu_leaves to finish, which is needed because it writes its result
	// through a pointer into this stack frame. The preset -EIO remains if the function never
	// stores one.
	int err = smp_call_function_single((int)cpu, get_cpu_leaves, &retval, 1);
	if (err || retval) {
		kfree(per_cpu(cpuid4_info, cpu));
		per_cpu(cpuid4_info, cpu) = nullptr;
		return err ? err : retval;
	}
	return 0;
}

// A mask goes into the rest of the page that holds buf, less room for the newline.
ssize_t show_shared_cpu(const _cpuid4_info *leaf, char *buf, bool list)
{
	// With 4 KiB pages and buf at the start of one, len is 4096 and the formatter gets 4094, which
	// leaves two bytes for the newline and the terminator.
	ptrdiff_t len = PAGE_SIZE - ((unsigned long)buf & (PAGE_SIZE - 1));
	int n = 0;
	if (len > 1) {
		n = list ? cpulist_scnprintf(buf, (int)len - 2, &leaf->shared_cpu_map)
			 : cpumask_scnprintf(buf, (int)len - 2, &leaf->shared_cpu_map);
		buf[n++] = '\n';
		buf[n] = '\0';
	}
	return n;
}

ssize_t show_type(const _cpuid4_info *leaf, char *buf)
{
	switch (leaf_type(leaf)) {
	case 1: return sprintf(buf, "Data\n");
	case 2: return sprintf(buf, "Instruction\n");
	case 3: return sprintf(buf, "Unified\n");
	default: return sprintf(buf, "Unknown\n");
	}
}

ssize_t show_level(const _cpuid4_info *l, char *buf)
{
	return sprintf(buf, "%lu\n", (unsigned long)((l->eax >> 5) & 0x7));
}

// The geometry fields are stored less one. An ebx of 0x01c0003f gives a line size of 63 + 1 = 64,
// 0 + 1 = 1 partition and 7 + 1 = 8 ways; with an ecx of 63 there are 64 sets.
ssize_t show_coherency_line_size(const _cpuid4_info *l, char *buf)
{
	return sprintf(buf, "%lu\n", (unsigned long)(l->ebx & 0xfff) + 1);
}

ssize_t show_physical_line_partition(const _cpuid4_info *l, char *buf)
{
	return sprintf(buf, "%lu\n", (unsigned long)((l->ebx >> 12) & 0x3ff) + 1);
}

ssize_t show_ways_of_associativity(const _cpuid4_info *l, char *buf)
{
	return sprintf(buf, "%lu\n", (unsigned long)(l->ebx >> 22) + 1);
}

ssize_t show_number_of_sets(const _cpuid4_info *l, char *buf)
{
	return sprintf(buf, "%lu\n", (unsigned long)l->ecx + 1);
}

ssize_t show_size(const _cpuid4_info *l, char *buf)
{
	return sprintf(buf, "%luK\n", l->size / 1024);
}

ssize_t show_shared_cpu_map(const _cpuid4_info *l, char *buf) { return show_shared_cpu(l, buf, false); }
ssize_t show_shared_cpu_list(const _cpuid4_info *l, char *buf) { return show_shared_cpu(l, buf, true); }

// An AMD L3's index disable files, for the northbridge of the first CPU that shares the leaf.
_cpuid4_info_regs leaf_regs(const _cpuid4_info *l)
{
	// The initialiser is positional, so its order must follow the member order of
	// _cpuid4_info_regs.
	return {l->eax, l->ebx, l->ecx, l->size, l->can_disable, l->l3_indices};
}

// The show signature has no room for a slot number, so each slot gets its own instantiation to
// point at.
template <int slot> ssize_t show_cache_disable(const _cpuid4_info *l, char *buf)
{
	const _cpuid4_info_regs regs = leaf_regs(l);
	return amd_l3_disable_show(&regs, cpumask_first(&l->shared_cpu_map), slot, buf);
}

template <int slot> ssize_t store_cache_disable(const _cpuid4_info *l, const char *buf, size_t count)
{
	const _cpuid4_info_regs regs = leaf_regs(l);
	return amd_l3_disable_store(&regs, cpumask_first(&l->shared_cpu_map), slot, buf, count);
}

// sysfs hands back only the attribute; container_of on attr recovers the handlers. A null show
// reads as empty and a null store fails with -EIO.
struct cache_attr {
	attribute attr;
	ssize_t (*show)(const _cpuid4_info *, char *);
	ssize_t (*store)(const _cpuid4_info *, const char *, size_t);
};

// One name serves as variable, file name and show_ suffix, so renaming a handler also renames the
// file users see.
#define CACHE_ATTR(name) cache_attr name = {{#name, nullptr, 0444}, show_##name, nullptr}
CACHE_ATTR(type);
CACHE_ATTR(level);
CACHE_ATTR(coherency_line_size);
CACHE_ATTR(physical_line_partition);
CACHE_ATTR(ways_of_associativity);
CACHE_ATTR(number_of_sets);
CACHE_ATTR(size);
CACHE_ATTR(shared_cpu_map);
CACHE_ATTR(shared_cpu_list);

// Every cache leaf's files; an L3 leaf adds its index-disable pair.
#define CACHE_LEAF_ATTRS \
	&type.attr, \
	&level.attr, \
	&coherency_line_size.attr, \
	&ways_of_associativity.attr, \
	&number_of_sets.attr, \
	&size.attr, \
	&shared_cpu_map.attr, \
	&shared_cpu_list.attr, \
	&physical_line_partition.attr

attribute *default_attrs[] = {
	CACHE_LEAF_ATTRS,
	nullptr,
};

cache_attr cache_disable_0 = {{"cache_disable_0", nullptr, 0644}, show_cache_disable<0>, store_cache_disable<0>};
cache_attr cache_disable_1 = {{"cache_disable_1", nullptr, 0644}, show_cache_disable<1>, store_cache_disable<1>};

attribute *l3_attrs[] = {
	CACHE_LEAF_ATTRS,
	&cache_disable_0.attr,
	&cache_disable_1.attr,
	nullptr,
};

ssize_t cache_show(kobject *kobj, attribute *attr, char *buf)
{
	cache_attr *fattr = container_of(attr, cache_attr, attr);
	_index_kobject *idx = container_of(kobj, _index_kobject, kobj);
	return fattr->show ? fattr->show(cpuid4_info_idx(idx->cpu, idx->index), buf) : 0;
}

// Only the index disable files take writes.
ssize_t cache_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	cache_attr *fattr = container_of(attr, cache_attr, attr);
	_index_kobject *idx = container_of(kobj, _index_kobject, kobj);
	return fattr->store ? fattr->store(cpuid4_info_idx(idx->cpu, idx->index), buf, count) : -EIO;
}

const sysfs_ops cache_sysfs_ops = {
	.show = cache_show,
	.store = cache_store,
};

// The records live in per-CPU arrays freed together once every directory is gone.
void cache_kobject_release(kobject *) {}

kobj_type ktype_cache = {
	.release = cache_kobject_release,
	.sysfs_ops = &cache_sysfs_ops,
	.default_attrs = default_attrs,
};

kobj_type ktype_cache_l3 = {
	.release = cache_kobject_release,
	.sysfs_ops = &cache_sysfs_ops,
	.default_attrs = l3_attrs,
};

// For the "cache" directory itself. It must stay without attributes: its kobject is not inside an
// _index_kobject, which cache_show and cache_store assume.
kobj_type ktype_percpu_entry = {
	.release = cache_kobject_release,
	.sysfs_ops = &cache_sysfs_ops,
	.default_attrs = nullptr,
};

// Also serves a half-finished init, as kfree accepts null. The leaf array must still exist, and
// the kobjects must have been put already if they were initialised.
void cpuid4_cache_sysfs_exit(unsigned int cpu)
{
	kfree(per_cpu(cache_kobject, cpu));
	kfree(per_cpu(index_kobject, cpu));
	per_cpu(cache_kobject, cpu) = nullptr;
	per_cpu(index_kobject, cpu) = nullptr;
	free_cache_attributes(cpu);
}

int cpuid4_cache_sysfs_init(unsigned int cpu)
{
	int err = detect_cache_attributes(cpu);
	if (err)
		return err;
	per_cpu(cache_kobject, cpu) = (kobject *)kzalloc(sizeof(kobject), GFP_KERNEL);
	per_cpu(index_kobject, cpu) =
		(_index_kobject *)kzalloc(sizeof(_index_kobject) * num_cache_leaves, GFP_KERNEL);
	if (!per_cpu(cache_kobject, cpu) || !per_cpu(index_kobject, cpu)) {
		cpuid4_cache_sysfs_exit(cpu);
		return -ENOMEM;
	}
	return 0;
}

int cache_add_dev(sys_device *sys_dev)
{
	unsigned int cpu = sys_dev->id;
	int retval = cpuid4_cache_sysfs_init(cpu);
	if (retval)
		return retval;

	kobject *cache = per_cpu(cache_kobject, cpu);
	retval = kobject_init_and_add(cache, &ktype_percpu_entry, &sys_dev->kobj, "%s", "cache");
	if (retval < 0) {
		// A kobject is initialised even when adding it fails, so it is put to release its name.
		// The empty release function leaves the memory for the exit call to free.
		kobject_put(cache);
		cpuid4_cache_sysfs_exit(cpu);
		return retval;
	}

	for (unsigned int i = 0; i < num_cache_leaves; i++) {
		_index_kobject *this_object = &per_cpu(index_kobject, cpu)[i];
		this_object->cpu = cpu;
		this_object->index = (unsigned short)i;
		kobj_type *type = cpuid4_info_idx(cpu, i)->can_disable ? &ktype_cache_l3 : &ktype_cache;
		retval = kobject_init_and_add(&this_object->kobj, type, cache, "index%1lu", (unsigned long)i);
		if (retval) {
			// Runs up to and including i, because the entry that failed was initialised too; later
			// entries never were and must not be put.
			for (unsigned int j = 0; j <= i; j++)
				kobject_put(&per_cpu(index_kobject, cpu)[j].kobj);
			kobject_put(cache);
			cpuid4_cache_sysfs_exit(cpu);
			return retval;
		}
		kobject_uevent(&this_object->kobj, KOBJ_ADD);
	}
	cpumask_set_cpu(cpu, &cache_dev_map);
	kobject_uevent(cache, KOBJ_ADD);
	return 0;
}

void cache_remove_dev(sys_device *sys_dev)
{
	unsigned int cpu = sys_dev->id;
	if (!per_cpu(cpuid4_info, cpu) || !cpumask_test_cpu(cpu, &cache_dev_map))
		return;
	cpumask_clear_cpu(cpu, &cache_dev_map);
	// Children are put before their parent directory, and the memory goes last, since the kobjects
	// lie inside it.
	for (unsigned int i = 0; i < num_cache_leaves; i++)
		kobject_put(&per_cpu(index_kobject, cpu)[i].kobj);
	kobject_put(per_cpu(cache_kobject, cpu));
	cpuid4_cache_sysfs_exit(cpu);
}

notifier_block cacheinfo_cpu_notifier = {cacheinfo_cpu_callback, nullptr, 0};

}  // namespace

extern "C" {

// Returns NOTIFY_OK even if adding the directories fails, so the CPU still comes up, only without
// them.
int cacheinfo_cpu_callback(notifier_block *, unsigned long action, void *hcpu)
{
	unsigned int cpu = (unsigned long)hcpu;
	sys_device *sys_dev = get_cpu_sysdev(cpu);
	if (!sys_dev)
		return NOTIFY_OK;
	switch (action) {
	case CPU_ONLINE:
	case CPU_ONLINE_FROZEN:
		cache_add_dev(sys_dev);
		break;
	case CPU_DEAD:
	case CPU_DEAD_FROZEN:
		cache_remove_dev(sys_dev);
		break;
	}
	return NOTIFY_OK;
}

int cache_sysfs_init(void)
{
	if (num_cache_leaves == 0)
		return 0;
	unsigned int i;
	// CPUs already online will send no CPU_ONLINE event to a notifier registered later, so they
	// are added by hand.
	for_each_online_cpu(i) {
		sys_device *sys_dev = get_cpu_sysdev(i);
		if (!sys_dev)
			continue;
		int err = cache_add_dev(sys_dev);
		if (err)
			return err;
	}
	register_cpu_notifier(&cacheinfo_cpu_notifier);
	return 0;
}
}

device_initcall(cache_sysfs_init);
