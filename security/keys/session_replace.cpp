// A session keyring handed over by a child replaces the task's own on its way back to user
// mode, with the rest of the task's identity as it is then.
#include <quorv/cred.h>
#include <quorv/key.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

extern "C" {

void key_replace_session_keyring(void)
{
	if (!current->replacement_session_keyring)
		return;
	write_lock_irq(&tasklist_lock);
	cred *new_cred = const_cast<cred *>(current->replacement_session_keyring);
	current->replacement_session_keyring = nullptr;
	write_unlock_irq(&tasklist_lock);
	if (!new_cred)
		return;

	const cred *old = current->cred;
	new_cred->uid = old->uid;
	new_cred->euid = old->euid;
	new_cred->suid = old->suid;
	new_cred->fsuid = old->fsuid;
	new_cred->gid = old->gid;
	new_cred->egid = old->egid;
	new_cred->sgid = old->sgid;
	new_cred->fsgid = old->fsgid;
	new_cred->user = get_uid(old->user);
	new_cred->group_info = get_group_info(old->group_info);
	new_cred->securebits = old->securebits;
	new_cred->cap_inheritable = old->cap_inheritable;
	new_cred->cap_permitted = old->cap_permitted;
	new_cred->cap_effective = old->cap_effective;
	new_cred->cap_bset = old->cap_bset;
	new_cred->jit_keyring = old->jit_keyring;
	new_cred->thread_keyring = key_get(old->thread_keyring);
	new_cred->tgcred->tgid = old->tgcred->tgid;
	new_cred->tgcred->process_keyring = key_get(old->tgcred->process_keyring);
	commit_creds(new_cred);
}

}
