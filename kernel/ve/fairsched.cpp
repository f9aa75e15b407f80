// Fair-scheduler nodes: each owns a task group whose share follows the node's weight; the
// host creates, weighs and removes them and moves tasks between them.
#include <quorv/capability.h>
#include <quorv/cpumask.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fairsched.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/ve.h>

#include "../sched_internal.h"
#include "../sched_group.h"

namespace {
// Maintains a list of scheduler nodes, each tying an id and weight to a task group, for system
// calls, in-kernel callers and a text listing. The do_ functions and fairsched_find work under
// fairsched_mutex; the sys_ wrappers check permission, take it and call them. Membership is
// counted in refcnt, changed under tasklist_lock, and a node can be removed only at zero, so tasks
// must be moved out first. The listing copies the nodes under the mutex and formats the text after
// releasing it.
DEFINE_MUTEX(fairsched_mutex);

// The pointer returned stays valid only while the mutex is held, since do_fairsched_rmnod frees
// nodes.
fairsched_node *fairsched_find(unsigned int id)
{
	for (fairsched_node *p : list_entries(&fairsched_node_head, &fairsched_node::nodelist))
		if (p->id == id)
			return p;
	return nullptr;
}

// Shares are inverse to weight: weight 2 gets half the shares of weight 1. Callers refuse weight 0
// beforehand, which would divide by zero.
unsigned long weight_to_shares(unsigned weight) { return FAIRSCHED_SHARE_BASE / weight; }

// Host only, with administration or container administration.
bool fairsched_allowed()
{
	if (!ve_is_super(get_exec_env()))
		return false;
	return capable(CAP_SYS_ADMIN) || capable(CAP_VE_ADMIN);
}

int do_fairsched_chwt(unsigned int id, unsigned weight)
{
	if (id == 0 || weight < 1 || weight > FAIRSCHED_MAX_WEIGHT)
		return -EINVAL;
	fairsched_node *node = fairsched_find(id);
	if (!node)
		return -ENOENT;
	node->weight = weight;
	sched_group_set_shares(node->tg, weight_to_shares(weight));
	return 0;
}

int do_fairsched_rate(unsigned int id, int op, unsigned rate)
{
	if (id == 0)
		return -EINVAL;
	// The cast refuses 0 and also values above INT_MAX, as 0x80000000 turns negative. Setting
	// returns the rate as an int, so such a value would look like an error code.
	if (op == 0 && (int)rate < 1)
		return -EINVAL;
	fairsched_node *node = fairsched_find(id);
	if (!node)
		return -ENOENT;
	switch (op) {
	case 0:
		node->rate = rate;
		node->rate_limited = 1;
		return (int)rate;
	case 1:
		node->rate = 0;
		node->rate_limited = 0;
		return 0;
	case 2:
		// -ENODATA tells a node without a limit from one that has a rate.
		return node->rate_limited ? (int)node->rate : -ENODATA;
	default:
		return -EINVAL;
	}
}

int do_fairsched_vcpus(unsigned int id, unsigned int)
{
	if (id == 0)
		return -EINVAL;
	return fairsched_find(id) ? 0 : -ENOENT;
}

// One listed node, as taken at the snapshot.
struct fairsched_dump {
	// Plain values rather than a node pointer, because the node may be freed once the mutex is
	// dropped.
	unsigned id, weight, rate;
	bool rate_limited;
	unsigned cpus;
	int tasks;
	unsigned long running;
};
}  // namespace

extern "C" {
int do_fairsched_mknod(unsigned int, unsigned int weight, unsigned int newid)
{
	// The id doubles as the success result, so it must fit a non-negative int.
	if (weight < 1 || weight > FAIRSCHED_MAX_WEIGHT || (int)newid < 0)
		return -EINVAL;
	if (fairsched_find(newid))
		return -EBUSY;
	auto *node = (fairsched_node *)kzalloc(sizeof(fairsched_node), GFP_KERNEL);
	if (!node)
		return -ENOMEM;
	struct task_group *tg = sched_create_group(&init_task_group);
	// Failure arrives as an error pointer, not null. Nothing is listed yet, so freeing the node
	// undoes everything.
	if (IS_ERR(tg)) {
		kfree(node);
		return -ENOMEM;
	}
	node->tg = tg;
	node->id = newid;
	node->weight = weight;
	sched_group_set_shares(tg, weight_to_shares(weight));
	node->owner_env = get_exec_env();
	// Listed last, once its fields are filled in. Adding at the head leaves the oldest node at the
	// tail, an order fairsched_show relies on.
	list_add(&node->nodelist, &fairsched_node_head);
	fairsched_nr_nodes++;
	return (int)newid;
}

int do_fairsched_rmnod(unsigned int id)
{
	fairsched_node *node = fairsched_find(id);
	// The root node is a static object and must not reach kfree.
	if (!node || node == &fairsched_init_node)
		return -EINVAL;
	// Member tasks still point here through fsched_node, and freeing the node would leave those
	// pointers dangling.
	if (node->refcnt)
		return -EBUSY;
	list_del(&node->nodelist);
	fairsched_nr_nodes--;
	sched_destroy_group(node->tg);
	kfree(node);
	return 0;
}

// Points task at node under the task-list lock, where fork counts its children in.
static void fairsched_set_node(task_struct *task, fairsched_node *node)
{
	// A task may have no node yet. Moving it to the node it is already in decrements and then
	// increments, leaving the count unchanged.
	if (task->fsched_node)
		task->fsched_node->refcnt--;
	task->fsched_node = node;
	node->refcnt++;
}

int fairsched_move_task(unsigned int id, task_struct *task)
{
	fairsched_node *node = fairsched_find(id);
	if (!node)
		return -ENOENT;
	write_lock_irq(&tasklist_lock);
	fairsched_set_node(task, node);
	write_unlock_irq(&tasklist_lock);
	sched_move_task(task);
	return 0;
}
EXPORT_SYMBOL(fairsched_move_task);

int do_fairsched_mvpr(pid_t pid, unsigned int nodeid)
{
	fairsched_node *node = fairsched_find(nodeid);
	if (!node)
		return -ENOENT;
	write_lock_irq(&tasklist_lock);
	task_struct *p = find_task_by_vpid(pid);
	if (!p) {
		write_unlock_irq(&tasklist_lock);
		return -ESRCH;
	}
	// The reference keeps the task from being freed between the release of tasklist_lock and the
	// end of sched_move_task.
	get_task_struct(p);
	fairsched_set_node(p, node);
	write_unlock_irq(&tasklist_lock);
	sched_move_task(p);
	put_task_struct(p);
	return 0;
}

// Success returns newid, so callers must test for a negative value, not for non-zero.
long sys_fairsched_mknod(unsigned int parent, unsigned int weight, unsigned int newid)
{
	if (!fairsched_allowed())
		return -EPERM;
	mutex_lock(&fairsched_mutex);
	int ret = do_fairsched_mknod(parent, weight, newid);
	mutex_unlock(&fairsched_mutex);
	return ret;
}

long sys_fairsched_rmnod(unsigned int id)
{
	if (!fairsched_allowed())
		return -EPERM;
	mutex_lock(&fairsched_mutex);
	int ret = do_fairsched_rmnod(id);
	mutex_unlock(&fairsched_mutex);
	return ret;
}

long sys_fairsched_chwt(unsigned int id, unsigned int weight)
{
	if (!fairsched_allowed())
		return -EPERM;
	mutex_lock(&fairsched_mutex);
	int ret = do_fairsched_chwt(id, weight);
	mutex_unlock(&fairsched_mutex);
	return ret;
}

long sys_fairsched_mvpr(pid_t pid, unsigned int nodeid)
{
	if (!fairsched_allowed())
		return -EPERM;
	mutex_lock(&fairsched_mutex);
	int ret = do_fairsched_mvpr(pid, nodeid);
	mutex_unlock(&fairsched_mutex);
	return ret;
}

long sys_fairsched_rate(unsigned int id, int op, unsigned int rate)
{
	if (!fairsched_allowed())
		return -EPERM;
	mutex_lock(&fairsched_mutex);
	int ret = do_fairsched_rate(id, op, rate);
	mutex_unlock(&fairsched_mutex);
	return ret;
}

long sys_fairsched_vcpus(unsigned int id, unsigned int vcpus)
{
	if (!fairsched_allowed())
		return -EPERM;
	mutex_lock(&fairsched_mutex);
	int ret = do_fairsched_vcpus(id, vcpus);
	mutex_unlock(&fairsched_mutex);
	return ret;
}

int fairsched_new_node(int id)
{
	mutex_lock(&fairsched_mutex);
	// Weight 1 gives the largest share weight_to_shares can yield.
	int ret = do_fairsched_mknod(0, 1, (unsigned)id);
	if (ret < 0) {
		printk(KERN_WARNING "Can't create fairsched node %d\n", id);
		goto out;
	}
	ret = fairsched_move_task((unsigned)id, current);
	if (ret) {
		printk(KERN_WARNING "Can't switch to fairsched node %d\n", id);
		// A failed move has not counted current in, so refcnt is still 0 and the new node can be
		// removed.
		if (do_fairsched_rmnod((unsigned)id))
			printk(KERN_ERR "Can't clean fairsched node %d\n", id);
		goto out;
	}
	ret = 0;
out:
	mutex_unlock(&fairsched_mutex);
	return ret;
}
EXPORT_SYMBOL(fairsched_new_node);

void fairsched_drop_node(int id)
{
	mutex_lock(&fairsched_mutex);
	fairsched_node *node = current->fsched_node;
	// Current must leave first, since its own count would make do_fairsched_rmnod return -EBUSY.
	// Other tasks still inside have the same effect: the node then stays and only a message is
	// logged.
	if (node && node->id == (unsigned)id &&
	    fairsched_move_task(FAIRSCHED_INIT_NODE_ID, current))
		printk(KERN_WARNING "Can't leave sched node %d\n", id);
	if (do_fairsched_rmnod((unsigned)id))
		printk(KERN_ERR "Can't remove fairsched node %d\n", id);
	mutex_unlock(&fairsched_mutex);
}
EXPORT_SYMBOL(fairsched_drop_node);

int fairsched_show(char *buf, int size, bool long_format)
{
	ve_struct *env = get_exec_env();
	bool host = ve_is_super(env);
	mutex_lock(&fairsched_mutex);
	// A container gets one slot, so its walk ends at the first node it owns.
	int room = host ? fairsched_nr_nodes + 16 : 1;
	auto *dump = (fairsched_dump *)kmalloc(sizeof(fairsched_dump) * room, GFP_KERNEL);
	if (!dump) {
		mutex_unlock(&fairsched_mutex);
		return -ENOMEM;
	}
	int n = 0;
	// From the tail: the root node first, then the oldest to the newest.
	for (list_head *l = fairsched_node_head.prev; l != &fairsched_node_head && n < room; l = l->prev) {
		fairsched_node *node = container_of(l, fairsched_node, nodelist);
		if (!host && node->owner_env != env)
			continue;
		fairsched_dump *d = &dump[n++];
		d->id = node->id;
		d->weight = node->weight;
		d->rate = node->rate;
		d->rate_limited = node->rate_limited;
		d->cpus = num_online_cpus();
		// This and the running count are kept per owner, so nodes with the same owner_env show the
		// same figures.
		d->tasks = node->owner_env ? node->owner_env->pcounter.counter : 0;
		d->running = nr_running_ve(node->owner_env);
	}
	mutex_unlock(&fairsched_mutex);

	int len = 0;
	if (long_format) {
		// scnprintf returns what it actually stored, so len stays below size and a full buffer
		// cuts the text short instead of overrunning.
		len += scnprintf(buf + len, size - len, "Version: 2.6 debug\n");
		len += scnprintf(buf + len, size - len,
				 "      veid         id     parent weight  rate tasks   run cpus flg ready            start_tag                value                delay\n");
	} else {
		len += scnprintf(buf + len, size - len, "Version: 2.7 debug\n");
		len += scnprintf(buf + len, size - len,
				 "        id weight  rate   run cpus flg ready            start_tag                value                delay\n");
	}
	for (int i = 0; i < n; i++) {
		fairsched_dump *d = &dump[i];
		char flag = d->rate_limited ? 'L' : '.';
		unsigned running = (unsigned)d->running;
		if (!long_format) {
			len += scnprintf(buf + len, size - len, "%10u %6u %5u %5u %4u  %c%c %5u %20Lu %20Lu %20Lu\n",
					 d->id, d->weight, d->rate, running, d->cpus, flag, '.', running, 0ULL, 0ULL, 0ULL);
			continue;
		}
		// The old format shows each node as levels of a hierarchy that no longer exists.
		unsigned rows[3][3] = {{0, d->id, 0}, {d->id, 0, d->id}, {d->id, 1, 0}};
		// The three values are veid, id and parent. Node 101 prints as 0 101 0, then 101 0 101,
		// then 101 1 0; the first entry prints only 0 0 0 and 0 id 0.
		unsigned first_rows[2][3] = {{0, 0, 0}, {0, d->id, 0}};
		int nrows = i == 0 ? 2 : 3;
		for (int r = 0; r < nrows; r++) {
			unsigned *v = i == 0 ? first_rows[r] : rows[r];
			len += scnprintf(buf + len, size - len,
					 "%10u %10u %10u %6u %5u %5u %5u %4u  %c%c %5u %20Lu %20Lu %20Lu\n", v[0], v[1],
					 v[2], d->weight, d->rate, (unsigned)d->tasks, running, d->cpus, flag, '.', running,
					 0ULL, 0ULL, 0ULL);
		}
	}
	kfree(dump);
	return len;
}
}
