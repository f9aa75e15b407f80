// The pid hash table, sized by memory at boot before the object allocator runs.
#include <quorv/mmzone.h>
#include <quorv/pid.h>

extern "C" {
void pidhash_init(void)
{
	pid_hash = static_cast<hlist_head *>(alloc_large_system_hash("PID", sizeof(*pid_hash), 0, 18,
								      HASH_EARLY | HASH_SMALL, &pidhash_shift,
								      nullptr, 4096));
	unsigned size = 1u << pidhash_shift;
	for (unsigned i = 0; i < size; i++)
		pid_hash[i].first = nullptr;
}
}
