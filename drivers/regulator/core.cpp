// The regulator core: registering regulators with their constraints and consumer supplies,
// handles for consumers, enables counted and chained to the feeding regulator, requests
// clamped to the constraints, modes chosen from the summed loads, suspend states and the
// end-of-boot pass that switches unused regulators off.
#include <climits>

#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/kobject.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

#include "internal.h"

namespace {

LIST_HEAD(regulator_list);
LIST_HEAD(regulator_map_list);
DEFINE_MUTEX(regulator_list_mutex);
bool has_full_constraints;
int regulator_no;  // numbers class devices; never reused

// The longest sysfs name a handle may need.
constexpr size_t regulator_name_max = 32;

struct regulator_map {
	list_head list;
	char *dev_name;  // copied; null matches any consumer
	const char *supply;
	regulator_dev *regulator;
};

// Constraint checks: each message names the checking function and the regulator.
int check_voltage(const char *fn, regulator_dev *rdev, int *min_uV, int *max_uV)
{
	regulation_constraints *c = rdev->constraints;
	if (!c) {
		printk(KERN_ERR "%s: no constraints for %s\n", fn, rdev_get_name(rdev));
		return -ENODEV;
	}
	if (!(c->valid_ops_mask & REGULATOR_CHANGE_VOLTAGE)) {
		printk(KERN_ERR "%s: operation not allowed for %s\n", fn, rdev_get_name(rdev));
		return -EPERM;
	}
	if (*max_uV > c->max_uV)
		*max_uV = c->max_uV;
	if (*min_uV < c->min_uV)
		*min_uV = c->min_uV;
	return *min_uV > *max_uV ? -EINVAL : 0;
}

int check_current(const char *fn, regulator_dev *rdev, int *min_uA, int *max_uA)
{
	regulation_constraints *c = rdev->constraints;
	if (!c) {
		printk(KERN_ERR "%s: no constraints for %s\n", fn, rdev_get_name(rdev));
		return -ENODEV;
	}
	if (!(c->valid_ops_mask & REGULATOR_CHANGE_CURRENT)) {
		printk(KERN_ERR "%s: operation not allowed for %s\n", fn, rdev_get_name(rdev));
		return -EPERM;
	}
	if (*max_uA > c->max_uA)
		*max_uA = c->max_uA;
	if (*min_uA < c->min_uA)
		*min_uA = c->min_uA;
	return *min_uA > *max_uA ? -EINVAL : 0;
}

int check_mode(regulator_dev *rdev, unsigned int mode)
{
	switch (mode) {
	case REGULATOR_MODE_FAST:
	case REGULATOR_MODE_NORMAL:
	case REGULATOR_MODE_IDLE:
	case REGULATOR_MODE_STANDBY:
		break;
	default:
		return -EINVAL;
	}
	if (!rdev->constraints)
		return -ENODEV;
	if (!(rdev->constraints->valid_ops_mask & REGULATOR_CHANGE_MODE))
		return -EPERM;
	if (!(rdev->constraints->valid_modes_mask & mode)) {
		printk(KERN_ERR "%s: invalid mode %x for %s\n", "regulator_check_mode", mode, rdev_get_name(rdev));
		return -EINVAL;
	}
	return 0;
}

int check_drms(regulator_dev *rdev)
{
	if (!rdev->constraints)
		return -ENODEV;
	if (!(rdev->constraints->valid_ops_mask & REGULATOR_CHANGE_DRMS))
		return -EPERM;
	return 0;
}

// The input voltage: the feeding regulator's output, else the board's figure.
int input_voltage(regulator_dev *rdev)
{
	if (rdev->supply && rdev->supply->desc->ops->get_voltage)
		return rdev->supply->desc->ops->get_voltage(rdev->supply);
	return rdev->constraints->input_uV;
}

// Chooses the mode from the summed loads; errors leave the mode as it is.
void drms_uA_update(regulator_dev *rdev)
{
	regulator_ops *ops = rdev->desc->ops;
	if (check_drms(rdev) < 0 || !ops->get_optimum_mode || !ops->get_voltage || !ops->set_mode)
		return;
	int output_uV = ops->get_voltage(rdev);
	if (output_uV <= 0)
		return;
	int input_uV = input_voltage(rdev);
	if (input_uV <= 0)
		return;
	unsigned int mode = ops->get_optimum_mode(rdev, input_uV, output_uV, regulator_summed_load(rdev));
	if (check_mode(rdev, mode) == 0)
		ops->set_mode(rdev, mode);
}

int suspend_set_state(regulator_dev *rdev, regulator_state *rstate)
{
	regulator_ops *ops = rdev->desc->ops;
	if (!ops->set_suspend_enable || !ops->set_suspend_disable) {
		printk(KERN_ERR "%s: no way to set suspend state\n", __func__);
		return -EINVAL;
	}
	int ret = rstate->enabled ? ops->set_suspend_enable(rdev) : ops->set_suspend_disable(rdev);
	if (ret < 0) {
		printk(KERN_ERR "%s: failed to enabled/disable\n", __func__);
		return ret;
	}
	if (ops->set_suspend_voltage && rstate->uV > 0) {
		ret = ops->set_suspend_voltage(rdev, rstate->uV);
		if (ret < 0) {
			printk(KERN_ERR "%s: failed to set voltage\n", __func__);
			return ret;
		}
	}
	if (ops->set_suspend_mode && rstate->mode > 0) {
		ret = ops->set_suspend_mode(rdev, rstate->mode);
		if (ret < 0) {
			printk(KERN_ERR "%s: failed to set mode\n", __func__);
			return ret;
		}
	}
	return ret;
}

int suspend_prepare(regulator_dev *rdev, suspend_state_t state)
{
	if (!rdev->constraints)
		return -EINVAL;
	switch (state) {
	case PM_SUSPEND_STANDBY:
		return suspend_set_state(rdev, &rdev->constraints->state_standby);
	case PM_SUSPEND_MEM:
		return suspend_set_state(rdev, &rdev->constraints->state_mem);
	case PM_SUSPEND_MAX:  // the disk state
		return suspend_set_state(rdev, &rdev->constraints->state_disk);
	default:
		return -EINVAL;
	}
}

// Narrows the board's voltage window to what the regulator can list; 1 when the board gave
// no window at all (the constraints are then not applied).
int machine_constrain_voltage(regulator_dev *rdev, regulation_constraints *c, const char *name)
{
	regulator_ops *ops = rdev->desc->ops;
	unsigned count = rdev->desc->n_voltages;
	if (!ops->list_voltage || !count)
		return 0;
	if (count == 1 && !c->min_uV) {
		c->min_uV = 1;
		c->max_uV = INT_MAX;
	}
	if (!c->min_uV && !c->max_uV)
		return 1;
	if (c->min_uV <= 0 || c->max_uV <= 0 || c->min_uV > c->max_uV) {
		printk(KERN_ERR "%s: %s '%s' voltage constraints\n", "set_machine_constraints", "invalid", name);
		return -EINVAL;
	}
	int min_uV = INT_MAX, max_uV = INT_MIN;
	for (unsigned i = 0; i < count; i++) {
		int value = ops->list_voltage(rdev, i);
		if (value <= 0)
			continue;
		if (value >= c->min_uV && value < min_uV)
			min_uV = value;
		if (value <= c->max_uV && value > max_uV)
			max_uV = value;
	}
	if (max_uV < min_uV) {
		printk(KERN_ERR "%s: %s '%s' voltage constraints\n", "set_machine_constraints", "unsupportable", name);
		return -EINVAL;
	}
	c->min_uV = min_uV;
	c->max_uV = max_uV;
	return 0;
}

void print_constraints(regulator_dev *rdev)
{
	regulation_constraints *c = rdev->constraints;
	char buf[80];
	int count = 0;
	if (rdev->desc->type == REGULATOR_VOLTAGE) {
		if (c->min_uV == c->max_uV)
			count = sprintf(buf, "%d mV ", c->min_uV / 1000);
		else
			count = sprintf(buf, "%d <--> %d mV ", c->min_uV / 1000, c->max_uV / 1000);
	} else {
		if (c->min_uA == c->max_uA)
			count = sprintf(buf, "%d mA ", c->min_uA / 1000);
		else
			count = sprintf(buf, "%d <--> %d mA ", c->min_uA / 1000, c->max_uA / 1000);
	}
	if (c->valid_modes_mask & REGULATOR_MODE_FAST)
		count += sprintf(buf + count, "fast ");
	if (c->valid_modes_mask & REGULATOR_MODE_NORMAL)
		count += sprintf(buf + count, "normal ");
	if (c->valid_modes_mask & REGULATOR_MODE_IDLE)
		count += sprintf(buf + count, "idle ");
	if (c->valid_modes_mask & REGULATOR_MODE_STANDBY)
		count += sprintf(buf + count, "standby");
	printk(KERN_INFO "regulator: %s: %s\n", rdev->desc->name, buf);
}

int set_machine_constraints(regulator_dev *rdev, regulation_constraints *c)
{
	const char *name = c->name ? c->name : rdev->desc->name ? rdev->desc->name : "regulator";
	regulator_ops *ops = rdev->desc->ops;

	int ret = machine_constrain_voltage(rdev, c, name);
	if (ret)
		return ret < 0 ? ret : 0;
	rdev->constraints = c;

	if (c->apply_uV && c->min_uV == c->max_uV && ops->set_voltage) {
		ret = ops->set_voltage(rdev, c->min_uV, c->max_uV);
		if (ret < 0) {
			printk(KERN_ERR "%s: failed to apply %duV constraint to %s\n", __func__, c->min_uV, name);
			rdev->constraints = nullptr;
			return ret;
		}
	}
	if (c->initial_state) {
		ret = suspend_prepare(rdev, c->initial_state);
		if (ret < 0) {
			printk(KERN_ERR "%s: failed to set suspend state for %s\n", __func__, name);
			rdev->constraints = nullptr;
			return ret;
		}
	}
	if (c->initial_mode) {
		if (!ops->set_mode) {
			printk(KERN_ERR "%s: no set_mode operation for %s\n", __func__, name);
			return -EINVAL;
		}
		ret = ops->set_mode(rdev, c->initial_mode);
		if (ret < 0) {
			printk(KERN_ERR "%s: failed to set initial mode for %s: %d\n", __func__, name, ret);
			return ret;
		}
	}
	if ((c->always_on || c->boot_on) && ops->enable) {
		ret = ops->enable(rdev);
		if (ret < 0) {
			printk(KERN_ERR "%s: failed to enable %s\n", __func__, name);
			rdev->constraints = nullptr;
			return ret;
		}
	}
	print_constraints(rdev);
	return 0;
}

// The regulator whose class device this is, or null.
regulator_dev *rdev_of_device(device *dev)
{
	return dev && dev->class_ == &regulator_class ? (regulator_dev *)dev_get_drvdata(dev) : nullptr;
}

int set_supply(regulator_dev *rdev, regulator_dev *supply_rdev)
{
	int err = sysfs_create_link(&rdev->dev.kobj, &supply_rdev->dev.kobj, "supply");
	if (err) {
		printk(KERN_ERR "%s: could not add device link %s err %d\n", __func__,
		       kobject_name(&supply_rdev->dev.kobj), err);
		return err;
	}
	rdev->supply = supply_rdev;
	list_add(&rdev->slist, &supply_rdev->supply_list);
	return 0;
}

// Whether two consumer device names (null meaning any) are the same.
bool same_dev_name(const char *a, const char *b)
{
	return (!a && !b) || (a && b && !strcmp(a, b));
}

int set_consumer_device_supply(regulator_dev *rdev, device *consumer_dev, const char *consumer_dev_name,
			       const char *supply)
{
	if (consumer_dev && consumer_dev_name)
		return -EINVAL;
	if (!consumer_dev_name && consumer_dev)
		consumer_dev_name = dev_name(consumer_dev);
	if (!supply)
		return -EINVAL;

	regulator_map *node;
	list_for_each_entry(node, &regulator_map_list, list) {
		if (same_dev_name(node->dev_name, consumer_dev_name) && !strcmp(node->supply, supply))
			return -EBUSY;
	}
	node = (regulator_map *)kzalloc(sizeof(*node), GFP_KERNEL);
	if (!node)
		return -ENOMEM;
	node->regulator = rdev;
	node->supply = supply;
	if (consumer_dev_name) {
		node->dev_name = kstrdup(consumer_dev_name, GFP_KERNEL);
		if (!node->dev_name) {
			kfree(node);
			return -ENOMEM;
		}
	}
	list_add(&node->list, &regulator_map_list);
	return 0;
}

void free_map(regulator_map *node)
{
	list_del(&node->list);
	kfree(node->dev_name);
	kfree(node);
}

// Removes this regulator's entries for one consumer (any name when either is absent).
void unset_consumer_device_supply(regulator_dev *rdev, const char *consumer_dev_name, device *consumer_dev)
{
	if (!consumer_dev_name && consumer_dev)
		consumer_dev_name = dev_name(consumer_dev);
	regulator_map *node, *n;
	list_for_each_entry_safe(node, n, &regulator_map_list, list) {
		if (rdev != node->regulator)
			continue;
		if (consumer_dev_name && node->dev_name && strcmp(node->dev_name, consumer_dev_name))
			continue;
		free_map(node);
		return;
	}
}

void unset_regulator_supplies(regulator_dev *rdev)
{
	regulator_map *node, *n;
	list_for_each_entry_safe(node, n, &regulator_map_list, list)
		if (rdev == node->regulator)
			free_map(node);
}

// The load file of a consumer: the load of its first handle.
ssize_t device_requested_uA_show(device *dev, device_attribute *, char *buf)
{
	ssize_t ret = 0;
	mutex_lock(&regulator_list_mutex);
	regulator_dev *rdev;
	list_for_each_entry(rdev, &regulator_list, list) {
		regulator *r;
		list_for_each_entry(r, &rdev->consumer_list, list) {
			if (r->dev == dev) {
				ret = sprintf(buf, "%d\n", r->uA_load);
				goto out;
			}
		}
	}
out:
	mutex_unlock(&regulator_list_mutex);
	return ret;
}

void destroy_handle(regulator *r)
{
	regulator_dev *rdev = r->rdev;
	if (r->dev) {
		if (r->supply_name)
			sysfs_remove_link(&rdev->dev.kobj, r->supply_name);
		if (r->dev_attr.attr.name)
			device_remove_file(r->dev, &r->dev_attr);
		kfree(r->dev_attr.attr.name);
	}
	kfree(r->supply_name);
	mutex_lock(&rdev->mutex);
	list_del(&r->list);
	mutex_unlock(&rdev->mutex);
	kfree(r);
}

// A new handle with its load file and link; null when any of it fails.
regulator *create_regulator(regulator_dev *rdev, device *dev, const char *supply_name)
{
	regulator *r = (regulator *)kzalloc(sizeof(*r), GFP_KERNEL);
	if (!r)
		return nullptr;
	mutex_lock(&rdev->mutex);
	r->rdev = rdev;
	list_add(&r->list, &rdev->consumer_list);
	mutex_unlock(&rdev->mutex);
	if (!dev)
		return r;

	r->dev = dev;
	char buf[regulator_name_max];
	size_t size = snprintf(buf, regulator_name_max, "microamps_requested_%s", supply_name);
	if (size >= regulator_name_max)
		goto fail;
	r->dev_attr.attr.name = kstrdup(buf, GFP_KERNEL);
	if (!r->dev_attr.attr.name)
		goto fail;
	r->dev_attr.attr.owner = THIS_MODULE;
	r->dev_attr.attr.mode = 0444;
	r->dev_attr.show = device_requested_uA_show;
	if (device_create_file(dev, &r->dev_attr)) {
		printk(KERN_WARNING "%s: could not add regulator_dev load sysfs\n", __func__);
		kfree(r->dev_attr.attr.name);
		r->dev_attr.attr.name = nullptr;
		goto fail;
	}

	size = snprintf(buf, regulator_name_max, "%s-%s", dev_name(dev), supply_name);
	if (size >= regulator_name_max)
		goto fail;
	r->supply_name = kstrdup(buf, GFP_KERNEL);
	if (!r->supply_name)
		goto fail;
	{
		int err = sysfs_create_link(&rdev->dev.kobj, &dev->kobj, buf);
		if (err) {
			printk(KERN_WARNING "%s: could not add device link %s err %d\n", __func__,
			       kobject_name(&dev->kobj), err);
			kfree(r->supply_name);
			r->supply_name = nullptr;
			goto fail;
		}
	}
	return r;
fail:
	destroy_handle(r);
	return nullptr;
}

regulator *regulator_get_common(device *dev, const char *id, bool exclusive)
{
	if (!id) {
		printk(KERN_ERR "regulator: get() with no identifier\n");
		return ERR_PTR(-ENODEV);
	}
	const char *devname = dev ? dev_name(dev) : nullptr;
	regulator *r = ERR_PTR(-ENODEV);

	mutex_lock(&regulator_list_mutex);
	regulator_dev *rdev = nullptr;
	regulator_map *map;
	list_for_each_entry(map, &regulator_map_list, list) {
		if (map->dev_name && (!devname || strcmp(map->dev_name, devname)))
			continue;
		if (!strcmp(map->supply, id)) {
			rdev = map->regulator;
			break;
		}
	}
	if (!rdev)
		goto out;
	if (rdev->exclusive) {
		r = ERR_PTR(-EPERM);
		goto out;
	}
	if (exclusive && rdev->open_count) {
		r = ERR_PTR(-EBUSY);
		goto out;
	}
	if (!try_module_get(rdev->owner))
		goto out;
	r = create_regulator(rdev, dev, id);
	if (!r) {
		r = ERR_PTR(-ENOMEM);
		module_put(rdev->owner);
		goto out;
	}
	rdev->open_count++;
	if (exclusive) {
		rdev->exclusive = 1;
		regulator_ops *ops = rdev->desc->ops;
		rdev->use_count = ops->is_enabled && ops->is_enabled(rdev) > 0 ? 1 : 0;
	}
out:
	mutex_unlock(&regulator_list_mutex);
	return r;
}

int switch_on_locked(regulator_dev *rdev);
int regulator_disable_locked(regulator_dev *rdev);

int regulator_enable_locked(regulator_dev *rdev)
{
	if (rdev->supply) {
		int ret = regulator_enable_locked(rdev->supply);
		if (ret) {
			printk(KERN_ERR "%s: failed to enable %s: %d\n", "_regulator_enable", rdev_get_name(rdev), ret);
			return ret;
		}
	}
	int ret = switch_on_locked(rdev);
	// A regulator that stays off gives back the use of its supply.
	if (ret && rdev->supply)
		regulator_disable_locked(rdev->supply);
	return ret;
}

// The regulator's own part of an enable: its mode, the switch and the count.
int switch_on_locked(regulator_dev *rdev)
{
	if (rdev->constraints && (rdev->constraints->valid_ops_mask & REGULATOR_CHANGE_DRMS))
		drms_uA_update(rdev);

	if (rdev->use_count == 0) {
		regulator_ops *ops = rdev->desc->ops;
		int ret = ops->is_enabled ? ops->is_enabled(rdev) : -EINVAL;
		if (ret == 0 || ret == -EINVAL) {
			if (!rdev->constraints || !(rdev->constraints->valid_ops_mask & REGULATOR_CHANGE_STATUS))
				return -EPERM;
			if (!ops->enable)
				return -EINVAL;
			ret = ops->enable(rdev);
			if (ret < 0)
				return ret;
		} else if (ret < 0) {
			printk(KERN_ERR "%s: is_enabled() failed for %s: %d\n", "_regulator_enable",
			       rdev_get_name(rdev), ret);
			return ret;
		}
	}
	rdev->use_count++;
	return 0;
}

int regulator_disable_locked(regulator_dev *rdev)
{
	if (WARN(rdev->use_count <= 0, "unbalanced disables for %s\n", rdev_get_name(rdev)))
		return -EIO;

	if (rdev->use_count == 1) {
		if (!rdev->constraints || rdev->constraints->always_on)
			return 0;
		regulator_ops *ops = rdev->desc->ops;
		if ((rdev->constraints->valid_ops_mask & REGULATOR_CHANGE_STATUS) && ops->disable) {
			int ret = ops->disable(rdev);
			if (ret < 0) {
				printk(KERN_ERR "%s: failed to disable %s\n", "_regulator_disable", rdev_get_name(rdev));
				return ret;
			}
		}
		if (rdev->supply)
			regulator_disable_locked(rdev->supply);
		rdev->use_count = 0;
	} else {
		if (rdev->constraints && (rdev->constraints->valid_ops_mask & REGULATOR_CHANGE_DRMS))
			drms_uA_update(rdev);
		rdev->use_count--;
	}
	return 0;
}

void notifier_call_chain(regulator_dev *rdev, unsigned long event, void *data)
{
	blocking_notifier_call_chain(&rdev->notifier, event, nullptr);
	regulator_dev *fed;
	list_for_each_entry(fed, &rdev->supply_list, slist) {
		mutex_lock(&fed->mutex);
		notifier_call_chain(fed, event, data);
		mutex_unlock(&fed->mutex);
	}
}

}  // namespace

extern "C" {

const char *rdev_get_name(regulator_dev *rdev)
{
	if (rdev->constraints && rdev->constraints->name)
		return rdev->constraints->name;
	if (rdev->desc->name)
		return rdev->desc->name;
	return "";
}

int regulator_summed_load(regulator_dev *rdev)
{
	int total = 0;
	regulator *r;
	list_for_each_entry(r, &rdev->consumer_list, list)
		total += r->uA_load;
	return total;
}

regulator_dev *regulator_register(regulator_desc *desc, device *dev, regulator_init_data *init_data,
				  void *driver_data)
{
	if (!desc || !desc->name || !desc->ops || !init_data)
		return ERR_PTR(-EINVAL);
	if (desc->type != REGULATOR_VOLTAGE && desc->type != REGULATOR_CURRENT)
		return ERR_PTR(-EINVAL);
	regulator_dev *rdev = (regulator_dev *)kzalloc(sizeof(*rdev), GFP_KERNEL);
	if (!rdev)
		return ERR_PTR(-ENOMEM);

	mutex_lock(&regulator_list_mutex);
	mutex_init(&rdev->mutex);
	rdev->reg_data = driver_data;
	rdev->owner = desc->owner;
	rdev->desc = desc;
	INIT_LIST_HEAD(&rdev->consumer_list);
	INIT_LIST_HEAD(&rdev->supply_list);
	INIT_LIST_HEAD(&rdev->list);
	INIT_LIST_HEAD(&rdev->slist);
	BLOCKING_INIT_NOTIFIER_HEAD(&rdev->notifier);

	int ret;
	if (init_data->regulator_init) {
		ret = init_data->regulator_init(rdev->reg_data);
		if (ret < 0) {
			kfree(rdev);
			rdev = ERR_PTR(ret);
			goto out;
		}
	}

	rdev->dev.class_ = &regulator_class;
	rdev->dev.parent = dev;
	dev_set_name(&rdev->dev, "regulator.%d", regulator_no++);
	ret = device_register(&rdev->dev);
	if (ret) {
		put_device(&rdev->dev);
		rdev = ERR_PTR(ret);
		goto out;
	}
	dev_set_drvdata(&rdev->dev, rdev);

	ret = set_machine_constraints(rdev, &init_data->constraints);
	if (ret < 0)
		goto scrub;
	ret = regulator_add_attrs(rdev);
	if (ret < 0)
		goto scrub;
	if (init_data->supply_regulator_dev) {
		regulator_dev *supply = rdev_of_device(init_data->supply_regulator_dev);
		ret = supply ? set_supply(rdev, supply) : -EINVAL;
		if (ret < 0)
			goto scrub;
	}
	for (int i = 0; i < init_data->num_consumer_supplies; i++) {
		regulator_consumer_supply *s = &init_data->consumer_supplies[i];
		ret = set_consumer_device_supply(rdev, s->dev, s->dev_name, s->supply);
		if (ret < 0) {
			for (--i; i >= 0; i--)
				unset_consumer_device_supply(rdev, init_data->consumer_supplies[i].dev_name,
							     init_data->consumer_supplies[i].dev);
			goto scrub;
		}
	}
	list_add(&rdev->list, &regulator_list);
out:
	mutex_unlock(&regulator_list_mutex);
	return rdev;

scrub:
	if (rdev->supply) {
		sysfs_remove_link(&rdev->dev.kobj, "supply");
		list_del(&rdev->slist);
	}
	device_unregister(&rdev->dev);
	rdev = ERR_PTR(ret);
	goto out;
}
EXPORT_SYMBOL(regulator_register);

void regulator_unregister(regulator_dev *rdev)
{
	if (!rdev)
		return;
	mutex_lock(&regulator_list_mutex);
	WARN_ON(rdev->open_count);
	unset_regulator_supplies(rdev);
	list_del(&rdev->list);
	if (rdev->supply) {
		sysfs_remove_link(&rdev->dev.kobj, "supply");
		list_del(&rdev->slist);
	}
	device_unregister(&rdev->dev);
	mutex_unlock(&regulator_list_mutex);
}
EXPORT_SYMBOL(regulator_unregister);

int regulator_notifier_call_chain(regulator_dev *rdev, unsigned long event, void *data)
{
	notifier_call_chain(rdev, event, data);
	return 0;
}
EXPORT_SYMBOL(regulator_notifier_call_chain);

void *rdev_get_drvdata(regulator_dev *rdev) { return rdev->reg_data; }
EXPORT_SYMBOL(rdev_get_drvdata);
device *rdev_get_dev(regulator_dev *rdev) { return &rdev->dev; }
EXPORT_SYMBOL(rdev_get_dev);
int rdev_get_id(regulator_dev *rdev) { return rdev->desc->id; }
EXPORT_SYMBOL(rdev_get_id);
void *regulator_get_init_drvdata(regulator_init_data *reg_init_data) { return reg_init_data->driver_data; }
EXPORT_SYMBOL(regulator_get_init_drvdata);

void regulator_has_full_constraints(void)
{
	has_full_constraints = true;
}
EXPORT_SYMBOL(regulator_has_full_constraints);

int regulator_suspend_prepare(suspend_state_t state)
{
	if (state == PM_SUSPEND_ON)
		return -EINVAL;
	int ret = 0;
	mutex_lock(&regulator_list_mutex);
	regulator_dev *rdev;
	list_for_each_entry(rdev, &regulator_list, list) {
		mutex_lock(&rdev->mutex);
		ret = suspend_prepare(rdev, state);
		mutex_unlock(&rdev->mutex);
		if (ret < 0) {
			printk(KERN_ERR "%s: failed to prepare %s\n", __func__, rdev_get_name(rdev));
			break;
		}
	}
	mutex_unlock(&regulator_list_mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_suspend_prepare);

int regulator_mode_to_status(unsigned int mode)
{
	switch (mode) {
	case REGULATOR_MODE_FAST: return REGULATOR_STATUS_FAST;
	case REGULATOR_MODE_NORMAL: return REGULATOR_STATUS_NORMAL;
	case REGULATOR_MODE_IDLE: return REGULATOR_STATUS_IDLE;
	case REGULATOR_MODE_STANDBY: return REGULATOR_STATUS_STANDBY;
	default: return 0;
	}
}
EXPORT_SYMBOL(regulator_mode_to_status);

regulator *regulator_get(device *dev, const char *id)
{
	return regulator_get_common(dev, id, false);
}
EXPORT_SYMBOL(regulator_get);

regulator *regulator_get_exclusive(device *dev, const char *id)
{
	return regulator_get_common(dev, id, true);
}
EXPORT_SYMBOL(regulator_get_exclusive);

void regulator_put(regulator *r)
{
	if (!r || IS_ERR(r))
		return;
	mutex_lock(&regulator_list_mutex);
	regulator_dev *rdev = r->rdev;
	destroy_handle(r);
	rdev->open_count--;
	rdev->exclusive = 0;
	module_put(rdev->owner);
	mutex_unlock(&regulator_list_mutex);
}
EXPORT_SYMBOL(regulator_put);

int regulator_enable(regulator *r)
{
	regulator_dev *rdev = r->rdev;
	mutex_lock(&rdev->mutex);
	int ret = regulator_enable_locked(rdev);
	mutex_unlock(&rdev->mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_enable);

int regulator_disable(regulator *r)
{
	regulator_dev *rdev = r->rdev;
	mutex_lock(&rdev->mutex);
	int ret = regulator_disable_locked(rdev);
	mutex_unlock(&rdev->mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_disable);

int regulator_force_disable(regulator *r)
{
	regulator_dev *rdev = r->rdev;
	int ret = 0;
	mutex_lock(&rdev->mutex);
	r->uA_load = 0;
	if (rdev->desc->ops->disable) {
		ret = rdev->desc->ops->disable(rdev);
		if (ret < 0) {
			printk(KERN_ERR "%s: failed to force disable %s\n", __func__, rdev_get_name(rdev));
			goto out;
		}
		notifier_call_chain(rdev, REGULATOR_EVENT_FORCE_DISABLE, nullptr);
	}
	// Only a regulator that was on holds a use of its supply to give back.
	if (rdev->supply && rdev->use_count > 0)
		regulator_disable_locked(rdev->supply);
	rdev->use_count = 0;
out:
	mutex_unlock(&rdev->mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_force_disable);

// The operations that only read: the driver's value, or -EINVAL without the operation.
int regulator_is_enabled(regulator *r)
{
	regulator_dev *rdev = r->rdev;
	mutex_lock(&rdev->mutex);
	int ret = rdev->desc->ops->is_enabled ? rdev->desc->ops->is_enabled(rdev) : -EINVAL;
	mutex_unlock(&rdev->mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_is_enabled);

int regulator_get_voltage(regulator *r)
{
	regulator_dev *rdev = r->rdev;
	mutex_lock(&rdev->mutex);
	int ret = rdev->desc->ops->get_voltage ? rdev->desc->ops->get_voltage(rdev) : -EINVAL;
	mutex_unlock(&rdev->mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_get_voltage);

int regulator_get_current_limit(regulator *r)
{
	regulator_dev *rdev = r->rdev;
	mutex_lock(&rdev->mutex);
	int ret = rdev->desc->ops->get_current_limit ? rdev->desc->ops->get_current_limit(rdev) : -EINVAL;
	mutex_unlock(&rdev->mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_get_current_limit);

unsigned int regulator_get_mode(regulator *r)
{
	regulator_dev *rdev = r->rdev;
	mutex_lock(&rdev->mutex);
	unsigned int ret = rdev->desc->ops->get_mode ? rdev->desc->ops->get_mode(rdev) : (unsigned int)-EINVAL;
	mutex_unlock(&rdev->mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_get_mode);

int regulator_count_voltages(regulator *r)
{
	return r->rdev->desc->n_voltages ? (int)r->rdev->desc->n_voltages : -EINVAL;
}
EXPORT_SYMBOL(regulator_count_voltages);

int regulator_list_voltage(regulator *r, unsigned selector)
{
	regulator_dev *rdev = r->rdev;
	regulator_ops *ops = rdev->desc->ops;
	if (!ops->list_voltage || selector >= rdev->desc->n_voltages)
		return -EINVAL;
	mutex_lock(&rdev->mutex);
	int ret = ops->list_voltage(rdev, selector);
	mutex_unlock(&rdev->mutex);
	if (ret > 0 && rdev->constraints) {
		if (ret < rdev->constraints->min_uV || ret > rdev->constraints->max_uV)
			ret = 0;
	}
	return ret;
}
EXPORT_SYMBOL(regulator_list_voltage);

int regulator_is_supported_voltage(regulator *r, int min_uV, int max_uV)
{
	int count = regulator_count_voltages(r);
	if (count < 0)
		return count;
	for (int i = 0; i < count; i++) {
		int value = regulator_list_voltage(r, i);
		if (value >= min_uV && value <= max_uV)
			return 1;
	}
	return 0;
}
EXPORT_SYMBOL(regulator_is_supported_voltage);

int regulator_set_voltage(regulator *r, int min_uV, int max_uV)
{
	regulator_dev *rdev = r->rdev;
	int ret;
	mutex_lock(&rdev->mutex);
	if (!rdev->desc->ops->set_voltage) {
		ret = -EINVAL;
		goto out;
	}
	// A window upside down is the caller's mistake: refused, not fatal.
	if (WARN_ON(min_uV > max_uV)) {
		ret = -EINVAL;
		goto out;
	}
	ret = check_voltage("regulator_check_voltage", rdev, &min_uV, &max_uV);
	if (ret < 0)
		goto out;
	r->min_uV = min_uV;
	r->max_uV = max_uV;
	ret = rdev->desc->ops->set_voltage(rdev, min_uV, max_uV);
out:
	notifier_call_chain(rdev, REGULATOR_EVENT_VOLTAGE_CHANGE, nullptr);
	mutex_unlock(&rdev->mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_set_voltage);

int regulator_set_current_limit(regulator *r, int min_uA, int max_uA)
{
	regulator_dev *rdev = r->rdev;
	int ret;
	mutex_lock(&rdev->mutex);
	if (!rdev->desc->ops->set_current_limit) {
		ret = -EINVAL;
		goto out;
	}
	ret = check_current("regulator_check_current_limit", rdev, &min_uA, &max_uA);
	if (ret < 0)
		goto out;
	ret = rdev->desc->ops->set_current_limit(rdev, min_uA, max_uA);
out:
	mutex_unlock(&rdev->mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_set_current_limit);

int regulator_set_mode(regulator *r, unsigned int mode)
{
	regulator_dev *rdev = r->rdev;
	int ret;
	mutex_lock(&rdev->mutex);
	if (!rdev->desc->ops->set_mode) {
		ret = -EINVAL;
		goto out;
	}
	ret = check_mode(rdev, mode);
	if (ret < 0)
		goto out;
	ret = rdev->desc->ops->set_mode(rdev, mode);
out:
	mutex_unlock(&rdev->mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_set_mode);

int regulator_set_optimum_mode(regulator *r, int uA_load)
{
	regulator_dev *rdev = r->rdev;
	regulator_ops *ops = rdev->desc->ops;
	int ret, output_uV, input_uV;
	unsigned int mode;
	mutex_lock(&rdev->mutex);
	r->uA_load = uA_load;
	ret = check_drms(rdev);
	if (ret < 0)
		goto out;
	ret = -EINVAL;
	if (!ops->get_optimum_mode || !ops->get_voltage || !ops->set_mode)
		goto out;
	output_uV = ops->get_voltage(rdev);
	if (output_uV <= 0) {
		printk(KERN_ERR "%s: invalid output voltage found for %s\n", __func__, rdev_get_name(rdev));
		goto out;
	}
	input_uV = input_voltage(rdev);
	if (input_uV <= 0) {
		printk(KERN_ERR "%s: invalid input voltage found for %s\n", __func__, rdev_get_name(rdev));
		goto out;
	}
	{
		int total = regulator_summed_load(rdev);
		mode = ops->get_optimum_mode(rdev, input_uV, output_uV, total);
		ret = check_mode(rdev, mode);
		if (ret < 0) {
			printk(KERN_ERR "%s: failed to get optimum mode for %s @ %d uA %d -> %d uV\n", __func__,
			       rdev_get_name(rdev), total, input_uV, output_uV);
			goto out;
		}
	}
	ret = ops->set_mode(rdev, mode);
	if (ret < 0) {
		printk(KERN_ERR "%s: failed to set optimum mode %x for %s\n", __func__, mode, rdev_get_name(rdev));
		goto out;
	}
	ret = (int)mode;
out:
	mutex_unlock(&rdev->mutex);
	return ret;
}
EXPORT_SYMBOL(regulator_set_optimum_mode);

int regulator_register_notifier(regulator *r, notifier_block *nb)
{
	return blocking_notifier_chain_register(&r->rdev->notifier, nb);
}
EXPORT_SYMBOL(regulator_register_notifier);

int regulator_unregister_notifier(regulator *r, notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&r->rdev->notifier, nb);
}
EXPORT_SYMBOL(regulator_unregister_notifier);

void *regulator_get_drvdata(regulator *r) { return r->rdev->reg_data; }
EXPORT_SYMBOL(regulator_get_drvdata);
void regulator_set_drvdata(regulator *r, void *data) { r->rdev->reg_data = data; }
EXPORT_SYMBOL(regulator_set_drvdata);

int regulator_bulk_get(device *dev, int num_consumers, regulator_bulk_data *consumers)
{
	for (int i = 0; i < num_consumers; i++)
		consumers[i].consumer = nullptr;
	for (int i = 0; i < num_consumers; i++) {
		regulator *r = regulator_get(dev, consumers[i].supply);
		if (IS_ERR(r)) {
			dev_err(dev, "Failed to get supply '%s'\n", consumers[i].supply);
			while (--i >= 0) {
				regulator_put(consumers[i].consumer);
				consumers[i].consumer = nullptr;
			}
			return (int)PTR_ERR(r);
		}
		consumers[i].consumer = r;
	}
	return 0;
}
EXPORT_SYMBOL(regulator_bulk_get);

int regulator_bulk_enable(int num_consumers, regulator_bulk_data *consumers)
{
	for (int i = 0; i < num_consumers; i++) {
		int ret = regulator_enable(consumers[i].consumer);
		if (ret) {
			printk(KERN_ERR "Failed to enable %s\n", consumers[i].supply);
			while (--i >= 0)
				regulator_disable(consumers[i].consumer);
			return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL(regulator_bulk_enable);

int regulator_bulk_disable(int num_consumers, regulator_bulk_data *consumers)
{
	for (int i = 0; i < num_consumers; i++) {
		int ret = regulator_disable(consumers[i].consumer);
		if (ret) {
			printk(KERN_ERR "Failed to disable %s\n", consumers[i].supply);
			while (--i >= 0)
				regulator_enable(consumers[i].consumer);
			return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL(regulator_bulk_disable);

void regulator_bulk_free(int num_consumers, regulator_bulk_data *consumers)
{
	for (int i = 0; i < num_consumers; i++) {
		regulator_put(consumers[i].consumer);
		consumers[i].consumer = nullptr;
	}
}
EXPORT_SYMBOL(regulator_bulk_free);

int regulator_init(void)
{
	printk(KERN_INFO "regulator: core version %s\n", "0.5");
	return class_register(&regulator_class);
}

int regulator_init_complete(void)
{
	mutex_lock(&regulator_list_mutex);
	regulator_dev *rdev;
	list_for_each_entry(rdev, &regulator_list, list) {
		regulator_ops *ops = rdev->desc->ops;
		regulation_constraints *c = rdev->constraints;
		const char *name = c && c->name ? c->name : rdev->desc->name ? rdev->desc->name : "regulator";
		if (!ops->disable || (c && c->always_on))
			continue;
		mutex_lock(&rdev->mutex);
		bool on = ops->is_enabled ? ops->is_enabled(rdev) != 0 : true;
		if (!rdev->use_count && on) {
			if (has_full_constraints) {
				printk(KERN_INFO "%s: disabling %s\n", __func__, name);
				int ret = ops->disable(rdev);
				if (ret != 0)
					printk(KERN_ERR "%s: couldn't disable %s: %d\n", __func__, name, ret);
			} else {
				printk(KERN_WARNING "%s: incomplete constraints, leaving %s on\n", __func__, name);
			}
		}
		mutex_unlock(&rdev->mutex);
	}
	mutex_unlock(&regulator_list_mutex);
	return 0;
}

}  // extern "C"

core_initcall(regulator_init);
late_initcall(regulator_init_complete);
