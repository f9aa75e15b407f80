// Substitute for the data-acquisition framework core, which lives outside this system: only
// what its acquisition drivers rely on (the driver registry, attach with 32 options and detach,
// the board and subdevice records, the 0-5 V range, one sample into a buffer, events), and a
// character device "vantro" through which a program (vantro_ctl) attaches one board and gives its
// subdevices instructions.
#include <quorv/cdev.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs_file.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include "../../../drivers/staging/vantro/vantrodev.h"
#include "vantro_ioctl.h"

namespace {

DEFINE_MUTEX(vantro_lock);  // the registry and the one board
vantro_driver *drivers;
vantro_device *board;
int vantro_major;
unsigned int events_delivered;

vantro_driver *find_driver(const char *name)
{
	for (vantro_driver *d = drivers; d; d = d->next)
		if (!strcmp(d->driver_name, name))
			return d;
	return nullptr;
}

void free_board(vantro_device *dev)
{
	for (int i = 0; i < dev->n_subdevices; i++)
		kfree(dev->subdevices[i].async);
	kfree(dev->subdevices);
	kfree(dev);
}

int do_attach(const vantro_attach_req &req)
{
	if (board)
		return -EBUSY;
	vantro_driver *drv = find_driver(req.driver);
	if (!drv || !try_module_get(drv->module))
		return -EIO;
	auto *dev = static_cast<vantro_device *>(kzalloc(sizeof(vantro_device), GFP_KERNEL));
	if (!dev) {
		module_put(drv->module);
		return -ENOMEM;
	}
	dev->driver = drv;
	vantro_devconfig it = {};
	memcpy(it.board_name, req.driver, sizeof(it.board_name));
	memcpy(it.options, req.options, sizeof(it.options));
	int ret = drv->attach(dev, &it);
	for (int i = 0; ret >= 0 && i < dev->n_subdevices; i++) {
		dev->subdevices[i].async = static_cast<vantro_async *>(kzalloc(sizeof(vantro_async), GFP_KERNEL));
		if (!dev->subdevices[i].async)
			ret = -ENOMEM;
	}
	if (ret < 0) {
		// A driver cleans up what a failed attach left through its detach.
		drv->detach(dev);
		free_board(dev);
		module_put(drv->module);
		return ret;
	}
	board = dev;
	return 0;
}

int do_detach(void)
{
	if (!board)
		return -EINVAL;
	board->driver->detach(board);
	module_put(board->driver->module);
	free_board(board);
	board = nullptr;
	return 0;
}

vantro_subdevice *subdevice(unsigned int n)
{
	return board && n < (unsigned int)board->n_subdevices ? &board->subdevices[n] : nullptr;
}

int do_insn(vantro_insn_req *req)
{
	vantro_subdevice *s = subdevice(req->subdev);
	if (!s || s->type == VANTRO_SUBD_UNUSED)
		return -EINVAL;
	vantro_insn insn = {.insn = req->insn, .n = 2, .data = req->data, .subdev = req->subdev,
			    .chanspec = req->chanspec};
	auto *op = req->insn == VANTRO_REQ_BITS ? s->insn_bits : s->insn_config;
	if (!op)
		return -EINVAL;
	req->result = op(board, s, &insn, req->data);
	return req->result < 0 ? req->result : 0;
}

int do_info(vantro_info_req *req)
{
	if (!board)
		return -EINVAL;
	memset(req, 0, sizeof(*req));
	req->n_subdevices = board->n_subdevices;
	for (int i = 0; i < board->n_subdevices && i < VANTRO_INFO_MAX; i++) {
		req->type[i] = board->subdevices[i].type;
		req->n_chan[i] = board->subdevices[i].n_chan;
	}
	return 0;
}

template <typename T> long with_request(unsigned long arg, int (*op)(T *))
{
	T req;
	if (copy_from_user(&req, reinterpret_cast<void __user *>(arg), sizeof(req)))
		return -EFAULT;
	int ret = op(&req);
	if (ret)
		return ret;
	return copy_to_user(reinterpret_cast<void __user *>(arg), &req, sizeof(req)) ? -EFAULT : 0;
}

int attach_op(vantro_attach_req *req)
{
	req->driver[sizeof(req->driver) - 1] = '\0';
	return do_attach(*req);
}

long vantro_ioctl(file *, unsigned int cmd, unsigned long arg)
{
	mutex_lock(&vantro_lock);
	long ret;
	switch (cmd) {
	case VANTRO_IOC_ATTACH:
		ret = with_request<vantro_attach_req>(arg, attach_op);
		break;
	case VANTRO_IOC_DETACH:
		ret = do_detach();
		break;
	case VANTRO_IOC_INSN:
		ret = with_request<vantro_insn_req>(arg, do_insn);
		break;
	case VANTRO_IOC_INFO:
		ret = with_request<vantro_info_req>(arg, do_info);
		break;
	default:
		ret = -ENOTTY;
	}
	mutex_unlock(&vantro_lock);
	return ret;
}

const file_operations vantro_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = vantro_ioctl,
};

int __init vantro_init(void)
{
	vantro_major = __register_chrdev(0, 0, 1, "vantro", &vantro_fops);
	return vantro_major < 0 ? vantro_major : 0;
}

void __exit vantro_exit(void)
{
	mutex_lock(&vantro_lock);
	if (board)
		do_detach();
	mutex_unlock(&vantro_lock);
	__unregister_chrdev((unsigned)vantro_major, 0, 1, "vantro");
}

}  // namespace

extern "C" {

const vantro_lrange range_unipolar5 = {1, {{0, 5000000, 0}}};

int vantro_driver_register(vantro_driver *driver)
{
	mutex_lock(&vantro_lock);
	driver->next = drivers;
	drivers = driver;
	mutex_unlock(&vantro_lock);
	return 0;
}

int vantro_driver_unregister(vantro_driver *driver)
{
	mutex_lock(&vantro_lock);
	if (board && board->driver == driver)
		do_detach();
	for (vantro_driver **p = &drivers; *p; p = &(*p)->next) {
		if (*p == driver) {
			*p = driver->next;
			break;
		}
	}
	mutex_unlock(&vantro_lock);
	return 0;
}

int vantro_buf_put(vantro_async *async, unsigned short sample)
{
	if (!async || async->count == ARRAY_SIZE(async->samples))
		return -1;
	async->samples[(async->head + async->count++) % ARRAY_SIZE(async->samples)] = sample;
	return 0;
}

void vantro_event(vantro_device *, vantro_subdevice *s)
{
	if (s->async && s->async->events) {
		events_delivered++;
		s->async->events = 0;
	}
}

}  // extern "C"

EXPORT_SYMBOL(range_unipolar5);
EXPORT_SYMBOL(vantro_driver_register);
EXPORT_SYMBOL(vantro_driver_unregister);
EXPORT_SYMBOL(vantro_buf_put);
EXPORT_SYMBOL(vantro_event);

module_init(vantro_init);
module_exit(vantro_exit);
MODULE_LICENSE("GPL");
