// Wireless events: link messages built where the driver reports (maybe in interrupt context)
// and sent later from the shared workqueue under RTNL.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/wireless.h>
#include <quorv/workqueue.h>

#include "wext_internal.h"

#define IW_EV_LCP_LEN 4

namespace {

const int event_type_size[] = {4, 0, 20, 0, 8, 12, 20, 0, 8, 12, 8};

void wireless_nlevent_process(work_struct *)
{
	rtnl_lock();
	net *ns;
	for_each_net(ns) {
		while (sk_buff *skb = skb_dequeue(ns->wext_nlevents))
			rtnl_link_notify(skb, ns);
	}
	rtnl_unlock();
}
work_struct wireless_nlevent_work = {0, LIST_HEAD_INIT(wireless_nlevent_work.entry), wireless_nlevent_process};

sk_buff *build_event(net_device *dev, unsigned int cmd, const iwreq_data *wrqu, int hdr_len,
		     const char *extra, int extra_len)
{
	int event_len = hdr_len + extra_len;
	void *data;
	sk_buff *skb = rtnl_link_event_new(dev, IFLA_WIRELESS, event_len, &data);
	if (!skb)
		return nullptr;
	auto *event = (u8 *)data;
	u16 head[2] = {(u16)event_len, (u16)cmd};
	memcpy(event, head, IW_EV_LCP_LEN);
	memcpy(event + IW_EV_LCP_LEN, wrqu, hdr_len - IW_EV_LCP_LEN);
	if (extra_len)
		memcpy(event + hdr_len, extra, extra_len);
	return skb;
}

// Each namespace queues its own events: a dying one takes its unsent ones with it.
int wext_pernet_init(net *ns)
{
	ns->wext_nlevents = (sk_buff_head *)kmalloc(sizeof(sk_buff_head), GFP_KERNEL);
	if (!ns->wext_nlevents)
		return -ENOMEM;
	skb_queue_head_init(ns->wext_nlevents);
	return 0;
}

void wext_pernet_exit(net *ns)
{
	skb_queue_purge(ns->wext_nlevents);
	kfree(ns->wext_nlevents);
	ns->wext_nlevents = nullptr;
}

pernet_operations wext_pernet_ops = {
	.list = {},
	.init = wext_pernet_init,
	.exit = wext_pernet_exit,
};

} // namespace

extern "C" int wireless_nlevent_init(void) { return register_pernet_subsys(&wext_pernet_ops); }
subsys_initcall(wireless_nlevent_init);

extern "C" void wireless_send_event(net_device *dev, unsigned int cmd, iwreq_data *wrqu,
				    const char *extra)
{
	if (cmd == 0x8b19 && extra) {
		pr_warning("%s (WE) : Scan results are not events\n", dev->name);
		extra = nullptr;
	}
	const iw_ioctl_description *d = wext_description(cmd);
	if (!d) {
		pr_err("%s (WE) : Invalid/Unknown Wireless Event (0x%04X)\n", dev->name, cmd);
		return;
	}
	int hdr_len = d->header_type < sizeof(event_type_size) / sizeof(int) ? event_type_size[d->header_type] : 0;
	int extra_len = 0;
	const iwreq_data *from = wrqu;
	iwreq_data copy;
	if (d->header_type == IW_HEADER_POINT) {
		if (wrqu->data.length > d->max_tokens) {
			pr_err("%s (WE) : Wireless Event too big (%d)\n", dev->name, wrqu->data.length);
			return;
		}
		if (wrqu->data.length < d->min_tokens) {
			pr_err("%s (WE) : Wireless Event too small (%d)\n", dev->name, wrqu->data.length);
			return;
		}
		if (extra)
			extra_len = wrqu->data.length * d->token_size;
		// Only the length and flags travel: the user pointer means nothing to a listener.
		memset(&copy, 0, sizeof(copy));
		memcpy(&copy, (const u8 *)wrqu + 4, 4);
		from = &copy;
	}
	sk_buff *skb = build_event(dev, cmd, from, hdr_len, extra, extra_len);
	if (!skb)
		return;
	skb_queue_tail(dev_net(dev)->wext_nlevents, skb);
	schedule_work(&wireless_nlevent_work);
}
EXPORT_SYMBOL(wireless_send_event);
