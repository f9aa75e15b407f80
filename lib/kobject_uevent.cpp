// Uevent environments, numbering and delivery to the uevent socket's listeners and the
// user-space helper.
#include <quorv/kobject.h>

#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/kmod.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

// Tells user space about changes to kobjects. kobject_uevent_env finds the kset that governs the
// object, lets its operations filter the event and name its subsystem, then collects KEY=value
// strings through add_uevent_var in one environment. That environment gets a sequence number and
// goes to the netlink broadcast, then to the helper program if uevent_helper names one.
// kobject_action_type works the other way and turns text into an action.
u64 uevent_seqnum;
char uevent_helper[UEVENT_HELPER_PATH_LEN] = "";

namespace {

DEFINE_SPINLOCK(sequence_lock);

// Indexed by the action, in the order of its enumeration.
const char *const kobject_actions[] = {"add", "remove", "change", "move", "start", "stop", "online", "offline"};
static_assert(sizeof(kobject_actions) / sizeof(kobject_actions[0]) == KOBJ_MAX);
static_assert(KOBJ_ADD == 0 && KOBJ_REMOVE == 1 && KOBJ_CHANGE == 2 && KOBJ_MOVE == 3 && KOBJ_START == 4 &&
	      KOBJ_STOP == 5 && KOBJ_ONLINE == 6 && KOBJ_OFFLINE == 7);

// A full environment has no room for the terminator the helper's exec needs: give it a
// terminated copy. The path is copied too, as a write to uevent_helper may change it.
int uevent_run_helper(const char *subsystem, const kobj_uevent_env *env)
{
	char path[sizeof(uevent_helper)];
	strlcpy(path, uevent_helper, sizeof(path));
	char *argv[] = {path, const_cast<char *>(subsystem), nullptr};
	// One slot more than the environment can hold, so the terminator fits even when every slot is
	// used.
	char *envp[UEVENT_NUM_ENVP + 1];
	for (int i = 0; i < env->envp_idx; i++)
		envp[i] = env->envp[i];
	envp[env->envp_idx] = nullptr;
	// Waiting for the exec matters: path, argv and envp sit on this stack, and the caller frees
	// env soon after the return.
	return call_usermodehelper(path, argv, envp, UMH_WAIT_EXEC);
}

} // namespace

// One trailing newline or terminator is ignored, so "add" plus a newline, count 4, is compared as
// 3 characters. The length test keeps "on" from matching "online".
int kobject_action_type(const char *buf, size_t count, kobject_action *type)
{
	if (count == 0)
		return -EINVAL;
	size_t count_first = count;
	if (buf[count - 1] == '\n' || buf[count - 1] == '\0')
		count_first--;
	if (count_first == 0)
		return -EINVAL;
	for (int action = KOBJ_ADD; action < KOBJ_MAX; action++) {
		const char *name = kobject_actions[action];
		if (strlen(name) == count_first && strncmp(name, buf, count_first) == 0) {
			*type = (kobject_action)action;
			return 0;
		}
	}
	return -EINVAL;
}

// Strings are packed into buf one after another, each with its terminator, and envp points at
// their starts. On failure neither envp_idx nor buflen moves, so the earlier variables stand.
int add_uevent_var(kobj_uevent_env *env, const char *format, ...)
{
	if (env->envp_idx >= UEVENT_NUM_ENVP) {
		WARN(1, KERN_ERR "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}
	va_list args;
	va_start(args, format);
	int len = vsnprintf(&env->buf[env->buflen], sizeof(env->buf) - env->buflen, format, args);
	va_end(args);
	// vsnprintf returns the full length without the terminator: with 10 bytes left, a length of 9
	// fits and 10 is refused.
	if (len >= (int)sizeof(env->buf) - env->buflen) {
		WARN(1, KERN_ERR "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}
	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}

int kobject_uevent_env(kobject *kobj, kobject_action action, char *envp_ext[])
{
	if ((unsigned int)action >= KOBJ_MAX)
		return -EINVAL;
	const char *action_string = kobject_actions[action];
	kobject *top_kobj = kobj;
	// An object outside any kset is governed by the kset of its nearest ancestor that has one.
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset)
		return -EINVAL;

	kset *k = top_kobj->kset;
	const kset_uevent_ops *uevent_ops = k->uevent_ops;

	if (kobj->uevent_suppress)
		return 0;
	if (uevent_ops && uevent_ops->filter && !uevent_ops->filter(k, kobj))
		return 0;

	const char *subsystem;
	if (uevent_ops && uevent_ops->name)
		subsystem = uevent_ops->name(k, kobj);
	else
		subsystem = kobject_name(&k->kobj);
	if (!subsystem)
		return 0;

	kobj_uevent_env *env = (kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;

	int retval = 0;
	u64 seq;
	char *devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		retval = -ENOENT;
		goto exit;
	}

	retval = add_uevent_var(env, "ACTION=%s", action_string);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	if (retval)
		goto exit;
	for (int i = 0; envp_ext && envp_ext[i]; i++) {
		retval = add_uevent_var(env, "%s", envp_ext[i]);
		if (retval)
			goto exit;
	}
	if (uevent_ops && uevent_ops->uevent) {
		retval = uevent_ops->uevent(k, kobj, env);
		if (retval)
			goto exit;
	}

	// kobject_cleanup reads these flags to tell whether a remove event is still owed.
	if (action == KOBJ_ADD)
		kobj->state_add_uevent_sent = 1;
	else if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;

	// The number is drawn only here, so an event filtered out or failed earlier uses none up. The
	// local seq keeps this event's value once the lock is dropped.
	spin_lock(&sequence_lock);
	seq = ++uevent_seqnum;
	spin_unlock(&sequence_lock);
	retval = add_uevent_var(env, "SEQNUM=%llu", (unsigned long long)seq);
	if (retval)
		goto exit;

	retval = kobject_uevent_broadcast(action_string, devpath, env);

	if (uevent_helper[0]) {
		// Added after the broadcast, so HOME and PATH reach the helper but not the socket's
		// listeners.
		retval = add_uevent_var(env, "HOME=/");
		if (retval)
			goto exit;
		retval = add_uevent_var(env, "PATH=/sbin:/bin:/usr/sbin:/usr/bin");
		if (retval)
			goto exit;
		retval = uevent_run_helper(subsystem, env);
	}

exit:
	kfree(devpath);
	kfree(env);
	return retval;
}

int kobject_uevent(kobject *kobj, kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}
