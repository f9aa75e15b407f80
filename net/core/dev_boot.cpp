// Boot-time settings for old bus-probed cards: "netdev=" and "ether=" name an interface and
// give its interrupt, I/O base and shared memory; the card's probe reads them back by name.
#include <quorv/if.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {
struct netdev_boot_setup {
	char name[IFNAMSIZ];  // empty or starting with a space: free
	ifmap map;
};

netdev_boot_setup dev_boot_setup[NETDEV_BOOT_SETUP_MAX];

bool entry_free(const netdev_boot_setup &s) { return s.name[0] == '\0' || s.name[0] == ' '; }

bool netdev_boot_setup_add(const char *name, const ifmap *map)
{
	for (netdev_boot_setup &s : dev_boot_setup) {
		if (!entry_free(s))
			continue;
		memset(s.name, 0, sizeof(s.name));
		strlcpy(s.name, name, sizeof(s.name));
		s.map = *map;
		return true;
	}
	return false;
}

const netdev_boot_setup *netdev_boot_setup_find(const char *name)
{
	for (const netdev_boot_setup &s : dev_boot_setup)
		if (!entry_free(s) && !strcmp(name, s.name))
			return &s;
	return nullptr;
}

// Up to four integers (interrupt, I/O base, shared-memory start and end), then the name.
// Answers 0, so the option counts as unknown, when the name is missing or the table is full.
int netdev_boot_option(char *str)
{
	int ints[5] = {};
	str = get_options(str, ARRAY_SIZE(ints), ints);
	if (!str || !*str)
		return 0;
	ifmap map = {};
	if (ints[0] > 0)
		map.irq = (unsigned char)ints[1];
	if (ints[0] > 1)
		map.base_addr = (unsigned short)ints[2];
	if (ints[0] > 2)
		map.mem_start = (unsigned long)ints[3];
	if (ints[0] > 3)
		map.mem_end = (unsigned long)ints[4];
	return netdev_boot_setup_add(str, &map);
}
} // namespace

__setup("netdev=", netdev_boot_option);
__setup_param("ether=", ether_boot_option, netdev_boot_option, 0);

extern "C" int netdev_boot_setup_check(net_device *dev)
{
	const netdev_boot_setup *s = netdev_boot_setup_find(dev->name);
	if (!s)
		return 0;
	dev->irq = s->map.irq;
	dev->base_addr = s->map.base_addr;
	dev->mem_start = s->map.mem_start;
	dev->mem_end = s->map.mem_end;
	return 1;
}

extern "C" unsigned long netdev_boot_base(const char *prefix, int unit)
{
	char name[IFNAMSIZ];
	snprintf(name, sizeof(name), "%s%d", prefix, unit);
	// A device already holding the name was probed before: 1 tells the prober to skip it.
	read_lock(&dev_base_lock);
	bool taken = __dev_get_by_name(&init_net, name);
	read_unlock(&dev_base_lock);
	if (taken)
		return 1;
	const netdev_boot_setup *s = netdev_boot_setup_find(name);
	return s ? s->map.base_addr : 0;
}
