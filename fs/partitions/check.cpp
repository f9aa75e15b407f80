// The partition probe: each reader in a fixed order is asked whether it knows the disk; the
// first that does fills the scan's state.
#include "check.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

using reader_fn = int (*)(parsed_partitions *, block_device *);

const reader_fn check_part[] = {
	adfspart_check_ICS, efi_partition,   sgi_partition,   ldm_partition,
	msdos_partition,    osf_partition,   sun_partition,   amiga_partition,
	atari_partition,    mac_partition,   ultrix_partition, karma_partition,
};

}  // namespace

extern "C" {

int warn_no_part = 1;

void put_partition(parsed_partitions *p, int n, u64 from, u64 size)
{
	if (n < 1 || n >= p->limit)
		return;
	p->parts[n].from = from;
	p->parts[n].size = size;
	printk(" %s%d", p->name, n);
}

int partition_probe(parsed_partitions *state, block_device *bdev)
{
	int err = 0;
	for (reader_fn reader : check_part) {
		memset(state->parts, 0, sizeof(state->parts));
		state->next = 0;
		int res = reader(state, bdev);
		if (res > 0)
			return 1;
		if (res < 0)
			err = -EIO;
	}
	if (err) {
		if (warn_no_part)
			printk(" unable to read partition table\n");
		return err;
	}
	printk(" unknown partition table\n");
	return 0;
}

parsed_partitions *check_partition(gendisk *hd, block_device *bdev)
{
	parsed_partitions *state = (parsed_partitions *)kzalloc(sizeof(*state), GFP_KERNEL);
	if (!state)
		return nullptr;
	disk_name(hd, 0, state->name);
	printk(KERN_INFO " %s:", state->name);
	// "mmcblk0" would print its partitions as "mmcblk01": they print as "p1" instead.
	size_t len = strlen(state->name);
	if (len && state->name[len - 1] >= '0' && state->name[len - 1] <= '9')
		strlcpy(state->name, "p", sizeof(state->name));
	state->limit = disk_max_parts(hd);
	// A disk without minors of its own still has slot 0 for itself.
	if (state->limit < 1)
		state->limit = 1;
	if (state->limit > DISK_PART_LIMIT)
		state->limit = DISK_PART_LIMIT;
	int res = partition_probe(state, bdev);
	if (res > 0)
		return state;
	kfree(state);
	return res < 0 ? (parsed_partitions *)ERR_PTR(res) : nullptr;
}

bool partition_fit(parsed_partitions *state, int n, u64 capacity, const char *disk)
{
	u64 from = state->parts[n].from, size = state->parts[n].size;
	if (from >= capacity) {
		printk(KERN_WARNING "%s: p%d ignored, start %llu is behind the end of the disk\n", disk, n,
		       (unsigned long long)from);
		return false;
	}
	if (size > capacity - from) {
		printk(KERN_WARNING "%s: p%d size %llu exceeds device capacity, ", disk, n, (unsigned long long)size);
		// The disk is at its native capacity, or its driver cannot raise it: the partition is cut.
		printk(KERN_CONT "limited to end of disk\n");
		state->parts[n].size = capacity - from;
	}
	return true;
}

}  // extern "C"
