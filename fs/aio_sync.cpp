// Synchronous requests: the read and write paths build one on the stack and, when the file
// answers that the I/O is queued, wait here until its completion stores the result.
#include <quorv/aio.h>
#include <quorv/export.h>
#include <quorv/task_state.h>

extern "C" {
ssize_t wait_on_sync_kiocb(kiocb *iocb)
{
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&iocb->ki_users, __ATOMIC_ACQUIRE))
			break;
		io_schedule();
	}
	__set_current_state(TASK_RUNNING);
	return (ssize_t)iocb->ki_user_data;
}
EXPORT_SYMBOL(wait_on_sync_kiocb);
}
