// vemgmt: the tree's own minimal container manager. The container machinery expects an outside
// management module to create, start, enter, stop and destroy containers; this small module
// stands in for it so that containers can be used end to end. It serves the records of
// vemgmt_abi.h under the control device's type byte 'Q', host and CAP_SYS_ADMIN only, sets the
// kernel's enter and release hooks and runs the clean-up thread. A container is a record of
// its own (the container object, which the kernel fills, starts, stops and moves tasks into,
// its beancounter, its control group with the default device whitelist, and the sysfs,
// device trees, classes and ptys the kernel makes for it with init_ve_devices); starting
// forks its init as pid 1 in new pid, mount, uts and IPC name spaces from the clean-up
// thread, which ignores SIGCHLD and so reaps nothing by hand, and the init then takes its
// network namespace, root and proc type with init_ve_root. The init and every task that
// enters run with the container's capability bounding set.
#include <quorv/beancounter.h>
#include <quorv/blk-cgroup.h>
#include <quorv/capability.h>
#include <quorv/cgroup.h>
#include <quorv/completion.h>
#include <quorv/cred.h>
#include <quorv/device_cgroup.h>
#include <quorv/errno.h>
#include <quorv/fairsched.h>
#include <quorv/fs_struct.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/kthread.h>
#include <quorv/mm_types.h>
#include <quorv/module.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/namei.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/nsproxy.h>
#include <quorv/pkt_cls.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/fs.h>
#include <quorv/rwsem.h>
#include <quorv/seq_file.h>
#include <quorv/sprintf.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/stat.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>
#include <quorv/utsname.h>
#include <quorv/ve.h>
#include <quorv/wait.h>
#include <quorv/zqioctl.h>

#include "vemgmt_abi.h"

namespace {
// Start flags: the new name spaces of a container's init. The clean-up thread waits until
// the init has become its program, or failed to.
#define VEMGMT_INIT_FLAGS \
	(FORK_NEW_PIDS | FORK_NEW_MOUNTS | FORK_NEW_UTS | FORK_NEW_IPC | FORK_WAIT_RELEASE | SIGCHLD)
// How long a stop, or a start whose init could not run, waits for the container to go down.
#define VEMGMT_DOWN_WAIT (10 * HZ)

// Bounds the caller's capabilities, and those of every program it runs, by the container's
// set: the bounding set limits what an exec grants, the other three sets lose what it lacks.
int bound_caps(const ve_struct *ve)
{
	cred *c = prepare_creds();
	if (!c)
		return -ENOMEM;
	for (unsigned i = 0; i < sizeof(c->cap_bset.cap) / sizeof(c->cap_bset.cap[0]); i++) {
		const u32 bset = ve->ve_cap_bset.cap[i];
		c->cap_bset.cap[i] &= bset;
		c->cap_permitted.cap[i] &= bset;
		c->cap_effective.cap[i] &= bset;
		c->cap_inheritable.cap[i] &= bset;
	}
	return commit_creds(c);
}

struct vemgmt_env {
	ve_struct ve;  // the release hook gets the record back from the container
	list_head list;  // link in envs, under vemgmt_mutex
	user_beancounter *ub;
	char root[128];
	char hostname[64];
	char init[128];
	completion started;
	int start_err;  // the init's set-up or exec error
	bool no_init;  // the fork of the init failed: no task will ever clean up
	// No life of the container is running or being cleaned up (set by the clean-up).
	bool down;
};

LIST_HEAD(envs);
DEFINE_MUTEX(vemgmt_mutex);
DECLARE_WAIT_QUEUE_HEAD(stopped_wait);
// The start the clean-up thread is to run (one at a time, under vemgmt_mutex).
vemgmt_env *start_request;

vemgmt_env *env_of(ve_struct *ve) { return container_of(ve, vemgmt_env, ve); }

vemgmt_env *find_env(unsigned int veid)
{
	for (vemgmt_env *env : list_entries(&envs, &vemgmt_env::list))
		if (env->ve.veid == veid)
			return env;
	return nullptr;
}

void env_release(vemgmt_env *env)
{
	fini_ve_devices(&env->ve);
	if (env->ub)
		put_beancounter(env->ub);
	if (env->ve.ve_cgroup)
		fini_ve_cgroups(&env->ve);
	fini_ve_struct(&env->ve);
	kfree(env);
}

// The last reference to the container is gone: its record goes with it.
void vemgmt_env_free(ve_struct *ve)
{
	vemgmt_env *env = env_of(ve);
	env->ub = nullptr;  // dropped by destroy
	env_release(env);
	module_put(THIS_MODULE);
}

long do_create(const vemgmt_create &rec)
{
	if (find_env(rec.veid))
		return -EEXIST;
	vemgmt_env *env = static_cast<vemgmt_env *>(kzalloc(sizeof(*env), GFP_KERNEL));
	if (!env)
		return -ENOMEM;
	ve_struct *ve = &env->ve;
	env->down = true;
	// The record's one reference is the manager's, dropped by destroy.
	int err = init_ve_struct(ve, rec.veid);
	if (!err) {
		env->ub = get_beancounter_byuid(rec.veid, 1);
		err = env->ub ? 0 : -ENOMEM;
	}
	if (err) {
		env_release(env);
		return err;
	}
	// The container's group: its tasks may open only the devices its whitelist grants.
	err = init_ve_cgroups(ve);
	if (err) {
		env_release(env);
		return err;
	}
	// The root must be a directory now; the init looks it up again in its own mount space.
	path p;
	err = kern_path(rec.root, LOOKUP_FOLLOW | LOOKUP_DIRECTORY, &p);
	if (err) {
		env_release(env);
		return err;
	}
	path_put(&p);
	memcpy(env->root, rec.root, sizeof(env->root));
	memcpy(env->hostname, rec.hostname, sizeof(env->hostname));
	// Its sysfs holds references to the container: the manager's own is there first, so a
	// failed build drops back to it and the record is freed here.
	err = init_ve_devices(ve);
	if (err) {
		env_release(env);
		return err;
	}
	__module_get(THIS_MODULE);  // the record's code stays while the record does
	ve_list_add(ve);
	list_add(&env->list, &envs);
	return 0;
}

// The container's init, forked by the clean-up thread with new name spaces: it takes the
// container's root, network namespace, host name and scheduler node, then becomes the program
// asked for.
int ve_init_fn(void *data)
{
	vemgmt_env *env = static_cast<vemgmt_env *>(data);
	ve_struct *ve = &env->ve;
	char init[sizeof(env->init)];
	memcpy(init, env->init, sizeof(init));
	path p;
	int err = kern_path(env->root, LOOKUP_FOLLOW | LOOKUP_DIRECTORY, &p);
	if (!err) {
		err = init_ve_root(ve, &p);  // the container's root takes the look-up's references
		if (err && !ve->root_path.dentry)
			path_put(&p);
	}
	if (!err) {
		set_fs_root(current->fs, &p);
		set_fs_pwd(current->fs, &p);
		down_write(&uts_sem);
		memcpy(current->nsproxy->uts_ns->name.nodename, env->hostname, sizeof(env->hostname));
		up_write(&uts_sem);
		// Made as the container, the node is the container's: it lists it and counts its tasks.
		ve_struct *host = set_exec_env(ve);
		err = fairsched_new_node((int)ve->veid);
		(void)set_exec_env(host);
	}
	if (!err)
		err = cgroup_set_task_css(current, ve->ve_css_set);
	set_exec_env(ve);
	// Forked from a thread that ignores every signal: the init starts from the defaults.
	flush_signal_handlers(current, 1);
	// The container's own /proc, /sys and /dev/pts, where its root has the directories.
	static const char *const mounts[][2] = {
		{"proc", "/proc"}, {"sysfs", "/sys"}, {"devpts", "/dev/pts"}};
	for (unsigned i = 0; !err && i < sizeof(mounts) / sizeof(mounts[0]); i++) {
		char type[8], dir[10];
		memcpy(type, mounts[i][0], strlen(mounts[i][0]) + 1);
		memcpy(dir, mounts[i][1], strlen(mounts[i][1]) + 1);
		const long ret = do_mount(type, dir, type, 0, nullptr);
		if (ret)
			printk(KERN_WARNING "vemgmt: no %s in container %u: %ld\n", dir, ve->veid, ret);
	}
	if (!err)
		err = bound_caps(ve);
	if (!err) {
		const char *argv[] = {init, nullptr};
		const char *envp[] = {"HOME=/", "PATH=/sbin:/bin:/usr/sbin:/usr/bin", nullptr};
		err = kernel_execve(init, argv, envp);
	}
	// Only a failure comes back: the starter reads it once this task lets its parent go on.
	env->start_err = err;
	return err;
}

// The calling task's owner changes with its run count, with interrupts off, so that no switch
// or migration counts it against one container and uncounts it from the other.
void move_owner(ve_struct *ve)
{
	unsigned long flags;
	local_irq_save(flags);
	ve_sched_attach(ve);
	current->ve_task_info.owner_env = ve;
	local_irq_restore(flags);
}

// In the clean-up thread: forks the init as a child of the container, charged to its
// beancounter, and returns once the init runs its program or has failed.
void run_start(vemgmt_env *env)
{
	ve_struct *ve = &env->ve;
	task_struct *tsk = current;
	ve_struct *owner = tsk->ve_task_info.owner_env;
	user_beancounter *sub = tsk->task_bc.fork_sub;
	move_owner(ve);
	tsk->task_bc.fork_sub = env->ub;
	const int pid = kernel_thread(ve_init_fn, env, VEMGMT_INIT_FLAGS);
	tsk->task_bc.fork_sub = sub;
	move_owner(owner);
	if (pid < 0) {
		env->start_err = pid;
		env->no_init = true;
	}
	complete(&env->started);
}

// The container has no task left: undo what its start did.
void env_cleanup(ve_struct *ve)
{
	stop_ve(ve);
	fairsched_drop_node((int)ve->veid);
	fini_ve_root(ve);
	__atomic_store_n(&env_of(ve)->down, true, __ATOMIC_SEQ_CST);
	wake_up(&stopped_wait);
}

bool is_down(vemgmt_env *env) { return __atomic_load_n(&env->down, __ATOMIC_SEQ_CST); }

int ve_cleanup_fn(void *)
{
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		ve_struct *ve = nullptr;
		spin_lock(&ve_cleanup_lock);
		if (!list_empty(&ve_cleanup_list)) {
			ve = list_entry(ve_cleanup_list.next, ve_struct, cleanup_list);
			list_del_init(&ve->cleanup_list);
		}
		spin_unlock(&ve_cleanup_lock);
		vemgmt_env *start = __atomic_exchange_n(&start_request, nullptr, __ATOMIC_SEQ_CST);
		if (!ve && !start) {
			schedule();
			continue;
		}
		__set_current_state(TASK_RUNNING);
		if (ve)
			env_cleanup(ve);
		if (start)
			run_start(start);
	}
	return 0;
}

// A container still going down from its last life cannot start again until it is down.
long do_start(vemgmt_env *env, const vemgmt_start &rec)
{
	ve_struct *ve = &env->ve;
	if (!is_down(env))
		return -EBUSY;
	memcpy(env->init, rec.init, sizeof(env->init));
	env->down = false;
	int err = start_ve(ve);
	if (err) {
		env->down = true;
		return err;
	}
	init_completion(&env->started);
	env->no_init = false;
	env->start_err = 0;
	__atomic_store_n(&start_request, env, __ATOMIC_SEQ_CST);
	wake_up_process(ve_cleanup_thread);
	wait_for_completion(&env->started);
	// When not even the init was made, nothing else will take the container down.
	if (env->no_init) {
		stop_ve(ve);
		env->down = true;
		return env->start_err;
	}
	// An init that failed to set up or to run its program has exited, and the container
	// goes down with it: the start fails with its error once it is down.
	if (env->start_err && !wait_event_timeout(stopped_wait, is_down(env), VEMGMT_DOWN_WAIT))
		printk(KERN_WARNING "vemgmt: container %u is not down after its failed start\n", ve->veid);
	return env->start_err;
}

// Moves the caller into the running container: its owner and execution container,
// beancounter, name spaces, root, scheduler node and control group.
int vemgmt_enter(ve_struct *ve, unsigned int)
{
	task_struct *tsk = current;
	if (!thread_group_empty(tsk))
		return -EBUSY;
	vemgmt_env *env = env_of(ve);
	// Once the container's init is gone nothing enters: the stop waits for its tasks to end.
	down_read(&ve->op_sem);
	if (!ve->is_running || !ve->ve_ns || !ve->root_path.dentry) {
		up_read(&ve->op_sem);
		return -ESRCH;
	}
	int err = bound_caps(ve);
	if (err) {
		up_read(&ve->op_sem);
		return err;
	}
	ve_move_task(ve);
	// The stop's kill reports only the tasks that did not come in from the host.
	tsk->did_ve_enter = 1;
	up_read(&ve->op_sem);
	// Until it runs a program of the container, the task's memory is the host's: the
	// container may neither trace it nor have it dumped.
	if (tsk->mm)
		tsk->mm->vps_dumpable = 0;

	user_beancounter *prev = tsk->exec_ub;
	tsk->exec_ub = get_beancounter(env->ub);
	if (prev)
		put_beancounter(prev);
	prev = tsk->task_bc.fork_sub;
	tsk->task_bc.fork_sub = get_beancounter(env->ub);
	if (prev)
		put_beancounter(prev);

	get_nsproxy(ve->ve_ns);
	switch_task_namespaces(tsk, ve->ve_ns);
	set_fs_root(tsk->fs, &ve->root_path);
	set_fs_pwd(tsk->fs, &ve->root_path);
	fairsched_move_task(ve->veid, tsk);
	return cgroup_set_task_css(tsk, ve->ve_css_set);
}

long do_enter(vemgmt_env *env) { return vemgmt_enter(&env->ve, 0); }

// Names the tasks that keep a container from going down: a zombie stays until its parent
// reaps it, and one that entered from the host has a host parent.
void report_left(ve_struct *ve)
{
	printk(KERN_WARNING "vemgmt: container %u not down after %d s: %d tasks left\n", ve->veid,
	       VEMGMT_DOWN_WAIT / HZ, __atomic_load_n(&ve->pcounter.counter, __ATOMIC_SEQ_CST));
	read_lock(&tasklist_lock);
	for (task_struct *t : ve_tasks(ve))
		printk(KERN_WARNING "vemgmt: container %u: %d (%s)%s, parent %d (%s)\n", ve->veid, t->pid,
		       t->comm, t->exit_state == EXIT_ZOMBIE ? " zombie" : "", t->real_parent->pid,
		       t->real_parent->comm);
	read_unlock(&tasklist_lock);
}

// Kills every task of the container and waits, for a while, until it is down.
long do_stop(vemgmt_env *env)
{
	ve_struct *ve = &env->ve;
	if (is_down(env))
		return -ESRCH;
	read_lock(&tasklist_lock);
	for (task_struct *t : ve_tasks(ve))
		force_sig(SIGKILL, t);
	read_unlock(&tasklist_lock);
	long left = wait_event_interruptible_timeout(stopped_wait, is_down(env), VEMGMT_DOWN_WAIT);
	if (left < 0)
		return left;
	if (!left) {
		report_left(ve);
		return -ETIMEDOUT;
	}
	return 0;
}

long do_destroy(vemgmt_env *env)
{
	ve_struct *ve = &env->ve;
	if (!is_down(env) || __atomic_load_n(&ve->pcounter.counter, __ATOMIC_SEQ_CST))
		return -EBUSY;
	list_del(&env->list);
	ve_list_del(ve);
	// The sysfs and devpts types and the pty drivers hold the container: they go first, or
	// the last reference never drops.
	fini_ve_devices(ve);
	put_beancounter(env->ub);
	env->ub = nullptr;
	put_ve(ve);
	return 0;
}

long do_devperms(vemgmt_env *env, const vemgmt_devperms &rec)
{
	unsigned type = rec.type == 'b' ? S_IFBLK : S_IFCHR;
	if (rec.major != VEMGMT_ANY)
		type |= rec.minor != VEMGMT_ANY ? DEVPERMS_MAJOR | DEVPERMS_MINOR : DEVPERMS_MAJOR;
	const u32 dev = MKDEV(rec.major == VEMGMT_ANY ? 0 : rec.major, rec.minor == VEMGMT_ANY ? 0 : rec.minor);
	return set_device_perms_ve(&env->ve, type, dev, rec.mask);
}

// /proc/zq/devperms: every container's granted devices, the host's first.
void *devperms_start(seq_file *, loff_t *pos)
{
	read_lock(&ve_list_lock);
	return seq_list_start(&ve_list_head, *pos);
}
void *devperms_next(seq_file *, void *v, loff_t *pos) { return seq_list_next(v, &ve_list_head, pos); }
void devperms_stop(seq_file *, void *) { read_unlock(&ve_list_lock); }
int devperms_show(seq_file *m, void *v)
{
	return devperms_seq_show(m, list_entry(static_cast<list_head *>(v), ve_struct, ve_list));
}
const seq_operations devperms_seq_ops = {
	.start = devperms_start,
	.stop = devperms_stop,
	.next = devperms_next,
	.show = devperms_show,
};
int devperms_open(inode *, file *f) { return seq_open(f, &devperms_seq_ops); }
const file_operations devperms_fops = {
	.owner = THIS_MODULE,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = devperms_open,
	.release = seq_release,
};

// /proc/zq/blkio: each running container's block-I/O weight and the disk time and sectors its
// groups were charged ("VEID weight W", "VEID time MAJ:MIN T", "VEID sectors MAJ:MIN S");
// "VEID WEIGHT" written sets the weight.
void blkio_lines(seq_file *m, unsigned int veid, const char *what, const char *text)
{
	while (*text) {
		const char *end = strchr(text, '\n');
		int len = end ? (int)(end - text) : (int)strlen(text);
		seq_printf(m, "%u %s %.*s\n", veid, what, len, text);
		text += len + (end ? 1 : 0);
	}
}

int blkio_show(seq_file *m, void *)
{
	char *buf = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	mutex_lock(&vemgmt_mutex);
	for (vemgmt_env *env : list_entries(&envs, &vemgmt_env::list)) {
		cgroup *cg = env->ve.ve_cgroup;
		if (!cg)
			continue;
		seq_printf(m, "%u weight %llu\n", env->ve.veid, (unsigned long long)blkiocg_weight_read(cg));
		int n = blkiocg_time_read(cg, buf, PAGE_SIZE);
		buf[n > 0 ? n : 0] = '\0';
		blkio_lines(m, env->ve.veid, "time", buf);
		n = blkiocg_sectors_read(cg, buf, PAGE_SIZE);
		buf[n > 0 ? n : 0] = '\0';
		blkio_lines(m, env->ve.veid, "sectors", buf);
	}
	mutex_unlock(&vemgmt_mutex);
	kfree(buf);
	return 0;
}

int blkio_open(inode *, file *f) { return single_open(f, blkio_show, nullptr); }

// A "VEID VALUE" line written to a /proc/zq file, the value read in the given base.
long read_veid_value(const char __user *ubuf, size_t count, int base, unsigned long *veid, unsigned long *value)
{
	char buf[32];
	if (count >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, count))
		return -EFAULT;
	buf[count] = '\0';
	char *p = buf;
	*veid = simple_strtoul(p, &p, 10);
	if (*p != ' ')
		return -EINVAL;
	*value = simple_strtoul(p + 1, &p, base);
	if (*p && *p != '\n')
		return -EINVAL;
	return 0;
}

ssize_t blkio_write(file *, const char __user *ubuf, size_t count, loff_t *)
{
	unsigned long veid, weight;
	long err = read_veid_value(ubuf, count, 10, &veid, &weight);
	if (err)
		return err;
	mutex_lock(&vemgmt_mutex);
	vemgmt_env *env = find_env((unsigned int)veid);
	long ret = !env ? -ENOENT : !env->ve.ve_cgroup ? -ESRCH : blkiocg_set_weight(env->ve.ve_cgroup, weight);
	mutex_unlock(&vemgmt_mutex);
	return ret ? ret : (ssize_t)count;
}

const file_operations blkio_fops = {
	.owner = THIS_MODULE,
	.llseek = seq_lseek,
	.read = seq_read,
	.write = blkio_write,
	.open = blkio_open,
	.release = single_release,
};

// /proc/zq/net_cls: the class id of the host's group (VEID 0) and of each running container's
// ("VEID classid 0xID"), which the control-group classifier gives their packets; "VEID ID"
// written sets it.
int net_cls_show(seq_file *m, void *)
{
	mutex_lock(&vemgmt_mutex);
	seq_printf(m, "0 classid 0x%x\n", (unsigned int)netcls_classid_read(ve0.ve_cgroup));
	for (vemgmt_env *env : list_entries(&envs, &vemgmt_env::list))
		if (env->ve.ve_cgroup)
			seq_printf(m, "%u classid 0x%x\n", env->ve.veid,
				   (unsigned int)netcls_classid_read(env->ve.ve_cgroup));
	mutex_unlock(&vemgmt_mutex);
	return 0;
}

int net_cls_open(inode *, file *f) { return single_open(f, net_cls_show, nullptr); }

ssize_t net_cls_write(file *, const char __user *ubuf, size_t count, loff_t *)
{
	unsigned long veid, classid;
	long err = read_veid_value(ubuf, count, 0, &veid, &classid);
	if (err)
		return err;
	mutex_lock(&vemgmt_mutex);
	cgroup *cg = nullptr;
	long ret = 0;
	if (!veid) {
		cg = ve0.ve_cgroup;
	} else {
		vemgmt_env *env = find_env((unsigned int)veid);
		ret = !env ? -ENOENT : !env->ve.ve_cgroup ? -ESRCH : 0;
		if (!ret)
			cg = env->ve.ve_cgroup;
	}
	if (!ret)
		netcls_classid_write(cg, classid);
	mutex_unlock(&vemgmt_mutex);
	return ret ? ret : (ssize_t)count;
}

const file_operations net_cls_fops = {
	.owner = THIS_MODULE,
	.llseek = seq_lseek,
	.read = seq_read,
	.write = net_cls_write,
	.open = net_cls_open,
	.release = single_release,
};

long do_list(vemgmt_list *out)
{
	memset(out, 0, sizeof(*out));
	for (vemgmt_env *env : list_entries(&envs, &vemgmt_env::list)) {
		if (out->count == sizeof(out->veids) / sizeof(out->veids[0]))
			break;
		out->veids[out->count++] = env->ve.veid;
	}
	return 0;
}

// Runs a checked command under vemgmt_mutex; every command but create and list names a
// container that must exist.
long vemgmt_dispatch(int nr, vemgmt_record *rec)
{
	if (nr == VEMGMT_NR_CREATE)
		return do_create(rec->create);
	if (nr == VEMGMT_NR_LIST)
		return do_list(&rec->list);
	vemgmt_env *env = find_env(rec->id.veid);
	if (!env)
		return -ENOENT;
	switch (nr) {
	case VEMGMT_NR_START:
		return do_start(env, rec->start);
	case VEMGMT_NR_ENTER:
		return do_enter(env);
	case VEMGMT_NR_STOP:
		return do_stop(env);
	case VEMGMT_NR_DESTROY:
		return do_destroy(env);
	case VEMGMT_NR_DEVPERMS:
		return do_devperms(env, rec->devperms);
	default:
		return -ENOTTY;
	}
}

long vemgmt_ioctl(file *, unsigned int cmd, unsigned long arg)
{
	if (!ve_is_super(get_exec_env()) || !capable(CAP_SYS_ADMIN))
		return -EPERM;
	const int nr = vemgmt_command(cmd);
	if (nr == VEMGMT_UNKNOWN)
		return -ENOTTY;
	if (nr == VEMGMT_BAD)
		return -EINVAL;
	const unsigned int size = (cmd >> 16) & 0x3fff;
	void __user *uarg = reinterpret_cast<void __user *>(arg);
	vemgmt_record rec;
	memset(&rec, 0, sizeof(rec));
	if ((cmd >> 30) & 1) {
		if (copy_from_user(&rec, uarg, size))
			return -EFAULT;
		if (vemgmt_check(nr, &rec) == VEMGMT_BAD)
			return -EINVAL;
	}
	mutex_lock(&vemgmt_mutex);
	long ret = vemgmt_dispatch(nr, &rec);
	mutex_unlock(&vemgmt_mutex);
	if (!ret && nr == VEMGMT_NR_LIST && copy_to_user(uarg, &rec.list, size))
		ret = -EFAULT;
	return ret;
}

zqioctlinfo vemgmt_ioctls = {
	.type = VEMGMT_TYPE,
	.ioctl = vemgmt_ioctl,
	.compat_ioctl = vemgmt_ioctl,
	.owner = THIS_MODULE,
	.list = {},
};

int vemgmt_init()
{
	task_struct *t = kthread_run(ve_cleanup_fn, nullptr, "ve_cleanup");
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	if (!proc_create("devperms", 0400, proc_zq_dir, &devperms_fops)) {
		kthread_stop(t);
		return -ENOMEM;
	}
	if (!proc_create("blkio", 0600, proc_zq_dir, &blkio_fops)) {
		remove_proc_entry("devperms", proc_zq_dir);
		kthread_stop(t);
		return -ENOMEM;
	}
	if (!proc_create("net_cls", 0600, proc_zq_dir, &net_cls_fops)) {
		remove_proc_entry("blkio", proc_zq_dir);
		remove_proc_entry("devperms", proc_zq_dir);
		kthread_stop(t);
		return -ENOMEM;
	}
	ve_cleanup_thread = t;
	do_env_free_hook = vemgmt_env_free;
	do_ve_enter_hook = vemgmt_enter;
	zqioctl_register(&vemgmt_ioctls);
	return 0;
}

// Every container holds the module until its record is freed, so none is left here.
void vemgmt_exit()
{
	zqioctl_unregister(&vemgmt_ioctls);
	remove_proc_entry("net_cls", proc_zq_dir);
	remove_proc_entry("blkio", proc_zq_dir);
	remove_proc_entry("devperms", proc_zq_dir);
	do_ve_enter_hook = nullptr;
	do_env_free_hook = nullptr;
	kthread_stop(ve_cleanup_thread);
	ve_cleanup_thread = nullptr;
}
}  // namespace

module_init(vemgmt_init);
module_exit(vemgmt_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("the tree's own minimal container manager");
