// User-mode helpers: the "khelper" queue they are started from, and module requests, which
// fail until modules can be loaded.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/kmod.h>
#include <quorv/workqueue.h>

extern "C" {
workqueue_struct *khelper_wq;

void usermodehelper_init(void)
{
	khelper_wq = create_singlethread_workqueue("khelper");
	BUG_ON(!khelper_wq);
}

int __request_module(bool, const char *, ...) { return -ENOSYS; }
}
