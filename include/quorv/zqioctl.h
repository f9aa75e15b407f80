// The container control device: character device 126:0 "zqctl", whose ioctls go to the
// handler record registered for the command's type byte (bits 8 to 15). The device itself
// serves no command; container tools reach the modules that register records through it.
#pragma once

#include <quorv/list.h>

#define ZQCTL_MAJOR 126

extern "C" {
struct file;
struct module;

// Owned and filled by the registering module; the registry only links it.
struct zqioctlinfo {
	int type;  // the type byte served
	long (*ioctl)(file *, unsigned int, unsigned long);  // may be null
	long (*compat_ioctl)(file *, unsigned int, unsigned long);  // may be null
	module *owner;  // held while a handler runs; null takes no reference
	list_head list;
};

// The newest record of a type byte serves it; no duplicate check.
void zqioctl_register(zqioctlinfo *info);
// The record must be registered; its link is left pointing at itself.
void zqioctl_unregister(zqioctlinfo *info);

// The device's entries: the handler's result, or -ENOTTY (native) and -ENOIOCTLCMD (compat)
// when no live record serves the type byte or the record lacks the entry.
long zqctl_ioctl(file *file, unsigned int cmd, unsigned long arg);
long compat_zqctl_ioctl(file *file, unsigned int cmd, unsigned long arg);
}
