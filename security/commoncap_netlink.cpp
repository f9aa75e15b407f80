// Capabilities of netlink senders: recorded with the message when it is sent, checked by the
// receiver, so that a message keeps the rights of whoever sent it.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/netlink.h>
#include <quorv/sched.h>
#include <quorv/security.h>

extern "C" {
int cap_netlink_send(sock *, sk_buff *skb)
{
	NETLINK_CB(skb)->eff_cap = current->cred->cap_effective;
	return 0;
}

int cap_netlink_recv(sk_buff *skb, int cap)
{
	const kernel_cap_t &held = NETLINK_CB(skb)->eff_cap;
	// Network administration also answers for the container administration capability.
	if (cap_raised(held, cap) || (cap == CAP_VE_ADMIN && cap_raised(held, CAP_NET_ADMIN)))
		return 0;
	return -EPERM;
}
}
