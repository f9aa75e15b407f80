// Credentials of a task at fork and at its final release.
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/key.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

namespace {
void user_processes_add(struct user_struct *u, int n)
{
	if (u)
		__atomic_add_fetch(&u->processes.counter, n, __ATOMIC_SEQ_CST);
}

// A new process's thread-group record: no process keyring, the same session keyring.
thread_group_cred *new_tgcred(const thread_group_cred *old)
{
	auto *tgcred = static_cast<thread_group_cred *>(kmalloc(sizeof(thread_group_cred), GFP_KERNEL));
	if (!tgcred)
		return nullptr;
	memset(tgcred, 0, sizeof(*tgcred));
	tgcred->usage.counter = 1;
	spin_lock_init(&tgcred->lock);
	tgcred->session_keyring = old ? key_get(old->session_keyring) : nullptr;
	return tgcred;
}
}  // namespace

extern "C" {

int copy_creds(task_struct *p, unsigned long clone_flags)
{
	mutex_init(&p->cred_guard_mutex);

	if ((clone_flags & FORK_SAME_GROUP) && !p->cred->thread_keyring) {
		p->real_cred = get_cred(p->cred);
		get_cred(p->cred);
		user_processes_add(p->cred->user, 1);
		return 0;
	}

	struct cred *c = prepare_creds();
	if (!c)
		return -ENOMEM;

	if (clone_flags & FORK_NEW_USERS) {
		int ret = create_user_ns(c);
		if (ret < 0) {
			abort_creds(c);
			return ret;
		}
	}

	// A new thread gets a thread keyring of its own when its parent has one.
	if (c->thread_keyring) {
		key_put(c->thread_keyring);
		c->thread_keyring = nullptr;
		if (clone_flags & FORK_SAME_GROUP) {
			int ret = install_thread_keyring_to_cred(c);
			if (ret < 0) {
				abort_creds(c);
				return ret;
			}
		}
	}

	if (!(clone_flags & FORK_SAME_GROUP)) {
		thread_group_cred *tgcred = new_tgcred(c->tgcred);
		if (!tgcred) {
			abort_creds(c);
			return -ENOMEM;
		}
		// The parent's credentials still hold the old record: this never frees it.
		__atomic_sub_fetch(&c->tgcred->usage.counter, 1, __ATOMIC_SEQ_CST);
		c->tgcred = tgcred;
	}

	user_processes_add(c->user, 1);
	p->cred = p->real_cred = get_cred(c);
	return 0;
}

void exit_creds(task_struct *tsk)
{
	const struct cred *c = tsk->real_cred;
	tsk->real_cred = nullptr;
	if (c)
		put_cred(c);

	c = tsk->cred;
	tsk->cred = nullptr;
	if (c)
		put_cred(c);

	c = tsk->replacement_session_keyring;
	tsk->replacement_session_keyring = nullptr;
	if (c)
		put_cred(c);
}

}
