// The IPsec tunables of a namespace under net/core, one copy of the table per namespace.
#include <quorv/errno.h>
#include <quorv/net_namespace.h>
#include <quorv/slab.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>

#include "xfrm_internal.h"

namespace {

// Gives each namespace its own copy of this template, with the data pointers aimed at that
// namespace's fields. xfrm_sysctl_init sets the defaults and registers the copy; xfrm_sysctl_fini
// unregisters and frees it. The empty last entry ends the table and is copied along.
const ctl_table xfrm_table[] = {
	{20, "xfrm_aevent_etime", nullptr, sizeof(u32), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr, nullptr},
	{21, "xfrm_aevent_rseqth", nullptr, sizeof(u32), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr, nullptr},
	{0, "xfrm_larval_drop", nullptr, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr, nullptr},
	{0, "xfrm_acq_expires", nullptr, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, nullptr, nullptr, nullptr},
	{},
};

const ctl_path net_core_path[] = {{"net", CTL_NET}, {"core", NET_CORE}, {}};

}  // namespace

int xfrm_sysctl_init(net *net)
{
	net->xfrm.sysctl_aevent_etime = 10;
	net->xfrm.sysctl_aevent_rseqth = 2;
	net->xfrm.sysctl_larval_drop = 1;
	// In seconds; link_acquire multiplies it by HZ.
	net->xfrm.sysctl_acq_expires = 30;
	auto *table = static_cast<ctl_table *>(kmemdup(xfrm_table, sizeof(xfrm_table), GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	// The indexes follow the order of xfrm_table, so reordering or inserting entries there means
	// changing these lines too.
	table[0].data = &net->xfrm.sysctl_aevent_etime;
	table[1].data = &net->xfrm.sysctl_aevent_rseqth;
	table[2].data = &net->xfrm.sysctl_larval_drop;
	table[3].data = &net->xfrm.sysctl_acq_expires;
	net->xfrm.sysctl_hdr = register_net_sysctl_table(net, net_core_path, table);
	if (!net->xfrm.sysctl_hdr) {
		kfree(table);
		return -ENOMEM;
	}
	return 0;
}

void xfrm_sysctl_fini(net *net)
{
	// Fetched first, because the header must not be touched once it is unregistered.
	ctl_table *table = net->xfrm.sysctl_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->xfrm.sysctl_hdr);
	kfree(table);
}
