// The loadable module zqevent: every container start and stop (and, when asked, reboot) told
// to the listeners of group 1 of netlink protocol 31 as one short text datagram.
#include <asm/page_types.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/net_namespace.h>
#include <quorv/netlink.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/ve.h>
#include <quorv/zqevent.h>

namespace {
int reboot_event;
sock *zqevent_sock;

// Indexed by the kind.
const char *const event_names[] = {"ve-mount", "ve-umount", "ve-start", "ve-stop", "ve-reboot"};
static_assert(sizeof(event_names) / sizeof(event_names[0]) == ZQEVENT_MAX + 1);

int ve_start(ve_struct *ve)
{
	zqevent_send(ZQEVENT_START, "%d", (int)ve->veid);
	return 0;
}

void ve_stop(ve_struct *ve)
{
	// The reboot request is marked on the caller's execution container by the core.
	bool reboot = test_and_clear_bit(VE_REBOOT, &get_exec_env()->flags);
	int kind = reboot && reboot_event ? ZQEVENT_REBOOT : ZQEVENT_STOP;
	zqevent_send(kind, "%d", (int)ve->veid);
}

ve_hook zqevent_hook = {
	.init = ve_start,
	.fini = ve_stop,
	.owner = THIS_MODULE,
	.priority = 0x7fffffff,
	.list = {},
};

int zqevent_init(void)
{
	zqevent_sock = netlink_kernel_create(&init_net, NETLINK_ZQEVENT, 0, nullptr, nullptr, THIS_MODULE);
	if (!zqevent_sock)
		return -ENOMEM;
	ve_hook_register(VE_SS_CHAIN, &zqevent_hook);
	return 0;
}

void zqevent_exit(void)
{
	ve_hook_unregister(&zqevent_hook);
	netlink_kernel_release(zqevent_sock);
}
}  // namespace

extern "C" int zqevent_send(int kind, const char *format, ...)
{
	char *page = (char *)__get_free_pages(GFP_KERNEL, 0);
	if (!page)
		return -ENOMEM;
	va_list args;
	va_start(args, format);
	int len = vscnprintf(page, PAGE_SIZE, format, args);
	va_end(args);
	int err;
	{
		// Sent, and charged, as the host.
		exec_env_guard host(&ve0, "zqevent_send", "&ve0", "ve");
		if ((unsigned int)kind > ZQEVENT_MAX) {
			err = -EINVAL;
		} else {
			size_t name_len = strlen(event_names[kind]);
			sk_buff *skb = alloc_skb((unsigned int)(name_len + 1 + (size_t)len), GFP_KERNEL);
			if (!skb) {
				err = -ENOMEM;
			} else {
				memcpy(skb_put(skb, (unsigned int)name_len), event_names[kind], name_len);
				*skb_put(skb, 1) = '@';
				memcpy(skb_put(skb, (unsigned int)len), page, (size_t)len);
				netlink_broadcast(zqevent_sock, skb, 0, 1, GFP_KERNEL);
				err = 0;
			}
		}
	}
	free_pages((unsigned long)page, 0);
	return err;
}
EXPORT_SYMBOL(zqevent_send);

module_param(reboot_event, int, 0644);
MODULE_PARM_DESC(reboot_event, "Enable reboot events");
module_init(zqevent_init);
module_exit(zqevent_exit);
MODULE_LICENSE("GPL");
