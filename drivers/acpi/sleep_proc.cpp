// /proc/acpi/sleep (the offered states; a write starts one) and /proc/acpi/wakeup (the devices
// that can wake the machine; a write of a bus id toggles one), and the start-up of the run-time
// wakers; all of it under the device lock.
#include <quorv/acpi.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include "internal.h"
#include "sleep.h"

extern "C" {

// Two seq_file-backed proc entries expose the sleep states and the wake-up devices, and their
// write handlers act on what the user sends. A write to the first enters acpi_suspend or hibernate
// and returns once that call does. A write to the second flips a device's enabled switch, copies
// it to the bound physical device and carries it to the devices sharing the same GPE. Walks over
// the wake-up list hold acpi_device_lock, including the one that enables the run-time wakers at
// start-up.
static int acpi_system_sleep_seq_show(seq_file *seq, void *)
{
	for (int i = 0; i < ACPI_S_STATE_COUNT; i++)
		if (sleep_states[i])
			seq_printf(seq, "S%d ", i);
	seq_puts(seq, "\n");
	return 0;
}

static int acpi_system_sleep_open_fs(inode *, file *f) { return single_open(f, acpi_system_sleep_seq_show, nullptr); }

static ssize_t acpi_system_write_sleep(file *, const char __user *buffer, size_t count, loff_t *)
{
	char str[12];
	// Leaves one byte for the terminator: 12 or more bytes are reported as written but start
	// nothing.
	if (count > sizeof(str) - 1)
		return (ssize_t)count;
	memset(str, 0, sizeof(str));
	if (copy_from_user(str, buffer, count))
		return -EFAULT;
	int error;
	// Tested before the number is parsed, since simple_strtoul would stop at the letter and return
	// plain 4.
	if (!strncmp(str, "4b", 2)) {
		error = acpi_suspend(ACPI_STATE_S4);
	} else {
		// Base 0 also accepts hexadecimal, so "3" and "0x3" both mean S3. Text without a number
		// gives 0, which acpi_suspend refuses with -EINVAL.
		u32 state = (u32)simple_strtoul(str, nullptr, 0);
		error = state == ACPI_STATE_S4 ? hibernate() : acpi_suspend(state);
	}
	return error ? error : (ssize_t)count;
}

static const file_operations acpi_system_sleep_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = acpi_system_write_sleep,
	.open = acpi_system_sleep_open_fs,
	.release = single_release,
};

static int acpi_system_wakeup_device_seq_show(seq_file *seq, void *)
{
	seq_printf(seq, "Device\tS-state\t  Status   Sysfs node\n");
	mutex_lock(&acpi_device_lock);
	acpi_device *dev;
	list_for_each_entry(dev, &acpi_wakeup_device_list, wakeup_list) {
		if (!dev->wakeup.flags.valid)
			continue;
		// Takes a reference on the physical device, dropped by put_device at the end of the pass;
		// it may be null when none is bound.
		device *ldev = acpi_get_physical_device(dev->handle);
		seq_printf(seq, "%s\t  S%d\t%c%-8s  ", dev->pnp.bus_id, (int)dev->wakeup.sleep_state,
			dev->wakeup.flags.run_wake ? '*' : ' ', dev->wakeup.state.enabled ? "enabled" : "disabled");
		if (ldev)
			seq_printf(seq, "%s:%s", ldev->bus ? ldev->bus->name : "no-bus", dev_name(ldev));
		seq_putc(seq, '\n');
		put_device(ldev);
	}
	mutex_unlock(&acpi_device_lock);
	return 0;
}

// The bound device's wish to wake follows the object's switch.
static void follow_enabled(acpi_device *dev)
{
	device *ldev = acpi_get_physical_device(dev->handle);
	// A device that cannot wake keeps its setting, whatever the ACPI object's switch says.
	if (ldev && ldev->power.can_wakeup)
		ldev->power.should_wakeup = dev->wakeup.state.enabled;
	put_device(ldev);
}

static bool same_gpe(const acpi_device *a, const acpi_device *b)
{
	// The number alone is not enough, as GPE numbers are relative to their GPE device.
	return a->wakeup.gpe_device == b->wakeup.gpe_device && a->wakeup.gpe_number == b->wakeup.gpe_number;
}

static ssize_t acpi_system_write_wakeup_device(file *, const char __user *buffer, size_t count, loff_t *)
{
	char strbuf[5] = {};
	// Bus ids have at most four characters, so the rest of a longer write, such as the newline
	// after "PWRB", is dropped.
	size_t len = count > 4 ? 4 : count;
	if (copy_from_user(strbuf, buffer, len))
		return -EFAULT;
	char str[5] = {};
	// Cuts the id at white space: "LID\n" becomes "LID", which then matches a bus id of exactly
	// that name.
	sscanf(strbuf, "%4s", str);

	mutex_lock(&acpi_device_lock);
	acpi_device *found = nullptr, *dev;
	list_for_each_entry(dev, &acpi_wakeup_device_list, wakeup_list) {
		if (dev->wakeup.flags.valid && !strncmp(dev->pnp.bus_id, str, 4)) {
			found = dev;
			break;
		}
	}
	if (found) {
		// A write toggles rather than sets, so writing the same id twice restores the first state.
		found->wakeup.state.enabled = !found->wakeup.state.enabled;
		follow_enabled(found);
		list_for_each_entry(dev, &acpi_wakeup_device_list, wakeup_list) {
			// Devices on one GPE can only be switched together, so the others take over the new
			// value instead of being toggled themselves.
			if (dev == found || !dev->wakeup.flags.valid || !same_gpe(dev, found))
				continue;
			printk(KERN_WARNING "ACPI: '%s' and '%s' have the same GPE, can't disable/enable one seperately\n",
				dev->pnp.bus_id, found->pnp.bus_id);
			dev->wakeup.state.enabled = found->wakeup.state.enabled;
			follow_enabled(dev);
		}
	}
	mutex_unlock(&acpi_device_lock);
	// An id that matches no device is also reported as fully written.
	return (ssize_t)count;
}

static int acpi_system_wakeup_device_open_fs(inode *, file *f)
{
	return single_open(f, acpi_system_wakeup_device_seq_show, nullptr);
}

static const file_operations acpi_system_wakeup_device_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = acpi_system_write_wakeup_device,
	.open = acpi_system_wakeup_device_open_fs,
	.release = single_release,
};

// Buttons and the lid wake at run time too: their GPEs are on from start-up.
int acpi_wakeup_device_init(void)
{
	mutex_lock(&acpi_device_lock);
	acpi_device *dev;
	list_for_each_entry(dev, &acpi_wakeup_device_list, wakeup_list) {
		if (!dev->wakeup.flags.valid || !dev->wakeup.flags.run_wake || dev->wakeup.state.enabled)
			continue;
		// The type is set to wake and run before the GPE is enabled, so it serves at run time as
		// well as during sleep.
		acpi_set_gpe_type(dev->wakeup.gpe_device, (u32)dev->wakeup.gpe_number, ACPI_GPE_TYPE_WAKE_RUN);
		acpi_enable_gpe(dev->wakeup.gpe_device, (u32)dev->wakeup.gpe_number);
		// Shows the device as enabled in the wakeup entry and makes a repeated call skip it.
		dev->wakeup.state.enabled = 1;
	}
	mutex_unlock(&acpi_device_lock);
	return 0;
}

int acpi_sleep_proc_init(void)
{
	if (acpi_disabled)
		return 0;
	proc_create_data("sleep", 0644, acpi_root_dir, &acpi_system_sleep_fops, nullptr);
	proc_create_data("wakeup", 0644, acpi_root_dir, &acpi_system_wakeup_device_fops, nullptr);
	return 0;
}

}  // extern "C"
