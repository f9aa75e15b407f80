// The registry of file system types: each container sees its own types and the shared ones.
#include <quorv/err.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

extern "C" {
// Keeps the registered types on one singly linked list under file_systems_lock and answers lookups
// by name, by index and as text. Each lookup passes through fs_visible with the current container.
// Where a type is handed out, a module and a container reference are taken before the lock is
// dropped, and put_filesystem gives both back. get_fs_type also asks for a module to be loaded
// when a name is not found.
file_system_type *file_systems;
rwlock_t file_systems_lock = __RW_LOCK_UNLOCKED(file_systems_lock);
}

namespace {

bool fs_visible(const file_system_type *fs, const ve_struct *env)
{
	return (fs->fs_flags & FS_VIRTUALIZED) || fs->owner_env == env;
}

// The link that points at the type named name (len bytes) visible to env, or the tail link.
file_system_type **find_filesystem(const char *name, unsigned len, const ve_struct *env)
{
	file_system_type **p;
	for (p = &file_systems; *p; p = &(*p)->next) {
		if (!fs_visible(*p, env))
			continue;
		// The length is compared too, as name need not end at len: for "fuse.sub" with len 4,
		// "fuse" matches and "fuseblk" does not.
		if (strlen((*p)->name) == len && strncmp((*p)->name, name, len) == 0)
			break;
	}
	return p;
}

file_system_type *__get_fs_type(const char *name, unsigned len)
{
	read_lock(&file_systems_lock);
	file_system_type *fs = *find_filesystem(name, len, get_exec_env());
	// Taken under the lock, so the type cannot be unregistered between the lookup and the
	// reference. A module on its way out makes the type count as absent.
	if (fs && !try_get_filesystem(fs))
		fs = nullptr;
	read_unlock(&file_systems_lock);
	return fs;
}

}  // namespace

extern "C" {

void get_filesystem(file_system_type *fs)
{
	get_ve(fs->owner_env);
	try_module_get(fs->owner);  // the holder keeps the module from going away
}

int try_get_filesystem(file_system_type *fs)
{
	if (!try_module_get(fs->owner))
		return 0;
	get_ve(fs->owner_env);
	return 1;
}

void put_filesystem(file_system_type *fs)
{
	module_put(fs->owner);
	put_ve(fs->owner_env);
}

int register_filesystem(file_system_type *fs)
{
	// get_fs_type cuts a name at the first dot, so a type with a dot in its name could never be
	// found.
	BUG_ON(strchr(fs->name, '.'));
	// A set next means the type is already linked. The last one on the list has a null next and is
	// caught by the name lookup below.
	if (fs->next)
		return -EBUSY;
	INIT_LIST_HEAD(&fs->fs_supers);
	if (!fs->owner_env)
		fs->owner_env = &ve0;
	if (!fs->proto)
		fs->proto = fs;
	int res = 0;
	write_lock(&file_systems_lock);
	// Only types visible to owner_env clash, so two containers can each register a private type of
	// the same name if neither has FS_VIRTUALIZED. With no clash, p is the tail link.
	file_system_type **p = find_filesystem(fs->name, strlen(fs->name), fs->owner_env);
	if (*p)
		res = -EBUSY;
	else
		*p = fs;
	write_unlock(&file_systems_lock);
	return res;
}
EXPORT_SYMBOL(register_filesystem);

int unregister_filesystem(file_system_type *fs)
{
	write_lock(&file_systems_lock);
	for (file_system_type **tmp = &file_systems; *tmp; tmp = &(*tmp)->next) {
		if (fs == *tmp) {
			*tmp = fs->next;
			// register_filesystem refuses a type whose next is set, so clearing it allows a later
			// registration.
			fs->next = nullptr;
			write_unlock(&file_systems_lock);
			return 0;
		}
	}
	write_unlock(&file_systems_lock);
	return -EINVAL;
}
EXPORT_SYMBOL(unregister_filesystem);

file_system_type *get_fs_type(const char *name)
{
	const char *dot = strchr(name, '.');
	unsigned len = dot ? (unsigned)(dot - name) : (unsigned)strlen(name);
	file_system_type *fs = __get_fs_type(name, len);
	// Runs without the lock, because loading a module may sleep and the module registers its type
	// under that lock; hence the second lookup.
	if (!fs && request_module("%.*s", (int)len, name) == 0)
		fs = __get_fs_type(name, len);
	// A dotted name asks for a subtype, so a type without that support is refused and its
	// reference given back.
	if (dot && fs && !(fs->fs_flags & FS_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}

int get_filesystem_list(char *buf)
{
	int len = 0;
	const ve_struct *env = get_exec_env();
	read_lock(&file_systems_lock);
	// With 4096-byte pages no line is started once 4016 bytes are written, so a long list is cut
	// short.
	for (file_system_type *tmp = file_systems; tmp && len < PAGE_SIZE - 80; tmp = tmp->next) {
		if (!fs_visible(tmp, env))
			continue;
		len += sprintf(buf + len, "%s\t%s\n", (tmp->fs_flags & FS_REQUIRES_DEV) ? "" : "nodev",
			       tmp->name);
	}
	read_unlock(&file_systems_lock);
	return len;
}

}  // extern "C"

namespace {

int fs_index(const char __user *__name)
{
	// Read as a path name is (a name fills at most one page); only the first bytes are kept,
	// a longer name cannot be a type's.
	char name[256];
	bool too_long = false;
	for (unsigned n = 0;; n++) {
		if (n == 4096)
			return -ENAMETOOLONG;
		char c;
		if (copy_from_user(&c, __name + n, 1))
			return -EFAULT;
		if (n < sizeof(name))
			name[n] = c;
		else
			too_long = true;
		if (!c)
			break;
	}
	if (!name[0])
		return -ENOENT;
	// A name of 255 characters fits with its terminator; one of 256 leaves the array unterminated,
	// so this return must come before strcmp.
	if (too_long)
		return -EINVAL;
	const ve_struct *env = get_exec_env();
	int err = -EINVAL, index = 0;
	read_lock(&file_systems_lock);
	for (file_system_type *tmp = file_systems; tmp; tmp = tmp->next) {
		if (!fs_visible(tmp, env))
			continue;
		if (strcmp(tmp->name, name) == 0) {
			err = index;
			break;
		}
		// Only visible types are counted, so a type's index can differ between containers.
		index++;
	}
	read_unlock(&file_systems_lock);
	return err;
}

int fs_name(unsigned int index, char __user *buf)
{
	const ve_struct *env = get_exec_env();
	file_system_type *tmp;
	read_lock(&file_systems_lock);
	for (tmp = file_systems; tmp; tmp = tmp->next) {
		// The reference keeps the type for copy_to_user, which may sleep and so runs after the
		// unlock. For index 1 the first match is put again and the second is kept.
		if (!fs_visible(tmp, env) || !try_get_filesystem(tmp))
			continue;
		if (index == 0)
			break;
		put_filesystem(tmp);
		index--;
	}
	read_unlock(&file_systems_lock);
	if (!tmp)
		return -EINVAL;
	int res = copy_to_user(buf, tmp->name, strlen(tmp->name) + 1) ? -EFAULT : 0;
	put_filesystem(tmp);
	return res;
}

int fs_maxindex(void)
{
	const ve_struct *env = get_exec_env();
	int index = 0;
	read_lock(&file_systems_lock);
	for (file_system_type *tmp = file_systems; tmp; tmp = tmp->next)
		if (fs_visible(tmp, env))
			index++;
	read_unlock(&file_systems_lock);
	return index;
}

}  // namespace

extern "C" long sys_sysfs(int option, unsigned long arg1, unsigned long arg2)
{
	switch (option) {
	case 1:
		return fs_index(reinterpret_cast<const char __user *>(arg1));
	case 2:
		return fs_name((unsigned)arg1, reinterpret_cast<char __user *>(arg2));
	case 3:
		return fs_maxindex();
	default:
		return -EINVAL;
	}
}

namespace {

// One line per type visible to the reader: "nodev" for types without a block device.
int filesystems_proc_show(seq_file *m, void *)
{
	// Looked up when the text is produced, not at open, so a descriptor handed to another
	// container lists that container's types.
	const ve_struct *env = get_exec_env();
	read_lock(&file_systems_lock);
	for (file_system_type *tmp = file_systems; tmp; tmp = tmp->next) {
		if (!fs_visible(tmp, env))
			continue;
		seq_printf(m, "%s\t%s\n", (tmp->fs_flags & FS_REQUIRES_DEV) ? "" : "nodev", tmp->name);
	}
	read_unlock(&file_systems_lock);
	return 0;
}

int filesystems_proc_open(inode *, file *file) { return single_open(file, filesystems_proc_show, nullptr); }

}  // namespace

extern "C" const file_operations filesystems_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = filesystems_proc_open,
	.release = single_release,
};

namespace {

// Every container reads the same file; what it lists depends on the reader.
int __init proc_filesystems_init(void)
{
	proc_create("filesystems", 0, &glob_proc_root, &filesystems_proc_fops);
	return 0;
}
device_initcall(proc_filesystems_init);

}  // namespace
