// The "xen" bus: its devices are the store directories device/{type}/{id}, found at start-up
// and whenever the store changes under "device"; a driver talks to the backend named in its
// device's directory and follows the backend's "state" node.
#include <asm/io.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/page.h>
#include <asm/xen/xen_ops.h>
#include <quorv/completion.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/kobject.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/xenbus.h>

// Keeps the bus devices in step with the store's directories. xenbus_init registers the bus and
// connects to the store; xenbus_probe later walks the directories and then watches "device", so
// that xenbus_dev_changed can add or remove devices. Both routes register a device in
// xenbus_probe_node, after which the driver core matches a driver and calls xenbus_dev_probe to
// find the backend, start the driver and watch the backend's state. A device found by searching
// the bus comes with a reference that the finder must drop. At boot, wait_for_devices holds things
// up until the devices connect or its time runs out.
#define XEN_BUS_ID_SIZE 20

extern "C" {
// Zero until the late initcall, so drivers registered earlier in boot do not wait one by one.
// After that, registering a driver waits for that driver's own devices.
int ready_to_wait_for_devices;
}

namespace {

// Holds those who asked for news of the store before it was ready. xenbus_probe calls them.
BLOCKING_NOTIFIER_HEAD(xenstore_chain);

const char *driver_name(xenbus_device *dev) { return dev->dev.driver ? dev->dev.driver->name : ""; }

// The table ends at an entry whose type is an empty string. A null table matches nothing.
const xenbus_device_id *match_device(const xenbus_device_id *arr, xenbus_device *dev)
{
	for (; arr && *arr->devicetype; arr++)
		if (!strcmp(arr->devicetype, dev->devicetype))
			return arr;
	return nullptr;
}

int xenbus_match(device *dev, device_driver *drv)
{
	xenbus_driver *xendrv = to_xenbus_driver(drv);
	return match_device(xendrv->ids, to_xenbus_device(dev)) != nullptr;
}

int xenbus_uevent(device *dev, kobj_uevent_env *env)
{
	// User space can load a driver module by this alias. modalias_show gives the same string, so
	// the two must stay alike.
	if (add_uevent_var(env, "MODALIAS=xen:%s", to_xenbus_device(dev)->devicetype))
		return -ENOMEM;
	return 0;
}

// "device/vfb/0" names the bus device "vfb-0".
int frontend_bus_id(char bus_id[XEN_BUS_ID_SIZE], const char *nodename)
{
	// The root before the first slash is dropped. What follows must fit with its null byte, so 19
	// characters is the longest name taken.
	const char *id = strchr(nodename, '/');
	if (!id || strlen(id + 1) >= XEN_BUS_ID_SIZE) {
		printk(KERN_WARNING "XENBUS: bad frontend %s\n", nodename);
		return -EINVAL;
	}
	strlcpy(bus_id, id + 1, XEN_BUS_ID_SIZE);
	char *slash = strchr(bus_id, '/');
	if (!slash) {
		printk(KERN_WARNING "XENBUS: bus_id %s no slash\n", bus_id);
		return -EINVAL;
	}
	*slash = '-';
	return 0;
}

void free_otherend_details(xenbus_device *dev)
{
	// Clearing the pointer makes a second call harmless and lets otherend_changed see that there
	// is no backend.
	kfree(dev->otherend);
	dev->otherend = nullptr;
}

void free_otherend_watch(xenbus_device *dev)
{
	// A set node marks a registered watch. The path is freed after unregistering, because the
	// watch uses that string while it is registered.
	if (dev->otherend_watch.node) {
		unregister_xenbus_watch(&dev->otherend_watch);
		kfree(dev->otherend_watch.node);
		dev->otherend_watch.node = nullptr;
	}
}

int read_backend_details(xenbus_device *dev)
{
	char *otherend = nullptr;
	// The number is parsed into otherend_id. The null format in place of a pattern asks for the
	// backend path as an allocated string, which dev->otherend then owns.
	int err = xenbus_gather(XBT_NIL, dev->nodename, "backend-id", "%i", &dev->otherend_id, "backend",
				nullptr, &otherend, nullptr);
	if (err) {
		xenbus_dev_fatal(dev, err, "reading other end details from %s", dev->nodename);
		return err;
	}
	dev->otherend = otherend;
	// An empty path or a backend directory that cannot be seen is refused here, before the
	// driver's probe would try to use it.
	if (strlen(otherend) == 0 || !xenbus_exists(XBT_NIL, otherend, "")) {
		xenbus_dev_fatal(dev, -ENOENT, "unable to read other end from %s.  missing or inaccessible.",
				 dev->nodename);
		free_otherend_details(dev);
		return -ENOENT;
	}
	return 0;
}

int talk_to_otherend(xenbus_device *dev)
{
	xenbus_driver *drv = to_xenbus_driver(dev->dev.driver);
	// The watch goes before the path, since its callback compares against dev->otherend. On the
	// first probe both are unset and the two calls do nothing.
	free_otherend_watch(dev);
	free_otherend_details(dev);
	return drv->read_otherend_details(dev);
}

void otherend_changed(xenbus_watch *watch, const char **vec, unsigned int len)
{
	xenbus_device *dev = container_of(watch, xenbus_device, otherend_watch);
	if (len < 2)
		return;
	// A watch left over from before a resume names another backend path.
	if (!dev->otherend || strncmp(dev->otherend, vec[0], strlen(dev->otherend)))
		return;
	// The state is read afresh instead of being taken from the event, so the driver gets the
	// current value even when several changes came close together.
	xenbus_state state = xenbus_read_driver_state(dev->otherend);
	// While shutting down only the backend's answer to our close matters.
	if (system_state > SYSTEM_RUNNING) {
		// This completes dev->down, on which xenbus_dev_shutdown is waiting. The driver is not
		// called at this stage.
		if (state == XenbusStateClosing)
			xenbus_frontend_closed(dev);
		return;
	}
	xenbus_driver *drv = dev->dev.driver ? to_xenbus_driver(dev->dev.driver) : nullptr;
	if (drv && drv->otherend_changed)
		drv->otherend_changed(dev, state);
}

int watch_otherend(xenbus_device *dev)
{
	return xenbus_watch_pathfmt(dev, &dev->otherend_watch, otherend_changed, "%s/%s", dev->otherend, "state");
}

int xenbus_dev_probe(device *_dev)
{
	xenbus_device *dev = to_xenbus_device(_dev);
	xenbus_driver *drv = to_xenbus_driver(_dev->driver);
	int err;
	// A driver without a probe function is treated like one that does not match.
	const xenbus_device_id *id = drv->probe ? match_device(drv->ids, dev) : nullptr;
	if (!id) {
		err = -ENODEV;
		goto fail;
	}
	err = talk_to_otherend(dev);
	if (err) {
		printk(KERN_WARNING "%s %s: talk_to_otherend on %s failed.\n", driver_name(dev), dev_name(_dev),
		       dev->nodename);
		// read_backend_details has already reported the error and begun closing the device, so the
		// common failure path is skipped.
		return err;
	}
	// The driver sets up its data before the watch exists, so its otherend_changed cannot run too
	// early. The store fires a watch once on registration, so a backend change made during the
	// probe still reaches the driver.
	err = drv->probe(dev, id);
	if (err)
		goto fail;
	err = watch_otherend(dev);
	if (err) {
		printk(KERN_WARNING "%s %s: watch_otherend on %s failed.\n", driver_name(dev), dev_name(_dev),
		       dev->nodename);
		return err;
	}
	return 0;
fail:
	xenbus_dev_error(dev, err, "xenbus_dev_probe on %s", dev->nodename);
	// Closed tells the backend that this side has given up.
	xenbus_switch_state(dev, XenbusStateClosed);
	return -ENODEV;
}

int xenbus_dev_remove(device *_dev)
{
	xenbus_device *dev = to_xenbus_device(_dev);
	xenbus_driver *drv = to_xenbus_driver(_dev->driver);
	// Backend events stop before the driver takes its data apart. dev->otherend is already null
	// when the driver's remove function runs.
	free_otherend_watch(dev);
	free_otherend_details(dev);
	if (drv->remove)
		drv->remove(dev);
	xenbus_switch_state(dev, XenbusStateClosed);
	return 0;
}

void xenbus_dev_shutdown(device *_dev)
{
	xenbus_device *dev = to_xenbus_device(_dev);
	// The extra reference keeps the record alive while this function sleeps.
	get_device(&dev->dev);
	if (dev->state != XenbusStateConnected) {
		printk(KERN_INFO "%s: %s: %s != Connected, skipping\n", "xenbus_dev_shutdown", dev->nodename,
		       xenbus_strstate(dev->state));
	} else {
		// The backend's answer arrives through otherend_changed, which completes dev->down. The
		// wait ends after five seconds so that a silent backend cannot hold up the shutdown for
		// good.
		xenbus_switch_state(dev, XenbusStateClosing);
		if (!wait_for_completion_timeout(&dev->down, 5 * HZ))
			printk(KERN_INFO "%s: %s timeout closing device\n", "xenbus_dev_shutdown", dev->nodename);
	}
	put_device(&dev->dev);
}

int xenbus_dev_suspend(device *dev, pm_message_t)
{
	xenbus_device *xdev = to_xenbus_device(dev);
	if (!dev->driver)
		return 0;
	xenbus_driver *drv = to_xenbus_driver(dev->driver);
	// A driver's failure is logged but not returned, so one device does not stop the suspend.
	if (drv->suspend) {
		int err = drv->suspend(xdev);
		if (err)
			printk(KERN_WARNING "xenbus: suspend %s failed: %i\n", dev_name(dev), err);
	}
	return 0;
}

int xenbus_dev_resume(device *dev)
{
	xenbus_device *xdev = to_xenbus_device(dev);
	if (!dev->driver)
		return 0;
	xenbus_driver *drv = to_xenbus_driver(dev->driver);
	// The backend may have another path or domain after a resume, so its details are read again
	// before the driver is called.
	int err = talk_to_otherend(xdev);
	if (err) {
		printk(KERN_WARNING "xenbus: resume (talk_to_otherend) %s failed: %i\n", dev_name(dev), err);
		return err;
	}
	// The cached state is reset directly. If it still said Connected, a later switch to Connected
	// would be taken as no change and never written to the store.
	xdev->state = XenbusStateInitialising;
	if (drv->resume) {
		err = drv->resume(xdev);
		if (err) {
			printk(KERN_WARNING "xenbus: resume %s failed: %i\n", dev_name(dev), err);
			return err;
		}
	}
	err = watch_otherend(xdev);
	if (err)
		printk(KERN_WARNING "xenbus_probe: resume (watch_otherend) %s failed: %d.\n", dev_name(dev), err);
	return 0;
}

ssize_t nodename_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", to_xenbus_device(dev)->nodename);
}
ssize_t devtype_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", to_xenbus_device(dev)->devicetype);
}
ssize_t modalias_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "xen:%s\n", to_xenbus_device(dev)->devicetype);
}
DEVICE_ATTR(nodename, 0444, nodename_show, nullptr);
DEVICE_ATTR(devtype, 0444, devtype_show, nullptr);
DEVICE_ATTR(modalias, 0444, modalias_show, nullptr);

// The nodename and devicetype strings lie in the same allocation as the device, so one kfree
// releases all of it.
void xenbus_dev_release(device *dev) { kfree(to_xenbus_device(dev)); }

int xenbus_probe_frontend(xen_bus_type *bus, const char *type, const char *name)
{
	char *nodename = kasprintf(GFP_KERNEL, "%s/%s/%s", bus->root, type, name);
	if (!nodename)
		return -ENOMEM;
	int err = xenbus_probe_node(bus, type, nodename);
	kfree(nodename);
	return err;
}

int xenbus_probe_device_type(xen_bus_type *bus, const char *type)
{
	unsigned int n = 0;
	char **dir = xenbus_directory(XBT_NIL, bus->root, type, &n);
	if (IS_ERR(dir))
		return (int)PTR_ERR(dir);
	int err = 0;
	// The first error ends the walk. The names are copied on the way to xenbus_probe_node, so the
	// list can be freed straight after.
	for (unsigned int i = 0; i < n && !err; i++)
		err = bus->probe(bus, type, dir[i]);
	kfree(dir);
	return err;
}

int xenbus_probe_devices(xen_bus_type *bus)
{
	unsigned int n = 0;
	char **dir = xenbus_directory(XBT_NIL, bus->root, "", &n);
	if (IS_ERR(dir))
		return (int)PTR_ERR(dir);
	int err = 0;
	for (unsigned int i = 0; i < n && !err; i++)
		err = xenbus_probe_device_type(bus, dir[i]);
	kfree(dir);
	return err;
}

unsigned int char_count(const char *str, char c)
{
	unsigned int n = 0;
	for (; *str; str++)
		n += *str == c;
	return n;
}

// The length of the prefix of str that holds exactly len separators, or -ERANGE.
int strsep_len(const char *str, char c, unsigned int len)
{
	// For len 2, "device/vfb/0/state" stops at its third slash and gives 12, the length of
	// "device/vfb/0". That string alone also gives 12, through the return below. "device/vfb" has
	// too few separators and gives -ERANGE.
	for (unsigned int i = 0; str[i]; i++)
		if (str[i] == c && len-- == 0)
			return (int)i;
	return len == 0 ? (int)strlen(str) : -ERANGE;
}

// Passed through bus_for_each_dev: nodename is what to look for, and dev is set by the callback
// when it is found.
struct find_info {
	xenbus_device *dev;
	const char *nodename;
};

int cmp_dev(device *dev, void *data)
{
	find_info *info = (find_info *)data;
	xenbus_device *xendev = to_xenbus_device(dev);
	if (!strcmp(xendev->nodename, info->nodename)) {
		info->dev = xendev;
		// The reference is taken while the bus walk still holds the device, so it stays valid
		// after the walk. Returning 1 ends the walk.
		get_device(dev);
		return 1;
	}
	return 0;
}

int cleanup_dev(device *dev, void *data)
{
	find_info *info = (find_info *)data;
	xenbus_device *xendev = to_xenbus_device(dev);
	size_t len = strlen(info->nodename);
	// Match the node itself and whatever lies under it, not device/vfb/01 for device/vfb/0.
	if (strncmp(xendev->nodename, info->nodename, len) || (xendev->nodename[len] && xendev->nodename[len] != '/'))
		return 0;
	info->dev = xendev;
	get_device(dev);
	return 1;
}

void xenbus_cleanup_devices(const char *path, bus_type *bus)
{
	find_info info = {nullptr, path};
	// One device is removed in each pass, outside the bus walk, because unregistering changes the
	// list being walked. Unregistering also takes the device off the bus, so the next pass finds
	// another one or ends the loop.
	do {
		info.dev = nullptr;
		bus_for_each_dev(bus, nullptr, &info, cleanup_dev);
		if (info.dev) {
			device_unregister(&info.dev->dev);
			// Drops the reference taken by cleanup_dev, which kept the record alive through the
			// unregistering.
			put_device(&info.dev->dev);
		}
	} while (info.dev);
}

void frontend_changed(xenbus_watch *, const char **vec, unsigned int len)
{
	if (len >= 2)
		xenbus_dev_changed(vec[0], &xenbus_frontend);
}

// Waiting for devices at boot.
int is_device_connecting(device *dev, void *data)
{
	xenbus_device *xendev = to_xenbus_device(dev);
	device_driver *drv = (device_driver *)data;
	if (!dev->driver || (drv && dev->driver != drv))
		return 0;
	xenbus_driver *xendrv = to_xenbus_driver(dev->driver);
	// States below Connected are still on their way. Closing and Closed are above it, so a device
	// that has given up does not delay the boot. A connected device can still be waited for if its
	// driver has an is_ready function that says no.
	return xendev->state < XenbusStateConnected ||
	       (xendev->state == XenbusStateConnected && xendrv->is_ready && !xendrv->is_ready(xendev));
}

int exists_connecting_device(device_driver *drv)
{
	// The walk stops at the first device still connecting, so a non-zero result means that there
	// is at least one. A null drv asks about the devices of all drivers.
	return bus_for_each_dev(&xenbus_frontend.bus, nullptr, drv, is_device_connecting);
}

int print_device_status(device *dev, void *data)
{
	xenbus_device *xendev = to_xenbus_device(dev);
	device_driver *drv = (device_driver *)data;
	if (drv && dev->driver != drv)
		return 0;
	if (!dev->driver) {
		printk(KERN_INFO "XENBUS: Device with no driver: %s\n", xendev->nodename);
	} else if (xendev->state < XenbusStateConnected) {
		xenbus_state rstate = XenbusStateUnknown;
		// The backend's state is read just for the message, to show which side is stuck. It stays
		// Unknown if there is no backend path.
		if (xendev->otherend)
			rstate = xenbus_read_driver_state(xendev->otherend);
		printk(KERN_WARNING "XENBUS: Timeout connecting to device: %s (local state %d, remote state %d)\n",
		       xendev->nodename, xendev->state, rstate);
	}
	return 0;
}

#define WAIT_FOR_DEVICES_SECONDS 300

void wait_for_devices(xenbus_driver *xendrv)
{
	if (!ready_to_wait_for_devices || !xen_domain())
		return;
	device_driver *drv = xendrv ? &xendrv->driver : nullptr;
	unsigned long start = jiffies;
	unsigned int seconds_waited = 0;
	while (exists_connecting_device(drv)) {
		// The limit moves on in steps of five seconds. The first message comes after 5 and shows
		// 295 seconds left.
		if (time_after(jiffies, start + (seconds_waited + 5) * HZ)) {
			if (!seconds_waited)
				printk(KERN_WARNING "XENBUS: Waiting for devices to initialise: ");
			seconds_waited += 5;
			printk("%us...", WAIT_FOR_DEVICES_SECONDS - seconds_waited);
			// This test for equality works because 300 is a multiple of 5. Changing either number
			// must keep that so, or the loop would run past its limit.
			if (seconds_waited == WAIT_FOR_DEVICES_SECONDS)
				break;
		}
		// Devices are polled ten times a second. A signal can end a sleep early, which just brings
		// the next check forward.
		schedule_timeout_interruptible(HZ / 10);
	}
	if (seconds_waited)
		printk("\n");
	bus_for_each_dev(&xenbus_frontend.bus, nullptr, drv, print_device_status);
}

// Set as the driver's hook at registration and called by talk_to_otherend, both on probe and on
// resume.
int read_otherend_details(xenbus_device *dev) { return read_backend_details(dev); }

// Maps the store's ring: the frame the domain builder named, or the HVM parameters.
int xenbus_find_store(void)
{
	if (xen_pv_domain()) {
		xen_store_evtchn = (int)xen_start_info->store_evtchn;
		xen_store_mfn = xen_start_info->store_mfn;
		// The start information gives a machine frame. It must be turned into our own frame number
		// before the kernel's direct mapping can reach it.
		xen_store_interface = (xenstore_domain_interface *)__va(mfn_to_pfn(xen_store_mfn) << PAGE_SHIFT);
		// The store counts as ready at once, so wake_waiting does not schedule the probe.
		// xenbus_probe_initcall runs it for this kind of domain.
		xenstored_ready = 1;
		return 0;
	}
	// An HVM domain has to ask Xen for the event channel and the frame, one call for each.
	// xenstored_ready is not set on this path.
	xen_hvm_param a = {DOMID_SELF, HVM_PARAM_STORE_EVTCHN, 0};
	int err = (int)HYPERVISOR_hvm_op(HVMOP_get_param, &a);
	if (err) {
		printk(KERN_ERR "Cannot get hvm parameter %d: %d!\n", HVM_PARAM_STORE_EVTCHN, err);
		return err;
	}
	xen_store_evtchn = (int)a.value;
	a = {DOMID_SELF, HVM_PARAM_STORE_PFN, 0};
	err = (int)HYPERVISOR_hvm_op(HVMOP_get_param, &a);
	if (err) {
		printk(KERN_ERR "Cannot get hvm parameter %d: %d!\n", HVM_PARAM_STORE_PFN, err);
		return err;
	}
	xen_store_mfn = (unsigned long)a.value;
	// The cast comes before the shift, so the address is computed in the full width of
	// resource_size_t.
	xen_store_interface = (xenstore_domain_interface *)ioremap((resource_size_t)xen_store_mfn << PAGE_SHIFT, PAGE_SIZE);
	return xen_store_interface ? 0 : -ENOMEM;
}

}  // namespace

extern "C" {

// A watch on "device" also fires for changes beneath it, so this one watch covers all frontends.
xenbus_watch fe_watch = {{nullptr, nullptr}, "device", frontend_changed};

xen_bus_type xenbus_frontend = {
	.root = "device",
	.levels = 2,
	.get_bus_id = frontend_bus_id,
	.probe = xenbus_probe_frontend,
	.bus = {
		.name = "xen",
		.bus_attrs = nullptr,
		.dev_attrs = nullptr,
		.drv_attrs = nullptr,
		.match = xenbus_match,
		.uevent = xenbus_uevent,
		.probe = xenbus_dev_probe,
		.remove = xenbus_dev_remove,
		.shutdown = xenbus_dev_shutdown,
		.suspend = xenbus_dev_suspend,
		.resume = xenbus_dev_resume,
		.pm = nullptr,
		.p = nullptr,
	},
};

int xenbus_probe_node(xen_bus_type *bus, const char *type, const char *nodename)
{
	// Only a device on its way in is taken; one in any other state is going away.
	if (xenbus_read_driver_state(nodename) != XenbusStateInitialising)
		return 0;
	// Room for both strings and their null bytes behind the record: "device/vfb/0" and "vfb" need
	// 13 + 4 = 17 bytes.
	size_t stringlen = strlen(nodename) + 1 + strlen(type) + 1;
	auto *xendev = (xenbus_device *)kzalloc(sizeof(xenbus_device) + stringlen, GFP_KERNEL);
	if (!xendev)
		return -ENOMEM;
	xendev->state = XenbusStateInitialising;
	char *tmpstring = (char *)(xendev + 1);
	strcpy(tmpstring, nodename);
	xendev->nodename = tmpstring;
	tmpstring += strlen(tmpstring) + 1;
	strcpy(tmpstring, type);
	xendev->devicetype = tmpstring;
	init_completion(&xendev->down);
	xendev->dev.bus = &bus->bus;
	// Must be set before device_register, because dropping the last reference calls it to free the
	// record.
	xendev->dev.release = xenbus_dev_release;

	char bus_id[XEN_BUS_ID_SIZE];
	int err = bus->get_bus_id(bus_id, xendev->nodename);
	if (err)
		goto fail;
	err = dev_set_name(&xendev->dev, "%s", bus_id);
	if (err)
		goto fail;
	// Ownership changes here. Earlier failures free the record directly; from this call on it must
	// go through the reference count.
	err = device_register(&xendev->dev);
	if (err) {
		// The device's reference frees the record.
		put_device(&xendev->dev);
		return err;
	}
	err = device_create_file(&xendev->dev, &dev_attr_nodename);
	if (err)
		goto fail_unregister;
	err = device_create_file(&xendev->dev, &dev_attr_devtype);
	if (err)
		goto fail_remove_nodename;
	err = device_create_file(&xendev->dev, &dev_attr_modalias);
	if (err)
		goto fail_remove_devtype;
	return 0;
fail_remove_devtype:
	device_remove_file(&xendev->dev, &dev_attr_devtype);
fail_remove_nodename:
	device_remove_file(&xendev->dev, &dev_attr_nodename);
fail_unregister:
	// By now a driver may already be bound, and unregistering detaches it. The release function
	// then frees the record when the last reference goes.
	device_unregister(&xendev->dev);
	return err;
fail:
	// The device was never registered, so its name must be freed by hand. It is null if naming it
	// was not reached, and kfree accepts that.
	kfree(xendev->dev.kobj.name);
	kfree(xendev);
	return err;
}

// Returns the device with a reference held, or null. The caller must call put_device when done
// with it.
xenbus_device *xenbus_device_find(const char *nodename, bus_type *bus)
{
	find_info info = {nullptr, nodename};
	bus_for_each_dev(bus, nullptr, &info, cmp_dev);
	return info.dev;
}

void xenbus_dev_changed(const char *node, xen_bus_type *bus)
{
	// Fewer than two slashes, as in "device" or "device/vfb", name no single device.
	if (char_count(node, '/') < 2)
		return;
	// Gone from the store: so are its device and every device under it.
	if (!xenbus_exists(XBT_NIL, node, "")) {
		xenbus_cleanup_devices(node, &bus->bus);
		return;
	}
	// The event may be for a node deep inside the device. From "device/vfb/0/state" this takes the
	// type "vfb", and the prefix below gives the device's own directory, "device/vfb/0".
	const char *p = strchr(node, '/') + 1;
	char type[XEN_BUS_ID_SIZE];
	snprintf(type, XEN_BUS_ID_SIZE, "%.*s", (int)strcspn(p, "/"), p);
	int rootlen = strsep_len(node, '/', bus->levels);
	if (rootlen < 0)
		return;
	char *root = kasprintf(GFP_KERNEL, "%.*s", rootlen, node);
	if (!root)
		return;
	xenbus_device *dev = xenbus_device_find(root, &bus->bus);
	// A device already on the bus needs nothing here but the release of the reference from the
	// search. Its later state changes are followed through its own watch.
	if (!dev)
		xenbus_probe_node(bus, type, root);
	else
		put_device(&dev->dev);
	kfree(root);
}
EXPORT_SYMBOL(xenbus_dev_changed);

int __xenbus_register_frontend(xenbus_driver *drv, module *owner, const char *mod_name)
{
	// The hook must be in place before driver_register, which can probe devices already on the bus
	// at once.
	drv->read_otherend_details = read_otherend_details;
	drv->driver.name = drv->name;
	drv->driver.bus = &xenbus_frontend.bus;
	drv->driver.owner = owner;
	drv->driver.mod_name = mod_name;
	int ret = driver_register(&drv->driver);
	if (ret)
		return ret;
	wait_for_devices(drv);
	return 0;
}
EXPORT_SYMBOL(__xenbus_register_frontend);

void xenbus_unregister_driver(xenbus_driver *drv) { driver_unregister(&drv->driver); }
EXPORT_SYMBOL(xenbus_unregister_driver);

int register_xenstore_notifier(notifier_block *nb)
{
	// If the store is already up, the block is called now and not added to the chain, so it is
	// told once.
	if (xenstored_ready > 0)
		return nb->notifier_call(nb, 0, nullptr);
	return blocking_notifier_chain_register(&xenstore_chain, nb);
}
EXPORT_SYMBOL(register_xenstore_notifier);

void unregister_xenstore_notifier(notifier_block *nb) { blocking_notifier_chain_unregister(&xenstore_chain, nb); }
EXPORT_SYMBOL(unregister_xenstore_notifier);

void xenbus_probe(work_struct *)
{
	// Set before the chain is called, so that a block registered from here on is called directly.
	xenstored_ready = 1;
	xenbus_probe_devices(&xenbus_frontend);
	register_xenbus_watch(&fe_watch);
	blocking_notifier_call_chain(&xenstore_chain, 0, nullptr);
}
EXPORT_SYMBOL(xenbus_probe);

int xenbus_init(void)
{
	if (!xen_domain())
		return -ENODEV;
	// The bus comes first and is taken away again if the store cannot be reached, so drivers are
	// not left with a bus without devices.
	int err = bus_register(&xenbus_frontend.bus);
	if (err)
		return err;
	err = xenbus_find_store();
	if (!err) {
		err = xs_init();
		if (err)
			printk(KERN_WARNING "XENBUS: Error initializing xenstore comms: %i\n", err);
	}
	if (err) {
		bus_unregister(&xenbus_frontend.bus);
		return err;
	}
	proc_mkdir("xen", nullptr);
	return 0;
}
// This level runs before the device initcalls, so the bus and the store connection exist when
// xenbus_probe_initcall starts.
postcore_initcall(xenbus_init);

int xenbus_probe_initcall(void)
{
	if (!xen_domain())
		return -ENODEV;
	// An HVM guest's devices come once the platform PCI device is found.
	if (xen_hvm_domain())
		return 0;
	xenbus_probe(nullptr);
	return 0;
}
device_initcall(xenbus_probe_initcall);

int boot_wait_for_devices(void)
{
	if (!xen_domain())
		return -ENODEV;
	// Without the unplug flag the platform PCI driver is not registered, so an HVM domain has
	// nothing to wait for.
	if (xen_hvm_domain() && !xen_platform_pci_unplug)
		return -ENODEV;
	ready_to_wait_for_devices = 1;
	wait_for_devices(nullptr);
	return 0;
}
// The late level runs after the device initcalls, when built-in drivers registered at that level
// have had their chance to bind.
late_initcall(boot_wait_for_devices);

}  // extern "C"
