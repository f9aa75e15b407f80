// The Xen store client: the shared ring to the store daemon, its request and reply messages,
// transactions and watches, and the accessors Xen drivers use.
#pragma once

#include <quorv/completion.h>
#include <quorv/device.h>
#include <quorv/irqreturn.h>
#include <quorv/list.h>
#include <quorv/notifier.h>
#include <quorv/types.h>
#include <quorv/xen/interface.h>
#include <stddef.h>

#define XENSTORE_RING_SIZE 1024
// The largest body a store message carries.
#define XENSTORE_PAYLOAD_MAX 4096

extern "C" {

enum xsd_sockmsg_type {
	XS_DEBUG,
	XS_DIRECTORY,
	XS_READ,
	XS_GET_PERMS,
	XS_WATCH,
	XS_UNWATCH,
	XS_TRANSACTION_START,
	XS_TRANSACTION_END,
	XS_INTRODUCE,
	XS_RELEASE,
	XS_GET_DOMAIN_PATH,
	XS_WRITE,
	XS_MKDIR,
	XS_RM,
	XS_SET_PERMS,
	XS_WATCH_EVENT,
	XS_ERROR,
};

struct xsd_sockmsg {
	u32 type;
	u32 req_id;
	u32 tx_id;
	u32 len;
};
static_assert(sizeof(xsd_sockmsg) == 16);

struct xenstore_domain_interface {
	char req[XENSTORE_RING_SIZE];
	char rsp[XENSTORE_RING_SIZE];
	u32 req_cons, req_prod;
	u32 rsp_cons, rsp_prod;
};
static_assert(offsetof(xenstore_domain_interface, req_cons) == 2048);
static_assert(offsetof(xenstore_domain_interface, rsp_prod) == 2060);

struct xenbus_transaction {
	u32 id;
};
#define XBT_NIL (xenbus_transaction{0})

struct xenbus_watch {
	list_head list;
	const char *node;
	// The changed path is vec[0], the token vec[1].
	void (*callback)(xenbus_watch *watch, const char **vec, unsigned int len);
};

// The store's error names and the error numbers they stand for.
struct xsd_errors {
	int errnum;
	const char *errstring;
};
// The error number of a store error name; unknown names are EINVAL.
int xenbus_error_number(const char *name);

extern int xen_store_evtchn;
extern unsigned long xen_store_mfn;
extern xenstore_domain_interface *xen_store_interface;
extern int xenstored_ready;

// Ring transport.
int xb_init_comms(void);
int xb_write(const void *data, unsigned int len);
int xb_read(void *data, unsigned int len);
int xb_data_to_read(void);
int xb_wait_for_data_to_read(void);
// The reader thread's wait: data on the ring, or the thread asked to stop.
int xb_wait_for_data_or_stop(void);

void *xenbus_read(xenbus_transaction t, const char *dir, const char *node, unsigned int *len);
int xenbus_write(xenbus_transaction t, const char *dir, const char *node, const char *string);
int xenbus_mkdir(xenbus_transaction t, const char *dir, const char *node);
int xenbus_rm(xenbus_transaction t, const char *dir, const char *node);
char **xenbus_directory(xenbus_transaction t, const char *dir, const char *node, unsigned int *num);
int xenbus_exists(xenbus_transaction t, const char *dir, const char *node);
int xenbus_scanf(xenbus_transaction t, const char *dir, const char *node, const char *fmt, ...)
	__attribute__((format(scanf, 4, 5)));
int xenbus_printf(xenbus_transaction t, const char *dir, const char *node, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
int xenbus_gather(xenbus_transaction t, const char *dir, ...);
int xenbus_transaction_start(xenbus_transaction *t);
int xenbus_transaction_end(xenbus_transaction t, int abort);
int register_xenbus_watch(xenbus_watch *watch);
void unregister_xenbus_watch(xenbus_watch *watch);
void *xenbus_dev_request_and_reply(xsd_sockmsg *msg);

void xs_suspend(void);
void xs_resume(void);
void xs_suspend_cancel(void);
int xs_init(void);
// One message from the response ring: a reply for the waiting request or a watch event.
int process_msg(void);
// The "xenwatch" thread: unregistering a watch from its callback must not wait for itself.
struct task_struct;
extern task_struct *xenwatch_task;

// A split device's handshake: each end writes its state, in decimal, to its "state" node.
// Held as an int: a state read from the store may be any number, shown as "INVALID".
enum xenbus_state : int {
	XenbusStateUnknown = 0,
	XenbusStateInitialising = 1,
	XenbusStateInitWait = 2,
	XenbusStateInitialised = 3,
	XenbusStateConnected = 4,
	XenbusStateClosing = 5,
	XenbusStateClosed = 6,
};

// A frontend device: its store directory and the backend's it talks to.
struct xenbus_device {
	const char *devicetype;
	const char *nodename;
	const char *otherend;  // the backend's directory, owned; null until read
	int otherend_id;
	xenbus_watch otherend_watch;
	device dev;
	xenbus_state state;  // what this end last wrote
	completion down;     // Closed reached during shutdown
};

const char *xenbus_strstate(xenbus_state state);
int xenbus_switch_state(xenbus_device *dev, xenbus_state state);
int xenbus_frontend_closed(xenbus_device *dev);
xenbus_state xenbus_read_driver_state(const char *path);
int xenbus_watch_path(xenbus_device *dev, const char *path, xenbus_watch *watch,
		      void (*callback)(xenbus_watch *, const char **, unsigned int));
int xenbus_watch_pathfmt(xenbus_device *dev, xenbus_watch *watch,
			 void (*callback)(xenbus_watch *, const char **, unsigned int), const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
void xenbus_dev_error(xenbus_device *dev, int err, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Also closes the device.
void xenbus_dev_fatal(xenbus_device *dev, int err, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int xenbus_grant_ring(xenbus_device *dev, unsigned long ring_mfn);
int xenbus_alloc_evtchn(xenbus_device *dev, int *port);
int xenbus_bind_evtchn(xenbus_device *dev, int remote_port, int *port);
int xenbus_free_evtchn(xenbus_device *dev, int port);
// A node of the frontend's directory and the text written there.
struct xenbus_node_value {
	const char *node;
	const char *value;
};
// The frontend's half of a connection over one shared page: an event channel to the backend
// bound to handler with data (*irq holds the interrupt from then on), the page's machine frame
// in "page-ref", the channel in "event-channel" and the extra nodes written in one
// transaction, then Initialised. A failure is the device's: it reports and closes it.
int xenbus_connect_page(xenbus_device *dev, void *page, irq_handler_t handler, void *data, int *irq,
			const xenbus_node_value *extra, unsigned int nr_extra);
// A page the backend granted, mapped into kernel space: 0 or Xen's negative grant status.
int xenbus_map_ring_valloc(xenbus_device *dev, int gnt_ref, void **vaddr);
int xenbus_map_ring(xenbus_device *dev, int gnt_ref, u32 *handle, void *vaddr);
int xenbus_unmap_ring_vfree(xenbus_device *dev, void *vaddr);
int xenbus_unmap_ring(xenbus_device *dev, u32 handle, void *vaddr);

// A frontend driver: the device types it serves and what it does at each step of the handshake.
struct xenbus_device_id {
	char devicetype[32];  // the table ends with an empty one
};

struct xenbus_driver {
	const char *name;
	module *owner;
	const xenbus_device_id *ids;
	int (*probe)(xenbus_device *dev, const xenbus_device_id *id);
	void (*otherend_changed)(xenbus_device *dev, xenbus_state backend_state);
	int (*remove)(xenbus_device *dev);
	int (*suspend)(xenbus_device *dev);
	int (*resume)(xenbus_device *dev);
	int (*uevent)(xenbus_device *dev, kobj_uevent_env *env);
	device_driver driver;
	int (*read_otherend_details)(xenbus_device *dev);
	int (*is_ready)(xenbus_device *dev);
};

// A bus of store directories: its devices are root/{type}/{id} (levels separators deep).
struct xen_bus_type {
	const char *root;
	unsigned int levels;
	int (*get_bus_id)(char bus_id[20], const char *nodename);
	int (*probe)(xen_bus_type *bus, const char *type, const char *dir);
	bus_type bus;
};

extern xen_bus_type xenbus_frontend;
extern int ready_to_wait_for_devices;
// The watch on "device" the full probe registers.
extern xenbus_watch fe_watch;

inline xenbus_device *to_xenbus_device(device *dev) { return container_of(dev, xenbus_device, dev); }
inline xenbus_driver *to_xenbus_driver(device_driver *drv) { return container_of(drv, xenbus_driver, driver); }

int __xenbus_register_frontend(xenbus_driver *drv, module *owner, const char *mod_name);
void xenbus_unregister_driver(xenbus_driver *drv);
// The full probe: every device under "device", the watch on it, then the store's notifiers.
void xenbus_probe(work_struct *unused);
void xenbus_dev_changed(const char *node, xen_bus_type *bus);
int xenbus_probe_node(xen_bus_type *bus, const char *type, const char *nodename);
xenbus_device *xenbus_device_find(const char *nodename, bus_type *bus);
// Runs nb at once when the store is up, else when it comes up.
int register_xenstore_notifier(notifier_block *nb);
void unregister_xenstore_notifier(notifier_block *nb);
// Start-up: the store connection, the bus, then the devices.
int xenbus_init(void);
int xenbus_probe_initcall(void);
int boot_wait_for_devices(void);
}
