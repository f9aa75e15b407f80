// The frequency core: one policy per clock domain built when a driver registers (and as CPUs
// come and go), its files under each CPU's "cpufreq" directory, the policy update that asks the
// driver to verify limits and the governor to act on them, and the transition announcements.
#include <asm/irqflags.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpu_dev.h>
#include <quorv/cpumask.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysdev.h>
#include <quorv/sysfs.h>

#include "cpufreq_internal.h"

namespace {

// The CPU whose semaphore guards this CPU's policy. It is -1 from boot until cpufreq_add_dev sets
// it to the CPU itself, and becomes the managing CPU's number once the CPU shares a policy, so
// CPUs of one policy end up on one lock.
DEFINE_PER_CPU(int, policy_cpu);
DEFINE_PER_CPU(rw_semaphore, cpu_policy_rwsem);
// Saved when a policy is torn down and looked up again by cpufreq_add_dev. It is a name and not a
// pointer, because the governor may be unregistered while the CPU is away.
DEFINE_PER_CPU(char[CPUFREQ_NAME_LEN], cpufreq_cpu_governor);  // the governor of a CPU gone offline
LIST_HEAD(cpufreq_governor_list);
DEFINE_MUTEX(cpufreq_governor_mutex);

// --- Locks ---------------------------------------------------------------------------------

rw_semaphore *policy_sem(int cpu) { return &per_cpu(cpu_policy_rwsem, per_cpu(policy_cpu, cpu)); }

// The managing CPU's semaphore; -1 (released again) when the CPU went offline meanwhile.
int lock_policy_rwsem(int cpu, void (*down)(rw_semaphore *), void (*up)(rw_semaphore *))
{
	// Tested before policy_sem, which would otherwise index the per-CPU data with -1.
	if (per_cpu(policy_cpu, cpu) < 0)
		return -1;
	down(policy_sem(cpu));
	// The wait for the semaphore can be long, so the CPU's state counts only once the lock is
	// held.
	if (unlikely(!cpu_online(cpu))) {
		up(policy_sem(cpu));
		return -1;
	}
	return 0;
}

// --- Policies and governors ------------------------------------------------------------------

cpufreq_governor *find_governor(const char *name)
{
	cpufreq_governor *t;
	// Case is ignored, so "Performance" finds "performance".
	list_for_each_entry(t, &cpufreq_governor_list, governor_list)
		if (!strnicmp(name, t->name, CPUFREQ_NAME_LEN))
			return t;
	return nullptr;
}

// Passes one event to the policy's governor and keeps the module count in step. The reference
// taken for the call is dropped afterwards unless a START succeeded, and a successful STOP drops a
// second one: START counts +1, LIMITS 0, STOP -1. It may replace policy->governor, so callers read
// that field back afterwards.
int __cpufreq_governor(cpufreq_policy *policy, unsigned int event)
{
	// A governor limit of 0 means that no latency is too long for it.
	if (policy->governor->max_transition_latency &&
	    policy->cpuinfo.transition_latency > policy->governor->max_transition_latency) {
		printk(KERN_WARNING "%s governor failed, too long transition latency of HW, fallback to %s governor\n",
		       policy->governor->name, cpufreq_gov_performance.name);
		policy->governor = &cpufreq_gov_performance;
	}
	if (!try_module_get(policy->governor->owner))
		return -EINVAL;
	int ret = policy->governor->governor(policy, event);
	// One module reference is held for each policy the governor runs.
	if (event != CPUFREQ_GOV_START || ret)
		module_put(policy->governor->owner);
	if (event == CPUFREQ_GOV_STOP && !ret)
		module_put(policy->governor->owner);
	return ret;
}

// Applies the wanted settings in "policy" to the live policy "data", whose write lock the caller
// holds or which it is still setting up. Until the limits are copied an error leaves "data" as it
// was; when a governor fails to start, the new limits stay and only the governor goes back.
int __cpufreq_set_policy(cpufreq_policy *data, cpufreq_policy *policy)
{
	memcpy(&policy->cpuinfo, &data->cpuinfo, sizeof(cpufreq_cpuinfo));
	// The wanted range must overlap the one in force. With 800000-1600000 in force, a new minimum
	// of 2000000 is refused until the maximum has been raised.
	if (policy->min > data->max || policy->max < data->min)
		return -EINVAL;
	int ret = cpufreq_driver->verify(policy);
	if (ret)
		return ret;
	blocking_notifier_call_chain(&cpufreq_policy_notifier_list, CPUFREQ_ADJUST, policy);
	blocking_notifier_call_chain(&cpufreq_policy_notifier_list, CPUFREQ_INCOMPATIBLE, policy);
	// The notifiers of the two calls above may have changed the limits, so the driver checks them
	// again before they are announced as final.
	ret = cpufreq_driver->verify(policy);
	if (ret)
		return ret;
	blocking_notifier_call_chain(&cpufreq_policy_notifier_list, CPUFREQ_NOTIFY, policy);
	data->min = policy->min;
	data->max = policy->max;
	// Such a driver chooses frequencies within the limits itself, so no governor is started or
	// told about them.
	if (cpufreq_driver->setpolicy) {
		data->policy = policy->policy;
		return cpufreq_driver->setpolicy(policy);
	}
	// The old governor is stopped while data->governor still names it, since __cpufreq_governor
	// sends the event to whatever that field holds. On first set-up the field is null and only the
	// START is sent.
	if (policy->governor != data->governor) {
		cpufreq_governor *old_gov = data->governor;
		if (old_gov)
			__cpufreq_governor(data, CPUFREQ_GOV_STOP);
		data->governor = policy->governor;
		if (__cpufreq_governor(data, CPUFREQ_GOV_START)) {
			// The new governor failed: the old one runs again.
			data->governor = old_gov;
			if (old_gov)
				__cpufreq_governor(data, CPUFREQ_GOV_START);
			return -EINVAL;
		}
	}
	// Sent after a fresh START as well, so the governor in charge acts on the limits just stored.
	__cpufreq_governor(data, CPUFREQ_GOV_LIMITS);
	return 0;
}

// Reports a frequency change that has already happened. Both announcements go out back to back,
// and the second one stores new_freq in policy->cur when "cpu" is the managing CPU. Interrupts
// must be on, as cpufreq_notify_transition insists.
void cpufreq_out_of_sync(unsigned int cpu, unsigned int old_freq, unsigned int new_freq)
{
	cpufreq_freqs freqs = {cpu, old_freq, new_freq, 0};
	cpufreq_notify_transition(&freqs, CPUFREQ_PRECHANGE);
	cpufreq_notify_transition(&freqs, CPUFREQ_POSTCHANGE);
}

// Reads the frequency from the driver and compares it with policy->cur. Its callers hold the
// policy's semaphore for reading. A return of 0 means that the frequency is unknown.
unsigned int __cpufreq_get(unsigned int cpu)
{
	cpufreq_policy *policy = per_cpu(cpufreq_cpu_data, cpu);
	if (!cpufreq_driver->get)
		return 0;
	unsigned int ret_freq = cpufreq_driver->get(cpu);
	// A mismatch counts only if both values are known and the driver does not have
	// CPUFREQ_CONST_LOOPS set.
	if (ret_freq && policy->cur && !(cpufreq_driver->flags & CPUFREQ_CONST_LOOPS) && ret_freq != policy->cur) {
		cpufreq_out_of_sync(cpu, policy->cur, ret_freq);
		// Left to a work item because cpufreq_update_policy takes the semaphore for writing, and
		// the caller still holds it for reading: a direct call would deadlock.
		schedule_work(&policy->update);
	}
	return ret_freq;
}

void handle_update(work_struct *work)
{
	cpufreq_policy *policy = container_of(work, cpufreq_policy, update);
	cpufreq_update_policy(policy->cpu);
}

// --- Files -----------------------------------------------------------------------------------

#define show_one(file_name, object) \
	ssize_t show_##file_name(cpufreq_policy *policy, char *buf) { return sprintf(buf, "%u\n", policy->object); }
// These read the stored field without locking, as show() already holds the policy's semaphore.
show_one(cpuinfo_min_freq, cpuinfo.min_freq)
show_one(cpuinfo_max_freq, cpuinfo.max_freq)
show_one(cpuinfo_transition_latency, cpuinfo.transition_latency)
show_one(scaling_min_freq, min)
show_one(scaling_max_freq, max)
show_one(scaling_cur_freq, cur)

// A limit goes through the whole policy update; what results is the user's.
template <bool is_min> ssize_t store_limit(cpufreq_policy *policy, const char *buf, size_t count)
{
	cpufreq_policy new_policy;
	// Works on a copy, so unreadable input leaves the live policy alone. cpufreq_get_policy takes
	// a reference but not the semaphore, which store() already holds for writing.
	int ret = cpufreq_get_policy(&new_policy, policy->cpu);
	if (ret)
		return -EINVAL;
	unsigned int value;
	if (sscanf(buf, "%u", &value) != 1)
		return -EINVAL;
	(is_min ? new_policy.min : new_policy.max) = value;
	ret = __cpufreq_set_policy(policy, &new_policy);
	// The value recorded is the one in force and not the one written. If 900000 is written and the
	// driver's verify raises it to 1000000, then 1000000 is recorded; after a refusal it is the
	// old limit.
	if (is_min)
		policy->user_policy.min = policy->min;
	else
		policy->user_policy.max = policy->max;
	return ret ? ret : (ssize_t)count;
}

ssize_t store_scaling_min_freq(cpufreq_policy *policy, const char *buf, size_t count)
{
	return store_limit<true>(policy, buf, count);
}

ssize_t store_scaling_max_freq(cpufreq_policy *policy, const char *buf, size_t count)
{
	return store_limit<false>(policy, buf, count);
}

// Asks the driver for the present frequency, whereas scaling_cur_freq prints the stored one.
// Reading this file can therefore announce a change and queue a policy update.
ssize_t show_cpuinfo_cur_freq(cpufreq_policy *policy, char *buf)
{
	unsigned int cur_freq = __cpufreq_get(policy->cpu);
	return cur_freq ? sprintf(buf, "%u\n", cur_freq) : sprintf(buf, "<unknown>");
}

ssize_t show_scaling_governor(cpufreq_policy *policy, char *buf)
{
	// In this core policy->policy is written only for drivers with setpolicy; for the others the
	// governor's name is the answer.
	if (policy->policy == CPUFREQ_POLICY_POWERSAVE)
		return sprintf(buf, "powersave\n");
	if (policy->policy == CPUFREQ_POLICY_PERFORMANCE)
		return sprintf(buf, "performance\n");
	if (policy->governor)
		return scnprintf(buf, CPUFREQ_NAME_LEN, "%s\n", policy->governor->name);
	return -EINVAL;
}

// The governor named, loading "cpufreq_<name>" when none is registered yet.
int cpufreq_parse_governor(char *str_governor, unsigned int *policy, cpufreq_governor **governor)
{
	if (!cpufreq_driver)
		return -EINVAL;
	// Only *policy is set here and *governor is left alone; the branch for other drivers does the
	// reverse.
	if (cpufreq_driver->setpolicy) {
		if (!strnicmp(str_governor, "performance", CPUFREQ_NAME_LEN)) {
			*policy = CPUFREQ_POLICY_PERFORMANCE;
			return 0;
		}
		if (!strnicmp(str_governor, "powersave", CPUFREQ_NAME_LEN)) {
			*policy = CPUFREQ_POLICY_POWERSAVE;
			return 0;
		}
		return -EINVAL;
	}
	mutex_lock(&cpufreq_governor_mutex);
	cpufreq_governor *t = find_governor(str_governor);
	if (!t) {
		// Released while the module loads, because its set-up code registers the governor through
		// cpufreq_register_governor, which takes the same mutex.
		mutex_unlock(&cpufreq_governor_mutex);
		int ret = request_module("cpufreq_%s", str_governor);
		mutex_lock(&cpufreq_governor_mutex);
		// A module that loaded need not have registered a governor of this name, so the list
		// decides.
		if (!ret)
			t = find_governor(str_governor);
	}
	if (t)
		*governor = t;
	mutex_unlock(&cpufreq_governor_mutex);
	return t ? 0 : -EINVAL;
}

ssize_t store_scaling_governor(cpufreq_policy *policy, const char *buf, size_t count)
{
	char str_governor[16];
	cpufreq_policy new_policy;
	if (cpufreq_get_policy(&new_policy, policy->cpu))
		return -EINVAL;
	// Fifteen characters and the terminator fill the buffer. %s also stops at white space, so the
	// newline that echo adds is not part of the name.
	if (sscanf(buf, "%15s", str_governor) != 1)
		return -EINVAL;
	if (cpufreq_parse_governor(str_governor, &new_policy.policy, &new_policy.governor))
		return -EINVAL;
	int ret = __cpufreq_set_policy(policy, &new_policy);
	// Records what is in force even after an error. A governor that failed to start is thus not
	// tried again by later calls of cpufreq_update_policy, and a fallback to the performance
	// governor is remembered as such.
	policy->user_policy.policy = policy->policy;
	policy->user_policy.governor = policy->governor;
	return ret ? ret : (ssize_t)count;
}

ssize_t show_scaling_driver(cpufreq_policy *, char *buf)
{
	// The precision bounds how much of the name is read, and the size bounds what is written.
	return scnprintf(buf, CPUFREQ_NAME_LEN, "%.*s\n", CPUFREQ_NAME_LEN, cpufreq_driver->name);
}

ssize_t show_scaling_available_governors(cpufreq_policy *, char *buf)
{
	ssize_t i = 0;
	if (cpufreq_driver->setpolicy) {
		i += sprintf(buf, "performance powersave");
	} else {
		cpufreq_governor *t;
		list_for_each_entry(t, &cpufreq_governor_list, governor_list) {
			// Another name adds at most CPUFREQ_NAME_LEN - 1 characters, so stopping here keeps
			// room for the final newline and the terminator.
			if (i >= (ssize_t)(PAGE_SIZE - (CPUFREQ_NAME_LEN + 2)))
				break;
			i += scnprintf(&buf[i], CPUFREQ_NAME_LEN, "%s ", t->name);
		}
	}
	i += sprintf(&buf[i], "\n");
	return i;
}

ssize_t show_cpus(const cpumask_t *mask, char *buf)
{
	ssize_t i = 0;
	unsigned int cpu;
	for_each_cpu(cpu, mask) {
		// The separator goes before each number but the first, so CPUs 0 and 2 give "0 2". The
		// size passed holds back two bytes for the newline and terminator added after the loop.
		if (i)
			i += scnprintf(&buf[i], (PAGE_SIZE - i - 2), " ");
		i += scnprintf(&buf[i], (PAGE_SIZE - i - 2), "%u", cpu);
		if (i >= (ssize_t)(PAGE_SIZE - 5))
			break;
	}
	i += sprintf(&buf[i], "\n");
	return i;
}

ssize_t show_related_cpus(cpufreq_policy *policy, char *buf)
{
	// An empty related_cpus means that the driver named no wider group, and the CPUs the policy
	// covers are shown instead.
	return show_cpus(cpumask_empty(&policy->related_cpus) ? &policy->cpus : &policy->related_cpus, buf);
}

ssize_t show_affected_cpus(cpufreq_policy *policy, char *buf) { return show_cpus(&policy->cpus, buf); }

ssize_t store_scaling_setspeed(cpufreq_policy *policy, const char *buf, size_t count)
{
	// Only a governor with this hook accepts a speed from the user; with others the write is an
	// error, while reading the file gives "<unsupported>".
	if (!policy->governor || !policy->governor->store_setspeed)
		return -EINVAL;
	unsigned int freq;
	if (sscanf(buf, "%u", &freq) != 1)
		return -EINVAL;
	policy->governor->store_setspeed(policy, freq);
	return (ssize_t)count;
}

ssize_t show_scaling_setspeed(cpufreq_policy *policy, char *buf)
{
	if (!policy->governor || !policy->governor->show_setspeed)
		return sprintf(buf, "<unsupported>\n");
	return policy->governor->show_setspeed(policy, buf);
}

// The variable's name is also the file's name. A null show or store makes that access fail with
// -EIO in the common handlers.
#define FREQ_ATTR(name, mode, show, store) freq_attr name = {{#name, nullptr, mode}, show, store}
FREQ_ATTR(cpuinfo_min_freq, 0444, show_cpuinfo_min_freq, nullptr);
FREQ_ATTR(cpuinfo_max_freq, 0444, show_cpuinfo_max_freq, nullptr);
FREQ_ATTR(cpuinfo_transition_latency, 0444, show_cpuinfo_transition_latency, nullptr);
FREQ_ATTR(cpuinfo_cur_freq, 0400, show_cpuinfo_cur_freq, nullptr);
FREQ_ATTR(scaling_cur_freq, 0444, show_scaling_cur_freq, nullptr);
FREQ_ATTR(scaling_min_freq, 0644, show_scaling_min_freq, store_scaling_min_freq);
FREQ_ATTR(scaling_max_freq, 0644, show_scaling_max_freq, store_scaling_max_freq);
FREQ_ATTR(affected_cpus, 0444, show_affected_cpus, nullptr);
FREQ_ATTR(related_cpus, 0444, show_related_cpus, nullptr);
FREQ_ATTR(scaling_governor, 0644, show_scaling_governor, store_scaling_governor);
FREQ_ATTR(scaling_driver, 0444, show_scaling_driver, nullptr);
FREQ_ATTR(scaling_available_governors, 0444, show_scaling_available_governors, nullptr);
FREQ_ATTR(scaling_setspeed, 0644, show_scaling_setspeed, store_scaling_setspeed);

// Files that exist with any driver. cpuinfo_cur_freq and scaling_cur_freq are left out because
// create_policy_files adds them only if the driver has the matching hook. The closing null ends
// the list.
attribute *default_attrs[] = {
	&cpuinfo_min_freq.attr,   &cpuinfo_max_freq.attr,       &cpuinfo_transition_latency.attr,
	&scaling_min_freq.attr,   &scaling_max_freq.attr,       &affected_cpus.attr,
	&related_cpus.attr,       &scaling_governor.attr,       &scaling_driver.attr,
	&scaling_available_governors.attr, &scaling_setspeed.attr, nullptr,
};

cpufreq_policy *policy_of(kobject *kobj) { return container_of(kobj, cpufreq_policy, kobj); }
freq_attr *fattr_of(attribute *attr) { return container_of(attr, freq_attr, attr); }

// Common entry for reading a policy file. The reference keeps the policy in memory while this
// waits for the semaphore, and the per-file handlers run with the semaphore held, so they must not
// take it again.
ssize_t show(kobject *kobj, attribute *attr, char *buf)
{
	cpufreq_policy *policy = cpufreq_cpu_get(policy_of(kobj)->cpu);
	// The per-CPU pointer is cleared before the policy's directory goes away, so a late reader can
	// end up here.
	if (!policy)
		return -EINVAL;
	ssize_t ret = -EINVAL;
	if (lock_policy_rwsem_read((int)policy->cpu) >= 0) {
		freq_attr *fattr = fattr_of(attr);
		ret = fattr->show ? fattr->show(policy, buf) : -EIO;
		unlock_policy_rwsem_read((int)policy->cpu);
	}
	cpufreq_cpu_put(policy);
	return ret;
}

// Like show(), but with the semaphore held for writing, which lets the handlers change the policy
// and send events to the governor directly.
ssize_t store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	cpufreq_policy *policy = cpufreq_cpu_get(policy_of(kobj)->cpu);
	if (!policy)
		return -EINVAL;
	ssize_t ret = -EINVAL;
	if (lock_policy_rwsem_write((int)policy->cpu) >= 0) {
		freq_attr *fattr = fattr_of(attr);
		ret = fattr->store ? fattr->store(policy, buf, count) : -EIO;
		unlock_policy_rwsem_write((int)policy->cpu);
	}
	cpufreq_cpu_put(policy);
	return ret;
}

// Runs when the last reference is dropped. It does not free the policy: whoever waits on the
// completion does that.
void cpufreq_sysfs_release(kobject *kobj) { complete(&policy_of(kobj)->kobj_unregister); }

const sysfs_ops sysfs_ops_cpufreq = {.show = show, .store = store};

kobj_type ktype_cpufreq = {
	.release = cpufreq_sysfs_release,
	.sysfs_ops = &sysfs_ops_cpufreq,
	.default_attrs = default_attrs,
};

// --- CPUs coming and going ------------------------------------------------------------------

void detach_cpus(cpufreq_policy *policy)
{
	unsigned long flags;
	// cpufreq_cpu_get looks up the pointer and takes its reference under this lock, so after the
	// loop nobody can gain a new reference through these CPUs.
	spin_lock_irqsave(&cpufreq_driver_lock, flags);
	unsigned int j;
	for_each_cpu(j, &policy->cpus)
		per_cpu(cpufreq_cpu_data, j) = nullptr;
	spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
}

// Makes the directory and the files that depend on the driver. An error returns at once without
// removing what was made; the caller's kobject_put takes the directory down.
int create_policy_files(cpufreq_policy *policy, sys_device *sys_dev)
{
	int ret = kobject_init_and_add(&policy->kobj, &ktype_cpufreq, &sys_dev->kobj, "cpufreq");
	if (ret)
		return ret;
	for (freq_attr **drv_attr = cpufreq_driver->attr; drv_attr && *drv_attr; drv_attr++)
		if ((ret = sysfs_create_file(&policy->kobj, &(*drv_attr)->attr)))
			return ret;
	if (cpufreq_driver->get && (ret = sysfs_create_file(&policy->kobj, &cpuinfo_cur_freq.attr)))
		return ret;
	if (cpufreq_driver->target && (ret = sysfs_create_file(&policy->kobj, &scaling_cur_freq.attr)))
		return ret;
	return 0;
}

// The policy's other CPUs point at it and see its directory through a link.
void link_other_cpus(cpufreq_policy *policy, unsigned int cpu)
{
	unsigned long flags;
	unsigned int j;
	spin_lock_irqsave(&cpufreq_driver_lock, flags);
	for_each_cpu(j, &policy->cpus) {
		// A CPU that is offline now gets its pointer and link from join_existing_policy when it
		// comes up.
		if (!cpu_online(j))
			continue;
		// Covers "cpu" too: this is where a new policy becomes visible to cpufreq_cpu_get.
		per_cpu(cpufreq_cpu_data, j) = policy;
		per_cpu(policy_cpu, j) = (int)policy->cpu;
	}
	spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
	// A second pass without the spinlock, because creating a link can sleep and cpufreq_cpu_get
	// takes that same lock.
	for_each_cpu(j, &policy->cpus) {
		if (j == cpu || !cpu_online(j))
			continue;
		// This reference belongs to the link and is given back when the link is removed.
		cpufreq_cpu_get(cpu);
		sysfs_create_link(&get_cpu_sysdev(j)->kobj, &policy->kobj, "cpufreq");
	}
}

// Undoes link_other_cpus for a policy that could not be applied: each link holds a reference
// that would keep the directory, and the wait for its release, alive for good.
void unlink_other_cpus(cpufreq_policy *policy, unsigned int cpu)
{
	unsigned int j;
	for_each_cpu(j, &policy->cpus) {
		if (j == cpu || !cpu_online(j))
			continue;
		sysfs_remove_link(&get_cpu_sysdev(j)->kobj, "cpufreq");
		cpufreq_cpu_put(policy);
	}
}

// Another CPU of the same clock already has a policy: this one joins it.
int join_existing_policy(cpufreq_policy *policy, unsigned int cpu, sys_device *sys_dev, bool *joined)
{
	*joined = false;
	unsigned int j;
	for_each_cpu(j, &policy->cpus) {
		if (cpu == j)
			continue;
		// On success this reference is kept for as long as the CPU stays joined;
		// __cpufreq_remove_dev drops it.
		cpufreq_policy *managed = cpufreq_cpu_get(j);
		if (!managed)
			continue;
		// Unlocking finds the semaphore through policy_cpu, so the CPU's own one must be released
		// before policy_cpu is changed. From then on the CPU is guarded by the managing CPU's
		// semaphore.
		unlock_policy_rwsem_write((int)cpu);
		per_cpu(policy_cpu, cpu) = (int)managed->cpu;
		if (lock_policy_rwsem_write((int)cpu) < 0) {
			if (cpufreq_driver->exit)
				cpufreq_driver->exit(policy);
			cpufreq_cpu_put(managed);
			return -EBUSY;
		}
		unsigned long flags;
		spin_lock_irqsave(&cpufreq_driver_lock, flags);
		// The driver's init filled policy->cpus with the whole group, the new CPU included, so the
		// shared policy takes over that mask.
		cpumask_copy(&managed->cpus, &policy->cpus);
		per_cpu(cpufreq_cpu_data, cpu) = managed;
		spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
		int ret = sysfs_create_link(&sys_dev->kobj, &managed->kobj, "cpufreq");
		if (ret)
			cpufreq_cpu_put(managed);
		// Undoes the driver's init for the policy that is about to be discarded; the managed one
		// carries on.
		if (cpufreq_driver->exit)
			cpufreq_driver->exit(policy);
		*joined = true;
		return ret;
	}
	return 0;
}

// Gives a CPU its policy, either by joining the one of a CPU on the same clock or by building a
// new one. It runs for the CPUs found when a driver registers and again from the hotplug notifier.
// An offline CPU, or one that already has a policy, counts as success.
int cpufreq_add_dev(sys_device *sys_dev)
{
	unsigned int cpu = sys_dev->id;
	if (!cpu_online(cpu))
		return 0;
	// A CPU set up earlier may have attached this one through link_other_cpus. The reference
	// served only for the test and is returned.
	if (cpufreq_cpu_get(cpu)) {
		cpufreq_cpu_put(per_cpu(cpufreq_cpu_data, cpu));
		return 0;
	}
	// Keeps the driver's module loaded during set-up; the success, join and error exits each drop
	// it.
	if (!try_module_get(cpufreq_driver->owner))
		return -EINVAL;
	int ret = -ENOMEM;
	auto *policy = static_cast<cpufreq_policy *>(kzalloc(sizeof(cpufreq_policy), GFP_KERNEL));
	if (!policy)
		goto nomem_out;
	policy->cpu = cpu;
	cpumask_copy(&policy->cpus, cpumask_of(cpu));
	// Must precede the locking, which refuses a CPU whose policy_cpu is still -1.
	per_cpu(policy_cpu, cpu) = (int)cpu;
	ret = lock_policy_rwsem_write((int)cpu);
	WARN_ON(ret);
	init_completion(&policy->kobj_unregister);
	INIT_WORK(&policy->update, handle_update);
	{
		// The governor of a sibling that shares this clock, else the default.
		policy->governor = &cpufreq_gov_ondemand;
		unsigned int sibling;
		for_each_online_cpu(sibling) {
			cpufreq_policy *cp = per_cpu(cpufreq_cpu_data, sibling);
			if (cp && cp->governor && cpumask_test_cpu(cpu, &cp->related_cpus)) {
				policy->governor = cp->governor;
				break;
			}
		}
		ret = cpufreq_driver->init(policy);
		if (ret)
			goto err_unlock_policy;
		// The limits set by the driver's init are the user's starting choice, to which
		// cpufreq_update_policy returns.
		policy->user_policy.min = policy->min;
		policy->user_policy.max = policy->max;
		blocking_notifier_call_chain(&cpufreq_policy_notifier_list, CPUFREQ_START, policy);
		// The governor this CPU had when its policy was last torn down wins over a sibling's, and
		// that one over the default.
		cpufreq_governor *gov = find_governor(per_cpu(cpufreq_cpu_governor, cpu));
		if (gov)
			policy->governor = gov;
		bool joined;
		ret = join_existing_policy(policy, cpu, sys_dev, &joined);
		// The unlock now releases the managing CPU's semaphore. The unused policy can be freed
		// directly, as its kobject was never initialised.
		if (joined) {
			unlock_policy_rwsem_write((int)cpu);
			kfree(policy);
			module_put(cpufreq_driver->owner);
			return ret;
		}
		// Refused joins come back without the lock: the CPU went offline while it was retaken.
		if (ret)
			goto err_free_policy;
		ret = create_policy_files(policy, sys_dev);
		if (ret)
			goto err_out_kobj_put;
		// Comes before the governor starts, because a frequency change made by the governor finds
		// the policy through cpufreq_cpu_data.
		link_other_cpus(policy, cpu);
		cpufreq_policy new_policy;
		// The copy keeps the chosen governor while the live policy is set to none, so
		// __cpufreq_set_policy sees a difference and sends START without a STOP.
		memcpy(&new_policy, policy, sizeof(cpufreq_policy));
		policy->governor = nullptr;  // the set-up starts the governor from none
		ret = __cpufreq_set_policy(policy, &new_policy);
		policy->user_policy.policy = policy->policy;
		policy->user_policy.governor = policy->governor;
		if (ret) {
			if (cpufreq_driver->exit)
				cpufreq_driver->exit(policy);
			goto err_out_unregister;
		}
	}
	unlock_policy_rwsem_write((int)cpu);
	// Sent after the unlock, since user space may answer by reading the files, which needs the
	// semaphore.
	kobject_uevent(&policy->kobj, KOBJ_ADD);
	module_put(cpufreq_driver->owner);
	return 0;

// The labels fall through, each undoing its own step and then the earlier ones. Links go first
// because they hold references, and the pointers are cleared before the last reference is dropped.
err_out_unregister:
	unlink_other_cpus(policy, cpu);
	detach_cpus(policy);
err_out_kobj_put:
	kobject_put(&policy->kobj);
	wait_for_completion(&policy->kobj_unregister);
err_unlock_policy:
	unlock_policy_rwsem_write((int)cpu);
err_free_policy:
	kfree(policy);
nomem_out:
	module_put(cpufreq_driver->owner);
	return ret;
}

// Entered with the CPU's write lock held; returns with it released.
int __cpufreq_remove_dev(sys_device *sys_dev)
{
	unsigned int cpu = sys_dev->id;
	unsigned long flags;
	spin_lock_irqsave(&cpufreq_driver_lock, flags);
	cpufreq_policy *data = per_cpu(cpufreq_cpu_data, cpu);
	// Even with nothing to remove, the lock taken by the caller has to be released.
	if (!data) {
		spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
		unlock_policy_rwsem_write((int)cpu);
		return -EINVAL;
	}
	per_cpu(cpufreq_cpu_data, cpu) = nullptr;
	// If CPU 0 manages CPUs 0-3 and CPU 2 leaves, the policy lives on for 0, 1 and 3.
	if (cpu != data->cpu) {
		// Not the managing CPU: only its link and its reference go.
		cpumask_clear_cpu(cpu, &data->cpus);
		spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
		sysfs_remove_link(&sys_dev->kobj, "cpufreq");
		cpufreq_cpu_put(data);
		unlock_policy_rwsem_write((int)cpu);
		return 0;
	}
	// From here on the managing CPU is leaving and the whole policy goes. The governor's name is
	// saved for its CPUs so that a later policy can start with it.
	if (data->governor)
		strlcpy(per_cpu(cpufreq_cpu_governor, cpu), data->governor->name, CPUFREQ_NAME_LEN);
	unsigned int j;
	for_each_cpu(j, &data->cpus) {
		if (j == cpu)
			continue;
		per_cpu(cpufreq_cpu_data, j) = nullptr;
	}
	spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
	// Removing links can sleep, so this pass runs after the spinlock has been released.
	for_each_cpu(j, &data->cpus) {
		if (j == cpu)
			continue;
		if (data->governor)
			strlcpy(per_cpu(cpufreq_cpu_governor, j), data->governor->name, CPUFREQ_NAME_LEN);
		sysfs_remove_link(&get_cpu_sysdev(j)->kobj, "cpufreq");
		cpufreq_cpu_put(data);
	}
	// Stopped while the write lock is still held and the policy is intact.
	if (cpufreq_driver->target && data->governor)
		__cpufreq_governor(data, CPUFREQ_GOV_STOP);
	// A reader of one of the files may hold a reference while it waits for this lock.
	unlock_policy_rwsem_write((int)cpu);
	kobject_put(&data->kobj);
	// Readers and writers of the files may still hold references. The driver's exit and the kfree
	// must wait until the last one is gone.
	wait_for_completion(&data->kobj_unregister);
	if (cpufreq_driver->exit)
		cpufreq_driver->exit(data);
	kfree(data);
	return 0;
}

int cpufreq_remove_dev(sys_device *sys_dev)
{
	unsigned int cpu = sys_dev->id;
	if (!cpu_online(cpu))
		return 0;
	// A refusal means that the CPU never had a policy set up or has just gone offline; neither is
	// an error here.
	if (lock_policy_rwsem_write((int)cpu) < 0)
		return 0;
	return __cpufreq_remove_dev(sys_dev);
}

int cpufreq_suspend(sys_device *sysdev, pm_message_t pmsg)
{
	unsigned int cpu = sysdev->id;
	if (!cpu_online(cpu))
		return 0;
	cpufreq_policy *cpu_policy = cpufreq_cpu_get(cpu);
	if (!cpu_policy)
		return -EINVAL;
	int ret = 0;
	// Only the managing CPU passes the call on, so the driver sees it once for a policy shared by
	// several CPUs.
	if (cpu_policy->cpu == cpu && cpufreq_driver->suspend) {
		ret = cpufreq_driver->suspend(cpu_policy, pmsg);
		if (ret)
			printk(KERN_ERR "cpufreq: suspend failed in ->suspend step on CPU %u\n", cpu_policy->cpu);
	}
	cpufreq_cpu_put(cpu_policy);
	return ret;
}

int cpufreq_resume(sys_device *sysdev)
{
	unsigned int cpu = sysdev->id;
	if (!cpu_online(cpu))
		return 0;
	cpufreq_policy *cpu_policy = cpufreq_cpu_get(cpu);
	if (!cpu_policy)
		return -EINVAL;
	int ret = 0;
	if (cpu_policy->cpu == cpu) {
		if (cpufreq_driver->resume) {
			ret = cpufreq_driver->resume(cpu_policy);
			if (ret)
				printk(KERN_ERR "cpufreq: resume failed in ->resume step on CPU %u\n", cpu_policy->cpu);
		}
		// The frequency may differ after sleep, so the update compares it and applies the user's
		// settings again. It is deferred because it can sleep and needs interrupts on.
		if (!ret)
			schedule_work(&cpu_policy->update);
	}
	cpufreq_cpu_put(cpu_policy);
	return ret;
}

sysdev_driver cpufreq_sysdev_driver = {
	.entry = {},
	.add = cpufreq_add_dev,
	.remove = cpufreq_remove_dev,
	.shutdown = nullptr,
	.resume = cpufreq_resume,
	.suspend = cpufreq_suspend,
};

int cpufreq_cpu_callback(notifier_block *, unsigned long action, void *hcpu)
{
	unsigned int cpu = (unsigned long)hcpu;
	sys_device *sys_dev = get_cpu_sysdev(cpu);
	if (!sys_dev)
		return NOTIFY_OK;
	switch (action) {
	case CPU_ONLINE:
	case CPU_ONLINE_FROZEN:
	// The removal was done at CPU_DOWN_PREPARE, so a failed shutdown has to build the policy
	// again.
	case CPU_DOWN_FAILED:
	case CPU_DOWN_FAILED_FROZEN:
		cpufreq_add_dev(sys_dev);
		break;
	// Done while the CPU is still online, because the lock function refuses an offline one.
	case CPU_DOWN_PREPARE:
	case CPU_DOWN_PREPARE_FROZEN:
		if (lock_policy_rwsem_write((int)cpu) >= 0)
			__cpufreq_remove_dev(sys_dev);
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

notifier_block cpufreq_cpu_notifier = {.notifier_call = cpufreq_cpu_callback, .next = nullptr, .priority = 0};

}  // namespace

extern "C" {

kobject *cpufreq_global_kobject;

// Prepares the locks before drivers can register. The -1 makes the lock functions refuse a CPU
// until cpufreq_add_dev has run for it.
int __init cpufreq_core_init(void)
{
	int cpu;
	for_each_possible_cpu(cpu) {
		per_cpu(policy_cpu, cpu) = -1;
		init_rwsem(&per_cpu(cpu_policy_rwsem, cpu));
	}
	cpufreq_global_kobject = kobject_create_and_add("cpufreq", &cpu_sysdev_class.kset.kobj);
	BUG_ON(!cpufreq_global_kobject);
	return 0;
}
core_initcall(cpufreq_core_init);

// Both return 0 with the semaphore held, or -1 without it; the matching unlock may follow only a
// 0.
int lock_policy_rwsem_read(int cpu) { return lock_policy_rwsem(cpu, down_read, up_read); }
int lock_policy_rwsem_write(int cpu) { return lock_policy_rwsem(cpu, down_write, up_write); }

// Looks the semaphore up afresh, so the CPU's policy_cpu must not change between lock and unlock.
void unlock_policy_rwsem_read(int cpu) { up_read(policy_sem(cpu)); }
void unlock_policy_rwsem_write(int cpu) { up_write(policy_sem(cpu)); }

// Returns the CPU's policy with two references, one on its kobject and one on the driver's module,
// both dropped by cpufreq_cpu_put. Null means an invalid CPU number, no driver or no policy. It
// does not take the policy's semaphore, so it can be called with that held.
cpufreq_policy *cpufreq_cpu_get(unsigned int cpu)
{
	if (cpu >= nr_cpu_ids)
		return nullptr;
	unsigned long flags;
	spin_lock_irqsave(&cpufreq_driver_lock, flags);
	cpufreq_policy *data = nullptr;
	if (cpufreq_driver && try_module_get(cpufreq_driver->owner)) {
		data = per_cpu(cpufreq_cpu_data, cpu);
		if (!data || !kobject_get(&data->kobj)) {
			module_put(cpufreq_driver->owner);
			data = nullptr;
		}
	}
	spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
	return data;
}

// The policy may be gone after the first line. The module reference is dropped second, so the
// driver outlasts the caller's hold on the policy.
void cpufreq_cpu_put(cpufreq_policy *data)
{
	kobject_put(&data->kobj);
	module_put(cpufreq_driver->owner);
}

// Called twice around a frequency change, before and after it, with interrupts on because the
// listeners may sleep. If the policy has 800000 and the driver reports an old value of 1000000,
// listeners are told 800000, unless CPUFREQ_CONST_LOOPS is set.
void cpufreq_notify_transition(cpufreq_freqs *freqs, unsigned int state)
{
	BUG_ON(irqs_disabled());
	freqs->flags = cpufreq_driver->flags;
	cpufreq_policy *policy = per_cpu(cpufreq_cpu_data, freqs->cpu);
	switch (state) {
	case CPUFREQ_PRECHANGE:
		// The change starts from what the policy knows, if the driver was told otherwise.
		if (!(cpufreq_driver->flags & CPUFREQ_CONST_LOOPS) && policy && policy->cpu == freqs->cpu &&
		    policy->cur && policy->cur != freqs->old)
			freqs->old = policy->cur;
		srcu_notifier_call_chain(&cpufreq_transition_notifier_list, CPUFREQ_PRECHANGE, freqs);
		break;
	case CPUFREQ_POSTCHANGE:
		// Listeners run before policy->cur is updated, so one that reads the policy still finds
		// the old frequency there.
		srcu_notifier_call_chain(&cpufreq_transition_notifier_list, CPUFREQ_POSTCHANGE, freqs);
		if (policy && policy->cpu == freqs->cpu)
			policy->cur = freqs->new_;
		break;
	default:
		break;
	}
}
EXPORT_SYMBOL(cpufreq_notify_transition);

unsigned int cpufreq_get(unsigned int cpu)
{
	cpufreq_policy *policy = cpufreq_cpu_get(cpu);
	unsigned int ret_freq = 0;
	if (!policy)
		return 0;
	if (lock_policy_rwsem_read((int)cpu) >= 0) {
		ret_freq = __cpufreq_get(cpu);
		unlock_policy_rwsem_read((int)cpu);
	}
	cpufreq_cpu_put(policy);
	return ret_freq;
}

// Gives the caller a plain snapshot. The kobject, completion and work item inside it are mere
// bytes and must not be used; the settings are what the copy is for.
int cpufreq_get_policy(cpufreq_policy *policy, unsigned int cpu)
{
	if (!policy)
		return -EINVAL;
	cpufreq_policy *cpu_policy = cpufreq_cpu_get(cpu);
	if (!cpu_policy)
		return -EINVAL;
	memcpy(policy, cpu_policy, sizeof(cpufreq_policy));
	cpufreq_cpu_put(cpu_policy);
	return 0;
}

// Applies the user's recorded choices again and picks up a frequency changed behind the core's
// back. If a notifier had cut a user maximum of 2000000 to 1500000 and no longer does, this
// restores 2000000. It takes the write lock, so the caller must not hold it.
int cpufreq_update_policy(unsigned int cpu)
{
	cpufreq_policy *data = cpufreq_cpu_get(cpu);
	if (!data)
		return -ENODEV;
	int ret = -EINVAL;
	if (lock_policy_rwsem_write((int)cpu) >= 0) {
		cpufreq_policy policy;
		memcpy(&policy, data, sizeof(cpufreq_policy));
		policy.min = data->user_policy.min;
		policy.max = data->user_policy.max;
		policy.policy = data->user_policy.policy;
		policy.governor = data->user_policy.governor;
		if (cpufreq_driver->get) {
			policy.cur = cpufreq_driver->get(cpu);
			// With no known frequency there is no change to announce, so the reading is simply
			// stored.
			if (!data->cur)
				data->cur = policy.cur;
			else if (data->cur != policy.cur)
				cpufreq_out_of_sync(cpu, data->cur, policy.cur);
		}
		ret = __cpufreq_set_policy(data, &policy);
		unlock_policy_rwsem_write((int)cpu);
	}
	cpufreq_cpu_put(data);
	return ret;
}

// For callers that already hold the policy's semaphore; cpufreq_driver_target is the variant that
// takes it.
int __cpufreq_driver_target(cpufreq_policy *policy, unsigned int target_freq, unsigned int relation)
{
	if (cpu_online(policy->cpu) && cpufreq_driver->target)
		return cpufreq_driver->target(policy, target_freq, relation);
	return -EINVAL;
}

int cpufreq_driver_target(cpufreq_policy *policy, unsigned int target_freq, unsigned int relation)
{
	// The caller's pointer serves only to name the CPU; the work is done on the policy looked up
	// here, which is held by a reference.
	policy = cpufreq_cpu_get(policy->cpu);
	if (!policy)
		return -EINVAL;
	int ret = -EINVAL;
	if (lock_policy_rwsem_write((int)policy->cpu) >= 0) {
		ret = __cpufreq_driver_target(policy, target_freq, relation);
		unlock_policy_rwsem_write((int)policy->cpu);
	}
	cpufreq_cpu_put(policy);
	return ret;
}

int __cpufreq_driver_getavg(cpufreq_policy *policy, unsigned int cpu)
{
	// 0 says that no average is available, while a negative value is an error.
	if (!cpu_online(cpu) || !cpufreq_driver->getavg)
		return 0;
	policy = cpufreq_cpu_get(policy->cpu);
	if (!policy)
		return -EINVAL;
	int ret = (int)cpufreq_driver->getavg(policy, cpu);
	cpufreq_cpu_put(policy);
	return ret;
}

int cpufreq_register_governor(cpufreq_governor *governor)
{
	if (!governor)
		return -EINVAL;
	mutex_lock(&cpufreq_governor_mutex);
	int err = -EBUSY;
	// Names must be unique apart from case, since governors are chosen by name.
	if (!find_governor(governor->name)) {
		err = 0;
		list_add(&governor->governor_list, &cpufreq_governor_list);
	}
	mutex_unlock(&cpufreq_governor_mutex);
	return err;
}

void cpufreq_unregister_governor(cpufreq_governor *governor)
{
	if (!governor)
		return;
	int cpu;
	// An offline CPU may have this governor's name saved; it is wiped so that the CPU does not ask
	// for it when it returns.
	for_each_present_cpu(cpu) {
		if (cpu_online(cpu))
			continue;
		if (!strcmp(per_cpu(cpufreq_cpu_governor, cpu), governor->name))
			strcpy(per_cpu(cpufreq_cpu_governor, cpu), "\0");
	}
	mutex_lock(&cpufreq_governor_mutex);
	list_del(&governor->governor_list);
	mutex_unlock(&cpufreq_governor_mutex);
}

// Installs the only driver the core can have at a time and builds the policies for the CPUs. The
// driver needs verify, init and at least one of setpolicy and target; a second driver gets -EBUSY.
int cpufreq_register_driver(struct cpufreq_driver *driver_data)
{
	if (!driver_data || !driver_data->verify || !driver_data->init ||
	    (!driver_data->setpolicy && !driver_data->target))
		return -EINVAL;
	// The flag turns off the comparisons with policy->cur in __cpufreq_get and
	// cpufreq_notify_transition.
	if (driver_data->setpolicy)
		driver_data->flags |= CPUFREQ_CONST_LOOPS;
	unsigned long flags;
	spin_lock_irqsave(&cpufreq_driver_lock, flags);
	if (cpufreq_driver) {
		spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
		return -EBUSY;
	}
	cpufreq_driver = driver_data;
	spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
	// Calls cpufreq_add_dev for the CPUs already known, which is why cpufreq_driver had to be set
	// first.
	int ret = sysdev_driver_register(&cpu_sysdev_class, &cpufreq_sysdev_driver);
	if (ret)
		goto err_null_driver;
	// A sticky driver stays registered even if no CPU got a policy.
	if (!(cpufreq_driver->flags & CPUFREQ_STICKY)) {
		// Without a policy for any CPU the driver is of no use.
		ret = -ENODEV;
		for (unsigned int i = 0; i < nr_cpu_ids; i++) {
			if (cpu_possible(i) && per_cpu(cpufreq_cpu_data, i)) {
				ret = 0;
				break;
			}
		}
		if (ret) {
			sysdev_driver_unregister(&cpu_sysdev_class, &cpufreq_sysdev_driver);
			goto err_null_driver;
		}
	}
	// Comes last, so the error path has no notifier to take back.
	register_cpu_notifier(&cpufreq_cpu_notifier);
	return 0;
err_null_driver:
	spin_lock_irqsave(&cpufreq_driver_lock, flags);
	cpufreq_driver = nullptr;
	spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
	return ret;
}
EXPORT_SYMBOL(cpufreq_register_driver);

int cpufreq_unregister_driver(struct cpufreq_driver *driver)
{
	if (!cpufreq_driver || driver != cpufreq_driver)
		return -EINVAL;
	// Removes the policies while cpufreq_driver is still set, because the removal calls the
	// driver's exit and drops references on its module.
	sysdev_driver_unregister(&cpu_sysdev_class, &cpufreq_sysdev_driver);
	unregister_cpu_notifier(&cpufreq_cpu_notifier);
	unsigned long flags;
	spin_lock_irqsave(&cpufreq_driver_lock, flags);
	cpufreq_driver = nullptr;
	spin_unlock_irqrestore(&cpufreq_driver_lock, flags);
	return 0;
}
EXPORT_SYMBOL(cpufreq_unregister_driver);

}  // extern "C"
