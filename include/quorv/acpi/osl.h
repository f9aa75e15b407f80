// The operating-system services the ACPI kit substitute calls back (all named acpi_os_*).
#pragma once

#include <quorv/acpi/kit_types.h>

// Kinds of deferred kit work.
enum acpi_execute_type {
	OSL_GLOBAL_LOCK_HANDLER,
	OSL_NOTIFY_HANDLER,
	OSL_GPE_HANDLER,
	OSL_DEBUGGER_THREAD,
	OSL_EC_POLL_HANDLER,
	OSL_EC_BURST_HANDLER,
};

// acpi_os_signal functions.
#define ACPI_SIGNAL_FATAL 0
#define ACPI_SIGNAL_BREAKPOINT 1

#define ACPI_WAIT_FOREVER 0xffff

extern "C" {

struct acpi_pci_id {
	u16 segment;
	u16 bus;
	u16 device;
	u16 function;
};

typedef void (*acpi_osd_exec_callback)(void *context);
// Returns non-zero when the interrupt was the kit's.
typedef u32 (*acpi_osd_handler)(void *context);
typedef void *acpi_spinlock;
typedef void *acpi_semaphore;
typedef void *acpi_cache_t;
typedef unsigned long acpi_cpu_flags;

acpi_status acpi_os_initialize(void);
acpi_status acpi_os_initialize1(void);
acpi_status acpi_os_terminate(void);
acpi_physical_address acpi_os_get_root_pointer(void);
acpi_status acpi_os_table_override(acpi_table_header *existing, acpi_table_header **new_table);

void *acpi_os_map_memory(acpi_physical_address phys, acpi_size size);
void acpi_os_unmap_memory(void *virt, acpi_size size);
void early_acpi_os_unmap_memory(void *virt, acpi_size size);

void *acpi_os_allocate(acpi_size size);
void *acpi_os_allocate_zeroed(acpi_size size);
void acpi_os_free(void *p);
acpi_status acpi_os_create_cache(const char *name, u16 size, u16 depth, acpi_cache_t **cache);
acpi_status acpi_os_purge_cache(acpi_cache_t *cache);
acpi_status acpi_os_delete_cache(acpi_cache_t *cache);
acpi_status acpi_os_release_object(acpi_cache_t *cache, void *object);
void *acpi_os_acquire_object(acpi_cache_t *cache);

// The caller supplies the spinlock's storage (a spinlock_t) through *lock.
acpi_status acpi_os_create_lock(acpi_spinlock *lock);
void acpi_os_delete_lock(acpi_spinlock lock);
acpi_cpu_flags acpi_os_acquire_lock(acpi_spinlock lock);
void acpi_os_release_lock(acpi_spinlock lock, acpi_cpu_flags flags);

acpi_status acpi_os_create_semaphore(u32 max_units, u32 initial_units, acpi_semaphore *handle);
acpi_status acpi_os_delete_semaphore(acpi_semaphore handle);
acpi_status acpi_os_wait_semaphore(acpi_semaphore handle, u32 units, u16 timeout);
acpi_status acpi_os_signal_semaphore(acpi_semaphore handle, u32 units);

acpi_status acpi_os_read_port(acpi_io_address port, u32 *value, u32 width);
acpi_status acpi_os_write_port(acpi_io_address port, u32 value, u32 width);
acpi_status acpi_os_read_memory(acpi_physical_address phys, u32 *value, u32 width);
acpi_status acpi_os_write_memory(acpi_physical_address phys, u32 value, u32 width);
acpi_status acpi_os_read_pci_configuration(acpi_pci_id *pci_id, u32 reg, u32 *value, u32 width);
acpi_status acpi_os_write_pci_configuration(acpi_pci_id *pci_id, u32 reg, acpi_integer value, u32 width);

acpi_status acpi_os_install_interrupt_handler(u32 gsi, acpi_osd_handler handler, void *context);
acpi_status acpi_os_remove_interrupt_handler(u32 irq, acpi_osd_handler handler);

acpi_status acpi_os_execute(acpi_execute_type type, acpi_osd_exec_callback function, void *context);
acpi_status acpi_os_hotplug_execute(acpi_osd_exec_callback function, void *context);
void acpi_os_wait_events_complete(void *context);
// Fills the bus, device and function of an operation region below a PCI root bridge
// (implemented beside the namespace, which it walks).
void acpi_os_derive_pci_id(acpi_handle root_handle, acpi_handle handle, acpi_pci_id **pci_id);

void acpi_os_stall(u32 us);
void acpi_os_sleep(acpi_integer ms);
u64 acpi_os_get_timer(void);
acpi_status acpi_os_signal(u32 function, void *info);
void acpi_os_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void acpi_os_vprintf(const char *fmt, __builtin_va_list args);

// SCI counters.
extern u32 acpi_irq_handled;
extern u32 acpi_irq_not_handled;

}  // extern "C"
