// What a container's tasks see of their own, for the container management code: its sysfs with
// its device trees and classes, its ptys, and, made by its init, its network namespace, root,
// name spaces and copy of the proc type. Each part is undone by its fini, however far it got.
#include <quorv/completion.h>
#include <quorv/device.h>
#include <quorv/devpts_fs.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/nsproxy.h>
#include <quorv/path.h>
#include <quorv/proc_fs.h>
#include <quorv/pty.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/stat.h>
#include <quorv/sysfs.h>
#include <quorv/sysfs_node.h>
#include <quorv/tty.h>
#include <quorv/ve.h>

namespace {
// The container's own sysfs: a root node, a copy of the type with its internal mount, and
// the device trees and tty class (with /dev/ptmx) built in its context, so that its /sys
// shows only what was made for it.
int sysfs_create(ve_struct *ve)
{
	ve->_sysfs_root = sysfs_new_dirent("", S_IFDIR | 0755, SYSFS_DIR);
	if (!ve->_sysfs_root)
		return -ENOMEM;
	ve_struct *old = set_exec_env(ve);
	int err = register_ve_fs_type(ve, &sysfs_fs_type, &ve->sysfs_fstype, &ve->sysfs_mnt);
	if (!err)
		err = devices_init();
	if (!err)
		err = classes_init();
	if (!err)
		err = init_ve_tty_class();
	if (!err)
		err = init_ve_netclass();
	(void)set_exec_env(old);
	return err;
}

// The container's ptys: its own devpts instance (a copy of the type with its internal mount)
// and its own pair of drivers, registered in its context so that only it finds them.
int pty_create(ve_struct *ve)
{
	ve_struct *old = set_exec_env(ve);
	int err = register_ve_fs_type(ve, &devpts_fs_type, &ve->devpts_fstype, &ve->devpts_mnt);
	if (!err)
		err = init_ve_pty();
	(void)set_exec_env(old);
	return err;
}

void pty_destroy(ve_struct *ve)
{
	ve_struct *old = set_exec_env(ve);
	fini_ve_pty();
	if (ve->devpts_fstype || ve->devpts_mnt)
		unregister_ve_fs_type(ve->devpts_fstype, ve->devpts_mnt);
	kfree(ve->devpts_fstype);
	ve->devpts_fstype = nullptr;
	ve->devpts_mnt = nullptr;
	(void)set_exec_env(old);
}

// The "virtual" directory made on first use goes here: the device trees leave it to the
// references of what was in it.
void sysfs_destroy(ve_struct *ve)
{
	ve_struct *old = set_exec_env(ve);
	fini_ve_netclass();
	fini_ve_tty_class();
	if (ve->class_kset)
		classes_fini();
	kobject_put(ve->_virtual_dir);
	ve->_virtual_dir = nullptr;
	if (ve->devices_kset)
		devices_fini();
	if (ve->sysfs_fstype || ve->sysfs_mnt)
		unregister_ve_fs_type(ve->sysfs_fstype, ve->sysfs_mnt);
	kfree(ve->sysfs_fstype);  // the copy is its maker's to free
	ve->sysfs_fstype = nullptr;
	ve->sysfs_mnt = nullptr;
	(void)set_exec_env(old);
	sysfs_put(ve->_sysfs_root);
	ve->_sysfs_root = nullptr;
}

// Made in the container's context, so that its loopback device lands in its own "net" class:
// the caller's name spaces become the container's. The record holds a reference of its own,
// so that the release can wait for the namespace to be torn down.
int net_create(ve_struct *ve)
{
	ve_struct *old = set_exec_env(ve);
	nsproxy *ns = create_new_namespaces(FORK_NEW_NET, current, current->fs);
	(void)set_exec_env(old);
	if (IS_ERR(ns))
		return (int)PTR_ERR(ns);
	ve->ve_netns = get_net(ns->net_ns);
	switch_task_namespaces(current, ns);
	return 0;
}

// Its devices live in the container's sysfs, which must outlast them: the release waits
// until the namespace is gone.
void net_release(ve_struct *ve)
{
	net *ns = ve->ve_netns;
	if (!ns)
		return;
	completion gone;
	init_completion(&gone);
	ns->sysfs_completion = &gone;
	ve->ve_netns = nullptr;
	put_net(ns);
	wait_for_completion(&gone);
}
}  // namespace

extern "C" {
int init_ve_devices(ve_struct *ve)
{
	int err = sysfs_create(ve);
	return err ? err : pty_create(ve);
}
EXPORT_SYMBOL(init_ve_devices);

void fini_ve_devices(ve_struct *ve)
{
	pty_destroy(ve);
	sysfs_destroy(ve);
}
EXPORT_SYMBOL(fini_ve_devices);

int init_ve_root(ve_struct *ve, const path *root)
{
	int err = net_create(ve);
	if (err)
		return err;
	// Everything below the root is the container's area, and so is what is made or mounted
	// there later: the area check tells it from the rest.
	path p = *root;
	mark_tree_virtual(&p);
	ve->root_path = p;
	get_nsproxy(current->nsproxy);
	ve->ve_ns = current->nsproxy;
	// A container sees only the file system types made for it.
	return register_ve_fs_type(ve, &proc_fs_type, &ve->proc_fstype, nullptr);
}
EXPORT_SYMBOL(init_ve_root);

void fini_ve_root(ve_struct *ve)
{
	if (ve->ve_ns)
		put_nsproxy(ve->ve_ns);
	ve->ve_ns = nullptr;
	net_release(ve);
	if (ve->proc_fstype)
		unregister_ve_fs_type(ve->proc_fstype, nullptr);
	kfree(ve->proc_fstype);  // the copy is its maker's to free
	ve->proc_fstype = nullptr;
	if (ve->root_path.dentry)
		path_put(&ve->root_path);
	ve->root_path = {nullptr, nullptr};
}
EXPORT_SYMBOL(fini_ve_root);
}
