// ACPI events drivers report: one generic netlink message per event to the listeners of
// "acpi_mc_group" in the host's namespace (containers get none), and the same event to kernel
// listeners on a notifier chain.
#include <quorv/acpi.h>
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/acpi_event.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/genetlink.h>
#include <quorv/init.h>
#include <quorv/net_namespace.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

extern "C" {

static BLOCKING_NOTIFIER_HEAD(acpi_chain_head);

int acpi_notifier_call_chain(acpi_device *dev, u32 type, u32 data)
{
	acpi_bus_event event{};
	strlcpy(event.device_class, dev->pnp.device_class, sizeof(event.device_class));
	strlcpy(event.bus_id, dev->pnp.bus_id, sizeof(event.bus_id));
	event.type = type;
	event.data = data;
	int ret = blocking_notifier_call_chain(&acpi_chain_head, 0, &event);
	return ret == NOTIFY_BAD ? -EINVAL : 0;
}
EXPORT_SYMBOL(acpi_notifier_call_chain);

int register_acpi_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&acpi_chain_head, nb); }
EXPORT_SYMBOL(register_acpi_notifier);

int unregister_acpi_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&acpi_chain_head, nb);
}
EXPORT_SYMBOL(unregister_acpi_notifier);

static genl_family acpi_event_genl_family = {
	.id = GENL_ID_GENERATE,
	.hdrsize = 0,
	.name = ACPI_GENL_FAMILY_NAME,
	.version = ACPI_GENL_VERSION,
	.maxattr = ACPI_GENL_ATTR_EVENT,
	.netnsok = false,
};

static genl_multicast_group acpi_event_mcgrp = {.name = ACPI_GENL_MCAST_GROUP_NAME};

// Events may come from interrupt context: the counter takes no lock, so two may share a number.
static u32 acpi_event_seqnum;

int acpi_bus_generate_netlink_event(const char *device_class, const char *bus_id, u8 type, int data)
{
	int size = nla_total_size(sizeof(acpi_genl_event));
	sk_buff *skb = nlmsg_new((size_t)(GENL_HDRLEN + size), GFP_ATOMIC);
	if (!skb)
		return -ENOMEM;
	auto *nlh = (nlmsghdr *)skb_tail_pointer(skb);
	if (!genlmsg_put(skb, 0, acpi_event_seqnum++, &acpi_event_genl_family, 0, ACPI_GENL_CMD_EVENT)) {
		kfree_skb(skb);
		return -ENOMEM;
	}
	nlattr *attr = nla_reserve(skb, ACPI_GENL_ATTR_EVENT, sizeof(acpi_genl_event));
	if (!attr) {
		kfree_skb(skb);
		return -EINVAL;
	}
	auto *event = (acpi_genl_event *)nla_data(attr);
	memset(event, 0, sizeof(*event));
	strlcpy(event->device_class, device_class, sizeof(event->device_class));
	strlcpy(event->bus_id, bus_id, sizeof(event->bus_id));
	event->type = type;
	event->data = (u32)data;
	nlmsg_end(skb, nlh);
	// Nobody listening is no failure.
	NETLINK_CB(skb)->dst_group = acpi_event_mcgrp.id;
	netlink_broadcast(init_net.genl_sock, skb, 0, acpi_event_mcgrp.id, GFP_ATOMIC);
	return 0;
}
EXPORT_SYMBOL(acpi_bus_generate_netlink_event);

static int acpi_event_genetlink_init(void)
{
	int result = genl_register_family(&acpi_event_genl_family);
	if (result)
		return result;
	result = genl_register_mc_group(&acpi_event_genl_family, &acpi_event_mcgrp);
	if (result)
		genl_unregister_family(&acpi_event_genl_family);
	return result;
}

static int acpi_event_init(void)
{
	if (acpi_disabled)
		return 0;
	if (acpi_event_genetlink_init())
		printk(KERN_WARNING "ACPI: Failed to create genetlink family for ACPI event\n");
	return 0;
}
fs_initcall(acpi_event_init);

}  // extern "C"
