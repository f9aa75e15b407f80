// A sysfs that keeps a table of the attribute files made, so that tests can read them through
// the object's own attribute operations.
#pragma once

#include <cstddef>
#include <string>

struct bin_attribute;
struct kobject;

// The text a read of the file gives (the show routine's result as text), or "<error N>".
std::string host_sysfs_read(kobject *kobj, const char *path);
// A write of text to the file: the store routine's result; -ENOENT when there is no such file.
long host_sysfs_write(kobject *kobj, const char *path, const char *text);
// The same with bytes that may hold zeros, as a program's write of count bytes.
long host_sysfs_write(kobject *kobj, const char *path, const void *data, size_t count);
// Whether the file (a name, or "group/name") exists.
bool host_sysfs_has(kobject *kobj, const char *path);
// The binary file of that name made on the object, or null; read and written through its own
// calls.
bin_attribute *host_sysfs_bin(kobject *kobj, const char *name);
// The same, found by the name of the object it was made on (for objects a test cannot reach).
bin_attribute *host_sysfs_bin_in(const char *dir, const char *name);
