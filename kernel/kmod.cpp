// User-mode helpers: the "khelper" queue they are started from, helper programs and module
// requests, which fail until user programs can be executed and modules loaded.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/kmod.h>
#include <quorv/workqueue.h>

extern "C" {
workqueue_struct *khelper_wq;
char modprobe_path[KMOD_PATH_LEN] = "/sbin/modprobe";

void usermodehelper_init(void)
{
	khelper_wq = create_singlethread_workqueue("khelper");
	BUG_ON(!khelper_wq);
}

int __request_module(bool, const char *, ...) { return -ENOSYS; }

int call_usermodehelper(char *, char **, char **, umh_wait) { return -ENOSYS; }
}
