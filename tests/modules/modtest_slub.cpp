// Slab debugging from a module: one byte written past an object of a red-zoned cache and an
// object freed twice (the boot chooses the checks with "slub_debug=...,modtest_"); a cache
// that keeps its users, with live objects for the call-site files; and an empty cache whose
// layout the boot test changes through sysfs. The caches stay until the module goes.
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

namespace {
kmem_cache *redzone, *users, *empty;
void *live[2];
void *overrun;

void empty_ctor(void *) {}

// One call site for the live objects, which the call-site file groups.
noinline void *keep_object(kmem_cache *s)
{
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	__asm__ __volatile__("" : : "r"(p) : "memory");
	return p;
}

int modtest_init()
{
	redzone = kmem_cache_create("modtest_redzone", 40, 0, 0, nullptr);
	users = kmem_cache_create("modtest_users", 100, 0, SLAB_STORE_USER, nullptr);
	empty = kmem_cache_create("modtest_empty", 24, 0, 0, empty_ctor);
	if (!redzone || !users || !empty)
		return -ENOMEM;

	overrun = kmem_cache_alloc(redzone, GFP_KERNEL);
	if (!overrun)
		return -ENOMEM;
	((unsigned char *)overrun)[40] = 0x12;
	// Reported and repaired; the object stays allocated.
	kmem_cache_free(redzone, overrun);

	void *twice = kmem_cache_alloc(redzone, GFP_KERNEL);
	if (!twice)
		return -ENOMEM;
	kmem_cache_free(redzone, twice);
	kmem_cache_free(redzone, twice);

	void *gone = kmem_cache_alloc(users, GFP_KERNEL);
	for (void *&p : live)
		p = keep_object(users);
	if (gone)
		kmem_cache_free(users, gone);
	printk(KERN_INFO "modtest_slub: loaded\n");
	return 0;
}

void modtest_exit()
{
	for (void *p : live)
		if (p)
			kmem_cache_free(users, p);
	kmem_cache_free(redzone, overrun);
	kmem_cache_destroy(empty);
	kmem_cache_destroy(users);
	kmem_cache_destroy(redzone);
}
}  // namespace
module_init(modtest_init);
module_exit(modtest_exit);
MODULE_LICENSE("GPL");
