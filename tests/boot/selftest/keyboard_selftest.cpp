// Keys through the whole path on the running machine ("selftest=keyboard", late): a handler
// on every device that has keys prints each key event with the device's name, and the check
// waits until the key the boot test sends through QEMU's monitor has been released.
#include <quorv/bitops.h>
#include <quorv/completion.h>
#include <quorv/errno.h>
#include <quorv/input.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/slab.h>

namespace {

DECLARE_COMPLETION(key_released);

void key_event(input_handle *handle, unsigned int type, unsigned int code, int value)
{
	if (type != EV_KEY)
		return;
	printk(KERN_INFO "keyboard: key %u %s from %s\n", code, value == 0 ? "up" : value == 1 ? "down" : "repeat",
	       handle->dev->name);
	if (value == 0)
		complete(&key_released);
}

int key_connect(input_handler *handler, input_dev *dev, const input_device_id *)
{
	auto *handle = (input_handle *)kzalloc(sizeof(input_handle), GFP_KERNEL);
	if (!handle)
		return -ENOMEM;
	handle->dev = dev;
	handle->handler = handler;
	handle->name = "keyboard selftest";
	int err = input_register_handle(handle);
	if (!err) {
		err = input_open_device(handle);
		if (err)
			input_unregister_handle(handle);
	}
	if (err)
		kfree(handle);
	return err;
}

void key_disconnect(input_handle *handle)
{
	input_close_device(handle);
	input_unregister_handle(handle);
	kfree(handle);
}

const input_device_id key_devices[] = {
	{.flags = INPUT_DEVICE_ID_MATCH_EVBIT, .evbit = {BIT_MASK(EV_KEY)}},
	{},
};

input_handler key_handler = {
	.private_ = nullptr,
	.event = key_event,
	.connect = key_connect,
	.disconnect = key_disconnect,
	.start = nullptr,
	.fops = nullptr,
	.minor = 0,
	.name = "keyboard selftest",
	.id_table = key_devices,
	.blacklist = nullptr,
	.h_list = {},
	.node = {},
};

void keyboard_selftest()
{
	if (input_register_handler(&key_handler)) {
		printk(KERN_ERR "keyboard: FAILED to register the handler\n");
		return;
	}
	printk(KERN_INFO "keyboard: waiting for a key\n");
	wait_for_completion(&key_released);
	input_unregister_handler(&key_handler);
	printk(KERN_INFO "keyboard: ok\n");
}

}  // namespace

LATE_BOOT_SELFTEST("keyboard", keyboard_selftest);
