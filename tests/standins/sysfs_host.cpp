// Host twin of the sysfs calls: counts what would exist, keeps the symbolic links, and injects
// directory, file and link failures.
#include "host_kernel.h"
#include "sysfs_host.h"

#include <quorv/errno.h>
#include <quorv/kobject.h>
#include <quorv/string.h>

namespace {
// Each armed failure is a name and an error. The name pointer is kept, not the text, so the
// caller's string must last until the failure fires or is reset.
const char *fail_name;
int fail_error;
int dirs;
int files;

// A slot is in use while target is non-null. Removal leaves dir and name behind, so those two
// fields alone say nothing about whether the link exists.
struct sysfs_link {
	kobject *dir;
	kobject *target;
	char name[32];
};
constexpr int MAX_LINKS = 16;
sysfs_link links[MAX_LINKS];
const char *fail_link_name;
int fail_link_error;
const char *fail_file_name;
int fail_file_error;

// The target test comes first so that a removed link, whose dir and name still match, is not found
// again. Names match only within the same directory object.
sysfs_link *find_link(kobject *dir, const char *name)
{
	for (sysfs_link &l : links)
		if (l.target && l.dir == dir && !strcmp(l.name, name))
			return &l;
	return nullptr;
}

void sysfs_host_reset()
{
	// Zeroing the table also frees every slot, since a null target marks one as free.
	fail_name = nullptr;
	fail_error = 0;
	dirs = files = 0;
	memset(links, 0, sizeof(links));
	fail_link_name = nullptr;
	fail_link_error = 0;
	fail_file_name = nullptr;
	fail_file_error = 0;
}
HOST_RESET_HOOK(sysfs_host_reset);
}  // namespace

void host_sysfs_fail_dir(const char *name, int error)
{
	fail_name = name;
	fail_error = error;
}
void host_sysfs_fail_file(const char *name, int error)
{
	fail_file_name = name;
	fail_file_error = error;
}
int host_sysfs_dirs() { return dirs; }
int host_sysfs_files() { return files; }
void host_sysfs_fail_link(const char *name, int error)
{
	fail_link_name = name;
	fail_link_error = error;
}
kobject *host_sysfs_link(kobject *dir, const char *name)
{
	sysfs_link *l = find_link(dir, name);
	return l ? l->target : nullptr;
}
int host_sysfs_links()
{
	int n = 0;
	for (const sysfs_link &l : links)
		n += l.target != nullptr;
	return n;
}

extern "C" {
int sysfs_init(void) { return 0; }
int sysfs_create_dir(kobject *kobj)
{
	// A kobject may have no name yet, and strcmp needs both strings. The failure disarms itself on
	// its first match, so a retry with the same name succeeds. It returns before the count, so a
	// failed directory needs no matching sysfs_remove_dir.
	if (fail_name && kobj->name && !strcmp(fail_name, kobj->name)) {
		fail_name = nullptr;
		return fail_error;
	}
	dirs++;
	return 0;
}
void sysfs_remove_dir(kobject *) { dirs--; }
int sysfs_rename_dir(kobject *, const char *) { return 0; }
int sysfs_move_dir(kobject *, kobject *) { return 0; }
int sysfs_create_file(kobject *, const attribute *attr)
{
	if (fail_file_name && attr->name && !strcmp(fail_file_name, attr->name)) {
		fail_file_name = nullptr;
		return fail_file_error;
	}
	// Binary files share this counter, while files made through a group are not counted at all.
	files++;
	return 0;
}
void sysfs_remove_file(kobject *, const attribute *) { files--; }
int sysfs_create_group(kobject *, const attribute_group *) { return 0; }
void sysfs_remove_group(kobject *, const attribute_group *) {}
int sysfs_add_file_to_group(kobject *, const attribute *, const char *) { return 0; }
void sysfs_remove_file_from_group(kobject *, const attribute *, const char *) {}
int sysfs_chmod_file(kobject *, attribute *, umode_t) { return 0; }
int sysfs_update_group(kobject *, const attribute_group *) { return 0; }
void sysfs_notify(kobject *, const char *, const char *) {}
void sysfs_notify_dirent(sysfs_dirent *) {}
// The callback is refused and never run, so the caller keeps whatever it passed for it.
int sysfs_schedule_callback(kobject *, void (*)(void *), void *, module *) { return -ENOSYS; }
int sysfs_create_bin_file(kobject *, bin_attribute *) { files++; return 0; }
void sysfs_remove_bin_file(kobject *, bin_attribute *) { files--; }
int sysfs_create_link(kobject *kobj, kobject *target, const char *name)
{
	// The injected failure is tested before the table is touched, so an existing link of that name
	// keeps its old target.
	if (fail_link_name && !strcmp(fail_link_name, name)) {
		fail_link_name = nullptr;
		return fail_link_error;
	}
	// A name made again points at the new target (the other tests never look).
	if (sysfs_link *l = find_link(kobj, name)) {
		l->target = target;
		return 0;
	}
	// The first free slot is taken, so slots of removed links are used again. With all 16 in use,
	// a further new name still returns 0 but is not recorded: host_sysfs_link gives null for it
	// and host_sysfs_links stays at 16.
	for (sysfs_link &l : links)
		if (!l.target) {
			l.dir = kobj;
			l.target = target;
			strlcpy(l.name, name, sizeof(l.name));
			return 0;
		}
	// More links than a test makes: keep the old answer, success.
	return 0;
}
int sysfs_create_link_nowarn(kobject *kobj, kobject *target, const char *name)
{
	// Goes through the same path, so an armed link failure hits this call too.
	return sysfs_create_link(kobj, target, name);
}
void sysfs_remove_link(kobject *kobj, const char *name)
{
	if (sysfs_link *l = find_link(kobj, name))
		l->target = nullptr;
}
sysfs_dirent *sysfs_get_dirent(sysfs_dirent *, const char *) { return nullptr; }
sysfs_dirent *sysfs_get(sysfs_dirent *sd) { return sd; }
void sysfs_put(sysfs_dirent *) {}
void sysfs_printk_last_file(void) {}
}
