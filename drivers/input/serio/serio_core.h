// The serio bus's shared parts: the event queue that kseriod works through and the port
// operations both it and the sysfs rebinding call.
#pragma once

#include <quorv/mutex.h>
#include <quorv/serio.h>

enum serio_event_type {
	SERIO_RESCAN_PORT = 0,
	SERIO_RECONNECT_PORT = 1,
	SERIO_RECONNECT_CHAIN = 2,
	SERIO_REGISTER_PORT = 3,
	SERIO_ATTACH_DRIVER = 4,
};

extern "C" {
extern mutex serio_mutex;
extern list_head serio_list;
extern const attribute_group serio_id_attr_group;
extern const attribute_group *serio_device_attr_groups[];
extern driver_attribute serio_driver_attrs[];

// Queues work for kseriod unless the newest event about object has the same type.
int serio_queue_event(void *object, module *owner, serio_event_type type);
// Drops every queued event about object.
void serio_remove_pending_events(void *object);
// The queued child of parent waiting to be registered, or none.
serio *serio_get_pending_child(serio *parent);
// Handles the oldest queued event under serio_mutex; false when the queue was empty.
bool serio_handle_event(void);
// Queued events, oldest first, as (type, object) pairs written into the arrays; the count.
int serio_pending_events(int *types, void **objects, int max);

void serio_add_port(serio *port);
void serio_destroy_port(serio *port);
void serio_disconnect_port(serio *port);
void serio_reconnect_port(serio *port);
void serio_reconnect_chain(serio *port);
void serio_find_driver(serio *port);
void serio_attach_driver(serio_driver *drv);
bool serio_match_port(const serio_device_id *ids, serio *port);
int serio_connect_driver(serio *port, serio_driver *drv);
}
