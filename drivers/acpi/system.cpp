// What user space sees of ACPI: every firmware table under /sys/firmware/acpi/tables (and those
// loaded later under "dynamic"), a counter per GPE and fixed event under
// /sys/firmware/acpi/interrupts through which events are also enabled, disabled and cleared,
// /proc/acpi/info, dsdt and fadt, and the parameter acpi.acpica_version.
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/kernel.h>
#include <quorv/kobject.h>
#include <quorv/libfs.h>
#include <quorv/moduleparam.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

#include "internal.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "acpi."

extern "C" {

static int param_get_acpica_version(char *buffer, kernel_param *)
{
	return sprintf(buffer, "%x", ACPI_CA_VERSION);
}
module_param_call(acpica_version, nullptr, param_get_acpica_version, nullptr, 0444);

// Tables.

struct acpi_table_attr {
	bin_attribute attr;
	char name[8];
	int instance;
	list_head node;
};
static LIST_HEAD(acpi_table_attr_list);
static kobject *tables_kobj;
static kobject *dynamic_tables_kobj;

static ssize_t acpi_table_show(kobject *, bin_attribute *bin_attr, char *buf, loff_t offset, size_t count)
{
	acpi_table_attr *table_attr = container_of(bin_attr, acpi_table_attr, attr);
	acpi_table_header *table;
	const char *signature = strncmp(table_attr->name, "NULL", 4) ? table_attr->name : "";
	char sig[5] = {};
	memcpy(sig, signature, strnlen(signature, 4));
	if (acpi_get_table(sig, (u32)table_attr->instance, &table) != AE_OK)
		return -ENODEV;
	// The buffer is the kernel's: a plain copy of what lies inside the table.
	if (offset >= table->length)
		return 0;
	size_t n = table->length - (size_t)offset < count ? table->length - (size_t)offset : count;
	memcpy(buf, reinterpret_cast<const char *>(table) + offset, n);
	return (ssize_t)n;
}

static void acpi_table_attr_init(acpi_table_attr *table_attr, acpi_table_header *table_header)
{
	char sig[5] = {};
	memcpy(sig, table_header->signature, 4);
	if (!sig[0])
		strcpy(sig, "NULL");
	memcpy(table_attr->name, sig, 5);
	table_attr->instance = 0;
	acpi_table_attr *attr;
	list_for_each_entry(attr, &acpi_table_attr_list, node)
		if (!memcmp(table_attr->name, attr->name, 4) && table_attr->instance < attr->instance)
			table_attr->instance = attr->instance;
	table_attr->instance++;
	acpi_table_header *second;
	if (table_attr->instance > 1 || (table_attr->instance == 1 && acpi_get_table(sig, 2, &second) == AE_OK))
		snprintf(table_attr->name + 4, 4, "%d", table_attr->instance);
	table_attr->attr.size = 0;
	table_attr->attr.read = acpi_table_show;
	table_attr->attr.attr.name = table_attr->name;
	table_attr->attr.attr.mode = 0400;
}

static int acpi_add_table_file(kobject *dir, acpi_table_header *table)
{
	acpi_table_attr *table_attr = static_cast<acpi_table_attr *>(kzalloc(sizeof(*table_attr), GFP_KERNEL));
	if (!table_attr)
		return -ENOMEM;
	acpi_table_attr_init(table_attr, table);
	int result = sysfs_create_bin_file(dir, &table_attr->attr);
	if (result) {
		kfree(table_attr);
		return result;
	}
	list_add_tail(&table_attr->node, &acpi_table_attr_list);
	return 0;
}

// Tables AML loads later get their file under "dynamic".
static acpi_status acpi_sysfs_table_handler(u32 event, void *table, void *)
{
	switch (event) {
	case ACPI_TABLE_EVENT_LOAD: {
		int result = acpi_add_table_file(dynamic_tables_kobj, static_cast<acpi_table_header *>(table));
		if (result == -ENOMEM)
			return AE_NO_MEMORY;
		return result ? AE_ERROR : AE_OK;
	}
	case ACPI_TABLE_EVENT_UNLOAD:
		return AE_OK;
	default:
		return AE_BAD_PARAMETER;
	}
}

static int acpi_system_sysfs_init(void)
{
	tables_kobj = kobject_create_and_add("tables", acpi_kobj);
	if (!tables_kobj)
		return -ENOMEM;
	dynamic_tables_kobj = kobject_create_and_add("dynamic", tables_kobj);
	if (!dynamic_tables_kobj) {
		kobject_put(tables_kobj);
		return -ENOMEM;
	}
	acpi_table_header *table;
	for (u32 i = 0; acpi_get_table_by_index(i, &table) == AE_OK; i++) {
		int result = acpi_add_table_file(tables_kobj, table);
		if (result)
			return result;
	}
	kobject_uevent(tables_kobj, KOBJ_ADD);
	kobject_uevent(dynamic_tables_kobj, KOBJ_ADD);
	if (acpi_install_table_handler(acpi_sysfs_table_handler, nullptr) != AE_OK)
		return -EINVAL;
	return 0;
}

// Interrupt counters.

struct event_counter {
	u32 count;
	u32 flags;
};

#define COUNT_GPE 0
#define COUNT_SCI 1
#define COUNT_SCI_NOT 2
#define COUNT_ERROR 3
#define NUM_COUNTERS_EXTRA 4

u32 acpi_gpe_count;
static u32 num_gpes;
static u32 num_counters;
static event_counter *all_counters;
static kobj_attribute *counter_attrs;
static attribute **all_attrs;

static void delete_gpe_attr_array(void)
{
	if (counter_attrs)
		for (u32 i = 0; i < num_counters; i++)
			kfree(const_cast<char *>(counter_attrs[i].attr.name));
	kfree(counter_attrs);
	kfree(all_attrs);
	kfree(all_counters);
	counter_attrs = nullptr;
	all_attrs = nullptr;
	all_counters = nullptr;
}

void acpi_os_gpe_count(u32 gpe_number)
{
	acpi_gpe_count++;
	if (!all_counters)
		return;
	if (gpe_number < num_gpes)
		all_counters[gpe_number].count++;
	else
		all_counters[num_gpes + ACPI_NUM_FIXED_EVENTS + COUNT_ERROR].count++;
}

void acpi_os_fixed_event_count(u32 event_number)
{
	if (!all_counters)
		return;
	if (event_number < ACPI_NUM_FIXED_EVENTS)
		all_counters[num_gpes + event_number].count++;
	else
		all_counters[num_gpes + ACPI_NUM_FIXED_EVENTS + COUNT_ERROR].count++;
}

static int get_status(u32 index, acpi_event_status *status)
{
	acpi_status result = AE_OK;
	if (index >= num_gpes + ACPI_NUM_FIXED_EVENTS)
		return 0;
	if (index < num_gpes) {
		result = acpi_get_gpe_status(nullptr, index, status);
		if (result != AE_OK) {
			char text[32];
			snprintf(text, sizeof(text), "Invalid GPE 0x%x", index);
			acpi_exception("system", __LINE__, result, text);
		}
	} else {
		result = acpi_get_event_status(index - num_gpes, status);
	}
	return result == AE_OK ? 0 : -EINVAL;
}

static ssize_t counter_show(kobject *, kobj_attribute *attr, char *buf)
{
	u32 index = (u32)(attr - counter_attrs);
	all_counters[num_gpes + ACPI_NUM_FIXED_EVENTS + COUNT_GPE].count = acpi_gpe_count;
	all_counters[num_gpes + ACPI_NUM_FIXED_EVENTS + COUNT_SCI].count = acpi_irq_handled;
	all_counters[num_gpes + ACPI_NUM_FIXED_EVENTS + COUNT_SCI_NOT].count = acpi_irq_not_handled;
	int size = sprintf(buf, "%8d", all_counters[index].count);
	if (index < num_gpes + ACPI_NUM_FIXED_EVENTS) {
		acpi_event_status status;
		int result = get_status(index, &status);
		if (result)
			return result;
		if (!(status & ACPI_EVENT_FLAG_HANDLE))
			size += sprintf(buf + size, "\tinvalid");
		else if (status & ACPI_EVENT_FLAG_ENABLED)
			size += sprintf(buf + size, "\tenabled");
		else if (status & ACPI_EVENT_FLAG_WAKE_ENABLED)
			size += sprintf(buf + size, "\twake_enabled");
		else
			size += sprintf(buf + size, "\tdisabled");
	}
	size += sprintf(buf + size, "\n");
	return size;
}

static void reset_counters(void)
{
	for (u32 i = 0; i < num_counters; i++)
		all_counters[i].count = 0;
	acpi_gpe_count = 0;
	acpi_irq_handled = 0;
	acpi_irq_not_handled = 0;
}

static ssize_t counter_set(kobject *, kobj_attribute *attr, const char *buf, size_t size)
{
	u32 index = (u32)(attr - counter_attrs);
	if (index == num_gpes + ACPI_NUM_FIXED_EVENTS + COUNT_SCI) {
		reset_counters();
		return (ssize_t)size;
	}
	if (index < num_gpes + ACPI_NUM_FIXED_EVENTS) {
		acpi_event_status status;
		int result = get_status(index, &status);
		if (result)
			return result;
		if (!(status & ACPI_EVENT_FLAG_HANDLE)) {
			printk(KERN_WARNING "ACPI: Can not change Invalid GPE/Fixed Event status\n");
			return -EINVAL;
		}
		bool gpe = index < num_gpes;
		u32 event = gpe ? index : index - num_gpes;
		acpi_status kit = AE_OK;
		bool acted = true;
		if (!strcmp(buf, "disable\n") && (status & ACPI_EVENT_FLAG_ENABLED))
			kit = gpe ? acpi_disable_gpe(nullptr, event) : acpi_disable_event(event, 0);
		else if (!strcmp(buf, "enable\n") && !(status & ACPI_EVENT_FLAG_ENABLED))
			kit = gpe ? acpi_enable_gpe(nullptr, event) : acpi_enable_event(event, 0);
		else if (!strcmp(buf, "clear\n") && (status & ACPI_EVENT_FLAG_SET))
			kit = gpe ? acpi_clear_gpe(nullptr, event) : acpi_clear_event(event);
		else
			acted = false;
		if (acted)
			return kit == AE_OK ? (ssize_t)size : -EINVAL;
	}
	all_counters[index].count = (u32)simple_strtoul(buf, nullptr, 0);
	return (ssize_t)size;
}

static const char *const fixed_names[ACPI_NUM_FIXED_EVENTS + NUM_COUNTERS_EXTRA] = {
	"ff_pmtimer", "ff_gbl_lock", "ff_pwr_btn", "ff_slp_btn", "ff_rt_clk", "gpe_all", "sci", "sci_not", "error"};

static attribute_group interrupt_stats_attr_group = {"interrupts", nullptr, nullptr};

void acpi_irq_stats_init(void)
{
	if (all_counters || !acpi_kobj)
		return;
	num_gpes = acpi_current_gpe_count;
	num_counters = num_gpes + ACPI_NUM_FIXED_EVENTS + NUM_COUNTERS_EXTRA;
	all_attrs = static_cast<attribute **>(kzalloc(sizeof(attribute *) * (num_counters + 1), GFP_KERNEL));
	all_counters = static_cast<event_counter *>(kzalloc(sizeof(event_counter) * num_counters, GFP_KERNEL));
	counter_attrs = static_cast<kobj_attribute *>(kzalloc(sizeof(kobj_attribute) * num_counters, GFP_KERNEL));
	if (!all_attrs || !all_counters || !counter_attrs)
		goto fail;
	for (u32 i = 0; i < num_counters; i++) {
		char buffer[12];
		const char *name;
		if (i < num_gpes) {
			snprintf(buffer, sizeof(buffer), "gpe%02X", i);
			name = buffer;
		} else if (i - num_gpes < ACPI_NUM_FIXED_EVENTS + NUM_COUNTERS_EXTRA) {
			name = fixed_names[i - num_gpes];
		} else {
			snprintf(buffer, sizeof(buffer), "bug%02X", i);
			name = buffer;
		}
		char *copy = static_cast<char *>(kmalloc(strlen(name) + 1, GFP_KERNEL));
		if (!copy)
			goto fail;
		strcpy(copy, name);
		counter_attrs[i].attr.name = copy;
		counter_attrs[i].attr.mode = 0644;
		counter_attrs[i].show = counter_show;
		counter_attrs[i].store = counter_set;
		all_attrs[i] = &counter_attrs[i].attr;
	}
	interrupt_stats_attr_group.attrs = all_attrs;
	if (!sysfs_create_group(acpi_kobj, &interrupt_stats_attr_group))
		return;
fail:
	delete_gpe_attr_array();
}

// /proc/acpi.

static int acpi_system_info_show(seq_file *seq, void *)
{
	seq_printf(seq, "version:                 %x\n", ACPI_CA_VERSION);
	return 0;
}

static int acpi_system_info_open(inode *inode, file *f) { return single_open(f, acpi_system_info_show, nullptr); }

static const file_operations acpi_system_info_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = acpi_system_info_open,
	.release = single_release,
};

static ssize_t read_table(const char *signature, char *buffer, size_t count, loff_t *ppos)
{
	acpi_table_header *table;
	if (acpi_get_table(signature, 1, &table) != AE_OK)
		return -ENODEV;
	return simple_read_from_buffer(buffer, count, ppos, table, table->length);
}

static ssize_t acpi_system_read_dsdt(file *, char *buffer, size_t count, loff_t *ppos)
{
	return read_table("DSDT", buffer, count, ppos);
}

static ssize_t acpi_system_read_fadt(file *, char *buffer, size_t count, loff_t *ppos)
{
	return read_table("FACP", buffer, count, ppos);
}

static const file_operations acpi_system_dsdt_ops = {.read = acpi_system_read_dsdt};
static const file_operations acpi_system_fadt_ops = {.read = acpi_system_read_fadt};

static int acpi_system_add_fs(void)
{
	proc_dir_entry *info = proc_create_data("info", 0444, acpi_root_dir, &acpi_system_info_ops, nullptr);
	proc_dir_entry *dsdt = proc_create_data("dsdt", 0400, acpi_root_dir, &acpi_system_dsdt_ops, nullptr);
	proc_dir_entry *fadt = proc_create_data("fadt", 0400, acpi_root_dir, &acpi_system_fadt_ops, nullptr);
	if (info && dsdt && fadt)
		return 0;
	remove_proc_entry("info", acpi_root_dir);
	remove_proc_entry("dsdt", acpi_root_dir);
	remove_proc_entry("fadt", acpi_root_dir);
	return -EFAULT;
}

int acpi_system_init(void)
{
	int result = acpi_system_add_fs();
	if (result)
		return result;
	if (!acpi_kobj)
		return 0;
	result = acpi_system_sysfs_init();
	if (!result)
		acpi_irq_stats_init();
	return result;
}

}  // extern "C"
