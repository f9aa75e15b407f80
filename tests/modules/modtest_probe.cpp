// A probe on the image's kmalloc point, registered from a module: it counts the image's
// allocations, and the point fired from this module's own code reaches it too.
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/slab.h>
#include <trace/kmem.h>

namespace {
constexpr size_t OWN_SIZE = 12345;  // the request size of this module's own firing

int hits;
int own;

void count_kmalloc(unsigned long, const void *, size_t bytes_req, size_t, gfp_t)
{
	__atomic_add_fetch(&hits, 1, __ATOMIC_RELAXED);
	if (bytes_req == OWN_SIZE)
		__atomic_add_fetch(&own, 1, __ATOMIC_RELAXED);
}

int __init probe_init(void)
{
	int ret = register_trace_kmalloc(count_kmalloc);
	if (ret)
		return ret;
	kfree(kmalloc(100, GFP_KERNEL));
	trace_kmalloc(0, nullptr, OWN_SIZE, OWN_SIZE, GFP_KERNEL);
	return 0;
}

void __exit probe_exit(void) { unregister_trace_kmalloc(count_kmalloc); }
}  // namespace

module_param(hits, int, 0444);
module_param(own, int, 0444);
module_init(probe_init);
module_exit(probe_exit);
MODULE_LICENSE("GPL");
