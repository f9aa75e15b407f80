// Start-up probing of old bus-probed cards: up to eight "eth" units are offered to the probe
// lists, skipping names that already exist. No such card is built, so every list is empty.
#include <quorv/err.h>
#include <quorv/init.h>
#include <quorv/netdevice.h>

namespace {
struct devprobe2 {
	net_device *(*probe)(int unit);
	int status;  // an auto-probe's error: the entry is not tried again
};

devprobe2 m68k_probes[] = {{nullptr, 0}};
devprobe2 eisa_probes[] = {{nullptr, 0}};
devprobe2 mca_probes[] = {{nullptr, 0}};
devprobe2 isa_probes[] = {{nullptr, 0}};
devprobe2 parport_probes[] = {{nullptr, 0}};

devprobe2 *const probe_lists[] = {m68k_probes, eisa_probes, mca_probes, isa_probes,
				  parport_probes};

bool probe_list(devprobe2 *p, int unit, bool autoprobe)
{
	for (; p->probe; p++) {
		if (autoprobe && p->status)
			continue;
		net_device *dev = p->probe(unit);
		if (!IS_ERR(dev))
			return true;
		if (autoprobe)
			p->status = (int)PTR_ERR(dev);
	}
	return false;
}

void ethif_probe2(int unit)
{
	unsigned long base = netdev_boot_base("eth", unit);
	if (base == 1)
		return;
	for (devprobe2 *list : probe_lists)
		if (probe_list(list, unit, base == 0))
			return;
}

int net_olddevs_init(void)
{
	for (int num = 0; num < 8; ++num)
		ethif_probe2(num);
	return 0;
}
} // namespace

device_initcall(net_olddevs_init);
