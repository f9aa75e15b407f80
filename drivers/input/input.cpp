// Input devices and handlers: registration, matching every device with every handler whichever
// comes first, the handles between them, and opening, grabbing and closing through a handle.
#include "input_core.h"

#include <quorv/bitmap.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/kobject.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

extern "C" {
LIST_HEAD(input_dev_list);
LIST_HEAD(input_handler_list);
DEFINE_MUTEX(input_mutex);
input_handler *input_table[8];
unsigned int input_devices_state;
DECLARE_WAIT_QUEUE_HEAD(input_devices_poll_wait);
}

namespace {

// Numbers devices input0, input1, ...
long input_no;

const input_device_id *input_match_device(const input_device_id *id, input_dev *dev)
{
	for (; id->flags || id->driver_info; id++) {
		if ((id->flags & INPUT_DEVICE_ID_MATCH_BUS) && id->bustype != dev->id.bustype)
			continue;
		if ((id->flags & INPUT_DEVICE_ID_MATCH_VENDOR) && id->vendor != dev->id.vendor)
			continue;
		if ((id->flags & INPUT_DEVICE_ID_MATCH_PRODUCT) && id->product != dev->id.product)
			continue;
		if ((id->flags & INPUT_DEVICE_ID_MATCH_VERSION) && id->version != dev->id.version)
			continue;
		if (!bitmap_subset(id->evbit, dev->evbit, EV_CNT) ||
		    !bitmap_subset(id->keybit, dev->keybit, KEY_CNT) ||
		    !bitmap_subset(id->relbit, dev->relbit, REL_CNT) ||
		    !bitmap_subset(id->absbit, dev->absbit, ABS_CNT) ||
		    !bitmap_subset(id->mscbit, dev->mscbit, MSC_CNT) ||
		    !bitmap_subset(id->ledbit, dev->ledbit, LED_CNT) ||
		    !bitmap_subset(id->sndbit, dev->sndbit, SND_CNT) ||
		    !bitmap_subset(id->ffbit, dev->ffbit, FF_CNT) ||
		    !bitmap_subset(id->swbit, dev->swbit, SW_CNT))
			continue;
		return id;
	}
	return nullptr;
}

void input_attach_handler(input_dev *dev, input_handler *handler)
{
	if (handler->blacklist && input_match_device(handler->blacklist, dev))
		return;
	const input_device_id *id = input_match_device(handler->id_table, dev);
	if (!id)
		return;
	int error = handler->connect(handler, dev, id);
	if (error && error != -ENODEV)
		printk(KERN_ERR "input: failed to attach handler %s to device %s, error: %d\n",
		       handler->name, kobject_name(&dev->dev.kobj), error);
}

// Sends a release for every key held, then a report; event_lock held.
void input_dev_release_keys(input_dev *dev)
{
	if (!test_bit(EV_KEY, dev->evbit))
		return;
	for (unsigned int code = 0; code <= KEY_MAX; code++) {
		if (test_bit(code, dev->keybit) && test_bit(code, dev->key)) {
			__clear_bit(code, dev->key);
			input_pass_event(dev, EV_KEY, code, 0);
		}
	}
	input_pass_event(dev, EV_SYN, SYN_REPORT, 1);
}

void input_disconnect_device(input_dev *dev)
{
	mutex_lock(&dev->mutex);
	dev->going_away = true;
	mutex_unlock(&dev->mutex);

	spin_irqsave_guard guard(&dev->event_lock);
	input_dev_release_keys(dev);
	for (input_handle *handle : list_entries(&dev->h_list, &input_handle::d_node))
		handle->open = 0;
}

void __input_release_device(input_handle *handle)
{
	input_dev *dev = handle->dev;
	if (dev->grab != handle)
		return;
	dev->grab = nullptr;
	synchronize_sched();
	for (input_handle *h : list_entries(&dev->h_list, &input_handle::d_node)) {
		if (h->open && h->handler->start)
			h->handler->start(h);
	}
}

}  // namespace

extern "C" {

void input_wakeup_procfs_readers(void)
{
	input_devices_state++;
	wake_up(&input_devices_poll_wait);
}

input_dev *input_allocate_device(void)
{
	input_dev *dev = (input_dev *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return nullptr;
	dev->dev.type = &input_dev_type;
	dev->dev.class_ = &input_class;
	device_initialize(&dev->dev);
	mutex_init(&dev->mutex);
	spin_lock_init(&dev->event_lock);
	INIT_LIST_HEAD(&dev->h_list);
	INIT_LIST_HEAD(&dev->node);
	return dev;
}

void input_free_device(input_dev *dev)
{
	if (dev)
		put_device(&dev->dev);
}

void input_set_capability(input_dev *dev, unsigned int type, unsigned int code)
{
	switch (type) {
	case EV_KEY: __set_bit(code, dev->keybit); break;
	case EV_REL: __set_bit(code, dev->relbit); break;
	case EV_ABS: __set_bit(code, dev->absbit); break;
	case EV_MSC: __set_bit(code, dev->mscbit); break;
	case EV_SW: __set_bit(code, dev->swbit); break;
	case EV_LED: __set_bit(code, dev->ledbit); break;
	case EV_SND: __set_bit(code, dev->sndbit); break;
	case EV_FF: __set_bit(code, dev->ffbit); break;
	case EV_PWR: break;
	default:
		printk(KERN_ERR "input_set_capability: unknown type %u (code %u)\n", type, code);
		dump_stack();
		return;
	}
	__set_bit(type, dev->evbit);
}

int input_register_device(input_dev *dev)
{
	__set_bit(EV_SYN, dev->evbit);

	init_timer(&dev->timer);
	if (!dev->rep[REP_DELAY] && !dev->rep[REP_PERIOD]) {
		dev->timer.data = (unsigned long)dev;
		dev->timer.function = input_repeat_key;
		dev->rep[REP_DELAY] = 250;
		dev->rep[REP_PERIOD] = 33;
	}
	input_set_default_keycode_ops(dev);

	dev_set_name(&dev->dev, "input%ld", __atomic_fetch_add(&input_no, 1L, __ATOMIC_SEQ_CST));
	int error = device_add(&dev->dev);
	if (error)
		return error;

	char *path = kobject_get_path(&dev->dev.kobj, GFP_KERNEL);
	printk(KERN_INFO "input: %s as %s\n", dev->name ? dev->name : "Unspecified device",
	       path ? path : "N/A");
	kfree(path);

	error = mutex_lock_interruptible(&input_mutex);
	if (error) {
		device_del(&dev->dev);
		return error;
	}
	list_add_tail(&dev->node, &input_dev_list);
	for (input_handler *handler : list_entries(&input_handler_list, &input_handler::node))
		input_attach_handler(dev, handler);
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);
	return 0;
}

void input_unregister_device(input_dev *dev)
{
	input_disconnect_device(dev);

	mutex_lock(&input_mutex);
	list_head *pos = dev->h_list.next;
	while (pos != &dev->h_list) {
		list_head *next = pos->next;
		input_handle *handle = list_entry(pos, input_handle, d_node);
		handle->handler->disconnect(handle);
		pos = next;
	}
	WARN_ON(!list_empty(&dev->h_list));
	del_timer_sync(&dev->timer);
	list_del_init(&dev->node);
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);

	device_unregister(&dev->dev);
}

int input_register_handler(input_handler *handler)
{
	int error = mutex_lock_interruptible(&input_mutex);
	if (error)
		return error;

	INIT_LIST_HEAD(&handler->h_list);
	if (handler->fops) {
		if (input_table[handler->minor >> 5]) {
			mutex_unlock(&input_mutex);
			return -EBUSY;
		}
		input_table[handler->minor >> 5] = handler;
	}
	list_add_tail(&handler->node, &input_handler_list);
	for (input_dev *dev : list_entries(&input_dev_list, &input_dev::node))
		input_attach_handler(dev, handler);
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);
	return 0;
}

void input_unregister_handler(input_handler *handler)
{
	mutex_lock(&input_mutex);
	list_head *pos = handler->h_list.next;
	while (pos != &handler->h_list) {
		list_head *next = pos->next;
		handler->disconnect(list_entry(pos, input_handle, h_node));
		pos = next;
	}
	WARN_ON(!list_empty(&handler->h_list));
	list_del_init(&handler->node);
	if (handler->fops)
		input_table[handler->minor >> 5] = nullptr;
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);
}

int input_register_handle(input_handle *handle)
{
	input_handler *handler = handle->handler;
	input_dev *dev = handle->dev;
	int error = mutex_lock_interruptible(&dev->mutex);
	if (error)
		return error;
	list_add_tail(&handle->d_node, &dev->h_list);
	mutex_unlock(&dev->mutex);

	// Connects are serialised by input_mutex.
	list_add_tail(&handle->h_node, &handler->h_list);
	if (handler->start)
		handler->start(handle);
	return 0;
}

void input_unregister_handle(input_handle *handle)
{
	input_dev *dev = handle->dev;
	list_del_init(&handle->h_node);
	mutex_lock(&dev->mutex);
	list_del_init(&handle->d_node);
	mutex_unlock(&dev->mutex);
	synchronize_sched();
}

int input_open_device(input_handle *handle)
{
	input_dev *dev = handle->dev;
	int retval = mutex_lock_interruptible(&dev->mutex);
	if (retval)
		return retval;

	if (dev->going_away) {
		mutex_unlock(&dev->mutex);
		return -ENODEV;
	}
	handle->open++;
	if (!dev->users++ && dev->open)
		retval = dev->open(dev);
	if (retval) {
		dev->users--;
		if (!--handle->open)
			synchronize_sched();
	}
	mutex_unlock(&dev->mutex);
	return retval;
}

void input_close_device(input_handle *handle)
{
	input_dev *dev = handle->dev;
	mutex_lock(&dev->mutex);
	__input_release_device(handle);
	if (!--dev->users && dev->close)
		dev->close(dev);
	if (!--handle->open)
		synchronize_sched();
	mutex_unlock(&dev->mutex);
}

int input_grab_device(input_handle *handle)
{
	input_dev *dev = handle->dev;
	int retval = mutex_lock_interruptible(&dev->mutex);
	if (retval)
		return retval;
	if (dev->grab) {
		retval = -EBUSY;
	} else {
		dev->grab = handle;
		synchronize_sched();
	}
	mutex_unlock(&dev->mutex);
	return retval;
}

void input_release_device(input_handle *handle)
{
	input_dev *dev = handle->dev;
	mutex_lock(&dev->mutex);
	__input_release_device(handle);
	mutex_unlock(&dev->mutex);
}

int input_flush_device(input_handle *handle, file *file)
{
	input_dev *dev = handle->dev;
	int retval = mutex_lock_interruptible(&dev->mutex);
	if (retval)
		return retval;
	if (dev->flush)
		retval = dev->flush(dev, file);
	mutex_unlock(&dev->mutex);
	return retval;
}

}
