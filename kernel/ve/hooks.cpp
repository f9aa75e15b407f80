// The hooks run when a container starts and stops, the last release of a container and the
// queue of dying containers.
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/module.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock.h>
#include <quorv/task_state.h>
#include <quorv/ve.h>

namespace {
// Keeps hooks in lists sorted by rising priority: a start walks forwards, a stop or failed start
// backwards. Walks hold ve_hook_sem for reading and changes take it for writing, so a hook's
// callback must not register or unregister hooks. Dying containers go on a separate spinlocked
// list for ve_cleanup_thread, and the final free goes through do_env_free_hook, which must be set
// by then.
list_head ve_hooks[VE_MAX_CHAINS] = {LIST_HEAD_INIT(ve_hooks[0])};
DECLARE_RWSEM(ve_hook_sem);

void ve_hook_fini(ve_hook *vh, ve_struct *data)
{
	if (vh->fini && try_module_get(vh->owner)) {
		vh->fini(data);
		module_put(vh->owner);
	}
}
}  // namespace

extern "C" {
LIST_HEAD(ve_cleanup_list);
EXPORT_SYMBOL(ve_cleanup_list);
DEFINE_SPINLOCK(ve_cleanup_lock);
EXPORT_SYMBOL(ve_cleanup_lock);
task_struct *ve_cleanup_thread;
EXPORT_SYMBOL(ve_cleanup_thread);
void (*do_env_free_hook)(ve_struct *ve);
EXPORT_SYMBOL(do_env_free_hook);
int (*do_ve_enter_hook)(ve_struct *ve, unsigned int flags);
EXPORT_SYMBOL(do_ve_enter_hook);

void ve_hook_register(int chain, ve_hook *vh)
{
	BUG_ON(chain != VE_SS_CHAIN);
	down_write(&ve_hook_sem);
	list_head *pos = &ve_hooks[chain];
	// Finds the first hook with a larger priority and inserts before it, so equals keep
	// registration order: with 0 and 10 listed, 5 lands between them and another 10 goes last.
	// Without a larger one, pos stays the head, which means the tail.
	for (ve_hook *tmp : list_entries(&ve_hooks[chain], &ve_hook::list)) {
		if (vh->priority < tmp->priority) {
			pos = &tmp->list;
			break;
		}
	}
	list_add_tail(&vh->list, pos);
	up_write(&ve_hook_sem);
}
EXPORT_SYMBOL(ve_hook_register);

void ve_hook_unregister(ve_hook *vh)
{
	down_write(&ve_hook_sem);
	list_del_init(&vh->list);
	up_write(&ve_hook_sem);
}
EXPORT_SYMBOL(ve_hook_unregister);

int ve_hook_iterate_init(int chain, ve_struct *data)
{
	int err = 0;
	down_read(&ve_hook_sem);
	list_head *head = &ve_hooks[chain];
	list_head *pos;
	for (pos = head->next; pos != head; pos = pos->next) {
		ve_hook *vh = container_of(pos, ve_hook, list);
		// A hook whose module is going away is skipped, not counted as a failure.
		if (!try_module_get(vh->owner))
			continue;
		err = vh->init(data);
		module_put(vh->owner);
		if (err < 0)
			break;
		// A positive result counts as success, and callers such as start_ve take any nonzero value
		// as failure.
		err = 0;
	}
	if (err < 0) {
		// Undo the hooks before the one that failed, last first.
		for (pos = pos->prev; pos != head; pos = pos->prev)
			ve_hook_fini(container_of(pos, ve_hook, list), data);
	}
	up_read(&ve_hook_sem);
	return err;
}
EXPORT_SYMBOL(ve_hook_iterate_init);

void ve_hook_iterate_fini(int chain, ve_struct *data)
{
	down_read(&ve_hook_sem);
	list_head *head = &ve_hooks[chain];
	for (list_head *pos = head->prev; pos != head; pos = pos->prev)
		ve_hook_fini(container_of(pos, ve_hook, list), data);
	up_read(&ve_hook_sem);
}
EXPORT_SYMBOL(ve_hook_iterate_fini);

void do_env_free(ve_struct *ve)
{
	BUG_ON(__atomic_load_n(&ve->pcounter.counter, __ATOMIC_SEQ_CST) > 0);
	BUG_ON(ve->is_running);
	BUG_ON(!do_env_free_hook);
	do_env_free_hook(ve);
}
EXPORT_SYMBOL(do_env_free);

void ve_cleanup_schedule(ve_struct *ve)
{
	// The entry is linked through the container itself, so it must not be queued again while still
	// listed.
	BUG_ON(!ve_cleanup_thread);
	spin_lock(&ve_cleanup_lock);
	list_add_tail(&ve->cleanup_list, &ve_cleanup_list);
	spin_unlock(&ve_cleanup_lock);
	wake_up_process(ve_cleanup_thread);
}
EXPORT_SYMBOL(ve_cleanup_schedule);
}
