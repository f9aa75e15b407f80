// The "ec" ACPI driver for "PNP0C09" devices and its /proc/acpi/embedded_controller directory;
// a controller's GPE is off while the machine sleeps.
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_sleep.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>

#include "ec.h"
#include "internal.h"

extern "C" {

static proc_dir_entry *acpi_ec_dir;

static int ec_info_show(seq_file *seq, void *)
{
	auto *ec = static_cast<acpi_ec *>(seq->private_);
	if (!ec)
		return 0;
	seq_printf(seq, "gpe:\t\t\t0x%02x\n", (u32)ec->gpe);
	seq_printf(seq, "ports:\t\t\t0x%02x, 0x%02x\n", (u32)ec->command_addr, (u32)ec->data_addr);
	seq_printf(seq, "use global lock:\t%s\n", ec->global_lock ? "yes" : "no");
	return 0;
}

static int ec_info_open(inode *inode, file *f) { return single_open(f, ec_info_show, proc_inode_data(inode)); }

static const file_operations acpi_ec_info_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ec_info_open,
	.release = single_release,
};

static void acpi_ec_add_fs(acpi_device *device, acpi_ec *ec)
{
	if (!acpi_ec_dir)
		return;
	proc_dir_entry *dir = proc_mkdir(acpi_device_bid(device), acpi_ec_dir);
	if (!dir)
		return;
	device->dir.entry = dir;
	proc_create_data("info", 0444, dir, &acpi_ec_info_ops, ec);
}

static void acpi_ec_remove_fs(acpi_device *device)
{
	if (!device->dir.entry || !acpi_ec_dir)
		return;
	remove_proc_entry("info", static_cast<proc_dir_entry *>(device->dir.entry));
	remove_proc_entry(acpi_device_bid(device), acpi_ec_dir);
	device->dir.entry = nullptr;
}

static int acpi_ec_add(acpi_device *device)
{
	int ret = ec_add_controller(device);
	if (device && device->driver_data)
		acpi_ec_add_fs(device, static_cast<acpi_ec *>(device->driver_data));
	return ret;
}

static int acpi_ec_remove(acpi_device *device, int)
{
	if (device)
		acpi_ec_remove_fs(device);
	return ec_remove_controller(device);
}

static int acpi_ec_suspend(acpi_device *device, pm_message_t)
{
	auto *ec = static_cast<acpi_ec *>(device->driver_data);
	acpi_disable_gpe(nullptr, (u32)ec->gpe);
	return 0;
}

static int acpi_ec_resume(acpi_device *device)
{
	auto *ec = static_cast<acpi_ec *>(device->driver_data);
	acpi_enable_gpe(nullptr, (u32)ec->gpe);
	return 0;
}

static const acpi_device_id ec_device_ids[] = {{"PNP0C09", 0}, {"", 0}};

static acpi_driver acpi_ec_driver = {
	"ec",
	"embedded_controller",
	ec_device_ids,
	0,
	{acpi_ec_add, acpi_ec_remove, nullptr, acpi_ec_suspend, acpi_ec_resume, nullptr, nullptr, nullptr},
	{},
	nullptr,
};

int acpi_ec_init(void)
{
	acpi_ec_dir = proc_mkdir("embedded_controller", acpi_root_dir);
	if (!acpi_ec_dir)
		return -ENODEV;
	if (acpi_bus_register_driver(&acpi_ec_driver) < 0) {
		remove_proc_entry("embedded_controller", acpi_root_dir);
		acpi_ec_dir = nullptr;
		return -ENODEV;
	}
	return 0;
}

}  // extern "C"
