// The embedded controller inside drivers/acpi: the controller record, one transaction, the
// query handlers, and the calls the start-up and the tests reach.
#pragma once

#include <quorv/acpi/acpi_bus.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/spinlock.h>
#include <quorv/wait.h>

// Status register.
#define ACPI_EC_FLAG_OBF 0x01
#define ACPI_EC_FLAG_IBF 0x02
#define ACPI_EC_FLAG_BURST 0x10
#define ACPI_EC_FLAG_SCI 0x20
// Commands.
#define ACPI_EC_COMMAND_READ 0x80
#define ACPI_EC_COMMAND_WRITE 0x81
#define ACPI_EC_BURST_ENABLE 0x82
#define ACPI_EC_BURST_DISABLE 0x83
#define ACPI_EC_COMMAND_QUERY 0x84

// acpi_ec.flags bits.
#define EC_FLAGS_QUERY_PENDING 0
#define EC_FLAGS_GPE_STORM 1
#define EC_FLAGS_HANDLERS_INSTALLED 2

struct transaction {
	const u8 *wdata;
	u8 *rdata;
	unsigned short irq_count;
	u8 command;
	u8 wi;
	u8 ri;
	u8 wlen;
	u8 rlen;
	bool done;
};

struct acpi_ec {
	acpi_handle handle;
	unsigned long gpe;
	unsigned long command_addr;
	unsigned long data_addr;
	unsigned long global_lock;
	unsigned long flags;
	mutex lock;
	wait_queue_head_t wait;
	list_head list;
	transaction *curr;
	spinlock_t curr_lock;
};

typedef int (*acpi_ec_query_func)(void *data);

struct acpi_ec_query_handler {
	list_head node;
	acpi_ec_query_func func;
	acpi_handle handle;
	void *data;
	u8 query_bit;
};

extern "C" {
extern acpi_ec *boot_ec;
extern acpi_ec *first_ec;
// The DMI switches: busy polling and burst for every access, check the ECDT against the DSDT,
// never look in the DSDT at boot.
extern int EC_FLAGS_MSI;
extern int EC_FLAGS_VALIDATE_ECDT;
extern int EC_FLAGS_SKIP_DSDT_SCAN;

int acpi_ec_transaction(acpi_ec *ec, transaction *t);
int acpi_ec_add_query_handler(acpi_ec *ec, u8 query_bit, acpi_handle handle, acpi_ec_query_func func, void *data);
void acpi_ec_remove_query_handler(acpi_ec *ec, u8 query_bit);
u32 acpi_ec_gpe_handler(void *data);
acpi_status acpi_ec_space_handler(u32 function, acpi_physical_address address, u32 bits, u64 *value,
	void *handler_context, void *region_context);
acpi_status ec_parse_device(acpi_handle handle, u32 level, void *context, void **retval);
// The driver's add and remove without the /proc files: the controller found, adopted or made,
// its query methods and handlers; and all of it undone.
int ec_add_controller(acpi_device *device);
int ec_remove_controller(acpi_device *device);
}
