// Interfaces as devices of class "net": one directory per interface with its settings, the
// writable ones changed under RTNL, and its counters under "statistics".
#include <quorv/capability.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/ethtool.h>
#include <quorv/export.h>
#include <quorv/kobject.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/ve.h>

namespace {
net_device *to_net_dev(device *d) { return container_of(d, net_device, dev); }

bool dev_isalive(const net_device *dev) { return dev->reg_state <= NETREG_REGISTERED; }

// The writer must not wait for RTNL: its holder may be removing this very file.
int rtnl_or_restart(void)
{
	if (rtnl_trylock())
		return 0;
	set_tsk_sigpending(current);
	return -ERESTARTNOINTR;
}

ssize_t netdev_show(device *d, char *buf, ssize_t (*format)(const net_device *, char *))
{
	net_device *dev = to_net_dev(d);
	ssize_t ret = -EINVAL;
	read_lock(&dev_base_lock);
	if (dev_isalive(dev))
		ret = format(dev, buf);
	read_unlock(&dev_base_lock);
	return ret;
}

ssize_t netdev_store(device *d, const char *buf, size_t len, int (*set)(net_device *, unsigned long))
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	char *end;
	unsigned long value = simple_strtoul(buf, &end, 0);
	if (end == buf)
		return -EINVAL;
	int ret = rtnl_or_restart();
	if (ret)
		return ret;
	net_device *dev = to_net_dev(d);
	ret = dev_isalive(dev) ? set(dev, value) : -EINVAL;
	rtnl_unlock();
	return ret ? ret : (ssize_t)len;
}

#define NETDEV_SHOW(field, fmt)                                                              \
	ssize_t show_##field(device *d, device_attribute *, char *buf)                     \
	{                                                                                    \
		return netdev_show(d, buf, [](const net_device *dev, char *b) -> ssize_t {     \
			return sprintf(b, fmt, dev->field);                                   \
		});                                                                          \
	}

NETDEV_SHOW(addr_len, "%d\n")
NETDEV_SHOW(dev_id, "%#x\n")
NETDEV_SHOW(iflink, "%d\n")
NETDEV_SHOW(ifindex, "%d\n")
NETDEV_SHOW(features, "%#lx\n")
NETDEV_SHOW(type, "%d\n")
NETDEV_SHOW(link_mode, "%d\n")
NETDEV_SHOW(mtu, "%d\n")
NETDEV_SHOW(flags, "%#x\n")
NETDEV_SHOW(tx_queue_len, "%lu\n")

ssize_t show_address(device *d, device_attribute *, char *buf)
{
	return netdev_show(d, buf, [](const net_device *dev, char *b) {
		return sysfs_format_mac(b, dev->dev_addr, dev->addr_len);
	});
}

ssize_t show_broadcast(device *d, device_attribute *, char *buf)
{
	return netdev_show(d, buf, [](const net_device *dev, char *b) {
		return sysfs_format_mac(b, dev->broadcast, dev->addr_len);
	});
}

ssize_t show_carrier(device *d, device_attribute *, char *buf)
{
	const net_device *dev = to_net_dev(d);
	return netif_running(dev) ? sprintf(buf, "%d\n", !!netif_carrier_ok(dev)) : -EINVAL;
}

ssize_t show_dormant(device *d, device_attribute *, char *buf)
{
	const net_device *dev = to_net_dev(d);
	if (!netif_running(dev))
		return -EINVAL;
	return sprintf(buf, "%d\n", !!(dev->state & (1UL << __LINK_STATE_DORMANT)));
}

ssize_t show_operstate(device *d, device_attribute *, char *buf)
{
	static const char *const names[] = {"unknown", "notpresent", "down", "lowerlayerdown",
					    "testing", "dormant", "up"};
	const net_device *dev = to_net_dev(d);
	read_lock(&dev_base_lock);
	unsigned char state = netif_running(dev) ? dev->operstate : (unsigned char)IF_OPER_DOWN;
	read_unlock(&dev_base_lock);
	if (state >= sizeof(names) / sizeof(names[0]))
		return -EINVAL;
	return sprintf(buf, "%s\n", names[state]);
}

// The link as the driver's settings call reports it: -EINVAL while the device is down or when
// its driver has no such call.
ssize_t show_link_setting(device *d, char *buf, bool duplex)
{
	int ret = rtnl_or_restart();
	if (ret)
		return ret;
	net_device *dev = to_net_dev(d);
	ret = -EINVAL;
	if (netif_running(dev) && dev->ethtool_ops && dev->ethtool_ops->get_settings) {
		ethtool_cmd cmd = {};
		cmd.cmd = ETHTOOL_GSET;
		ret = dev->ethtool_ops->get_settings(dev, &cmd);
		if (!ret && duplex)
			ret = sprintf(buf, "%s\n", cmd.duplex ? "full" : "half");
		else if (!ret)
			ret = sprintf(buf, "%d\n", (int)((u32)cmd.speed_hi << 16 | cmd.speed));
	}
	rtnl_unlock();
	return ret;
}

ssize_t show_speed(device *d, device_attribute *, char *buf) { return show_link_setting(d, buf, false); }
ssize_t show_duplex(device *d, device_attribute *, char *buf) { return show_link_setting(d, buf, true); }

ssize_t show_ifalias(device *d, device_attribute *, char *buf)
{
	int ret = rtnl_or_restart();
	if (ret)
		return ret;
	const net_device *dev = to_net_dev(d);
	ret = dev->ifalias ? sprintf(buf, "%s\n", dev->ifalias) : 0;
	rtnl_unlock();
	return ret;
}

ssize_t store_ifalias(device *d, device_attribute *, const char *buf, size_t len)
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	size_t count = len;
	if (count && buf[count - 1] == '\n')
		count--;
	int ret = rtnl_or_restart();
	if (ret)
		return ret;
	ret = dev_set_alias(to_net_dev(d), buf, count);
	rtnl_unlock();
	return ret < 0 ? ret : (ssize_t)len;
}

ssize_t store_mtu(device *d, device_attribute *, const char *buf, size_t len)
{
	return netdev_store(d, buf, len, [](net_device *dev, unsigned long v) {
		return dev_set_mtu(dev, (int)v);
	});
}

ssize_t store_flags(device *d, device_attribute *, const char *buf, size_t len)
{
	return netdev_store(d, buf, len, [](net_device *dev, unsigned long v) {
		return dev_change_flags(dev, (unsigned int)v);
	});
}

ssize_t store_tx_queue_len(device *d, device_attribute *, const char *buf, size_t len)
{
	return netdev_store(d, buf, len, [](net_device *dev, unsigned long v) {
		dev->tx_queue_len = v;
		return 0;
	});
}

#define RO(name) {{#name, nullptr, 0444}, show_##name, nullptr}
#define RW(name) {{#name, nullptr, 0644}, show_##name, store_##name}

device_attribute net_class_attributes[] = {
	RO(addr_len), RO(dev_id), RW(ifalias), RO(iflink), RO(ifindex), RO(features), RO(type),
	RO(link_mode), RO(address), RO(broadcast), RO(carrier), {{"speed", nullptr, 0444}, show_speed, nullptr},
	{{"duplex", nullptr, 0444}, show_duplex, nullptr}, RO(dormant), RO(operstate), RW(mtu), RW(flags),
	RW(tx_queue_len), {},
};

// One file per counter, named after it, in the order of the counter block.
const char *const stat_names[] = {
	"rx_packets", "tx_packets", "rx_bytes", "tx_bytes", "rx_errors", "tx_errors",
	"rx_dropped", "tx_dropped", "multicast", "collisions", "rx_length_errors",
	"rx_over_errors", "rx_crc_errors", "rx_frame_errors", "rx_fifo_errors",
	"rx_missed_errors", "tx_aborted_errors", "tx_carrier_errors", "tx_fifo_errors",
	"tx_heartbeat_errors", "tx_window_errors", "rx_compressed", "tx_compressed",
};
constexpr int NSTATS = sizeof(stat_names) / sizeof(stat_names[0]);
static_assert(NSTATS * sizeof(unsigned long) == sizeof(net_device_stats));

device_attribute stat_attrs[NSTATS];
attribute *stat_attr_list[NSTATS + 1];

ssize_t show_stat(device *d, device_attribute *attr, char *buf)
{
	long index = attr - stat_attrs;
	if (index < 0 || index >= NSTATS) {
		WARN_ON(1);
		return -EINVAL;
	}
	net_device *dev = to_net_dev(d);
	ssize_t ret = -EINVAL;
	read_lock(&dev_base_lock);
	if (dev_isalive(dev))
		ret = sprintf(buf, "%lu\n", ((const unsigned long *)dev_get_stats(dev))[index]);
	read_unlock(&dev_base_lock);
	return ret;
}

const attribute_group netstat_group = {
	.name = "statistics",
	.is_visible = nullptr,
	.attrs = stat_attr_list,
};

int netdev_uevent(device *d, kobj_uevent_env *env)
{
	net_device *dev = to_net_dev(d);
	int ret = add_uevent_var(env, "INTERFACE=%s", dev->name);
	return ret ? ret : add_uevent_var(env, "IFINDEX=%d", dev->ifindex);
}

void netdev_release(device *d)
{
	net_device *dev = to_net_dev(d);
	BUG_ON(dev->reg_state != NETREG_RELEASED);
	kfree(dev->ifalias);
	kfree((char *)dev - dev->padded);
}

class_ net_class = {
	.name = "net",
	.dev_attrs = net_class_attributes,
	.dev_uevent = netdev_uevent,
	.dev_release = netdev_release,
};

void ve_net_class_release(class_ *cls) { kfree(cls); }
} // namespace

// A container's interfaces: their settings read-only, and nothing that reaches the hardware
// or names the host's side (speed, duplex, dev_id, the alias) at all.
device_attribute ve_net_class_attributes[] = {
	RO(addr_len), RO(iflink), RO(ifindex), RO(features), RO(type), RO(link_mode), RO(address),
	RO(broadcast), RO(carrier), RO(dormant), RO(operstate), RO(mtu), RO(flags), RO(tx_queue_len),
	{},
};
EXPORT_SYMBOL(ve_net_class_attributes);

extern "C" {
int dev_set_alias(net_device *dev, const char *alias, size_t len)
{
	ASSERT_RTNL();
	if (len >= 256)
		return -EINVAL;
	if (!len) {
		kfree(dev->ifalias);
		dev->ifalias = nullptr;
		return 0;
	}
	char *copy = (char *)krealloc(dev->ifalias, len + 1, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	memcpy(copy, alias, len);
	copy[len] = '\0';
	dev->ifalias = copy;
	return (int)len;
}

int netdev_kobject_init(void)
{
	for (int i = 0; i < NSTATS; i++) {
		stat_attrs[i] = {{stat_names[i], nullptr, 0444}, show_stat, nullptr};
		stat_attr_list[i] = &stat_attrs[i].attr;
	}
	int err = class_register(&net_class);
	if (!err)
		ve0.net_class = &net_class;
	return err;
}

int netdev_class_create_file(class_attribute *attr)
{
	return class_create_file(&net_class, attr);
}

void netdev_class_remove_file(class_attribute *attr)
{
	class_remove_file(&net_class, attr);
}

int init_ve_netclass(void)
{
	ve_struct *ve = get_exec_env();
	auto *cls = static_cast<class_ *>(kzalloc(sizeof(class_), GFP_KERNEL));
	if (!cls)
		return -ENOMEM;
	cls->name = net_class.name;
	cls->dev_attrs = ve_net_class_attributes;
	cls->dev_uevent = netdev_uevent;
	cls->dev_release = netdev_release;
	cls->class_release = ve_net_class_release;
	int err = class_register(cls);
	if (err) {
		kfree(cls);
		return err;
	}
	ve->net_class = cls;
	return 0;
}
EXPORT_SYMBOL(init_ve_netclass);

void fini_ve_netclass(void)
{
	ve_struct *ve = get_exec_env();
	if (!ve->net_class)
		return;
	class_unregister(ve->net_class);
	ve->net_class = nullptr;
}
EXPORT_SYMBOL(fini_ve_netclass);

void netdev_initialize_kobject(net_device *dev)
{
	device_initialize(&dev->dev);
}

int netdev_register_kobject(net_device *dev)
{
	// The interface is listed where the container that registers it sees its sysfs.
	class_ *cls = get_exec_env()->net_class;
	if (!cls)
		return -ENODEV;
	device *d = &dev->dev;
	d->class_ = cls;
	d->platform_data = dev;
	dev->sysfs_groups[0] = &netstat_group;
	d->groups = dev->sysfs_groups;
	int err = dev_set_name(d, "%s", dev->name);
	return err ? err : device_add(d);
}

void netdev_unregister_kobject(net_device *dev)
{
	get_device(&dev->dev);
	device_del(&dev->dev);
}
}
