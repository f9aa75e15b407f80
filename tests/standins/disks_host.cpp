// The disk registry's look-ups on the host: a list of named disks; printing the partitions
// prints each disk's name. Device probing is always done.
#include <vector>

#include "disks_host.h"
#include "host_kernel.h"

#include <quorv/async.h>
#include <quorv/device.h>
#include <quorv/genhd.h>
#include <quorv/kdev_t.h>
#include <quorv/printk.h>

namespace {
struct host_disk {
	std::string name;
	unsigned major, first_minor;
	int minors;
};
std::vector<host_disk> disks;

void disks_reset() { disks.clear(); }
HOST_RESET_HOOK(disks_reset);
}  // namespace

void host_add_disk(const std::string &name, unsigned major, unsigned first_minor, int minors)
{
	disks.push_back({name, major, first_minor, minors});
}

extern "C" {
u32 blk_lookup_devt(const char *name, int partno)
{
	for (const host_disk &d : disks)
		if (d.name == name && partno >= 0 && partno < d.minors)
			return MKDEV(d.major, d.first_minor + (unsigned)partno);
	return 0;
}

void printk_all_partitions(void)
{
	for (const host_disk &d : disks)
		printk("%s\n", d.name.c_str());
}

void wait_for_device_probe(void) {}
int driver_probe_done(void) { return 0; }
}
