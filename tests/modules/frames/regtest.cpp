// Fixed and variable regulators with consumers: "vmain" fixed at 5 V, always on; "vcore" fed
// by it, listing 1.2 to 3.6 V under constraints of 1.8 to 3.3 V, feeding the consumer
// "regtest" as "vcc". The consumer takes its supply at load and enables it; writing a
// voltage in microvolts to the parameter "request" asks for it. The regulators name no
// owner: a consumer handle holds the owner, and here that would hold the module itself.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/regulator.h>

namespace {

// Two software regulators are driven entirely through their operation tables, and their only
// changing state is core_uV and core_on. Init registers them from the supply downwards, then takes
// the consumer handle vcc; exit goes the opposite way. A write to the parameter travels from
// set_request through the regulator framework, which applies the constraints, to core_set. While
// vcc is null there is no consumer, and set_request only stores the number.
platform_device *pdev;
regulator_dev *vmain, *vcore;
regulator *vcc;
int core_uV = 1800000;
bool core_on;

const int core_volts[] = {1200000, 1500000, 1800000, 2500000, 3000000, 3600000};

int fixed_list(regulator_dev *, unsigned) { return 5000000; }
int fixed_get(regulator_dev *) { return 5000000; }
int fixed_enable(regulator_dev *) { return 0; }
// Matches always_on in the constraints: the supply reports itself on from the start, and there is
// no disable operation.
int fixed_is_enabled(regulator_dev *) { return 1; }

// There is no range check here: sel must stay below n_voltages, which has to equal the length of
// core_volts.
int core_list(regulator_dev *, unsigned sel) { return core_volts[sel]; }
int core_get(regulator_dev *) { return core_uV; }
int core_set(regulator_dev *, int min_uV, int max_uV)
{
	// The table ascends, so the lowest voltage in the range wins: 1900000 to 2600000 gives
	// 2500000.
	for (int v : core_volts)
		if (v >= min_uV && v <= max_uV) {
			core_uV = v;
			return 0;
		}
	return -EINVAL;
}
int core_enable(regulator_dev *) { return core_on = true, 0; }
int core_disable(regulator_dev *) { return core_on = false, 0; }
int core_is_enabled(regulator_dev *) { return core_on; }

regulator_ops fixed_ops, core_ops;
regulator_desc fixed_desc, core_desc;
regulator_init_data fixed_init, core_init;
regulator_consumer_supply core_supplies[1];

int set_request(const char *val, kernel_param *kp)
{
	// The value is parsed and stored first, so "request" keeps it even if the voltage is then
	// refused.
	int ret = param_set_int(val, kp);
	if (ret || !vcc)
		return ret;
	int uV = *(int *)kp->arg;
	// Minimum and maximum are the same, so just an exact table entry can succeed: 2500000 fits,
	// 2000000 gives -EINVAL.
	return regulator_set_voltage(vcc, uV, uV);
}
int request;
module_param_call(request, set_request, param_get_int, &request, 0644);

void describe()
{
	fixed_ops.list_voltage = fixed_list;
	fixed_ops.get_voltage = fixed_get;
	fixed_ops.enable = fixed_enable;
	fixed_ops.is_enabled = fixed_is_enabled;
	fixed_desc.name = "vmain";
	fixed_desc.n_voltages = 1;
	fixed_desc.ops = &fixed_ops;
	fixed_desc.type = REGULATOR_VOLTAGE;
	fixed_init.constraints.always_on = 1;

	core_ops.list_voltage = core_list;
	core_ops.get_voltage = core_get;
	core_ops.set_voltage = core_set;
	core_ops.enable = core_enable;
	core_ops.disable = core_disable;
	core_ops.is_enabled = core_is_enabled;
	core_desc.name = "vcore";
	core_desc.n_voltages = 6;
	core_desc.ops = &core_ops;
	core_desc.type = REGULATOR_VOLTAGE;
	core_init.constraints.min_uV = 1800000;
	core_init.constraints.max_uV = 3300000;
	// The framework refuses consumers' voltage and on/off changes that this mask does not allow.
	core_init.constraints.valid_ops_mask = REGULATOR_CHANGE_VOLTAGE | REGULATOR_CHANGE_STATUS;
	// Needs the platform device, so describe runs after its registration. regulator_get later
	// finds vcore by this device and the name "vcc".
	core_supplies[0].dev = &pdev->dev;
	core_supplies[0].supply = "vcc";
	core_init.consumer_supplies = core_supplies;
	core_init.num_consumer_supplies = 1;
}

int regtest_init()
{
	pdev = platform_device_register_simple("regtest", -1, nullptr, 0);
	if (IS_ERR(pdev))
		return (int)PTR_ERR(pdev);
	describe();
	int err;
	vmain = regulator_register(&fixed_desc, &pdev->dev, &fixed_init, nullptr);
	if (IS_ERR(vmain)) {
		err = (int)PTR_ERR(vmain);
		goto no_main;
	}
	// Can be filled in only now, once vmain has a device to point to.
	core_init.supply_regulator_dev = rdev_get_dev(vmain);
	vcore = regulator_register(&core_desc, &pdev->dev, &core_init, nullptr);
	if (IS_ERR(vcore)) {
		err = (int)PTR_ERR(vcore);
		goto no_core;
	}
	vcc = regulator_get(&pdev->dev, "vcc");
	if (IS_ERR(vcc)) {
		err = (int)PTR_ERR(vcc);
		// set_request tests for null alone, so an error pointer must not stay here.
		vcc = nullptr;
		goto no_consumer;
	}
	err = regulator_enable(vcc);
	// A failed enable is only logged; the module still loads.
	printk(KERN_INFO "regtest: vcc enabled %d at %d uV\n", err, regulator_get_voltage(vcc));
	return 0;

// Each label falls through to the next, undoing the finished steps in reverse order.
no_consumer:
	regulator_unregister(vcore);
no_core:
	regulator_unregister(vmain);
no_main:
	platform_device_unregister(pdev);
	return err;
}

void regtest_exit()
{
	// The consumer lets go before its regulator leaves, and vcore leaves before vmain, which
	// supplies it.
	regulator_disable(vcc);
	regulator_put(vcc);
	vcc = nullptr;
	regulator_unregister(vcore);
	regulator_unregister(vmain);
	platform_device_unregister(pdev);
}

}  // namespace

module_init(regtest_init);
module_exit(regtest_exit);
MODULE_LICENSE("GPL");
