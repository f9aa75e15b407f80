// PM QoS: requirements from drivers and from user programs (one per open file of the three
// misc devices, held while the file stays open), folded per class into one target.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/list.h>
#include <quorv/miscdevice.h>
#include <quorv/notifier.h>
#include <quorv/pm_qos_params.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

struct requirement_list {
	list_head list;
	s32 value;
	char *name;
};

struct pm_qos_object {
	list_head requirements;
	blocking_notifier_head *notifiers;
	miscdevice pm_qos_power_miscdev;
	const char *name;
	s32 default_value;
	int target_value;
	s32 (*comparitor)(s32, s32);
};

s32 max_compare(s32 v1, s32 v2) { return v1 > v2 ? v1 : v2; }
s32 min_compare(s32 v1, s32 v2) { return v1 < v2 ? v1 : v2; }

BLOCKING_NOTIFIER_HEAD(cpu_dma_lat_notifier);
BLOCKING_NOTIFIER_HEAD(network_lat_notifier);
BLOCKING_NOTIFIER_HEAD(network_throughput_notifier);

pm_qos_object null_pm_qos;
pm_qos_object cpu_dma_pm_qos = {LIST_HEAD_INIT(cpu_dma_pm_qos.requirements), &cpu_dma_lat_notifier, {},
				"cpu_dma_latency", PM_QOS_CPU_DMA_LAT_DEFAULT_VALUE,
				PM_QOS_CPU_DMA_LAT_DEFAULT_VALUE, min_compare};
pm_qos_object network_lat_pm_qos = {LIST_HEAD_INIT(network_lat_pm_qos.requirements), &network_lat_notifier,
				    {}, "network_latency", PM_QOS_NETWORK_LAT_DEFAULT_VALUE,
				    PM_QOS_NETWORK_LAT_DEFAULT_VALUE, min_compare};
pm_qos_object network_throughput_pm_qos = {LIST_HEAD_INIT(network_throughput_pm_qos.requirements),
					   &network_throughput_notifier, {}, "network_throughput",
					   PM_QOS_NETWORK_THROUGHPUT_DEFAULT_VALUE,
					   PM_QOS_NETWORK_THROUGHPUT_DEFAULT_VALUE, max_compare};

pm_qos_object *const pm_qos_array[PM_QOS_NUM_CLASSES] = {&null_pm_qos, &cpu_dma_pm_qos, &network_lat_pm_qos,
							 &network_throughput_pm_qos};

DEFINE_SPINLOCK(pm_qos_lock);

void update_target(int pm_qos_class)
{
	pm_qos_object *o = pm_qos_array[pm_qos_class];
	unsigned long flags;
	spin_lock_irqsave(&pm_qos_lock, flags);
	s32 extreme = o->default_value;
	for (requirement_list *node : list_entries(&o->requirements, &requirement_list::list))
		extreme = o->comparitor(extreme, node->value);
	bool changed = o->target_value != extreme;
	if (changed)
		WRITE_ONCE(o->target_value, extreme);
	spin_unlock_irqrestore(&pm_qos_lock, flags);
	if (changed)
		blocking_notifier_call_chain(o->notifiers, (unsigned long)extreme, nullptr);
}

// An open device file: its class and the name of its requirement, made once at open so that
// a descriptor passed to another process still names the opener's requirement.
struct pm_qos_file {
	int pm_qos_class;
	char name[sizeof("process_") + 11];
};

int find_pm_qos_object_by_minor(int minor)
{
	for (int c = 1; c < PM_QOS_NUM_CLASSES; c++) {
		if (minor == pm_qos_array[c]->pm_qos_power_miscdev.minor)
			return c;
	}
	return -1;
}

int pm_qos_power_open(inode *inode, file *filp)
{
	lock_kernel();
	int pm_qos_class = find_pm_qos_object_by_minor((int)MINOR(inode->i_rdev));
	int ret = -EPERM;
	if (pm_qos_class >= 0) {
		auto *pf = (pm_qos_file *)kmalloc(sizeof(pm_qos_file), GFP_KERNEL);
		if (pf) {
			pf->pm_qos_class = pm_qos_class;
			sprintf(pf->name, "process_%d", current->pid);
			if (pm_qos_add_requirement(pm_qos_class, pf->name, PM_QOS_DEFAULT_VALUE) == 0) {
				filp->private_data = pf;
				ret = 0;
			} else {
				kfree(pf);
			}
		}
	}
	unlock_kernel();
	return ret;
}

int pm_qos_power_release(inode *, file *filp)
{
	auto *pf = (pm_qos_file *)filp->private_data;
	pm_qos_remove_requirement(pf->pm_qos_class, pf->name);
	kfree(pf);
	return 0;
}

ssize_t pm_qos_power_write(file *filp, const char __user *buf, size_t count, loff_t *)
{
	auto *pf = (pm_qos_file *)filp->private_data;
	s32 value;
	if (count != sizeof(s32))
		return -EINVAL;
	if (copy_from_user(&value, buf, sizeof(s32)))
		return -EFAULT;
	pm_qos_update_requirement(pf->pm_qos_class, pf->name, value);
	return sizeof(s32);
}

const file_operations pm_qos_power_fops = {
	.owner = nullptr,
	.write = pm_qos_power_write,
	.open = pm_qos_power_open,
	.release = pm_qos_power_release,
};

int register_pm_qos_misc(pm_qos_object *qos)
{
	qos->pm_qos_power_miscdev.minor = MISC_DYNAMIC_MINOR;
	qos->pm_qos_power_miscdev.name = qos->name;
	qos->pm_qos_power_miscdev.fops = &pm_qos_power_fops;
	return misc_register(&qos->pm_qos_power_miscdev);
}

int __init pm_qos_power_init(void)
{
	for (int c = 1; c < PM_QOS_NUM_CLASSES; c++) {
		int ret = register_pm_qos_misc(pm_qos_array[c]);
		if (ret < 0) {
			printk(KERN_ERR "pm_qos_param: %s setup failed\n", pm_qos_array[c]->name);
			return ret;
		}
	}
	return 0;
}
__initcall(pm_qos_power_init);

}  // namespace

extern "C" {

int pm_qos_requirement(int pm_qos_class) { return READ_ONCE(pm_qos_array[pm_qos_class]->target_value); }
EXPORT_SYMBOL(pm_qos_requirement);

int pm_qos_add_requirement(int pm_qos_class, const char *name, s32 value)
{
	pm_qos_object *o = pm_qos_array[pm_qos_class];
	auto *dep = (requirement_list *)kzalloc(sizeof(requirement_list), GFP_KERNEL);
	if (!dep)
		return -ENOMEM;
	dep->value = value == PM_QOS_DEFAULT_VALUE ? o->default_value : value;
	dep->name = kstrdup(name, GFP_KERNEL);
	if (!dep->name) {
		kfree(dep);
		return -ENOMEM;
	}
	unsigned long flags;
	spin_lock_irqsave(&pm_qos_lock, flags);
	list_add(&dep->list, &o->requirements);
	spin_unlock_irqrestore(&pm_qos_lock, flags);
	update_target(pm_qos_class);
	return 0;
}

int pm_qos_update_requirement(int pm_qos_class, const char *name, s32 new_value)
{
	pm_qos_object *o = pm_qos_array[pm_qos_class];
	bool found = false;
	unsigned long flags;
	spin_lock_irqsave(&pm_qos_lock, flags);
	for (requirement_list *node : list_entries(&o->requirements, &requirement_list::list)) {
		if (strcmp(node->name, name) == 0) {
			node->value = new_value == PM_QOS_DEFAULT_VALUE ? o->default_value : new_value;
			found = true;
			break;
		}
	}
	spin_unlock_irqrestore(&pm_qos_lock, flags);
	if (found)
		update_target(pm_qos_class);
	return 0;
}

void pm_qos_remove_requirement(int pm_qos_class, const char *name)
{
	pm_qos_object *o = pm_qos_array[pm_qos_class];
	requirement_list *gone = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&pm_qos_lock, flags);
	for (requirement_list *node : list_entries(&o->requirements, &requirement_list::list)) {
		if (strcmp(node->name, name) == 0) {
			list_del(&node->list);
			gone = node;
			break;
		}
	}
	spin_unlock_irqrestore(&pm_qos_lock, flags);
	if (!gone)
		return;
	kfree(gone->name);
	kfree(gone);
	update_target(pm_qos_class);
}

int pm_qos_add_notifier(int pm_qos_class, notifier_block *notifier)
{
	return blocking_notifier_chain_register(pm_qos_array[pm_qos_class]->notifiers, notifier);
}

int pm_qos_remove_notifier(int pm_qos_class, notifier_block *notifier)
{
	return blocking_notifier_chain_unregister(pm_qos_array[pm_qos_class]->notifiers, notifier);
}
}
