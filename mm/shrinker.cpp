// The list of registered shrinkers, apart from reclaim so that the caches that register one
// do not reach the reclaim code.
#include <quorv/rwsem.h>
#include <quorv/shrinker.h>

extern "C" {
LIST_HEAD(shrinker_list);
DECLARE_RWSEM(shrinker_rwsem);

void register_shrinker(shrinker *s)
{
	s->nr = 0;
	down_write(&shrinker_rwsem);
	list_add_tail(&s->list, &shrinker_list);
	up_write(&shrinker_rwsem);
}

void unregister_shrinker(shrinker *s)
{
	down_write(&shrinker_rwsem);
	list_del(&s->list);
	up_write(&shrinker_rwsem);
}
}
