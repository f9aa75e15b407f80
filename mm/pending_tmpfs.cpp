// The memory-lock allowance of shared-memory segments until the lock calls keep it: a segment
// is locked within the owner's RLIMIT_MEMLOCK, or without limit for CAP_IPC_LOCK.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/mm.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

extern "C" {

DEFINE_SPINLOCK(shmlock_user_lock);

int user_shm_lock(size_t size, user_struct *user)
{
	unsigned long locked = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long lock_limit = task_rlimit(current, RLIMIT_MEMLOCK);
	if (lock_limit != RLIM_INFINITY)
		lock_limit >>= PAGE_SHIFT;
	int allowed = 0;
	spin_lock(&shmlock_user_lock);
	if (!(lock_limit == 0 && !capable(CAP_IPC_LOCK)) &&
	    (locked + user->locked_shm <= lock_limit || capable(CAP_IPC_LOCK) || lock_limit == RLIM_INFINITY)) {
		get_uid(user);
		user->locked_shm += locked;
		allowed = 1;
	}
	spin_unlock(&shmlock_user_lock);
	return allowed;
}

void user_shm_unlock(size_t size, user_struct *user)
{
	spin_lock(&shmlock_user_lock);
	user->locked_shm -= (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	spin_unlock(&shmlock_user_lock);
	free_uid(user);
}

}  // extern "C"
