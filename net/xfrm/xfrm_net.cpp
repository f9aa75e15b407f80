// Set-up and tear-down of a namespace's IPsec core, and the boot entry that registers them.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/slab.h>

#include "xfrm_bundle.h"
#include "xfrm_internal.h"

namespace {

// Registering these operations runs xfrm_net_init for each namespace, which sets up states,
// policies and sysctls in that order and undoes the earlier steps when a later one fails.
pernet_operations xfrm_net_ops = {
	.list = {},
	.init = xfrm_net_init,
	.exit = xfrm_net_exit,
};

}  // namespace

int xfrm_net_init(net *net)
{
	int rv = xfrm_state_init(net);
	if (rv < 0)
		return rv;
	// The bundle cache and the device notifier are shared by all namespaces, so they are set up
	// once, with the first.
	if (net == &init_net)
		xfrm_init_bundle_cache();
	rv = xfrm_policy_net_init(net);
	if (rv < 0) {
		xfrm_state_fini(net);
		return rv;
	}
	if (net == &init_net)
		register_netdevice_notifier(&xfrm_dev_notifier);
	rv = xfrm_sysctl_init(net);
	if (rv < 0) {
		if (net == &init_net)
			unregister_netdevice_notifier(&xfrm_dev_notifier);
		xfrm_policy_net_fini(net);
		xfrm_state_fini(net);
	}
	return rv;
}

void xfrm_net_exit(net *net)
{
	xfrm_sysctl_fini(net);
	xfrm_policy_net_fini(net);
	xfrm_state_fini(net);
}

void xfrm_init(void)
{
	register_pernet_subsys(&xfrm_net_ops);
	xfrm_secpath_init();
}
