// The uevent netlink socket: made at start-up, it carries every uevent to the listeners of
// its one group as a single datagram.
#include <quorv/kobject.h>

#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/net_namespace.h>
#include <quorv/netlink.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

sock *uevent_sock;

// One datagram: "action@devpath", then every variable, each with its terminator; nothing
// while the socket is not made.
int kobject_uevent_broadcast(const char *action, const char *devpath, const kobj_uevent_env *env)
{
	if (!uevent_sock)
		return 0;
	size_t head = strlen(action) + strlen(devpath) + 2;
	sk_buff *skb = alloc_skb((unsigned int)(head + (size_t)env->buflen), GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	snprintf((char *)skb_put(skb, (unsigned int)head), head, "%s@%s", action, devpath);
	for (int i = 0; i < env->envp_idx; i++) {
		size_t len = strlen(env->envp[i]) + 1;
		memcpy(skb_put(skb, (unsigned int)len), env->envp[i], len);
	}
	NETLINK_CB(skb)->dst_group = 1;
	int err = netlink_broadcast(uevent_sock, skb, 0, 1, GFP_KERNEL);
	// No listener with room is no failure of the event.
	return err == -ENOBUFS ? 0 : err;
}

int kobject_uevent_init(void)
{
	uevent_sock = netlink_kernel_create(&init_net, NETLINK_KOBJECT_UEVENT, 1, nullptr, nullptr, nullptr);
	if (!uevent_sock) {
		printk(KERN_ERR "kobject_uevent: unable to create netlink socket!\n");
		return -ENODEV;
	}
	netlink_set_nonroot(NETLINK_KOBJECT_UEVENT, NL_NONROOT_RECV);
	return 0;
}

postcore_initcall(kobject_uevent_init);
