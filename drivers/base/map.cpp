// Device-number maps: 255 chains by major, each sorted by range width, with a base probe
// covering every number so that a miss can still find a driver.
#include <quorv/kobj_map.h>

#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/slab.h>

namespace {

// One range's entry in one chain. The entries of a range are allocated as a single array and freed
// together through the first.
struct probe {
	probe *next;
	u32 dev;
	unsigned long range;
	module *owner;
	kobj_probe_t *get;
	int (*lock)(u32, void *);
	void *data;
};

constexpr unsigned int KOBJ_MAP_CHAINS = 255;

// Number of majors a range touches, bounded by the chain count.
unsigned int majors_spanned(u32 dev, unsigned long range)
{
	// range must not be 0. A range that ends on the last minor of major 8 gives 1; one number more
	// reaches major 9 and gives 2. The cap keeps a wide range from entering a chain twice.
	unsigned int n = MAJOR(dev + range - 1) - MAJOR(dev) + 1;
	return n > KOBJ_MAP_CHAINS ? KOBJ_MAP_CHAINS : n;
}

} // namespace

struct kobj_map {
	probe *probes[KOBJ_MAP_CHAINS];
	mutex *lock;
};

int kobj_map(struct kobj_map *domain, u32 dev, unsigned long range, module *module, kobj_probe_t *probe_fn,
	     int (*lock)(u32, void *), void *data)
{
	if (!range)
		return -EINVAL;
	unsigned int n = majors_spanned(dev, range);
	unsigned int index = MAJOR(dev);
	probe *p = (probe *)kcalloc(n, sizeof(probe), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	for (unsigned int i = 0; i < n; i++, p++) {
		p->owner = module;
		p->get = probe_fn;
		p->lock = lock;
		p->dev = dev;
		p->range = range;
		p->data = data;
		p->next = nullptr;
	}
	p -= n;
	mutex_lock(domain->lock);
	for (unsigned int i = 0; i < n; i++, p++) {
		// Majors 8 and 263 share chain 8, so a lookup has to compare dev as well. Stopping at the
		// first entry that is not narrower puts a new range ahead of its equals and of the base
		// probe, whose single node ends each chain.
		probe **s = &domain->probes[(index + i) % KOBJ_MAP_CHAINS];
		while (*s && (*s)->range < range)
			s = &(*s)->next;
		p->next = *s;
		*s = p;
	}
	mutex_unlock(domain->lock);
	return 0;
}

void kobj_unmap(struct kobj_map *domain, u32 dev, unsigned long range)
{
	if (!range)
		return;
	unsigned int n = majors_spanned(dev, range);
	unsigned int index = MAJOR(dev);
	probe *found = nullptr;

	mutex_lock(domain->lock);
	for (unsigned int i = 0; i < n; i++) {
		for (probe **s = &domain->probes[(index + i) % KOBJ_MAP_CHAINS]; *s; s = &(*s)->next) {
			probe *p = *s;
			if (p->dev == dev && p->range == range) {
				*s = p->next;
				// The entry removed from the first chain is the start of the array, the pointer
				// kfree needs.
				if (!found)
					found = p;
				break;
			}
		}
	}
	mutex_unlock(domain->lock);
	kfree(found);
}

// Tries the narrowest matching range first. If its probe returns null the search restarts, and
// best then admits just strictly narrower ranges, so a driver registered meanwhile can win and the
// retries must come to an end.
kobject *kobj_lookup(struct kobj_map *domain, u32 dev, int *index)
{
	kobject *kobj;
	unsigned long best = ~0UL;

retry:
	mutex_lock(domain->lock);
	for (probe *p = domain->probes[MAJOR(dev) % KOBJ_MAP_CHAINS]; p; p = p->next) {
		if (p->dev > dev || p->dev + p->range - 1 < dev)
			continue;
		if (p->range - 1 >= best)
			break;
		if (!try_module_get(p->owner))
			continue;
		module *owner = p->owner;
		void *data = p->data;
		kobj_probe_t *probe_fn = p->get;
		best = p->range - 1;
		*index = dev - p->dev;
		if (p->lock && p->lock(dev, data) < 0) {
			module_put(owner);
			continue;
		}
		// Unlocked so that probe_fn can itself register ranges in this map.
		mutex_unlock(domain->lock);
		kobj = probe_fn(dev, index, data);
		// The module reference kept the probe alive while it ran unlocked.
		module_put(owner);
		if (kobj)
			return kobj;
		goto retry;
	}
	mutex_unlock(domain->lock);
	return nullptr;
}

struct kobj_map *kobj_map_init(kobj_probe_t *base_probe, mutex *lock)
{
	struct kobj_map *p = (struct kobj_map *)kmalloc(sizeof(struct kobj_map), GFP_KERNEL);
	probe *base = (probe *)kzalloc(sizeof(*base), GFP_KERNEL);
	if (!p || !base) {
		kfree(p);
		kfree(base);
		return nullptr;
	}
	// Starting at 1, the base does not match number 0. Its range minus 1 is one below the ~0UL
	// that best starts from, so it still passes the width test in kobj_lookup.
	base->dev = 1;
	base->range = ~0UL;
	base->get = base_probe;
	for (unsigned int i = 0; i < KOBJ_MAP_CHAINS; i++)
		p->probes[i] = base;
	p->lock = lock;
	return p;
}
