// Disks and their partitions: names and device numbers.
#pragma once

#include <quorv/types.h>

#define BDEVNAME_SIZE 32

extern "C" {
struct timer_rand_state;

// A disk: the leading fields, which naming needs; the rest comes with the disk registry.
struct gendisk {
	int major;
	int first_minor;
	int minors;  // 1: not partitionable
	char disk_name[BDEVNAME_SIZE];
	timer_rand_state *random;  // completion timing for the entropy pool, or none
};

// "unknown-block(major,minor)" for a device number (kernel form); returns buf.
const char *__bdevname(u32 dev, char *buf);
// The disk's name for partition 0, else the partition's ("sda1", "mmcblk0p1"); returns buf.
char *disk_name(gendisk *hd, int partno, char *buf);

// The device number of a registered disk's partition ("/" in the name written as "!"), or 0.
u32 blk_lookup_devt(const char *name, int partno);
// Prints every registered disk and partition.
void printk_all_partitions(void);
}
