// The embedded controller: byte transactions over its command/status and data ports, driven
// from its GPE or by polling; the queries it raises run the _Qxx methods; it serves the
// EmbeddedControl address space. Found early through the ECDT (or the DSDT) so that AML run
// while the namespace starts can reach it, then adopted by the "ec" driver.
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/ec.h>
#include <quorv/acpi/kit_handlers.h>
#include <quorv/acpi/kit_resources.h>
#include <quorv/acpi/kit_sleep.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/bitops.h>
#include <quorv/delay.h>
#include <asm/delay.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <asm/irqflags.h>
#include <quorv/jiffies.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include <asm/io.h>

#include "ec.h"
#include "internal.h"

#define EC_PREFIX "ACPI: EC: "

extern "C" {

constexpr unsigned int ACPI_EC_DELAY = 500;        // ms per transaction attempt
constexpr unsigned int ACPI_EC_UDELAY = 550;       // us per busy poll step
constexpr unsigned int ACPI_EC_UDELAY_GLK = 1000;  // ms to take the global lock
constexpr int ACPI_EC_STORM_THRESHOLD = 8;
constexpr int ACPI_EC_ATTEMPTS = 2;
// The same waits in ticks, rounded up.
constexpr unsigned long EC_DELAY_JIFFIES = (ACPI_EC_DELAY * HZ + 999) / 1000;
constexpr long EC_SLICE_JIFFIES = (HZ + 999) / 1000;

acpi_ec *boot_ec;
acpi_ec *first_ec;
int EC_FLAGS_MSI;
int EC_FLAGS_VALIDATE_ECDT;
int EC_FLAGS_SKIP_DSDT_SCAN;


static u8 acpi_ec_read_status(acpi_ec *ec) { return inb((u16)ec->command_addr); }
static u8 acpi_ec_read_data(acpi_ec *ec) { return inb((u16)ec->data_addr); }
static void acpi_ec_write_cmd(acpi_ec *ec, u8 command) { outb(command, (u16)ec->command_addr); }
static void acpi_ec_write_data(acpi_ec *ec, u8 data) { outb(data, (u16)ec->data_addr); }

// Half a second of waiting: by the clock, or by the slices spent when the clock stands still.
struct ec_deadline {
	unsigned long end;
	unsigned long spent_us;
};

static void deadline_start(ec_deadline *d)
{
	d->end = jiffies + EC_DELAY_JIFFIES;
	d->spent_us = 0;
}

static bool deadline_passed(const ec_deadline *d)
{
	return time_after(jiffies, d->end) || d->spent_us >= ACPI_EC_DELAY * 1000ul;
}

static bool ec_busy_polling(void) { return EC_FLAGS_MSI || irqs_disabled(); }

static bool ec_transaction_done(acpi_ec *ec)
{
	unsigned long flags;
	spin_lock_irqsave(&ec->curr_lock, flags);
	bool done = !ec->curr || ec->curr->done;
	spin_unlock_irqrestore(&ec->curr_lock, flags);
	return done;
}

// Under curr_lock: one step of the current transaction for the status seen.
static void advance_transaction(acpi_ec *ec, u8 status)
{
	transaction *t = ec->curr;
	if (!t)
		return;
	bool unexpected = false;
	if (t->wi < t->wlen) {
		if (!(status & ACPI_EC_FLAG_IBF))
			acpi_ec_write_data(ec, t->wdata[t->wi++]);
		else
			unexpected = true;
	} else if (t->ri < t->rlen) {
		if (status & ACPI_EC_FLAG_OBF) {
			t->rdata[t->ri++] = acpi_ec_read_data(ec);
			if (t->ri == t->rlen)
				t->done = true;
		} else {
			unexpected = true;
		}
	} else if (!(status & ACPI_EC_FLAG_IBF)) {
		t->done = true;
	}
	if (unexpected && in_interrupt())
		t->irq_count++;
}

// Under curr_lock: the counters from the start and the command (again) to the controller.
static void start_transaction(acpi_ec *ec)
{
	transaction *t = ec->curr;
	t->wi = t->ri = 0;
	t->irq_count = 0;
	t->done = false;
	acpi_ec_write_cmd(ec, t->command);
}

// One slice of a wait: busy or asleep; true when the transaction is done.
static bool wait_slice(acpi_ec *ec, ec_deadline *d)
{
	if (ec_busy_polling()) {
		udelay(ACPI_EC_UDELAY);
		d->spent_us += ACPI_EC_UDELAY;
		return ec_transaction_done(ec);
	}
	bool done = wait_event_timeout(ec->wait, ec_transaction_done(ec), EC_SLICE_JIFFIES) != 0;
	d->spent_us += 1000;
	return done;
}

static int ec_poll(acpi_ec *ec)
{
	for (int attempt = 0; attempt < ACPI_EC_ATTEMPTS; attempt++) {
		ec_deadline d;
		deadline_start(&d);
		while (!deadline_passed(&d)) {
			if (wait_slice(ec, &d))
				return 0;
			// The interrupt may have been lost: step by hand.
			unsigned long flags;
			spin_lock_irqsave(&ec->curr_lock, flags);
			advance_transaction(ec, acpi_ec_read_status(ec));
			spin_unlock_irqrestore(&ec->curr_lock, flags);
		}
		if (attempt + 1 == ACPI_EC_ATTEMPTS || (acpi_ec_read_status(ec) & ACPI_EC_FLAG_IBF))
			break;
		// The input buffer is free again: the controller has reset; give it the command again.
		unsigned long flags;
		spin_lock_irqsave(&ec->curr_lock, flags);
		start_transaction(ec);
		spin_unlock_irqrestore(&ec->curr_lock, flags);
	}
	return -ETIME;
}

static int acpi_ec_transaction_unlocked(acpi_ec *ec, transaction *t)
{
	if (EC_FLAGS_MSI)
		udelay(ACPI_EC_UDELAY);
	unsigned long flags;
	spin_lock_irqsave(&ec->curr_lock, flags);
	ec->curr = t;
	start_transaction(ec);
	if (t->command == ACPI_EC_COMMAND_QUERY)
		clear_bit(EC_FLAGS_QUERY_PENDING, &ec->flags);
	spin_unlock_irqrestore(&ec->curr_lock, flags);
	int ret = ec_poll(ec);
	spin_lock_irqsave(&ec->curr_lock, flags);
	ec->curr = nullptr;
	spin_unlock_irqrestore(&ec->curr_lock, flags);
	return ret;
}

static int ec_wait_ibf0(acpi_ec *ec)
{
	ec_deadline d;
	deadline_start(&d);
	while (!deadline_passed(&d)) {
		if (!(acpi_ec_read_status(ec) & ACPI_EC_FLAG_IBF))
			return 0;
		if (ec_busy_polling()) {
			udelay(ACPI_EC_UDELAY);
			d.spent_us += ACPI_EC_UDELAY;
		} else {
			wait_event_timeout(ec->wait, !(acpi_ec_read_status(ec) & ACPI_EC_FLAG_IBF), EC_SLICE_JIFFIES);
			d.spent_us += 1000;
		}
	}
	return -ETIME;
}

static int acpi_ec_sync_query(acpi_ec *ec);

int acpi_ec_transaction(acpi_ec *ec, transaction *t)
{
	if (!ec || !t || (t->wlen && !t->wdata) || (t->rlen && !t->rdata))
		return -EINVAL;
	if (t->rdata)
		memset(t->rdata, 0, t->rlen);
	mutex_lock(&ec->lock);
	u32 glk = 0;
	if (ec->global_lock && acpi_acquire_global_lock(ACPI_EC_UDELAY_GLK, &glk) != AE_OK) {
		mutex_unlock(&ec->lock);
		return -ENODEV;
	}
	int status;
	if (ec_wait_ibf0(ec)) {
		printk(KERN_ERR EC_PREFIX "input buffer is not empty, aborting transaction\n");
		status = -ETIME;
		goto end;
	}
	if (test_bit(EC_FLAGS_GPE_STORM, &ec->flags))
		acpi_disable_gpe(nullptr, (u32)ec->gpe);
	status = acpi_ec_transaction_unlocked(ec, t);
	if ((acpi_ec_read_status(ec) & ACPI_EC_FLAG_SCI) && !test_and_set_bit(EC_FLAGS_QUERY_PENDING, &ec->flags))
		acpi_ec_sync_query(ec);
	if (test_bit(EC_FLAGS_GPE_STORM, &ec->flags)) {
		msleep(1);
		acpi_enable_gpe(nullptr, (u32)ec->gpe);
	} else if (t->irq_count > ACPI_EC_STORM_THRESHOLD) {
		printk(KERN_INFO EC_PREFIX "GPE storm detected, transactions will use polling mode\n");
		set_bit(EC_FLAGS_GPE_STORM, &ec->flags);
	}
end:
	if (ec->global_lock)
		acpi_release_global_lock(glk);
	mutex_unlock(&ec->lock);
	return status;
}

static int command_with(acpi_ec *ec, u8 command, const u8 *wdata, u8 wlen, u8 *rdata, u8 rlen)
{
	transaction t = {};
	t.command = command;
	t.wdata = wdata;
	t.wlen = wlen;
	t.rdata = rdata;
	t.rlen = rlen;
	return acpi_ec_transaction(ec, &t);
}

static int acpi_ec_burst_enable(acpi_ec *ec)
{
	u8 ack;
	return command_with(ec, ACPI_EC_BURST_ENABLE, nullptr, 0, &ack, 1);
}

static int acpi_ec_burst_disable(acpi_ec *ec)
{
	if (!(acpi_ec_read_status(ec) & ACPI_EC_FLAG_BURST))
		return 0;
	return command_with(ec, ACPI_EC_BURST_DISABLE, nullptr, 0, nullptr, 0);
}

static int acpi_ec_read(acpi_ec *ec, u8 address, u8 *data)
{
	return command_with(ec, ACPI_EC_COMMAND_READ, &address, 1, data, 1);
}

static int acpi_ec_write(acpi_ec *ec, u8 address, u8 data)
{
	u8 wdata[2] = {address, data};
	return command_with(ec, ACPI_EC_COMMAND_WRITE, wdata, 2, nullptr, 0);
}

int ec_read(u8 addr, u8 *val)
{
	if (!first_ec)
		return -ENODEV;
	if (!val)
		return -EINVAL;
	u8 temp = 0;
	int err = acpi_ec_read(first_ec, addr, &temp);
	if (!err)
		*val = temp;
	return err;
}
EXPORT_SYMBOL(ec_read);

int ec_write(u8 addr, u8 val) { return first_ec ? acpi_ec_write(first_ec, addr, val) : -ENODEV; }
EXPORT_SYMBOL(ec_write);

int ec_transaction(u8 command, const u8 *wdata, unsigned int wdata_len, u8 *rdata, unsigned int rdata_len)
{
	if (!first_ec)
		return -ENODEV;
	if (wdata_len > 0xff || rdata_len > 0xff)
		return -EINVAL;
	return command_with(first_ec, command, wdata, (u8)wdata_len, rdata, (u8)rdata_len);
}
EXPORT_SYMBOL(ec_transaction);

int ec_burst_enable(void) { return first_ec ? acpi_ec_burst_enable(first_ec) : -ENODEV; }
EXPORT_SYMBOL(ec_burst_enable);
int ec_burst_disable(void) { return first_ec ? acpi_ec_burst_disable(first_ec) : -ENODEV; }
EXPORT_SYMBOL(ec_burst_disable);

int acpi_ec_add_query_handler(acpi_ec *ec, u8 query_bit, acpi_handle handle, acpi_ec_query_func func, void *data)
{
	auto *handler = static_cast<acpi_ec_query_handler *>(kzalloc(sizeof(acpi_ec_query_handler), GFP_KERNEL));
	if (!handler)
		return -ENOMEM;
	handler->query_bit = query_bit;
	handler->handle = handle;
	handler->func = func;
	handler->data = data;
	mutex_lock(&ec->lock);
	list_add(&handler->node, &ec->list);
	mutex_unlock(&ec->lock);
	return 0;
}

void acpi_ec_remove_query_handler(acpi_ec *ec, u8 query_bit)
{
	acpi_ec_query_handler *handler, *tmp;
	mutex_lock(&ec->lock);
	list_for_each_entry_safe(handler, tmp, &ec->list, node) {
		if (handler->query_bit == query_bit) {
			list_del(&handler->node);
			kfree(handler);
		}
	}
	mutex_unlock(&ec->lock);
}

static void acpi_ec_run(void *cxt)
{
	auto *handler = static_cast<acpi_ec_query_handler *>(cxt);
	if (handler->func)
		handler->func(handler->data);
	else if (handler->handle)
		acpi_evaluate_object(handler->handle, nullptr, nullptr, nullptr);
	kfree(handler);
}

// Under ec->lock: what the controller has to say, handed to the first handler for it.
static int acpi_ec_sync_query(acpi_ec *ec)
{
	u8 value = 0;
	transaction t = {};
	t.command = ACPI_EC_COMMAND_QUERY;
	t.rdata = &value;
	t.rlen = 1;
	int status = acpi_ec_transaction_unlocked(ec, &t);
	if (status)
		return status;
	if (!value)
		return -ENODATA;
	acpi_ec_query_handler *handler;
	list_for_each_entry(handler, &ec->list, node) {
		if (handler->query_bit != value)
			continue;
		auto *copy = static_cast<acpi_ec_query_handler *>(kmalloc(sizeof(acpi_ec_query_handler), GFP_KERNEL));
		if (!copy)
			return -ENOMEM;
		memcpy(copy, handler, sizeof(*copy));
		if (acpi_os_execute(OSL_GPE_HANDLER, acpi_ec_run, copy) != AE_OK)
			kfree(copy);
		return 0;
	}
	return 0;
}

static void acpi_ec_gpe_query(void *ec_cxt)
{
	auto *ec = static_cast<acpi_ec *>(ec_cxt);
	if (!ec)
		return;
	mutex_lock(&ec->lock);
	acpi_ec_sync_query(ec);
	mutex_unlock(&ec->lock);
}

u32 acpi_ec_gpe_handler(void *data)
{
	auto *ec = static_cast<acpi_ec *>(data);
	unsigned long flags;
	spin_lock_irqsave(&ec->curr_lock, flags);
	u8 status = acpi_ec_read_status(ec);
	advance_transaction(ec, status);
	bool done = !ec->curr || ec->curr->done;
	spin_unlock_irqrestore(&ec->curr_lock, flags);
	if (done && !(status & ACPI_EC_FLAG_IBF)) {
		wake_up(&ec->wait);
		if ((status & ACPI_EC_FLAG_SCI) && !test_and_set_bit(EC_FLAGS_QUERY_PENDING, &ec->flags) &&
		    acpi_os_execute(OSL_NOTIFY_HANDLER, acpi_ec_gpe_query, ec) != AE_OK)
			clear_bit(EC_FLAGS_QUERY_PENDING, &ec->flags);
	}
	return ACPI_INTERRUPT_HANDLED;
}

acpi_status acpi_ec_space_handler(u32 function, acpi_physical_address address, u32 bits, u64 *value64,
	void *handler_context, void *)
{
	auto *ec = static_cast<acpi_ec *>(handler_context);
	if (address > 0xff || !value64 || !ec || (function != ACPI_READ && function != ACPI_WRITE) || bits > 64)
		return AE_BAD_PARAMETER;
	bool burst = EC_FLAGS_MSI || bits > 8;
	if (burst)
		acpi_ec_burst_enable(ec);
	u8 addr = (u8)address;
	u64 value = function == ACPI_READ ? 0 : *value64;
	int result = 0;
	for (u32 i = 0; i < bits / 8; i++, addr++) {
		if (function == ACPI_READ) {
			u8 byte = 0;
			result = acpi_ec_read(ec, addr, &byte);
			value |= (u64)byte << (8 * i);
		} else {
			result = acpi_ec_write(ec, addr, (u8)(value >> (8 * i)));
		}
	}
	if (function == ACPI_READ)
		*value64 = value;
	if (burst)
		acpi_ec_burst_disable(ec);
	switch (result) {
	case -EINVAL:
		return AE_BAD_PARAMETER;
	case -ENODEV:
		return AE_NOT_FOUND;
	case -ETIME:
		return AE_TIME;
	default:
		return AE_OK;
	}
}

static acpi_ec *make_acpi_ec(void)
{
	auto *ec = static_cast<acpi_ec *>(kzalloc(sizeof(acpi_ec), GFP_KERNEL));
	if (!ec)
		return nullptr;
	// No query runs before the driver is ready.
	ec->flags = 1ul << EC_FLAGS_QUERY_PENDING;
	mutex_init(&ec->lock);
	init_waitqueue_head(&ec->wait);
	INIT_LIST_HEAD(&ec->list);
	spin_lock_init(&ec->curr_lock);
	return ec;
}

static acpi_status ec_parse_io_ports(acpi_resource *resource, void *context)
{
	auto *ec = static_cast<acpi_ec *>(context);
	if (resource->type != ACPI_RESOURCE_TYPE_IO)
		return AE_OK;
	// The data port comes first, then the command/status port.
	if (!ec->data_addr)
		ec->data_addr = resource->data.io.minimum;
	else if (!ec->command_addr)
		ec->command_addr = resource->data.io.minimum;
	else
		return AE_CTRL_TERMINATE;
	return AE_OK;
}

acpi_status ec_parse_device(acpi_handle handle, u32, void *context, void **)
{
	auto *ec = static_cast<acpi_ec *>(context);
	ec->command_addr = ec->data_addr = 0;
	acpi_walk_resources(handle, "_CRS", ec_parse_io_ports, ec);
	unsigned long long tmp = 0;
	acpi_status status = acpi_evaluate_integer(handle, "_GPE", nullptr, &tmp);
	if (status != AE_OK)
		return status;
	ec->gpe = (unsigned long)tmp;
	tmp = 0;
	if (acpi_evaluate_integer(handle, "_GLK", nullptr, &tmp) != AE_OK)
		tmp = 0;
	ec->global_lock = (unsigned long)tmp;
	ec->handle = handle;
	return AE_CTRL_TERMINATE;
}

static bool device_has_id(acpi_handle handle, const char *id)
{
	acpi_device_info *info = nullptr;
	if (acpi_get_object_info(handle, &info) != AE_OK || !info)
		return false;
	bool match = (info->valid & ACPI_VALID_HID) && info->hardware_id.string &&
		     !strcmp(info->hardware_id.string, id);
	for (u32 i = 0; !match && (info->valid & ACPI_VALID_CID) && i < info->compatible_id_list.count; i++)
		match = info->compatible_id_list.ids[i].string && !strcmp(info->compatible_id_list.ids[i].string, id);
	kfree(info);
	return match;
}

// The first "PNP0C09" device of the namespace into the record.
static acpi_status find_ec_device(acpi_handle handle, u32 level, void *context, void **retval)
{
	if (!device_has_id(handle, "PNP0C09"))
		return AE_OK;
	return ec_parse_device(handle, level, context, retval);
}

static int ec_install_handlers(acpi_ec *ec)
{
	if (test_bit(EC_FLAGS_HANDLERS_INSTALLED, &ec->flags))
		return 0;
	if (acpi_install_gpe_handler(nullptr, (u32)ec->gpe, ACPI_GPE_EDGE_TRIGGERED, acpi_ec_gpe_handler, ec) != AE_OK)
		return -ENODEV;
	acpi_set_gpe_type(nullptr, (u32)ec->gpe, ACPI_GPE_TYPE_RUNTIME);
	acpi_enable_gpe(nullptr, (u32)ec->gpe);
	acpi_status status = acpi_install_address_space_handler(ec->handle, ACPI_ADR_SPACE_EC, acpi_ec_space_handler,
		nullptr, ec);
	if (status == AE_NOT_FOUND) {
		printk(KERN_ERR EC_PREFIX "Fail in evaluating the _REG object of EC device. Broken bios is suspected.\n");
	} else if (status != AE_OK) {
		acpi_remove_gpe_handler(nullptr, (u32)ec->gpe, acpi_ec_gpe_handler);
		return -ENODEV;
	}
	set_bit(EC_FLAGS_HANDLERS_INSTALLED, &ec->flags);
	return 0;
}

static void ec_remove_handlers(acpi_ec *ec)
{
	if (acpi_remove_address_space_handler(ec->handle, ACPI_ADR_SPACE_EC, acpi_ec_space_handler) != AE_OK)
		printk(KERN_ERR EC_PREFIX "failed to remove space handler\n");
	if (acpi_remove_gpe_handler(nullptr, (u32)ec->gpe, acpi_ec_gpe_handler) != AE_OK)
		printk(KERN_ERR EC_PREFIX "failed to remove gpe handler\n");
	clear_bit(EC_FLAGS_HANDLERS_INSTALLED, &ec->flags);
}

// Every "_Qxx" method below the device answers query value xx.
static acpi_status acpi_ec_register_query_methods(acpi_handle handle, u32, void *context, void **)
{
	char name[5] = {};
	acpi_buffer buffer = {sizeof(name), name};
	unsigned int value;
	if (acpi_get_name(handle, ACPI_SINGLE_NAME, &buffer) == AE_OK && name[0] == '_' && name[1] == 'Q' &&
	    sscanf(name, "_Q%x", &value) == 1 && value && value <= 0xff)
		acpi_ec_add_query_handler(static_cast<acpi_ec *>(context), (u8)value, handle, nullptr, nullptr);
	return AE_OK;
}

int ec_add_controller(acpi_device *device)
{
	if (!device)
		return -EINVAL;
	strcpy(acpi_device_name(device), "Embedded Controller");
	strcpy(acpi_device_class(device), "embedded_controller");
	acpi_ec *ec;
	if (boot_ec && (boot_ec->handle == device->handle || boot_ec->handle == ACPI_ROOT_OBJECT)) {
		ec = boot_ec;
		boot_ec = nullptr;
	} else {
		ec = make_acpi_ec();
		if (!ec)
			return -ENOMEM;
	}
	if (ec_parse_device(device->handle, 0, ec, nullptr) != AE_CTRL_TERMINATE) {
		if (first_ec == ec)
			first_ec = nullptr;
		if (test_bit(EC_FLAGS_HANDLERS_INSTALLED, &ec->flags))
			ec_remove_handlers(ec);
		kfree(ec);
		return -EINVAL;
	}
	ec->handle = device->handle;
	acpi_walk_namespace(ACPI_TYPE_METHOD, ec->handle, 1, acpi_ec_register_query_methods, ec, nullptr);
	if (!first_ec)
		first_ec = ec;
	device->driver_data = ec;
	printk(KERN_INFO EC_PREFIX "GPE = 0x%lx, I/O: command/status = 0x%lx, data = 0x%lx\n", ec->gpe,
		ec->command_addr, ec->data_addr);
	int ret = ec_install_handlers(ec);
	clear_bit(EC_FLAGS_QUERY_PENDING, &ec->flags);
	return ret;
}

int ec_remove_controller(acpi_device *device)
{
	if (!device)
		return -EINVAL;
	auto *ec = static_cast<acpi_ec *>(device->driver_data);
	if (!ec)
		return -EINVAL;
	ec_remove_handlers(ec);
	mutex_lock(&ec->lock);
	acpi_ec_query_handler *handler, *tmp;
	list_for_each_entry_safe(handler, tmp, &ec->list, node) {
		list_del(&handler->node);
		kfree(handler);
	}
	mutex_unlock(&ec->lock);
	device->driver_data = nullptr;
	if (ec == first_ec)
		first_ec = nullptr;
	kfree(ec);
	return 0;
}

static int ec_flag_msi(const dmi_system_id *)
{
	printk(KERN_DEBUG EC_PREFIX "Detected MSI hardware, enabling workarounds.\n");
	EC_FLAGS_MSI = 1;
	EC_FLAGS_VALIDATE_ECDT = 1;
	return 0;
}

static int ec_validate_ecdt(const dmi_system_id *)
{
	EC_FLAGS_VALIDATE_ECDT = 1;
	return 0;
}

static int ec_skip_dsdt_scan(const dmi_system_id *)
{
	EC_FLAGS_SKIP_DSDT_SCAN = 1;
	return 0;
}

static const dmi_system_id ec_dmi_table[] = {
	{ec_skip_dsdt_scan, "Compal JFL92", {DMI_MATCH(DMI_BIOS_VENDOR, "COMPAL"), DMI_MATCH(DMI_BOARD_NAME, "JFL92")},
		nullptr},
	{ec_flag_msi, "MSI hardware", {DMI_MATCH(DMI_BIOS_VENDOR, "Micro-Star")}, nullptr},
	{ec_flag_msi, "MSI hardware", {DMI_MATCH(DMI_SYS_VENDOR, "Micro-Star")}, nullptr},
	{ec_flag_msi, "MSI hardware", {DMI_MATCH(DMI_CHASSIS_VENDOR, "MICRO-Star")}, nullptr},
	{ec_flag_msi, "MSI hardware", {DMI_MATCH(DMI_CHASSIS_VENDOR, "MICRO-STAR")}, nullptr},
	{ec_validate_ecdt, "ASUS hardware", {DMI_MATCH(DMI_BIOS_VENDOR, "ASUS")}, nullptr},
	{},
};

static bool ec_has_ini(acpi_handle handle)
{
	acpi_handle ini;
	return handle && acpi_get_handle(handle, "_INI", &ini) == AE_OK;
}

// Installs the boot controller's handlers and makes it the first; on failure it goes.
static int boot_ec_install(void)
{
	if (!ec_install_handlers(boot_ec)) {
		first_ec = boot_ec;
		return 0;
	}
	kfree(boot_ec);
	boot_ec = nullptr;
	return -ENODEV;
}

int acpi_ec_ecdt_probe(void)
{
	boot_ec = make_acpi_ec();
	if (!boot_ec)
		return -ENOMEM;
	dmi_check_system(ec_dmi_table);

	acpi_ec *saved = nullptr;
	acpi_table_header *table = nullptr;
	if (acpi_get_table(ACPI_SIG_ECDT, 1, &table) == AE_OK && table &&
	    table->length >= sizeof(acpi_table_ecdt)) {
		auto *ecdt = reinterpret_cast<acpi_table_ecdt *>(table);
		printk(KERN_INFO EC_PREFIX "EC description table is found, configuring boot EC\n");
		boot_ec->command_addr = (unsigned long)ecdt->control.address;
		boot_ec->data_addr = (unsigned long)ecdt->data.address;
		boot_ec->gpe = ecdt->gpe;
		// The path must end inside the table.
		char path[64] = {};
		u32 room = table->length - (u32)__builtin_offsetof(acpi_table_ecdt, id);
		strlcpy(path, reinterpret_cast<const char *>(ecdt->id), room + 1 < sizeof(path) ? room + 1 : sizeof(path));
		acpi_handle handle;
		boot_ec->handle = acpi_get_handle(nullptr, path, &handle) == AE_OK ? handle : ACPI_ROOT_OBJECT;
		if (!EC_FLAGS_VALIDATE_ECDT)
			return boot_ec_install();
		saved = static_cast<acpi_ec *>(kmalloc(sizeof(acpi_ec), GFP_KERNEL));
		if (!saved)
			return -ENOMEM;
		memcpy(saved, boot_ec, sizeof(acpi_ec));
	}
	if (EC_FLAGS_SKIP_DSDT_SCAN) {
		kfree(saved);
		return -ENODEV;
	}
	printk(KERN_DEBUG EC_PREFIX "Look up EC in DSDT\n");
	boot_ec->handle = nullptr;
	acpi_walk_namespace(ACPI_TYPE_DEVICE, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, find_ec_device, boot_ec, nullptr);
	if (!boot_ec->handle) {
		kfree(saved);
		kfree(boot_ec);
		boot_ec = nullptr;
		return -ENODEV;
	}
	if (saved) {
		if (saved->gpe != boot_ec->gpe || saved->command_addr != boot_ec->command_addr ||
		    saved->data_addr != boot_ec->data_addr || saved->handle != boot_ec->handle)
			printk(KERN_INFO EC_PREFIX "ASUSTek keeps feeding us with broken ECDT tables, "
						 "using the DSDT's values. Please report.\n");
		kfree(saved);
	} else if (!dmi_name_in_vendors("ASUS") || !ec_has_ini(boot_ec->handle)) {
		// Installed by acpi_boot_ec_enable once the namespace objects are initialised.
		return -ENODEV;
	}
	return boot_ec_install();
}

int acpi_boot_ec_enable(void)
{
	// A record the scan never filled (it was skipped) claims nothing.
	if (!boot_ec || !boot_ec->handle || !boot_ec->command_addr)
		return -EFAULT;
	if (test_bit(EC_FLAGS_HANDLERS_INSTALLED, &boot_ec->flags))
		return 0;
	if (ec_install_handlers(boot_ec))
		return -EFAULT;
	first_ec = boot_ec;
	return 0;
}

}  // extern "C"
