// The idle framework's files: the driver and governor under the CPU class ("cpuidle"), and
// each CPU's states with their names, latencies, entries and time.
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysdev.h>
#include <quorv/sysfs.h>
#include <quorv/cpu_dev.h>

#include "cpuidle.h"

namespace {

// "cpuidle_sysfs_switch": the governor may be chosen through the class files.
bool sysfs_switch;
// The flag is read only in cpuidle_add_class_sysfs, so it has to be set by then. Returning 1 marks
// the boot option as handled.
int __init cpuidle_sysfs_setup(char *)
{
	sysfs_switch = true;
	return 1;
}
__setup("cpuidle_sysfs_switch", cpuidle_sysfs_setup);

ssize_t show_available_governors(sysdev_class *, char *buf)
{
	ssize_t i = 0;
	mutex_lock(&cpuidle_lock);
	cpuidle_governor *tmp;
	list_for_each_entry(tmp, &cpuidle_governors, governor_list) {
		// Stops while there is still room for two names, because the newline and terminator after
		// the loop are written without a bound of their own.
		if (i >= (ssize_t)(PAGE_SIZE - ((CPUIDLE_NAME_LEN + 1) * 2)))
			break;
		// scnprintf returns what it really stored, at most CPUIDLE_NAME_LEN - 1 characters, so i
		// stays at the end of the text even when a name is cut.
		i += scnprintf(&buf[i], CPUIDLE_NAME_LEN, "%s ", tmp->name);
	}
	mutex_unlock(&cpuidle_lock);
	i += sprintf(&buf[i], "\n");
	return i;
}

ssize_t show_current_driver(sysdev_class *, char *buf)
{
	// The driver pointer is read under its own spinlock, not cpuidle_lock, and the name is copied
	// out before the lock is dropped.
	spin_lock(&cpuidle_driver_lock);
	ssize_t ret = cpuidle_curr_driver ? sprintf(buf, "%s\n", cpuidle_curr_driver->name) : sprintf(buf, "none\n");
	spin_unlock(&cpuidle_driver_lock);
	return ret;
}

ssize_t show_current_governor(sysdev_class *, char *buf)
{
	mutex_lock(&cpuidle_lock);
	ssize_t ret = cpuidle_curr_governor ? sprintf(buf, "%s\n", cpuidle_curr_governor->name)
					    : sprintf(buf, "none\n");
	mutex_unlock(&cpuidle_lock);
	return ret;
}

// The name exactly, a trailing newline aside.
ssize_t store_current_governor(sysdev_class *, const char *buf, size_t count)
{
	char gov_name[CPUIDLE_NAME_LEN];
	// The longest accepted write is CPUIDLE_NAME_LEN - 1 bytes, which keeps gov_name[count] inside
	// the array. An empty write is refused because gov_name[count - 1] would fall before it.
	if (count < 1 || count >= CPUIDLE_NAME_LEN)
		return -EINVAL;
	memcpy(gov_name, buf, count);
	gov_name[count] = '\0';
	if (gov_name[count - 1] == '\n')
		gov_name[count - 1] = '\0';
	int ret = -EINVAL;
	// Held across both the search and the switch, so the governor found cannot be unregistered in
	// between.
	mutex_lock(&cpuidle_lock);
	cpuidle_governor *gov;
	list_for_each_entry(gov, &cpuidle_governors, governor_list) {
		if (!strncmp(gov->name, gov_name, CPUIDLE_NAME_LEN)) {
			ret = cpuidle_switch_governor(gov);
			break;
		}
	}
	mutex_unlock(&cpuidle_lock);
	// The full count, newline included, tells the writer that everything was taken: "menu" with a
	// newline returns 5. A smaller figure would make it send the rest again.
	return ret ? ret : (ssize_t)count;
}

// Attributes of the CPU class: its own operations hand over the class, not the kobject.
sysdev_class_attribute attr_current_driver = {{"current_driver", nullptr, 0444}, show_current_driver, nullptr};
sysdev_class_attribute attr_current_governor_ro = {{"current_governor_ro", nullptr, 0444}, show_current_governor, nullptr};
sysdev_class_attribute attr_available_governors = {{"available_governors", nullptr, 0444}, show_available_governors, nullptr};
sysdev_class_attribute attr_current_governor = {{"current_governor", nullptr, 0644}, show_current_governor,
					store_current_governor};

// Without the boot option the governor is shown read-only under a name of its own; with it, the
// writable file takes that one's place. The closing null ends each list.
attribute *cpuclass_default_attrs[] = {&attr_current_driver.attr, &attr_current_governor_ro.attr, nullptr};
attribute *cpuclass_switch_attrs[] = {&attr_available_governors.attr, &attr_current_driver.attr,
				      &attr_current_governor.attr, nullptr};
attribute_group cpuclass_attr_group = {.name = "cpuidle", .is_visible = nullptr, .attrs = cpuclass_default_attrs};

// --- The per-CPU directory and its states ----------------------------------------------------

void cpuidle_sysfs_release(kobject *kobj)
{
	// The kobject is embedded in the device, so nothing is freed here. The completion tells a
	// waiter that the last reference is gone.
	cpuidle_device *dev = container_of(kobj, cpuidle_device, kobj);
	complete(&dev->kobj_unregister);
}

kobj_type ktype_cpuidle = {.release = cpuidle_sysfs_release, .sysfs_ops = nullptr, .default_attrs = nullptr};

// Pairs an attribute with its typed reader. cpuidle_state_show steps back from attr to this
// struct, so an entry of cpuidle_state_default_attrs must be the attr of a state_attr.
struct state_attr {
	attribute attr;
	ssize_t (*show)(cpuidle_state *state, char *buf);
};

#define SHOW_STATE(name, fmt, expr) \
	ssize_t show_state_##name(cpuidle_state *state, char *buf) { return sprintf(buf, fmt "\n", expr); }
SHOW_STATE(name, "%s", state->name)
SHOW_STATE(desc, "%s", state->desc)
SHOW_STATE(latency, "%u", state->exit_latency)
SHOW_STATE(power, "%u", state->power_usage)
SHOW_STATE(usage, "%llu", state->usage)
SHOW_STATE(time, "%llu", state->time)

#define STATE_ATTR(name) state_attr attr_##name = {{#name, nullptr, 0444}, show_state_##name}
STATE_ATTR(name);
STATE_ATTR(desc);
STATE_ATTR(latency);
STATE_ATTR(power);
STATE_ATTR(usage);
STATE_ATTR(time);

attribute *cpuidle_state_default_attrs[] = {&attr_name.attr, &attr_desc.attr,  &attr_latency.attr,
					    &attr_power.attr, &attr_usage.attr, &attr_time.attr, nullptr};

ssize_t cpuidle_state_show(kobject *kobj, attribute *attr, char *buf)
{
	cpuidle_state_kobj *sk = container_of(kobj, cpuidle_state_kobj, kobj);
	state_attr *sa = container_of(attr, state_attr, attr);
	return sa->show ? sa->show(sk->state, buf) : -EIO;
}

const sysfs_ops cpuidle_state_sysfs_ops = {.show = cpuidle_state_show, .store = nullptr};

void cpuidle_state_sysfs_release(kobject *kobj)
{
	cpuidle_state_kobj *sk = container_of(kobj, cpuidle_state_kobj, kobj);
	complete(&sk->kobj_unregister);
}

kobj_type ktype_state_cpuidle = {
	.release = cpuidle_state_sysfs_release,
	.sysfs_ops = &cpuidle_state_sysfs_ops,
	.default_attrs = cpuidle_state_default_attrs,
};

// Drops the creator's reference, then sleeps until the release callback has run, since an open
// file may still hold the kobject. Only then may the memory go. The cleared slot makes
// cpuidle_remove_state_sysfs skip it.
void cpuidle_free_state_kobj(cpuidle_device *device, int i)
{
	kobject_put(&device->kobjs[i]->kobj);
	wait_for_completion(&device->kobjs[i]->kobj_unregister);
	kfree(device->kobjs[i]);
	device->kobjs[i] = nullptr;
}

}  // namespace

extern "C" {

int cpuidle_add_class_sysfs(void)
{
	// Has to come before sysfs_create_group, which creates the files from the list it finds at
	// that moment.
	if (sysfs_switch)
		cpuclass_attr_group.attrs = cpuclass_switch_attrs;
	return sysfs_create_group(&cpu_sysdev_class.kset.kobj, &cpuclass_attr_group);
}

int cpuidle_add_state_sysfs(cpuidle_device *device)
{
	for (int i = 0; i < device->state_count; i++) {
		auto *kobj = static_cast<cpuidle_state_kobj *>(kzalloc(sizeof(cpuidle_state_kobj), GFP_KERNEL));
		if (!kobj) {
			// Takes back the states already added, newest first: a failure at i = 2 frees 1, then
			// 0.
			while (--i >= 0)
				cpuidle_free_state_kobj(device, i);
			return -ENOMEM;
		}
		// Filled in before the kobject is added, because its files can be read as soon as they
		// exist.
		kobj->state = &device->states[i];
		init_completion(&kobj->kobj_unregister);
		int ret = kobject_init_and_add(&kobj->kobj, &ktype_state_cpuidle, &device->kobj, "state%d", i);
		if (ret) {
			kfree(kobj);
			while (--i >= 0)
				cpuidle_free_state_kobj(device, i);
			return ret;
		}
		kobject_uevent(&kobj->kobj, KOBJ_ADD);
		// Stored last, so a non-null slot stands for a kobject that was really added.
		device->kobjs[i] = kobj;
	}
	return 0;
}

void cpuidle_remove_state_sysfs(cpuidle_device *device)
{
	for (int i = 0; i < device->state_count; i++)
		if (device->kobjs[i])
			cpuidle_free_state_kobj(device, i);
}

int cpuidle_add_sysfs(sys_device *sysdev)
{
	// The id serves as the CPU number, so that CPU's device has to be in cpuidle_devices before
	// this is called.
	cpuidle_device *dev = per_cpu(cpuidle_devices, sysdev->id);
	return kobject_init_and_add(&dev->kobj, &ktype_cpuidle, &sysdev->kobj, "cpuidle");
}

void cpuidle_remove_sysfs(sys_device *sysdev)
{
	cpuidle_device *dev = per_cpu(cpuidle_devices, sysdev->id);
	// Only drops a reference; the device's memory must stay until kobj_unregister completes.
	kobject_put(&dev->kobj);
}

}  // extern "C"
