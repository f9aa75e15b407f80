// ACPI start-up after the boot tables: the interpreter with the namespace loaded, then the bus
// and its parts in a fixed order.
#include <quorv/acpi.h>
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/acpi/tables.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/notifier.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/slab.h>

#include "internal.h"

extern "C" {

// Stage 2: the interpreter, the namespace and ACPI mode.
int acpi_early_init(void)
{
	if (acpi_disabled)
		return 0;
	printk(KERN_INFO "ACPI: Core revision %08x\n", ACPI_CA_VERSION);
	if (!acpi_strict)
		acpi_gbl_enable_interpreter_slack = 1;
	acpi_gbl_permanent_mmap = 1;
	acpi_dmi_dsdt_quirks();
	const char *failure = nullptr;
	if (acpi_reallocate_root_table() != AE_OK)
		failure = "ACPI: Unable to reallocate ACPI tables";
	else if (acpi_initialize_subsystem() != AE_OK)
		failure = "ACPI: Unable to initialize the ACPI Interpreter";
	else if (acpi_load_tables() != AE_OK)
		failure = "ACPI: Unable to load the System Description Tables";
	if (!failure) {
		if (acpi_ioapic) {
			acpi_gbl_FADT.sci_interrupt = (u16)acpi_sci_override_gsi;
		} else {
			if (!(acpi_sci_flags & 0x0c))
				acpi_sci_flags |= 0x0c;  // conforming: level
			acpi_pic_sci_set_trigger(acpi_gbl_FADT.sci_interrupt, (u16)((acpi_sci_flags & 0x0c) >> 2));
		}
		if (acpi_enable_subsystem(~(u32)(ACPI_NO_HARDWARE_INIT | ACPI_NO_ACPI_ENABLE)) != AE_OK)
			failure = "ACPI: Unable to enable ACPI";
	}
	if (failure) {
		printk(KERN_ERR "%s\n", failure);
		disable_acpi();
	}
	return 0;
}

// Platform-wide capabilities: the processor aggregator, _PPC/_OST processing, _PR3.
static void acpi_bus_osc_support(void)
{
	acpi_handle handle;
	if (acpi_get_handle(nullptr, "\\_SB", &handle) != AE_OK)
		return;
	u32 capbuf[2] = {OSC_QUERY_ENABLE, 7};
	acpi_osc_context context = {const_cast<char *>("0811B06E-4A27-44F9-8D60-3CBBC22E7B48"), 1,
		{sizeof(capbuf), capbuf}, {0, nullptr}};
	if (acpi_run_osc(handle, &context) == AE_OK)
		kfree(context.ret.pointer);
}

static const char *const irq_models[] = {"PIC", "IOAPIC", "IOSAPIC", "platform specific model"};

static int acpi_bus_init(void)
{
	acpi_os_initialize1();
	if (acpi_enable_subsystem(ACPI_NO_HARDWARE_INIT | ACPI_NO_ACPI_ENABLE) != AE_OK) {
		printk(KERN_ERR "ACPI: Unable to start the ACPI Interpreter\n");
		goto error;
	}
	acpi_ec_ecdt_probe();
	acpi_bus_osc_support();
	if (acpi_initialize_objects(ACPI_FULL_INITIALIZATION) != AE_OK) {
		printk(KERN_ERR "ACPI: Unable to initialize ACPI objects\n");
		goto error;
	}
	acpi_boot_ec_enable();
	printk(KERN_INFO "ACPI: Interpreter enabled\n");
	acpi_sleep_init();
	if (acpi_irq_model < 0 || acpi_irq_model > 3) {
		printk(KERN_WARNING "ACPI: Unknown interrupt routing model\n");
		goto error;
	}
	printk(KERN_INFO "ACPI: Using %s for interrupt routing\n", irq_models[acpi_irq_model]);
	{
		acpi_object arg;
		arg.integer.type = ACPI_TYPE_INTEGER;
		arg.integer.value = (u64)acpi_irq_model;
		acpi_object_list args = {1, &arg};
		acpi_status status = acpi_evaluate_object(nullptr, "\\_PIC", &args, nullptr);
		if (status != AE_OK && status != AE_NOT_FOUND) {
			acpi_exception("bus", __LINE__, status, "Evaluating _PIC");
			goto error;
		}
	}
	if (acpi_install_notify_handler(ACPI_ROOT_OBJECT, ACPI_SYSTEM_NOTIFY, acpi_bus_notify, nullptr) != AE_OK) {
		printk(KERN_ERR "ACPI: Unable to register for device notifications\n");
		goto error;
	}
	acpi_root_dir = proc_mkdir("acpi", nullptr);
	return 0;
error:
	acpi_terminate();
	return -ENODEV;
}

// Stage 3 (initcall level 4): the bus, then its parts in this order.
int acpi_init(void)
{
	if (acpi_disabled) {
		printk(KERN_INFO "ACPI: Interpreter disabled.\n");
		return -ENODEV;
	}
	acpi_kobj = kobject_create_and_add("acpi", firmware_kobj);
	if (!acpi_kobj)
		printk(KERN_WARNING "%s: kset create error\n", "acpi_init");
	init_acpi_device_notify();
	int result = acpi_bus_init();
	if (!result) {
		pci_mmcfg_late_init();
		if (pm_flags & 1) {
			printk(KERN_INFO "ACPI: APM is already active, exiting\n");
			disable_acpi();
			result = -ENODEV;
		} else {
			pm_flags |= 2;
		}
	} else {
		disable_acpi();
	}
	if (acpi_disabled)
		return result;
	acpi_dmi_power_nocheck_quirks();
	acpi_scan_init();
	acpi_ec_init();
	acpi_power_init();
	acpi_system_init();
	acpi_sleep_proc_init();
	acpi_wakeup_device_init();
	return result;
}

subsys_initcall(acpi_init);

}  // extern "C"
