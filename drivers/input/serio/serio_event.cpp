// The serio event queue: slow port work (registration, rescans, reconnects, driver attach)
// queued from any context, merged when repeated, and carried out in order by kseriod.
#include "serio_core.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/freezer.h>
#include <quorv/init.h>
#include <quorv/kthread.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/wait.h>

namespace {

// Defers port work to a kernel thread. serio_queue_event appends an event under serio_event_lock
// and wakes serio_thread, which empties the list through serio_handle_event and then sleeps again.
// The handler holds serio_mutex from taking an event off the list until freeing it, so this work
// never overlaps with another holder of that mutex. An event with an owner holds a reference on
// that module from queueing until serio_free_event.
struct serio_event {
	serio_event_type type;
	void *object;
	module *owner;
	list_head node;
};

LIST_HEAD(serio_event_list);
DEFINE_SPINLOCK(serio_event_lock);
DECLARE_WAIT_QUEUE_HEAD(serio_wait);
task_struct *serio_task;

void serio_free_event(serio_event *event)
{
	module_put(event->owner);
	kfree(event);
}

serio_event *serio_get_event(void)
{
	spin_irqsave_guard guard(&serio_event_lock);
	if (list_empty(&serio_event_list))
		return nullptr;
	serio_event *event = list_first_entry(&serio_event_list, serio_event, node);
	// Once unlinked, the event belongs to the caller, who must free it;
	// serio_remove_pending_events no longer finds it.
	list_del_init(&event->node);
	return event;
}

// Later events repeating this one are done with it, up to the first other work on its object.
void serio_remove_duplicate_events(serio_event *event)
{
	// Example: RESCAN A was just handled and RESCAN B, RESCAN A, RECONNECT A, RESCAN A are queued.
	// Only the first RESCAN A goes: B is another object, and the RECONNECT ends the scan, so the
	// rescan behind it still runs. Objects are compared by address and not dereferenced.
	spin_irqsave_guard guard(&serio_event_lock);
	list_head *pos = serio_event_list.next;
	while (pos != &serio_event_list) {
		list_head *next = pos->next;
		serio_event *e = list_entry(pos, serio_event, node);
		if (event->object == e->object) {
			if (event->type != e->type)
				break;
			list_del_init(&e->node);
			serio_free_event(e);
		}
		pos = next;
	}
}

bool serio_events_pending(void)
{
	spin_irqsave_guard guard(&serio_event_lock);
	return !list_empty(&serio_event_list);
}

int serio_thread(void *)
{
	set_freezable();
	do {
		while (serio_handle_event())
			;
		// freezing() is in the condition so that a freeze request ends the sleep and try_to_freeze
		// gets its turn; kthread_should_stop() does the same for serio_exit.
		wait_event_interruptible(serio_wait, kthread_should_stop() || serio_events_pending() || freezing(current));
		try_to_freeze();
	} while (!kthread_should_stop());
	printk(KERN_DEBUG "serio: kseriod exiting\n");
	return 0;
}

}  // namespace

extern "C" {

int serio_queue_event(void *object, module *owner, serio_event_type type)
{
	spin_irqsave_guard guard(&serio_event_lock);

	// Searches from the newest event back to the first one about this object. If that is RESCAN A,
	// a further RESCAN A adds nothing and returns 0; if it is RECONNECT A, the rescan is appended
	// even when an older RESCAN A is still queued.
	for (list_head *pos = serio_event_list.prev; pos != &serio_event_list; pos = pos->prev) {
		serio_event *e = list_entry(pos, serio_event, node);
		if (e->object == object) {
			if (e->type == type)
				return 0;
			break;
		}
	}

	// GFP_ATOMIC because the spinlock is held with interrupts off, where sleeping is not allowed.
	serio_event *event = (serio_event *)kmalloc(sizeof(*event), GFP_ATOMIC);
	if (!event) {
		printk(KERN_ERR "serio: Not enough memory to queue event %d\n", type);
		return -ENOMEM;
	}
	// The reference keeps the owner loaded until the event is freed; a module already being
	// unloaded refuses it.
	if (owner && !try_module_get(owner)) {
		printk(KERN_WARNING "serio: Can't get module reference, dropping event %d\n", type);
		kfree(event);
		return -EINVAL;
	}
	event->type = type;
	event->object = object;
	event->owner = owner;
	list_add_tail(&event->node, &serio_event_list);
	wake_up(&serio_wait);
	return 0;
}

void serio_remove_pending_events(void *object)
{
	spin_irqsave_guard guard(&serio_event_lock);
	list_head *pos = serio_event_list.next;
	while (pos != &serio_event_list) {
		list_head *next = pos->next;
		serio_event *e = list_entry(pos, serio_event, node);
		if (e->object == object) {
			list_del_init(&e->node);
			serio_free_event(e);
		}
		pos = next;
	}
}

serio *serio_get_pending_child(serio *parent)
{
	spin_irqsave_guard guard(&serio_event_lock);
	for (serio_event *e : list_entries(&serio_event_list, &serio_event::node)) {
		if (e->type == SERIO_REGISTER_PORT) {
			serio *port = (serio *)e->object;
			if (port->parent == parent)
				return port;
		}
	}
	return nullptr;
}

int serio_pending_events(int *types, void **objects, int max)
{
	spin_irqsave_guard guard(&serio_event_lock);
	int n = 0;
	for (serio_event *e : list_entries(&serio_event_list, &serio_event::node)) {
		// Events past max are counted but not stored, so the result can be larger than max.
		if (n < max) {
			types[n] = e->type;
			objects[n] = e->object;
		}
		n++;
	}
	return n;
}

bool serio_handle_event(void)
{
	mutex_guard guard(&serio_mutex);
	serio_event *event = serio_get_event();
	if (!event)
		return false;

	switch (event->type) {
	case SERIO_REGISTER_PORT:
		serio_add_port((serio *)event->object);
		break;
	case SERIO_RECONNECT_PORT:
		serio_reconnect_port((serio *)event->object);
		break;
	case SERIO_RESCAN_PORT:
		serio_disconnect_port((serio *)event->object);
		serio_find_driver((serio *)event->object);
		break;
	case SERIO_RECONNECT_CHAIN:
		serio_reconnect_chain((serio *)event->object);
		break;
	case SERIO_ATTACH_DRIVER:
		serio_attach_driver((serio_driver *)event->object);
		break;
	}
	serio_remove_duplicate_events(event);
	serio_free_event(event);
	return true;
}

int serio_init(void)
{
	// The bus has to exist before the thread that works on its ports; if the thread cannot start,
	// the bus is taken down again.
	int error = bus_register(&serio_bus);
	if (error) {
		printk(KERN_ERR "serio: failed to register serio bus, error: %d\n", error);
		return error;
	}
	serio_task = kthread_run(serio_thread, nullptr, "kseriod");
	if (IS_ERR(serio_task)) {
		bus_unregister(&serio_bus);
		error = (int)PTR_ERR(serio_task);
		printk(KERN_ERR "serio: Failed to start kseriod, error: %d\n", error);
		return error;
	}
	return 0;
}
subsys_initcall(serio_init);

void serio_exit(void)
{
	bus_unregister(&serio_bus);
	kthread_stop(serio_task);
}

}
