// kobject life cycle (init, add, rename, move, delete, release) and ksets.
#include <quorv/export.h>
#include <quorv/kobject.h>

#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

// Gives reference-counted objects a name, a parent and a sysfs directory, and groups them into
// ksets. An object is initialised, then named and added: kobject_add_internal pins the parent,
// joins the kset and creates the directory with the type's default attributes. kobject_put drops a
// reference, and the last one runs kobject_cleanup, which sends a missing remove event, undoes the
// add if it still stands and calls the type's release. A kset embeds a kobject, so its own
// lifetime follows the same count, and each member holds a reference on its kset.
int populate_dir(kobject *kobj)
{
	kobj_type *t = kobj->ktype;
	if (!t || !t->default_attrs)
		return 0;
	for (int i = 0; t->default_attrs[i]; i++) {
		int error = sysfs_create_file(kobj, t->default_attrs[i]);
		if (error)
			return error;
	}
	return 0;
}

int create_dir(kobject *kobj)
{
	int error = sysfs_create_dir(kobj);
	if (!error) {
		error = populate_dir(kobj);
		if (error)
			sysfs_remove_dir(kobj);
	}
	return error;
}

// Returns the size of the full path with its terminator, or 0 if a name is missing on the way up.
// For "sda" under "block" that is 1 + 4 + 6 = 11, room for "/block/sda".
int get_kobj_path_length(kobject *kobj)
{
	int length = 1;
	kobject *parent = kobj;
	// Each name needs its length plus a leading slash.
	do {
		if (!kobject_name(parent))
			return 0;
		length += (int)strlen(kobject_name(parent)) + 1;
		parent = parent->parent;
	} while (parent);
	return length;
}

// Writes from the end backwards, since the walk goes from the object up to its root. With length
// 11, "sda" lands at 7 and its slash at 6, then "block" at 1 and its slash at 0. The terminator is
// the last byte of kobject_get_path's zeroed buffer.
void fill_kobj_path(kobject *kobj, char *path, int length)
{
	--length;
	for (kobject *parent = kobj; parent; parent = parent->parent) {
		int cur = (int)strlen(kobject_name(parent));
		length -= cur;
		memcpy(path + length, kobject_name(parent), cur);
		*(path + --length) = '/';
	}
}

void kobj_kset_join(kobject *kobj)
{
	if (!kobj->kset)
		return;
	kset_get(kobj->kset);
	spin_lock(&kobj->kset->list_lock);
	list_add_tail(&kobj->entry, &kobj->kset->list);
	spin_unlock(&kobj->kset->list_lock);
}

// The kset reference goes last, because the lock belongs to the kset and the put may free it.
void kobj_kset_leave(kobject *kobj)
{
	if (!kobj->kset)
		return;
	spin_lock(&kobj->kset->list_lock);
	list_del_init(&kobj->entry);
	spin_unlock(&kobj->kset->list_lock);
	kset_put(kobj->kset);
}

// Touches only the count, the entry and the state flags. Name, parent and ktype set beforehand
// survive, which kset_create_and_add relies on.
void kobject_init_internal(kobject *kobj)
{
	if (!kobj)
		return;
	kref_init(&kobj->kref);
	INIT_LIST_HEAD(&kobj->entry);
	kobj->state_in_sysfs = 0;
	kobj->state_add_uevent_sent = 0;
	kobj->state_remove_uevent_sent = 0;
	kobj->state_initialized = 1;
}

int kobject_add_internal(kobject *kobj)
{
	if (!kobj)
		return -ENOENT;
	if (!kobj->name || !kobj->name[0]) {
		WARN(1, "kobject: (%p): attempted to be registered with empty name!\n", kobj);
		return -EINVAL;
	}

	// This reference is held until kobject_del or the failure path below drops it. When no parent
	// is given, the kset's own kobject takes that place, so members appear under their set.
	kobject *parent = kobject_get(kobj->parent);
	if (kobj->kset) {
		if (!parent)
			parent = kobject_get(&kobj->kset->kobj);
		kobj_kset_join(kobj);
		kobj->parent = parent;
	}

	int error = create_dir(kobj);
	if (error) {
		// state_in_sysfs is still 0 here, so kobject_cleanup will not call kobject_del and drop
		// these references a second time.
		kobj_kset_leave(kobj);
		kobject_put(parent);
		kobj->parent = nullptr;
		if (error == -EEXIST)
			printk(KERN_ERR "%s failed for %s with -EEXIST, don't try to register things with "
					"the same name in the same directory.\n",
			       "kobject_add_internal", kobject_name(kobj));
		else
			printk(KERN_ERR "%s failed for %s (%d)\n", "kobject_add_internal",
			       kobject_name(kobj), error);
		dump_stack();
	} else {
		kobj->state_in_sysfs = 1;
	}
	return error;
}

int kobject_add_varg(kobject *kobj, kobject *parent, const char *fmt, va_list vargs) __printf(3, 0);
int kobject_add_varg(kobject *kobj, kobject *parent, const char *fmt, va_list vargs)
{
	int retval = kobject_set_name_vargs(kobj, fmt, vargs);
	if (retval) {
		printk(KERN_ERR "kobject: can not set name properly!\n");
		return retval;
	}
	kobj->parent = parent;
	return kobject_add_internal(kobj);
}

void kobject_cleanup(kobject *kobj)
{
	kobj_type *t = kobj->ktype;
	// The release routine frees the object, so the name is saved first.
	const char *name = kobj->name;

	// An object that was announced but never reported as removed gets its remove event now. It
	// goes out before kobject_del, because the event's path is built from the parent that
	// kobject_del detaches.
	if (kobj->state_add_uevent_sent && !kobj->state_remove_uevent_sent)
		kobject_uevent(kobj, KOBJ_REMOVE);
	if (kobj->state_in_sysfs)
		kobject_del(kobj);
	if (t && t->release)
		t->release(kobj);
	kfree(name);
}

void kobject_release(kref *kref) { kobject_cleanup(container_of(kref, kobject, kref)); }

void dynamic_kobj_release(kobject *kobj) { kfree(kobj); }

kobj_type dynamic_kobj_ktype = {
	.release = dynamic_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_attrs = nullptr,
};

// container_of is right only for an attribute embedded in a kobj_attribute, so types using
// kobj_sysfs_ops must declare their attributes that way.
ssize_t kobj_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	kobj_attribute *kattr = container_of(attr, kobj_attribute, attr);
	if (kattr->show)
		return kattr->show(kobj, kattr, buf);
	return -EIO;
}

ssize_t kobj_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	kobj_attribute *kattr = container_of(attr, kobj_attribute, attr);
	if (kattr->store)
		return kattr->store(kobj, kattr, buf, count);
	return -EIO;
}

void kset_release(kobject *kobj) { kfree(container_of(kobj, kset, kobj)); }

kobj_type kset_ktype = {
	.release = kset_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.default_attrs = nullptr,
};

} // namespace

const sysfs_ops kobj_sysfs_ops = {
	.show = kobj_attr_show,
	.store = kobj_attr_store,
};

char *kobject_get_path(kobject *kobj, gfp_t gfp_mask)
{
	int len = get_kobj_path_length(kobj);
	if (len == 0)
		return nullptr;
	char *path = (char *)kzalloc(len, gfp_mask);
	if (!path)
		return nullptr;
	fill_kobj_path(kobj, path, len);
	return path;
}

// A null fmt keeps a name set earlier and fails only when there is none, so an object may be named
// first and added later. The new name is built before the old one is freed, so running out of
// memory leaves the old one in place. The name "a/b" is stored as "a!b".
int kobject_set_name_vargs(kobject *kobj, const char *fmt, va_list vargs)
{
	if (kobj->name && !fmt)
		return 0;
	if (!fmt)
		return -EINVAL;
	const char *old_name = kobj->name;
	char *name = kvasprintf(GFP_KERNEL, fmt, vargs);
	if (!name)
		return -ENOMEM;
	// A slash would make the sysfs name a path.
	for (char *s = name; (s = strchr(s, '/')); s++)
		*s = '!';
	kobj->name = name;
	kfree(old_name);
	return 0;
}

int kobject_set_name(kobject *kobj, const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	int retval = kobject_set_name_vargs(kobj, fmt, vargs);
	va_end(vargs);
	return retval;
}

void kobject_init(kobject *kobj, kobj_type *ktype)
{
	const char *err_str;

	if (!kobj) {
		err_str = "invalid kobject pointer!";
		goto error;
	}
	if (!ktype) {
		err_str = "must have a ktype to be initialized properly!\n";
		goto error;
	}
	// The flag is read before anything is set, so the object's memory must start zeroed, as
	// kobject_create arranges, or stale bytes trigger this report. Initialisation then goes on
	// regardless and resets the count to 1.
	if (kobj->state_initialized) {
		printk(KERN_ERR "kobject (%p): tried to init an initialized object, something is "
				"seriously wrong.\n", kobj);
		dump_stack();
	}
	kobject_init_internal(kobj);
	kobj->ktype = ktype;
	return;

error:
	printk(KERN_ERR "kobject (%p): %s\n", kobj, err_str);
	dump_stack();
}

int kobject_add(kobject *kobj, kobject *parent, const char *fmt, ...)
{
	if (!kobj)
		return -EINVAL;
	if (!kobj->state_initialized) {
		printk(KERN_ERR "kobject '%s' (%p): tried to add an uninitialized object, something is "
				"seriously wrong.\n", kobject_name(kobj), kobj);
		dump_stack();
		return -EINVAL;
	}
	va_list args;
	va_start(args, fmt);
	int retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

int kobject_init_and_add(kobject *kobj, kobj_type *ktype, kobject *parent, const char *fmt, ...)
{
	kobject_init(kobj, ktype);
	// kobject_init returns nothing, so its two refusals are tested again here.
	if (!kobj || !ktype)
		return -EINVAL;
	va_list args;
	va_start(args, fmt);
	int retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

kobject *kobject_create(void)
{
	kobject *kobj = (kobject *)kzalloc(sizeof(*kobj), GFP_KERNEL);
	if (!kobj)
		return nullptr;
	kobject_init(kobj, &dynamic_kobj_ktype);
	return kobj;
}

kobject *kobject_create_and_add(const char *name, kobject *parent)
{
	kobject *kobj = kobject_create();
	if (!kobj)
		return nullptr;
	int retval = kobject_add(kobj, parent, "%s", name);
	if (retval) {
		printk(KERN_WARNING "%s: kobject_add error: %d\n", "kobject_create_and_add", retval);
		// A failed add leaves the initial reference in place; dropping it runs
		// dynamic_kobj_release and frees the name as well.
		kobject_put(kobj);
		kobj = nullptr;
	}
	return kobj;
}

kobject *kobject_get(kobject *kobj)
{
	if (kobj)
		kref_get(&kobj->kref);
	return kobj;
}

void kobject_put(kobject *kobj)
{
	if (!kobj)
		return;
	if (!kobj->state_initialized)
		WARN(1, KERN_WARNING "kobject: '%s' (%p): is not initialized, yet kobject_put() is "
				     "being called.\n", kobject_name(kobj), kobj);
	kref_put(&kobj->kref, kobject_release);
}
EXPORT_SYMBOL(kobject_put);

// Undoes the add but leaves the caller's own reference, so a kobject_put must still follow.
// Clearing state_in_sysfs keeps kobject_cleanup from doing this twice.
void kobject_del(kobject *kobj)
{
	if (!kobj)
		return;
	sysfs_remove_dir(kobj);
	kobj->state_in_sysfs = 0;
	kobj_kset_leave(kobj);
	kobject_put(kobj->parent);
	kobj->parent = nullptr;
}

// An object without a parent is refused. The old path is built before the rename, as the move
// event has to carry it in DEVPATH_OLD.
int kobject_rename(kobject *kobj, const char *new_name)
{
	int error = 0;
	char *devpath_string = nullptr;
	char *envp[2];
	const char *name = nullptr;
	char *devpath;

	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	if (!kobj->parent) {
		kobject_put(kobj);
		return -EINVAL;
	}

	devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		error = -ENOMEM;
		goto out;
	}
	// "DEVPATH_OLD=" takes 12 bytes and the terminator one, so 13 of the 15 extra bytes are used.
	devpath_string = (char *)kmalloc(strlen(devpath) + 15, GFP_KERNEL);
	if (!devpath_string) {
		error = -ENOMEM;
		goto out;
	}
	sprintf(devpath_string, "DEVPATH_OLD=%s", devpath);
	envp[0] = devpath_string;
	envp[1] = nullptr;

	name = kstrdup(new_name, GFP_KERNEL);
	if (!name) {
		error = -ENOMEM;
		goto out;
	}
	error = sysfs_rename_dir(kobj, new_name);
	if (error)
		goto out;

	// The new name is in place; the old one goes.
	{
		const char *old = kobj->name;
		kobj->name = name;
		name = old;
	}
	kobject_uevent_env(kobj, KOBJ_MOVE, envp);

out:
	// After the swap name holds the old string; on failure it holds the unused copy or null. One
	// kfree serves both.
	kfree(name);
	kfree(devpath_string);
	kfree(devpath);
	kobject_put(kobj);
	return error;
}

int kobject_move(kobject *kobj, kobject *new_parent)
{
	int error;
	kobject *old_parent;
	const char *devpath = nullptr;
	char *devpath_string = nullptr;
	char *envp[2];

	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	new_parent = kobject_get(new_parent);
	if (!new_parent && kobj->kset)
		new_parent = kobject_get(&kobj->kset->kobj);

	devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		error = -ENOMEM;
		goto out;
	}
	devpath_string = (char *)kmalloc(strlen(devpath) + 15, GFP_KERNEL);
	if (!devpath_string) {
		error = -ENOMEM;
		goto out;
	}
	sprintf(devpath_string, "DEVPATH_OLD=%s", devpath);
	envp[0] = devpath_string;
	envp[1] = nullptr;
	error = sysfs_move_dir(kobj, new_parent);
	if (error)
		goto out;
	old_parent = kobj->parent;
	kobj->parent = new_parent;
	// The reference now belongs to kobj->parent. Clearing the local makes the put at out do
	// nothing on success, while on failure that put gives the reference back.
	new_parent = nullptr;
	kobject_put(old_parent);
	kobject_uevent_env(kobj, KOBJ_MOVE, envp);

out:
	kobject_put(new_parent);
	kobject_put(kobj);
	kfree(devpath_string);
	kfree(devpath);
	return error;
}

void kset_init(kset *k)
{
	kobject_init_internal(&k->kobj);
	INIT_LIST_HEAD(&k->list);
	spin_lock_init(&k->list_lock);
}

int kset_register(kset *k)
{
	if (!k)
		return -EINVAL;
	kset_init(k);
	int err = kobject_add_internal(&k->kobj);
	if (err)
		return err;
	kobject_uevent(&k->kobj, KOBJ_ADD);
	return 0;
}

void kset_unregister(kset *k)
{
	if (!k)
		return;
	kobject_put(&k->kobj);
}

// Returns the first member of that name with a reference the caller must drop, or null. Unnamed
// members are passed over.
kobject *kset_find_obj(kset *k, const char *name)
{
	kobject *ret = nullptr;
	spin_lock(&k->list_lock);
	for (kobject *k2 : list_entries(&k->list, &kobject::entry)) {
		if (kobject_name(k2) && !strcmp(kobject_name(k2), name)) {
			ret = kobject_get(k2);
			break;
		}
	}
	spin_unlock(&k->list_lock);
	return ret;
}

kset *kset_create_and_add(const char *name, const kset_uevent_ops *uevent_ops,
			  kobject *parent_kobj)
{
	kset *k = (kset *)kzalloc(sizeof(*k), GFP_KERNEL);
	if (!k)
		return nullptr;
	int error = kobject_set_name(&k->kobj, "%s", name);
	if (error) {
		kfree(k);
		return nullptr;
	}
	k->uevent_ops = uevent_ops;
	k->kobj.parent = parent_kobj;
	k->kobj.ktype = &kset_ktype;
	k->kobj.kset = nullptr;

	error = kset_register(k);
	if (error) {
		// kset_register has already given back the parent reference on failure, so only the name
		// and the set remain to be freed.
		kfree(k->kobj.name);
		kfree(k);
		return nullptr;
	}
	return k;
}
