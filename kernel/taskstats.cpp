// Task statistics over the generic netlink family "TASKSTATS": a program asks for one task's
// or one thread group's record, or registers on a list of CPUs to hear of every task exiting
// there (and, once the last thread of a group goes, of the whole group).
#include <quorv/cgroup.h>
#include <quorv/cpumask.h>
#include <quorv/delayacct.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs_file.h>
#include <quorv/genetlink.h>
#include <quorv/init.h>
#include <quorv/list.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/percpu.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <quorv/taskstats.h>
#include <quorv/tsacct.h>

namespace {

// The longest CPU list a registration may give: 100 characters plus 6 per possible CPU.
constexpr int TASKSTATS_CPUMASK_MAXLEN = 100 + 6 * 32;

struct listener {
	list_head list;
	u32 pid;  // netlink port of the listener
	char valid;
};

struct listener_list {
	rw_semaphore sem;
	list_head list;
};

DEFINE_PER_CPU(listener_list, listener_array);
DEFINE_PER_CPU(u32, taskstats_seqnum);
kmem_cache *taskstats_cache;
int family_registered;

enum actions { REGISTER, DEREGISTER };

genl_family family = {
	.id = GENL_ID_GENERATE,
	.name = TASKSTATS_GENL_NAME,
	.version = TASKSTATS_GENL_VERSION,
	.maxattr = TASKSTATS_CMD_ATTR_MAX,
};

// Indexed by attribute: pid, thread group id, the two CPU lists.
const nla_policy taskstats_cmd_get_policy[TASKSTATS_CMD_ATTR_MAX + 1] = {
	{}, {.type = NLA_U32}, {.type = NLA_U32}, {.type = NLA_STRING}, {.type = NLA_STRING},
};

// Indexed by attribute: the control group's open directory.
// Sized for the family: every command's attributes are parsed up to the family's maximum.
const nla_policy cgroupstats_cmd_get_policy[TASKSTATS_CMD_ATTR_MAX + 1] = {{}, {.type = NLA_U32}};

// The room one pid nest takes: the id, the record and the nest's header.
int taskstats_packet_size(void)
{
	return nla_total_size(sizeof(u32)) + nla_total_size(sizeof(taskstats)) + nla_total_size(0);
}

// A reply to info's sender, or an exit notice (info null) with this CPU's next number.
int prepare_reply(genl_info *info, u8 cmd, sk_buff **skbp, size_t size)
{
	sk_buff *skb = nlmsg_new(GENL_HDRLEN + size, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	void *reply;
	if (!info) {
		u32 seq = per_cpu(taskstats_seqnum, get_cpu())++;
		put_cpu();
		reply = genlmsg_put(skb, 0, seq, &family, 0, cmd);
	} else {
		reply = genlmsg_put(skb, info->snd_pid, info->snd_seq, &family, 0, cmd);
	}
	if (!reply) {
		kfree_skb(skb);
		return -EINVAL;
	}
	*skbp = skb;
	return 0;
}

void finish_message(sk_buff *skb) { nlmsg_end(skb, nlmsg_hdr(skb)); }

int send_reply(sk_buff *skb, genl_info *info)
{
	finish_message(skb);
	int rc = netlink_unicast(info->_net->genl_sock, skb, info->snd_pid, MSG_DONTWAIT);
	return rc > 0 ? 0 : rc;
}

// A nest (4 for a pid, 5 for a group) holding the id and room for the record.
taskstats *mk_reply(sk_buff *skb, int type, u32 pid)
{
	int aggr = type == TASKSTATS_TYPE_PID ? TASKSTATS_TYPE_AGGR_PID : TASKSTATS_TYPE_AGGR_TGID;
	nlattr *na = nla_nest_start(skb, aggr);
	if (!na)
		return nullptr;
	if (nla_put_u32(skb, type, pid) < 0)
		return nullptr;
	nlattr *ret = nla_reserve(skb, TASKSTATS_TYPE_STATS, sizeof(taskstats));
	if (!ret)
		return nullptr;
	nla_nest_end(skb, na);
	return static_cast<taskstats *>(nla_data(ret));
}

// One task's record: its delays, context switches and the basic and extended fields.
void fill_stats(task_struct *tsk, taskstats *stats)
{
	memset(stats, 0, sizeof(*stats));
	if (delayacct_on && tsk->delays)
		__delayacct_add_tsk(stats, tsk);
	stats->version = TASKSTATS_VERSION;
	stats->nvcsw = tsk->nvcsw;
	stats->nivcsw = tsk->nivcsw;
	bacct_add_tsk(stats, tsk);
	xacct_add_tsk(stats, tsk);
}

int fill_pid(pid_t pid, taskstats *stats)
{
	rcu_read_lock();
	task_struct *tsk = find_task_by_vpid(pid);
	if (tsk)
		get_task_struct(tsk);
	rcu_read_unlock();
	if (!tsk)
		return -ESRCH;
	fill_stats(tsk, stats);
	put_task_struct(tsk);
	return 0;
}

int fill_tgid(pid_t tgid, taskstats *stats)
{
	rcu_read_lock();
	task_struct *first = find_task_by_vpid(tgid);
	unsigned long flags;
	if (!first || !lock_task_sighand(first, &flags)) {
		rcu_read_unlock();
		return -ESRCH;
	}
	if (first->signal->stats)
		memcpy(stats, first->signal->stats, sizeof(*stats));
	else
		memset(stats, 0, sizeof(*stats));
	task_struct *tsk = first;
	do {
		if (tsk->exit_state)
			continue;
		if (delayacct_on && tsk->delays)
			__delayacct_add_tsk(stats, tsk);
		stats->nvcsw += tsk->nvcsw;
		stats->nivcsw += tsk->nivcsw;
	} while ((tsk = next_thread(tsk)) != first);
	unlock_task_sighand(first, &flags);
	rcu_read_unlock();
	stats->version = TASKSTATS_VERSION;
	return 0;
}

// A CPU list from a registration: 1 to the limit's characters, possible CPUs only.
int parse(nlattr *na, cpumask *mask)
{
	int len = nla_len(na);
	if (len > TASKSTATS_CPUMASK_MAXLEN)
		return -E2BIG;
	if (len < 1)
		return -EINVAL;
	char *data = static_cast<char *>(kmalloc((size_t)len + 1, GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	nla_strlcpy(data, na, (size_t)len + 1);
	int ret = cpulist_parse(data, mask);
	kfree(data);
	if (ret < 0)
		return ret;
	return cpumask_subset(mask, cpu_possible_mask) ? 0 : -EINVAL;
}

void remove_listener(u32 pid, unsigned int cpu)
{
	listener_list *listeners = &per_cpu(listener_array, cpu);
	down_write(&listeners->sem);
	listener *s, *tmp;
	list_for_each_entry_safe(s, tmp, &listeners->list, list) {
		if (s->pid == pid) {
			list_del(&s->list);
			kfree(s);
			break;
		}
	}
	up_write(&listeners->sem);
}

// A failed allocation takes the sender off every listed CPU again and still reports success.
int add_del_listener(u32 pid, const cpumask *mask, int isadd)
{
	unsigned int cpu;
	if (isadd == REGISTER) {
		for_each_cpu(cpu, mask) {
			auto *s = static_cast<listener *>(kmalloc(sizeof(listener), GFP_KERNEL));
			if (!s)
				goto cleanup;
			s->pid = pid;
			s->valid = 1;
			listener_list *listeners = &per_cpu(listener_array, cpu);
			down_write(&listeners->sem);
			list_add(&s->list, &listeners->list);
			up_write(&listeners->sem);
		}
		return 0;
	}
cleanup:
	for_each_cpu(cpu, mask)
		remove_listener(pid, cpu);
	return 0;
}

int reply_for(genl_info *info, int type, u32 id)
{
	sk_buff *rep_skb;
	int rc = prepare_reply(info, TASKSTATS_CMD_NEW, &rep_skb, (size_t)taskstats_packet_size());
	if (rc < 0)
		return rc;
	taskstats *stats = mk_reply(rep_skb, type, id);
	rc = stats ? (type == TASKSTATS_TYPE_PID ? fill_pid((pid_t)id, stats) : fill_tgid((pid_t)id, stats)) : -EINVAL;
	if (rc < 0) {
		kfree_skb(rep_skb);
		return rc;
	}
	return send_reply(rep_skb, info);
}

int taskstats_user_cmd(sk_buff *, genl_info *info)
{
	nlattr **attrs = info->attrs;
	cpumask mask;
	if (nlattr *na = attrs[TASKSTATS_CMD_ATTR_REGISTER_CPUMASK]) {
		int rc = parse(na, &mask);
		return rc < 0 ? rc : add_del_listener(info->snd_pid, &mask, REGISTER);
	}
	if (nlattr *na = attrs[TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK]) {
		int rc = parse(na, &mask);
		return rc < 0 ? rc : add_del_listener(info->snd_pid, &mask, DEREGISTER);
	}
	if (nlattr *na = attrs[TASKSTATS_CMD_ATTR_PID])
		return reply_for(info, TASKSTATS_TYPE_PID, nla_get_u32(na));
	if (nlattr *na = attrs[TASKSTATS_CMD_ATTR_TGID])
		return reply_for(info, TASKSTATS_TYPE_TGID, nla_get_u32(na));
	return -EINVAL;
}

int cgroupstats_user_cmd(sk_buff *, genl_info *info)
{
	nlattr *na = info->attrs[CGROUPSTATS_CMD_ATTR_FD];
	if (!na)
		return -EINVAL;
	int fput_needed;
	file *f = fget_light((int)nla_get_u32(na), &fput_needed);
	if (!f)
		return 0;
	sk_buff *rep_skb;
	int rc = prepare_reply(info, CGROUPSTATS_CMD_NEW, &rep_skb, (size_t)nla_total_size(sizeof(cgroupstats)));
	if (rc < 0)
		goto err;
	{
		nlattr *a = nla_reserve(rep_skb, CGROUPSTATS_TYPE_CGROUP_STATS, sizeof(cgroupstats));
		if (!a) {
			kfree_skb(rep_skb);
			rc = -EINVAL;
			goto err;
		}
		auto *stats = static_cast<cgroupstats *>(nla_data(a));
		memset(stats, 0, sizeof(*stats));
		rc = cgroupstats_build(stats, f->f_path.dentry);
		if (rc < 0) {
			kfree_skb(rep_skb);
			goto err;
		}
		rc = send_reply(rep_skb, info);
	}
err:
	fput_light(f, fput_needed);
	return rc;
}

// Sends the notice to every listener of this CPU, a copy each; listeners whose socket is
// gone are dropped after the round.
void send_cpu_listeners(sk_buff *skb, listener_list *listeners)
{
	finish_message(skb);
	int delcount = 0;
	sk_buff *skb_cur = skb;
	down_read(&listeners->sem);
	listener *s;
	list_for_each_entry(s, &listeners->list, list) {
		sk_buff *skb_next = nullptr;
		if (s->list.next != &listeners->list) {
			skb_next = skb_clone(skb_cur, GFP_KERNEL);
			if (!skb_next)
				break;
		}
		int rc = netlink_unicast(init_net.genl_sock, skb_cur, s->pid, MSG_DONTWAIT);
		if (rc == -ECONNREFUSED) {
			s->valid = 0;
			delcount++;
		}
		skb_cur = skb_next;
	}
	up_read(&listeners->sem);
	if (skb_cur)
		kfree_skb(skb_cur);
	if (!delcount)
		return;
	down_write(&listeners->sem);
	listener *tmp;
	list_for_each_entry_safe(s, tmp, &listeners->list, list) {
		if (!s->valid) {
			list_del(&s->list);
			kfree(s);
		}
	}
	up_write(&listeners->sem);
}

// The group's running record, made on a thread's exit while other threads remain.
taskstats *taskstats_tgid_alloc(task_struct *tsk)
{
	signal_struct *sig = tsk->signal;
	taskstats *stats = sig->stats;
	if (stats || thread_group_empty(tsk))
		return stats;
	auto *stats_new = static_cast<taskstats *>(kmem_cache_zalloc(taskstats_cache, GFP_KERNEL));
	spin_lock_irq(&tsk->sighand->siglock);
	if (!sig->stats) {
		sig->stats = stats_new;
		stats_new = nullptr;
	}
	spin_unlock_irq(&tsk->sighand->siglock);
	if (stats_new)
		kmem_cache_free(taskstats_cache, stats_new);
	return sig->stats;
}

void fill_tgid_exit(task_struct *tsk)
{
	unsigned long flags;
	spin_lock_irqsave(&tsk->sighand->siglock, flags);
	if (tsk->signal->stats && delayacct_on && tsk->delays)
		__delayacct_add_tsk(tsk->signal->stats, tsk);
	spin_unlock_irqrestore(&tsk->sighand->siglock, flags);
}

genl_ops taskstats_ops = {
	.cmd = TASKSTATS_CMD_GET,
	.policy = taskstats_cmd_get_policy,
	.doit = taskstats_user_cmd,
};

genl_ops cgroupstats_ops = {
	.cmd = CGROUPSTATS_CMD_GET,
	.policy = cgroupstats_cmd_get_policy,
	.doit = cgroupstats_user_cmd,
};

}  // namespace

extern "C" {

void taskstats_exit(task_struct *tsk, int group_dead)
{
	if (!family_registered)
		return;
	int size = taskstats_packet_size();
	bool is_thread_group = taskstats_tgid_alloc(tsk) != nullptr;
	if (is_thread_group) {
		size *= 2;
		fill_tgid_exit(tsk);
	}
	listener_list *listeners = &__raw_get_cpu_var(listener_array);
	if (list_empty(&listeners->list))
		return;

	sk_buff *rep_skb;
	if (prepare_reply(nullptr, TASKSTATS_CMD_NEW, &rep_skb, (size_t)size) < 0)
		return;
	taskstats *stats = mk_reply(rep_skb, TASKSTATS_TYPE_PID, (u32)tsk->pid);
	if (!stats)
		goto err;
	fill_stats(tsk, stats);
	if (is_thread_group && group_dead) {
		stats = mk_reply(rep_skb, TASKSTATS_TYPE_TGID, (u32)tsk->tgid);
		if (!stats)
			goto err;
		memcpy(stats, tsk->signal->stats, sizeof(*stats));
	}
	send_cpu_listeners(rep_skb, listeners);
	return;
err:
	kfree_skb(rep_skb);
}

void taskstats_free_group(signal_struct *sig)
{
	if (sig->stats)
		kmem_cache_free(taskstats_cache, sig->stats);
	sig->stats = nullptr;
}

void taskstats_init_early(void)
{
	taskstats_cache = kmem_cache_create("taskstats", sizeof(taskstats), 8, SLAB_PANIC, nullptr);
	unsigned int i;
	for_each_possible_cpu(i) {
		INIT_LIST_HEAD(&per_cpu(listener_array, i).list);
		init_rwsem(&per_cpu(listener_array, i).sem);
	}
}

int taskstats_init(void)
{
	int rc = genl_register_family(&family);
	if (rc)
		return rc;
	rc = genl_register_ops(&family, &taskstats_ops);
	if (rc < 0)
		goto err;
	rc = genl_register_ops(&family, &cgroupstats_ops);
	if (rc < 0)
		goto err_cgroup_ops;
	family_registered = 1;
	printk("registered taskstats version %d\n", TASKSTATS_GENL_VERSION);
	return 0;
err_cgroup_ops:
	genl_unregister_ops(&family, &taskstats_ops);
err:
	genl_unregister_family(&family);
	return rc;
}
}
late_initcall(taskstats_init);
