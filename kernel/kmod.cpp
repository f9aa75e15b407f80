// User-mode helpers: the request record, its hand-over to the "khelper" queue with the three
// ways of waiting, the switch that stops new helpers during suspend, and module requests,
// which run the module loader program with a cap on how many run at once.
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/key.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/ve.h>
#include <quorv/wait.h>
#include <trace/module.h>
#include <stdarg.h>

// The module-request tracepoint fired below.
DEFINE_TRACE(module_request)

extern "C" {
workqueue_struct *khelper_wq;
char modprobe_path[KMOD_PATH_LEN] = "/sbin/modprobe";
int usermodehelper_disabled;
// How often a runaway module request was reported.
int kmod_loop_msg;
}

namespace {
// Exec calls in progress: usermodehelper_disable waits for them to end.
int running_helpers;
DECLARE_WAIT_QUEUE_HEAD(running_helpers_waitq);
// Module requests in progress.
int kmod_concurrent;

// 5 s at HZ 250.
constexpr long RUNNING_HELPERS_TIMEOUT = 1250;
constexpr int MAX_KMOD_CONCURRENT = 50;
constexpr int KMOD_LOOP_MESSAGES = 5;

void helper_lock() { __atomic_add_fetch(&running_helpers, 1, __ATOMIC_SEQ_CST); }

void helper_unlock()
{
	if (__atomic_sub_fetch(&running_helpers, 1, __ATOMIC_SEQ_CST) == 0)
		wake_up(&running_helpers_waitq);
}

char kmod_home[] = "HOME=/";
char kmod_term[] = "TERM=quorv";
char kmod_path[] = "PATH=/sbin:/usr/sbin:/bin:/usr/bin";
char *kmod_envp[] = {kmod_home, kmod_term, kmod_path, nullptr};
char kmod_quiet[] = "-q";
char kmod_end_of_options[] = "--";
}  // namespace

extern "C" {
void usermodehelper_init(void)
{
	khelper_wq = create_singlethread_workqueue("khelper");
	BUG_ON(!khelper_wq);
}

subprocess_info *call_usermodehelper_setup(char *path, char **argv, char **envp, gfp_t gfp_mask)
{
	auto *info = static_cast<subprocess_info *>(kzalloc(sizeof(subprocess_info), gfp_mask));
	if (!info)
		return nullptr;
	INIT_WORK(&info->work, __call_usermodehelper);
	info->path = path;
	info->argv = argv;
	info->envp = envp;
	info->cred = prepare_usermodehelper_creds();
	if (!info->cred) {
		kfree(info);
		return nullptr;
	}
	return info;
}

void call_usermodehelper_setkeys(subprocess_info *info, key *session_keyring)
{
	thread_group_cred *tgcred = info->cred->tgcred;
	key_put(tgcred->session_keyring);
	tgcred->session_keyring = key_get(session_keyring);
}

void call_usermodehelper_setcleanup(subprocess_info *info, void (*cleanup)(char **argv, char **envp))
{
	info->cleanup = cleanup;
}

void call_usermodehelper_freeinfo(subprocess_info *info)
{
	if (info->cleanup)
		info->cleanup(info->argv, info->envp);
	if (info->cred)
		put_cred(info->cred);
	kfree(info);
}

int call_usermodehelper_exec(subprocess_info *info, umh_wait wait)
{
	if (!ve_is_super(get_exec_env())) {
		call_usermodehelper_freeinfo(info);
		return -EPERM;
	}
	BUG_ON(__atomic_load_n(&info->cred->usage.counter, __ATOMIC_SEQ_CST) != 1);
	helper_lock();
	int retval = 0;
	completion done;
	if (!info->path[0])
		goto out;
	if (!khelper_wq || __atomic_load_n(&usermodehelper_disabled, __ATOMIC_SEQ_CST)) {
		retval = -EBUSY;
		goto out;
	}
	init_completion(&done);
	info->complete = &done;
	info->wait = wait;
	queue_work(khelper_wq, &info->work);
	// The worker frees a record nobody waits for; it still counts as ended here, or
	// usermodehelper_disable would wait for it in vain.
	if (wait == UMH_NO_WAIT)
		goto unlock;
	wait_for_completion(&done);
	retval = info->retval;
out:
	call_usermodehelper_freeinfo(info);
unlock:
	helper_unlock();
	return retval;
}

int usermodehelper_disable(void)
{
	__atomic_store_n(&usermodehelper_disabled, 1, __ATOMIC_SEQ_CST);
	long left = wait_event_timeout(running_helpers_waitq,
				       __atomic_load_n(&running_helpers, __ATOMIC_SEQ_CST) == 0,
				       RUNNING_HELPERS_TIMEOUT);
	if (left)
		return 0;
	__atomic_store_n(&usermodehelper_disabled, 0, __ATOMIC_SEQ_CST);
	return -EAGAIN;
}

void usermodehelper_enable(void) { __atomic_store_n(&usermodehelper_disabled, 0, __ATOMIC_SEQ_CST); }

int __request_module(bool wait, const char *fmt, ...)
{
	if (!ve_is_super(get_exec_env()))
		return -EPERM;

	char module_name[MODULE_NAME_LEN];
	va_list args;
	va_start(args, fmt);
	int ret = vsnprintf(module_name, sizeof(module_name), fmt, args);
	va_end(args);
	if (ret >= MODULE_NAME_LEN)
		return -ENAMETOOLONG;

	// Counted before the check, so that callers racing past it never exceed the cap together.
	int max = min(max_threads / 2, MAX_KMOD_CONCURRENT);
	if (__atomic_add_fetch(&kmod_concurrent, 1, __ATOMIC_SEQ_CST) > max) {
		if (__atomic_load_n(&kmod_loop_msg, __ATOMIC_SEQ_CST) < KMOD_LOOP_MESSAGES &&
		    __atomic_fetch_add(&kmod_loop_msg, 1, __ATOMIC_SEQ_CST) < KMOD_LOOP_MESSAGES)
			printk(KERN_ERR "request_module: runaway loop modprobe %s\n", module_name);
		__atomic_sub_fetch(&kmod_concurrent, 1, __ATOMIC_SEQ_CST);
		return -ENOMEM;
	}

	trace_module_request(module_name, wait, (unsigned long)__builtin_return_address(0));
	char *argv[] = {modprobe_path, kmod_quiet, kmod_end_of_options, module_name, nullptr};
	ret = call_usermodehelper(modprobe_path, argv, kmod_envp, wait ? UMH_WAIT_PROC : UMH_WAIT_EXEC);
	__atomic_sub_fetch(&kmod_concurrent, 1, __ATOMIC_SEQ_CST);
	return ret;
}
EXPORT_SYMBOL(__request_module);
}
