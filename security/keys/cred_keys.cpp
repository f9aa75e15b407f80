// A thread keyring follows its task's file-system ids.
#include <quorv/cred.h>
#include <quorv/key.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>

extern "C" {

// Copies a task's current file-system user or group id to its thread keyring under the keyring's
// semaphore; for a task without such a keyring nothing happens.
void key_fsuid_changed(task_struct *tsk)
{
	key *keyring = tsk->cred->thread_keyring;
	if (keyring) {
		down_write(&keyring->sem);
		keyring->uid = tsk->cred->fsuid;
		up_write(&keyring->sem);
	}
}

void key_fsgid_changed(task_struct *tsk)
{
	key *keyring = tsk->cred->thread_keyring;
	if (keyring) {
		down_write(&keyring->sem);
		keyring->gid = tsk->cred->fsgid;
		up_write(&keyring->sem);
	}
}

}
