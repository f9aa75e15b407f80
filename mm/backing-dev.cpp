// Backing devices (placeholder until the block layer exists: no queue is ever congested,
// so a waiter only sleeps out its time).
#include <quorv/backing-dev.h>
#include <quorv/sched.h>

extern "C" long congestion_wait(int, long timeout)
{
	schedule_timeout_uninterruptible(timeout);
	return 0;
}
