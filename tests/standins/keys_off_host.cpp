// Keys on the host for programs that never make one: credentials hold no keyring, so there is
// no reference to drop, no thread keyring to follow the file-system ids and no session keyring
// handed over by a child.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/key.h>

extern "C" {

void key_put(key *k) { BUG_ON(k); }
void key_fsuid_changed(task_struct *) {}
void key_fsgid_changed(task_struct *) {}
int install_thread_keyring_to_cred(cred *) { return -ENOMEM; }
void key_replace_session_keyring(void) {}

}
