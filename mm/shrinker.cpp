// The list of registered shrinkers, apart from reclaim so that the caches that register one
// do not reach the reclaim code.
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/shrinker.h>

extern "C" {
LIST_HEAD(shrinker_list);
DECLARE_RWSEM(shrinker_rwsem);

int register_shrinker(shrinker *s)
{
	// Reclaim divides by the seek cost: a cache without one is refused.
	if (s->seeks <= 0) {
		printk(KERN_ERR "register_shrinker: %pF has no seek cost\n", reinterpret_cast<void *>(s->shrink));
		return -EINVAL;
	}
	s->nr = 0;
	down_write(&shrinker_rwsem);
	list_add_tail(&s->list, &shrinker_list);
	up_write(&shrinker_rwsem);
	return 0;
}

void unregister_shrinker(shrinker *s)
{
	down_write(&shrinker_rwsem);
	list_del(&s->list);
	up_write(&shrinker_rwsem);
}
}
