// Device access whitelist: the devices a container group's tasks may create, read, write and
// run quota operations on. The host group allows every device.
#pragma once

#include <cstddef>

#include <quorv/cgroup.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/rcupdate.h>
#include <quorv/types.h>

// Item types.
#define DEV_BLOCK 1
#define DEV_CHAR 2
#define DEV_ALL 4
// Item access bits; hidden items are left out of listings.
#define ACC_MKNOD 1
#define ACC_READ 2
#define ACC_WRITE 4
#define ACC_QUOTA 8
#define ACC_HIDDEN 0x10
#define ACC_MASK (ACC_MKNOD | ACC_READ | ACC_WRITE | ACC_QUOTA)
// Major or minor number matching every device.
#define DEV_ANY_NUM 0xffffffffU

// Access mask of a quota operation on a block device, beside MAY_READ and MAY_WRITE.
#define MAY_QUOTA 0x40

// The old permission-mask form the container management code grants and lists in: 4 read,
// 2 write, 8 quota; bits 3..4 of the type argument say how much of the device number counts.
#define DEVPERMS_MAJOR 0x08
#define DEVPERMS_MINOR 0x10

extern "C" {
struct inode;
struct seq_file;
struct ve_struct;

struct dev_whitelist_item {
	u32 major;
	u32 minor;
	short type;
	short access;
	list_head list;
	rcu_head rcu;
};
static_assert(offsetof(dev_whitelist_item, major) == 0);
static_assert(offsetof(dev_whitelist_item, minor) == 4);
static_assert(offsetof(dev_whitelist_item, type) == 8);
static_assert(offsetof(dev_whitelist_item, access) == 10);
static_assert(offsetof(dev_whitelist_item, list) == 12);

struct dev_cgroup {
	cgroup_subsys_state css;
	list_head whitelist;  // read under RCU, changed under devcgroup_mutex
};

extern cgroup_subsys devices_subsys;
extern mutex devcgroup_mutex;
// What every container group starts with (hidden items), built with the host group.
extern list_head default_perms;

// 0 when the current task's group allows mask (MAY_READ, MAY_WRITE, MAY_QUOTA) on the
// device, else -EPERM; device number 0 always passes.
int __devcgroup_inode_permission(int blk, u32 dev, int mask);
// The check for a block or character special inode; other inodes pass.
int devcgroup_inode_permission(inode *inode, int mask);
// 0 when a device node of this mode may be created (other modes pass), else -EPERM.
int devcgroup_inode_mknod(int mode, u32 dev);
// The check by file-type value (S_IFBLK or else character) and access bits (1 read, 2 write,
// 0x200 quota): 0 or -EPERM.
int get_device_perms_ve(int dev_type, u32 dev, int access_mode);
// Grants a device to a container in the old mask form: 0, -EINVAL or -ENOMEM.
int set_device_perms_ve(ve_struct *ve, unsigned type, u32 dev, unsigned mask);
// Show routine of the management code's listing: v is the container.
int devperms_seq_show(seq_file *m, void *v);
}
