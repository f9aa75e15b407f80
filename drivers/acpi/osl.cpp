// The operating-system services the ACPI kit calls back: locks and semaphores, ports, physical
// memory and PCI configuration space, the SCI, deferred work on three single-threaded queues
// bound to CPU 0, time and printing. (Memory and object caches are in osl_memory.cpp, table
// mapping and the RSDP in osl_tables.cpp.)
#include <asm/current.h>
#include <asm/delay.h>
#include <asm/io.h>
#include <quorv/acpi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/delay.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/nmi.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/semaphore.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/task_state.h>
#include <quorv/workqueue.h>

extern "C" {
// Carries calls between the ACPI interpreter and the kernel. An SCI enters acpi_irq, which runs
// the handler the kit installed; that handler may pass longer work to acpi_os_execute, which wraps
// it in an acpi_os_dpc and queues it, and a worker thread later runs and frees it.
// acpi_os_initialize1 has to create the three queues first, because until then deferred calls fail
// with AE_ERROR. The remaining functions translate one kit request each into a kernel primitive
// and turn its result into an acpi_status.
u32 acpi_irq_handled;
u32 acpi_irq_not_handled;
// Kit switches and the interrupt counters' set-up, beside the interpreter; absent from a
// kernel without it.
[[gnu::weak]] extern u8 acpi_gbl_all_methods_serialized;
[[gnu::weak]] extern u8 acpi_gbl_leave_wake_gpes_disabled;
[[gnu::weak]] void acpi_irq_stats_init(void);
}

namespace {

// One deferred call. It is allocated by __acpi_os_execute and freed by acpi_os_execute_deferred
// after the callback returns, or at once if queueing fails. The work item is embedded so that the
// worker can get back to the whole record from it.
struct acpi_os_dpc {
	acpi_osd_exec_callback function;
	void *context;
	work_struct work;
	int wait;
};

workqueue_struct *kacpid_wq;
workqueue_struct *kacpi_notify_wq;
workqueue_struct *kacpi_hotplug_wq;

unsigned int acpi_irq_irq;
acpi_osd_handler acpi_irq_handler;
void *acpi_irq_context;

char acpi_os_vprintf_buffer[512];
u64 acpi_os_timer;

irqreturn_t acpi_irq(int, void *)
{
	// The line is requested as shared, so a return of zero from the kit means another device
	// raised the interrupt; IRQ_NONE lets the kernel go on to the other handlers and notice a
	// stuck line.
	if (acpi_irq_handler(acpi_irq_context)) {
		acpi_irq_handled++;
		return IRQ_HANDLED;
	}
	acpi_irq_not_handled++;
	return IRQ_NONE;
}

void bind_to_cpu0(work_struct *work)
{
	// Runs inside the queue's only worker thread, so current is that worker, and pinning it pins
	// everything queued there afterwards. The item was allocated just for this call and is freed
	// here.
	set_cpus_allowed_ptr(current, cpumask_of(0));
	kfree(work);
}

void bind_workqueue(workqueue_struct *wq)
{
	auto *work = (work_struct *)kmalloc(sizeof(work_struct), GFP_KERNEL);
	// Without memory the queue still works; its worker is merely left unpinned.
	if (!work)
		return;
	INIT_WORK(work, bind_to_cpu0);
	queue_work(wq, work);
}

void acpi_os_execute_deferred(work_struct *work)
{
	auto *dpc = (acpi_os_dpc *)((char *)work - __builtin_offsetof(acpi_os_dpc, work));
	// Hotplug work first lets the work already on the other two queues finish. That is why it has
	// a queue of its own: a worker flushing the queue it runs on would wait for itself for ever.
	if (dpc->wait)
		acpi_os_wait_events_complete(nullptr);
	dpc->function(dpc->context);
	kfree(dpc);
}

acpi_status __acpi_os_execute(acpi_execute_type type, acpi_osd_exec_callback function, void *context, int hp)
{
	// The SCI handler may be the caller: allocate without sleeping and only queue.
	auto *dpc = (acpi_os_dpc *)kzalloc(sizeof(acpi_os_dpc), GFP_ATOMIC);
	if (!dpc)
		return AE_NO_MEMORY;
	dpc->function = function;
	dpc->context = context;
	dpc->wait = hp ? 1 : 0;
	// The hp flag is tested first, so type matters only for ordinary calls: notify handlers go to
	// kacpi_notify_wq and every other type to kacpid_wq.
	workqueue_struct *queue = hp ? kacpi_hotplug_wq : type == OSL_NOTIFY_HANDLER ? kacpi_notify_wq : kacpid_wq;
	INIT_WORK(&dpc->work, acpi_os_execute_deferred);
	// On failure no worker will ever see the record, so it is freed here and the callback does not
	// run.
	if (!queue || !queue_work(queue, &dpc->work)) {
		printk(KERN_ERR "ACPI: Call to queue_work() failed.\n");
		kfree(dpc);
		return AE_ERROR;
	}
	return AE_OK;
}

int acpi_serialize_setup(char *)
{
	printk(KERN_INFO "ACPI: serialize enabled\n");
	// The symbol is weak, so its address is null when the interpreter is not linked in; the test
	// keeps the store from going through a null address.
	if (&acpi_gbl_all_methods_serialized)
		acpi_gbl_all_methods_serialized = 1;
	return 1;
}
__setup("acpi_serialize", acpi_serialize_setup);

int acpi_wake_gpes_always_on_setup(char *)
{
	printk(KERN_INFO "ACPI: wake GPEs not disabled\n");
	if (&acpi_gbl_leave_wake_gpes_disabled)
		acpi_gbl_leave_wake_gpes_disabled = 0;
	return 1;
}
__setup("acpi_wake_gpes_always_on", acpi_wake_gpes_always_on_setup);

}  // namespace

extern "C" {

acpi_status acpi_os_initialize(void) { return AE_OK; }

acpi_status acpi_os_initialize1(void)
{
	kacpid_wq = create_singlethread_workqueue("kacpid");
	kacpi_notify_wq = create_singlethread_workqueue("kacpi_notify");
	kacpi_hotplug_wq = create_singlethread_workqueue("kacpi_hotplug");
	BUG_ON(!kacpid_wq || !kacpi_notify_wq || !kacpi_hotplug_wq);
	bind_workqueue(kacpid_wq);
	bind_workqueue(kacpi_notify_wq);
	bind_workqueue(kacpi_hotplug_wq);
	return AE_OK;
}

acpi_status acpi_os_terminate(void)
{
	// The interrupt goes first, since its handler may queue work on the queues destroyed below.
	if (acpi_irq_handler)
		acpi_os_remove_interrupt_handler(acpi_irq_irq, acpi_irq_handler);
	destroy_workqueue(kacpid_wq);
	destroy_workqueue(kacpi_notify_wq);
	destroy_workqueue(kacpi_hotplug_wq);
	return AE_OK;
}

acpi_status acpi_os_create_lock(acpi_spinlock *lock)
{
	// The caller supplies the storage that *lock points to; nothing is allocated, and so
	// acpi_os_delete_lock has nothing to free.
	spin_lock_init((spinlock_t *)*lock);
	return AE_OK;
}

void acpi_os_delete_lock(acpi_spinlock) {}

acpi_cpu_flags acpi_os_acquire_lock(acpi_spinlock lock)
{
	unsigned long flags;
	spin_lock_irqsave((spinlock_t *)lock, flags);
	return flags;
}

void acpi_os_release_lock(acpi_spinlock lock, acpi_cpu_flags flags)
{
	spin_unlock_irqrestore((spinlock_t *)lock, flags);
}

acpi_status acpi_os_create_semaphore(u32, u32 initial_units, acpi_semaphore *handle)
{
	auto *sem = (semaphore *)acpi_os_allocate_zeroed(sizeof(semaphore));
	if (!sem)
		return AE_NO_MEMORY;
	sema_init(sem, (int)initial_units);
	*handle = sem;
	return AE_OK;
}

acpi_status acpi_os_delete_semaphore(acpi_semaphore handle)
{
	auto *sem = (semaphore *)handle;
	if (!sem)
		return AE_BAD_PARAMETER;
	// Freeing a semaphore that still has waiters would leave them on a list in freed memory, so
	// this stops the kernel instead.
	BUG_ON(!list_empty(&sem->wait_list));
	kfree(sem);
	return AE_OK;
}

acpi_status acpi_os_wait_semaphore(acpi_semaphore handle, u32 units, u16 timeout)
{
	auto *sem = (semaphore *)handle;
	if (!sem || units < 1)
		return AE_BAD_PARAMETER;
	// down_timeout and up move one unit at a time, so requests for several units are refused
	// rather than partly met.
	if (units > 1)
		return AE_SUPPORT;
	// A timeout of 0 becomes 0 jiffies: the unit is taken if it is free now, otherwise the result
	// is AE_TIME without sleeping.
	long jiffies_timeout = timeout == ACPI_WAIT_FOREVER ? MAX_SCHEDULE_TIMEOUT : (long)msecs_to_jiffies(timeout);
	return down_timeout(sem, jiffies_timeout) ? AE_TIME : AE_OK;
}

acpi_status acpi_os_signal_semaphore(acpi_semaphore handle, u32 units)
{
	auto *sem = (semaphore *)handle;
	if (!sem || units < 1)
		return AE_BAD_PARAMETER;
	if (units > 1)
		return AE_SUPPORT;
	up(sem);
	return AE_OK;
}

acpi_status acpi_os_read_port(acpi_io_address port, u32 *value, u32 width)
{
	u32 scratch;
	if (!value)
		value = &scratch;
	*value = 0;
	// Only the low 8 or 16 bits of *value are stored for narrow widths; the rest stay zero from
	// the clearing above.
	if (width <= 8)
		*(u8 *)value = inb((u16)port);
	else if (width <= 16)
		*(u16 *)value = inw((u16)port);
	else if (width <= 32)
		*value = inl((u16)port);
	else
		BUG();
	return AE_OK;
}

acpi_status acpi_os_write_port(acpi_io_address port, u32 value, u32 width)
{
	if (width <= 8)
		outb((u8)value, (u16)port);
	else if (width <= 16)
		outw((u16)value, (u16)port);
	else if (width <= 32)
		outl(value, (u16)port);
	else
		BUG();
	return AE_OK;
}

}  // extern "C"

namespace {

// A read leaves the bytes of *value above the width as they were.
template <typename T> void mmio_move(void *virt, u32 *value, bool write)
{
	if (write)
		*(volatile T *)virt = (T)*value;
	else
		*(T *)value = *(volatile T *)virt;
}

// One access of width bits to physical memory, through a mapping made for it.
acpi_status memory_access(acpi_physical_address phys, u32 *value, u32 width, bool write)
{
	void *virt = ioremap_nocache((resource_size_t)phys, width / 8);
	if (!virt)
		return AE_NO_MEMORY;
	switch (width) {
	case 8:
		mmio_move<u8>(virt, value, write);
		break;
	case 16:
		mmio_move<u16>(virt, value, write);
		break;
	case 32:
		mmio_move<u32>(virt, value, write);
		break;
	default:
		BUG();
	}
	iounmap(virt);
	return AE_OK;
}

// Bytes of a configuration access of width bits; 0 for a width the kit may not ask.
int pci_access_size(u32 width) { return width == 8 || width == 16 || width == 32 ? (int)width / 8 : 0; }

// Packs device and function into one byte: device 9, function 2 gives 9 << 3 | 2 = 0x4a.
unsigned int pci_devfn_of(const acpi_pci_id *id) { return (id->device << 3) | (id->function & 7); }

}  // namespace

extern "C" {

acpi_status acpi_os_read_memory(acpi_physical_address phys, u32 *value, u32 width)
{
	u32 scratch;
	return memory_access(phys, value ? value : &scratch, width, false);
}

acpi_status acpi_os_write_memory(acpi_physical_address phys, u32 value, u32 width)
{
	return memory_access(phys, &value, width, true);
}

acpi_status acpi_os_read_pci_configuration(acpi_pci_id *pci_id, u32 reg, u32 *value, u32 width)
{
	if (!value)
		return AE_BAD_PARAMETER;
	int size = pci_access_size(width);
	if (!size)
		return AE_ERROR;
	return raw_pci_read(pci_id->segment, pci_id->bus, pci_devfn_of(pci_id), (int)reg, size, value)
		       ? AE_ERROR
		       : AE_OK;
}

acpi_status acpi_os_write_pci_configuration(acpi_pci_id *pci_id, u32 reg, acpi_integer value, u32 width)
{
	int size = pci_access_size(width);
	if (!size)
		return AE_ERROR;
	return raw_pci_write(pci_id->segment, pci_id->bus, pci_devfn_of(pci_id), (int)reg, size, (u32)value)
		       ? AE_ERROR
		       : AE_OK;
}

acpi_status acpi_os_install_interrupt_handler(u32, acpi_osd_handler handler, void *context)
{
	if (acpi_irq_stats_init)
		acpi_irq_stats_init();
	// The FADT's SCI, not the kit's argument.
	u32 gsi = acpi_gbl_FADT.sci_interrupt;
	unsigned int irq;
	if (acpi_gsi_to_irq(gsi, &irq) < 0) {
		printk(KERN_ERR "ACPI: SCI (ACPI GSI %d) not registered\n", gsi);
		return AE_OK;
	}
	// Handler and context are set before request_irq, because a shared line can fire as soon as it
	// is requested and acpi_irq calls the handler without a null test.
	acpi_irq_handler = handler;
	acpi_irq_context = context;
	// A shared interrupt needs a unique non-null cookie; the address of acpi_irq serves, and
	// free_irq must be given the same one.
	if (request_irq(irq, acpi_irq, IRQF_SHARED, "acpi", (void *)acpi_irq)) {
		printk(KERN_ERR "ACPI: SCI (IRQ%d) allocation failed\n", irq);
		acpi_irq_handler = nullptr;
		return AE_NOT_ACQUIRED;
	}
	acpi_irq_irq = irq;
	return AE_OK;
}

acpi_status acpi_os_remove_interrupt_handler(u32 irq, acpi_osd_handler)
{
	if (irq) {
		// free_irq waits for a running handler to finish, so only after it may the pointer that
		// acpi_irq calls through be cleared.
		free_irq(irq, (void *)acpi_irq);
		acpi_irq_handler = nullptr;
		acpi_irq_irq = 0;
	}
	return AE_OK;
}

acpi_status acpi_os_execute(acpi_execute_type type, acpi_osd_exec_callback function, void *context)
{
	return __acpi_os_execute(type, function, context, 0);
}

acpi_status acpi_os_hotplug_execute(acpi_osd_exec_callback function, void *context)
{
	// The type passed here has no effect, as the final 1 already selects the hotplug queue.
	return __acpi_os_execute(OSL_GLOBAL_LOCK_HANDLER, function, context, 1);
}

void acpi_os_wait_events_complete(void *)
{
	flush_workqueue(kacpid_wq);
	flush_workqueue(kacpi_notify_wq);
}

void acpi_os_stall(u32 us)
{
	while (us) {
		// Long delays are cut into steps of at most 1000 microseconds, with the NMI watchdog reset
		// after each: 2500 becomes 1000, 1000 and 500.
		u32 delay = us > 1000 ? 1000 : us;
		udelay(delay);
		touch_nmi_watchdog();
		us -= delay;
	}
}

void acpi_os_sleep(acpi_integer ms) { schedule_timeout_interruptible((long)msecs_to_jiffies((unsigned int)ms)); }

u64 acpi_os_get_timer(void)
{
	if (!acpi_os_timer)
		printk(KERN_ERR "ACPI: acpi_os_get_timer() TBD\n");
	return ++acpi_os_timer;
}

acpi_status acpi_os_signal(u32 function, void *)
{
	if (function == ACPI_SIGNAL_FATAL)
		printk(KERN_ERR "ACPI: Fatal opcode executed\n");
	return AE_OK;
}

void acpi_os_vprintf(const char *fmt, __builtin_va_list args)
{
	// Text beyond 511 characters is cut off. The result is printed through "%s" so that a percent
	// sign in it is not taken as a format.
	vsnprintf(acpi_os_vprintf_buffer, sizeof(acpi_os_vprintf_buffer), fmt, args);
	printk(KERN_CONT "%s", acpi_os_vprintf_buffer);
}

void acpi_os_printf(const char *fmt, ...)
{
	__builtin_va_list args;
	__builtin_va_start(args, fmt);
	acpi_os_vprintf(fmt, args);
	__builtin_va_end(args);
}

}  // extern "C"
