// Host versions of the rw-semaphore stubs: the semaphore arrives in EAX and the other
// registers are kept, as the inline fast paths expect.
#include "lock_slowpath_host.h"

#include <quorv/rwsem.h>

extern "C" {
// DX held the active count before the release: other active lockers will do the wake-up.
__attribute__((used)) rw_semaphore *host_call_rwsem_wake(rw_semaphore *sem, unsigned long edx)
{
	if ((unsigned short)(edx - 1) != 0)
		return sem;
	return rwsem_wake(sem);
}
}

HOST_REGISTER_THUNK(call_rwsem_down_read_failed, rwsem_down_read_failed);
HOST_REGISTER_THUNK(call_rwsem_down_write_failed, rwsem_down_write_failed);
HOST_REGISTER_THUNK(call_rwsem_wake, host_call_rwsem_wake);
HOST_REGISTER_THUNK(call_rwsem_downgrade_wake, rwsem_downgrade_wake);
