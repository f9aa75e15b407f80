// Host twin of the sysfs calls that records which attribute files exist on which object, with
// their groups, and reads and writes them through the object's attribute operations.
#include "host_kernel.h"
#include "sysfs_files_host.h"

#include <quorv/errno.h>
#include <quorv/kobject.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

#include <map>
#include <utility>
#include <vector>

namespace {
// (object, "name" or "group/name") to the attribute.
std::map<std::pair<kobject *, std::string>, const attribute *> files;
// Keyed by object and bare name, without a group. Being a separate map, it lets a binary and a
// text attribute share a name on one object.
std::map<std::pair<kobject *, std::string>, bin_attribute *> bin_files;

// The maps hold borrowed pointers, so clearing them frees no attribute.
void sysfs_files_reset()
{
	files.clear();
	bin_files.clear();
}
HOST_RESET_HOOK(sysfs_files_reset);

// Group "power" with attribute "control" gives "power/control"; a null group, also from an unnamed
// attribute_group, gives just "control".
std::string path_of(const char *group, const attribute *attr)
{
	return group ? std::string(group) + "/" + attr->name : std::string(attr->name);
}

const attribute *lookup(kobject *kobj, const char *path)
{
	auto it = files.find({kobj, path});
	return it == files.end() ? nullptr : it->second;
}
}  // namespace

std::string host_sysfs_read(kobject *kobj, const char *path)
{
	const attribute *attr = lookup(kobj, path);
	if (!attr)
		return "<error " + std::to_string(-ENOENT) + ">";
	// One static buffer serves every read: it is zeroed so no earlier text remains, and the result
	// is copied out before the next call reuses it.
	alignas(4096) static char page[4096];
	memset(page, 0, sizeof(page));
	// The object needs a ktype with sysfs_ops here; the attribute's own type is known only to that
	// show method.
	ssize_t n = kobj->ktype->sysfs_ops->show(kobj, const_cast<attribute *>(attr), page);
	if (n < 0)
		return "<error " + std::to_string(n) + ">";
	return std::string(page, n);
}

long host_sysfs_write(kobject *kobj, const char *path, const char *text)
{
	const attribute *attr = lookup(kobj, path);
	if (!attr)
		return -ENOENT;
	return kobj->ktype->sysfs_ops->store(kobj, const_cast<attribute *>(attr), text, strlen(text));
}

long host_sysfs_write(kobject *kobj, const char *path, const void *data, size_t count)
{
	const attribute *attr = lookup(kobj, path);
	if (!attr)
		return -ENOENT;
	// The store method gets a private copy with a terminator that count leaves out: for 3 bytes
	// the buffer holds 4 and count stays 3.
	std::vector<char> page((const char *)data, (const char *)data + count);
	page.push_back('\0');  // sysfs ends the page's text
	return kobj->ktype->sysfs_ops->store(kobj, const_cast<attribute *>(attr), page.data(), count);
}

bool host_sysfs_has(kobject *kobj, const char *path) { return lookup(kobj, path) != nullptr; }

bin_attribute *host_sysfs_bin(kobject *kobj, const char *name)
{
	auto it = bin_files.find({kobj, name});
	return it == bin_files.end() ? nullptr : it->second;
}

bin_attribute *host_sysfs_bin_in(const char *dir, const char *name)
{
	// Walks all entries because the caller has only the directory's name, not its object. Objects
	// without a name are skipped, and among equal names the first in key order wins.
	for (auto &[key, attr] : bin_files)
		if (key.second == name && key.first->name && !strcmp(key.first->name, dir))
			return attr;
	return nullptr;
}

extern "C" {
int sysfs_init(void) { return 0; }
int sysfs_create_dir(kobject *) { return 0; }
void sysfs_remove_dir(kobject *kobj)
{
	// Comparing only the object half of the key takes grouped files too. Erasing invalidates the
	// iterator, so the loop continues from the one erase returns.
	for (auto it = files.begin(); it != files.end();)
		it = it->first.first == kobj ? files.erase(it) : std::next(it);
}
int sysfs_rename_dir(kobject *, const char *) { return 0; }
int sysfs_move_dir(kobject *, kobject *) { return 0; }
int sysfs_create_file(kobject *kobj, const attribute *attr)
{
	auto key = std::make_pair(kobj, path_of(nullptr, attr));
	// A second file of the same name is refused and the first stays, unlike the group calls below,
	// which replace the entry.
	if (files.count(key))
		return -EEXIST;
	files[key] = attr;
	return 0;
}
void sysfs_remove_file(kobject *kobj, const attribute *attr) { files.erase({kobj, path_of(nullptr, attr)}); }
int sysfs_add_file_to_group(kobject *kobj, const attribute *attr, const char *group)
{
	files[{kobj, path_of(group, attr)}] = attr;
	return 0;
}
void sysfs_remove_file_from_group(kobject *kobj, const attribute *attr, const char *group)
{
	files.erase({kobj, path_of(group, attr)});
}
int sysfs_chmod_file(kobject *, attribute *, umode_t) { return 0; }
int sysfs_create_group(kobject *kobj, const attribute_group *grp)
{
	// The attrs array must end in a null pointer, which stops the loop.
	for (attribute **a = grp->attrs; *a; a++)
		files[{kobj, path_of(grp->name, *a)}] = *a;
	return 0;
}
int sysfs_update_group(kobject *kobj, const attribute_group *grp) { return sysfs_create_group(kobj, grp); }
void sysfs_remove_group(kobject *kobj, const attribute_group *grp)
{
	// Erasing a path that is not recorded does nothing, so a group may be removed after some of
	// its files are gone.
	for (attribute **a = grp->attrs; *a; a++)
		files.erase({kobj, path_of(grp->name, *a)});
}
void sysfs_notify(kobject *, const char *, const char *) {}
void sysfs_notify_dirent(sysfs_dirent *) {}
// The callback is refused and never run, so callers see their failure path.
int sysfs_schedule_callback(kobject *, void (*)(void *), void *, module *) { return -ENOSYS; }
int sysfs_create_bin_file(kobject *kobj, bin_attribute *attr)
{
	bin_files[{kobj, attr->attr.name}] = attr;
	return 0;
}
void sysfs_remove_bin_file(kobject *kobj, bin_attribute *attr) { bin_files.erase({kobj, attr->attr.name}); }
// Links report success but leave no entry, so host_sysfs_has does not find them.
int sysfs_create_link(kobject *, kobject *, const char *) { return 0; }
int sysfs_create_link_nowarn(kobject *, kobject *, const char *) { return 0; }
void sysfs_remove_link(kobject *, const char *) {}
sysfs_dirent *sysfs_get_dirent(sysfs_dirent *, const char *) { return nullptr; }
sysfs_dirent *sysfs_get(sysfs_dirent *sd) { return sd; }
void sysfs_put(sysfs_dirent *) {}
void sysfs_printk_last_file(void) {}
}
