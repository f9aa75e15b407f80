// Misc devices: small drivers sharing character major 10, one minor each, fixed or handed out.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

// The machine-check log's fixed minor.
#define MISC_MCELOG_MINOR 227
// Asks misc_register for a free minor of 0-63.
#define MISC_DYNAMIC_MINOR 255
// The range dynamic minors come from.
#define DYNAMIC_MINORS 64
#define MISC_MAJOR 10

extern "C" {
struct device;
struct file;
struct file_operations;
struct inode;
struct mutex;

struct miscdevice {
	int minor;                   // MISC_DYNAMIC_MINOR asks for one
	const char *name;
	const file_operations *fops; // owned by the device's module
	list_head list;              // in misc_list, newest first
	device *parent;
	device *this_device;
	const char *nodename;        // node name below the device directory, or none
	umode_t mode;                // node mode, 0 for the default
};

extern list_head misc_list;
extern mutex misc_mtx;

// 0, -EBUSY (minor taken or none free) or the device creation's error.
[[nodiscard]] int misc_register(miscdevice *misc);
// 0, or -EINVAL when the record is not registered.
int misc_deregister(miscdevice *misc);
int misc_open(inode *inode, file *file);
// The node of a misc device: its own mode and name when the record gives them.
char *misc_devnode(device *dev, umode_t *mode);
int misc_init(void);
}
