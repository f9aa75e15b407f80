// The mouse multiplexer: pointing devices as PS/2 mice on "mouseN" nodes, all of them mixed on
// "mice" and misc "psaux"; a client answers PS/2 commands and switches to the wheel formats on
// the usual sample-rate sequences.
#include "mousedev.h"

#include <quorv/bitops.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/miscdevice.h>
#include <quorv/moduleparam.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "mousedev."

extern "C" {
unsigned int xres = 1024;
unsigned int yres = 768;
unsigned int tap_time = 200;
mousedev *mousedev_mix;
}
module_param(xres, uint, 0644);
module_param(yres, uint, 0644);
module_param(tap_time, uint, 0644);

namespace {

mousedev *mousedev_table[MOUSEDEV_MINORS];
DEFINE_MUTEX(mousedev_table_mutex);
LIST_HEAD(mousedev_mix_list);
bool psaux_registered;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void mousedev_touchpad_event(input_dev *dev, mousedev *m, unsigned int code, int value)
{
	int size;
	int tmp;
	switch (code) {
	case ABS_X:
		m->old_x[m->pkt_count % 4] = value;
		if (m->touch && m->pkt_count >= 2) {
			size = dev->absmax[ABS_X] - dev->absmin[ABS_X];
			if (size == 0)
				size = 256 * 2;
			tmp = ((value - m->old_x[(m->pkt_count - 2) % 4]) * 256 * 128) / size;
			tmp += m->frac_dx;
			m->packet.dx = tmp / 128;
			m->frac_dx = tmp - m->packet.dx * 128;
		}
		break;
	case ABS_Y:
		m->old_y[m->pkt_count % 4] = value;
		if (m->touch && m->pkt_count >= 2) {
			// The X range scales both axes, as the pad's aspect would distort otherwise.
			size = dev->absmax[ABS_X] - dev->absmin[ABS_X];
			if (size == 0)
				size = 256 * 2;
			tmp = -((value - m->old_y[(m->pkt_count - 2) % 4]) * 256 * 128) / size;
			tmp += m->frac_dy;
			m->packet.dy = tmp / 128;
			m->frac_dy = tmp - m->packet.dy * 128;
		}
		break;
	}
}

void mousedev_abs_event(input_dev *dev, mousedev *m, unsigned int code, int value)
{
	int min, max, size;
	switch (code) {
	case ABS_X:
		min = dev->absmin[ABS_X];
		max = dev->absmax[ABS_X];
		size = max - min;
		if (size == 0)
			size = (int)xres ? (int)xres : 1;
		value = clamp(value, min, max);
		m->packet.x = ((value - min) * (int)xres) / size;
		m->packet.abs_event = 1;
		break;
	case ABS_Y:
		min = dev->absmin[ABS_Y];
		max = dev->absmax[ABS_Y];
		size = max - min;
		if (size == 0)
			size = (int)yres ? (int)yres : 1;
		value = clamp(value, min, max);
		m->packet.y = (int)yres - ((value - min) * (int)yres) / size;
		m->packet.abs_event = 1;
		break;
	}
}

void mousedev_rel_event(mousedev *m, unsigned int code, int value)
{
	switch (code) {
	case REL_X: m->packet.dx += value; break;
	case REL_Y: m->packet.dy -= value; break;
	case REL_WHEEL: m->packet.dz -= value; break;
	}
}

// The button bit of a key, or -1 for keys that are no button.
int mousedev_button_index(mousedev *m, unsigned int code)
{
	switch (code) {
	case BTN_TOUCH:
	case BTN_LEFT:
	case BTN_0: return 0;
	case BTN_STYLUS:
	case BTN_RIGHT:
	case BTN_1: return 1;
	case BTN_STYLUS2:
	case BTN_MIDDLE:
	case BTN_FORWARD:
	case BTN_2: return 2;
	case BTN_SIDE:
	case BTN_BACK:
	case BTN_3: return 3;
	case BTN_EXTRA:
	case BTN_4: return 4;
	default: return -1;
	}
}

void mousedev_key_event(mousedev *m, unsigned int code, int value)
{
	int index = mousedev_button_index(m, code);
	if (index < 0)
		return;
	if (value) {
		__set_bit(index, &m->packet.buttons);
		__set_bit(index, &mousedev_mix->packet.buttons);
	} else {
		__clear_bit(index, &m->packet.buttons);
		__clear_bit(index, &mousedev_mix->packet.buttons);
	}
}

void mousedev_notify_readers(mousedev *m, const mousedev_hw_data *packet)
{
	bool wake_readers = false;
	for (mousedev_client *client : list_entries(&m->client_list, &mousedev_client::node)) {
		spin_irqsave_guard guard(&client->packet_lock);
		mousedev_motion *p = &client->packets[client->head];
		if (client->ready && p->buttons != m->packet.buttons) {
			unsigned int new_head = (client->head + 1) % MOUSEDEV_PACKETS;
			if (new_head != client->tail) {
				p = &client->packets[client->head = new_head];
				*p = {};
			}
		}
		if (packet->abs_event) {
			p->dx += packet->x - client->pos_x;
			p->dy += packet->y - client->pos_y;
			client->pos_x = packet->x;
			client->pos_y = packet->y;
		}
		client->pos_x = clamp(client->pos_x + packet->dx, 0, (int)xres);
		client->pos_y = clamp(client->pos_y + packet->dy, 0, (int)yres);
		p->dx += packet->dx;
		p->dy += packet->dy;
		p->dz += packet->dz;
		p->buttons = m->packet.buttons;
		if (p->dx || p->dy || p->dz || p->buttons != client->last_buttons)
			client->ready = 1;
		if (client->ready) {
			kill_fasync(&client->fasync, SIGIO, POLL_IN);
			wake_readers = true;
		}
	}
	if (wake_readers)
		wake_up_interruptible(&m->wait);
}

void mousedev_touchpad_touch(mousedev *m, int value)
{
	if (value) {
		if (!m->touch)
			m->touch = jiffies;
		return;
	}
	// A short touch is a click of the left button, without motion.
	if (time_before(jiffies, m->touch + msecs_to_jiffies(tap_time))) {
		__set_bit(0, &m->packet.buttons);
		__set_bit(0, &mousedev_mix->packet.buttons);
		mousedev_notify_readers(m, &mousedev_mix->packet);
		mousedev_notify_readers(mousedev_mix, &mousedev_mix->packet);
		__clear_bit(0, &m->packet.buttons);
		__clear_bit(0, &mousedev_mix->packet.buttons);
	}
	m->touch = 0;
	m->pkt_count = 0;
	m->frac_dx = 0;
	m->frac_dy = 0;
}

void mousedev_event(input_handle *handle, unsigned int type, unsigned int code, int value)
{
	mousedev *m = (mousedev *)handle->private_;
	input_dev *dev = handle->dev;

	switch (type) {
	case EV_ABS:
		if (test_bit(BTN_TRIGGER, dev->keybit))
			return;
		if (test_bit(BTN_TOOL_FINGER, dev->keybit))
			mousedev_touchpad_event(dev, m, code, value);
		else
			mousedev_abs_event(dev, m, code, value);
		break;
	case EV_REL:
		mousedev_rel_event(m, code, value);
		break;
	case EV_KEY:
		if (value == 2)
			break;
		if (code == BTN_TOUCH && test_bit(BTN_TOOL_FINGER, dev->keybit))
			mousedev_touchpad_touch(m, value);
		else
			mousedev_key_event(m, code, value);
		break;
	case EV_SYN:
		if (code != SYN_REPORT)
			break;
		if (m->touch) {
			m->pkt_count++;
			// The core drops repeated positions: carry the last one over.
			m->old_x[m->pkt_count % 4] = m->old_x[(m->pkt_count - 1) % 4];
			m->old_y[m->pkt_count % 4] = m->old_y[(m->pkt_count - 1) % 4];
		}
		mousedev_notify_readers(m, &m->packet);
		mousedev_notify_readers(mousedev_mix, &m->packet);
		m->packet.dx = m->packet.dy = m->packet.dz = 0;
		m->packet.abs_event = 0;
		break;
	}
}

void mousedev_free(device *dev)
{
	mousedev *m = container_of(dev, mousedev, dev);
	if (m->handle.dev)
		put_device(&m->handle.dev->dev);
	kfree(m);
}

int mousedev_open_device(mousedev *m)
{
	int retval = mutex_lock_interruptible(&m->mutex);
	if (retval)
		return retval;
	if (m->minor == MOUSEDEV_MIX) {
		for (mousedev *d : list_entries(&mousedev_mix_list, &mousedev::mixdev_node)) {
			if (!d->mixdev_open && !mousedev_open_device(d))
				d->mixdev_open = true;
		}
	} else if (!m->exist) {
		retval = -ENODEV;
	} else if (!m->open++) {
		retval = input_open_device(&m->handle);
		if (retval)
			m->open--;
	}
	mutex_unlock(&m->mutex);
	return retval;
}

void mousedev_close_device(mousedev *m)
{
	mutex_lock(&m->mutex);
	if (m->minor == MOUSEDEV_MIX) {
		for (mousedev *d : list_entries(&mousedev_mix_list, &mousedev::mixdev_node)) {
			if (d->mixdev_open) {
				d->mixdev_open = false;
				mousedev_close_device(d);
			}
		}
	} else if (m->exist && !--m->open) {
		input_close_device(&m->handle);
	}
	mutex_unlock(&m->mutex);
}

// The mixer's open count: how many files hold it.
int mixer_users;

int mousedev_open(inode *inode, file *file)
{
	int i;
	if (MAJOR(inode->i_rdev) == MISC_MAJOR)
		i = MOUSEDEV_MIX;
	else
		i = (int)MINOR(inode->i_rdev) - MOUSEDEV_MINOR_BASE;
	if (i < 0 || i >= MOUSEDEV_MINORS)
		return -ENODEV;

	lock_kernel();
	int error = mutex_lock_interruptible(&mousedev_table_mutex);
	if (error) {
		unlock_kernel();
		return error;
	}
	mousedev *m = mousedev_table[i];
	if (m)
		get_device(&m->dev);
	mutex_unlock(&mousedev_table_mutex);
	if (!m) {
		unlock_kernel();
		return -ENODEV;
	}

	mousedev_client *client = (mousedev_client *)kzalloc(sizeof(*client), GFP_KERNEL);
	if (!client) {
		error = -ENOMEM;
		goto err_put;
	}
	spin_lock_init(&client->packet_lock);
	client->pos_x = (int)xres / 2;
	client->pos_y = (int)yres / 2;
	client->mousedev = m;
	spin_lock(&m->client_lock);
	list_add_tail(&client->node, &m->client_list);
	spin_unlock(&m->client_lock);
	synchronize_sched();

	if (m->minor == MOUSEDEV_MIX) {
		error = mutex_lock_interruptible(&m->mutex);
		if (!error) {
			bool first = !mixer_users++;
			mutex_unlock(&m->mutex);
			if (first)
				mousedev_open_device(m);
		}
	} else {
		error = mousedev_open_device(m);
	}
	if (error)
		goto err_free;

	file->private_data = client;
	unlock_kernel();
	return 0;

err_free:
	spin_lock(&m->client_lock);
	list_del(&client->node);
	spin_unlock(&m->client_lock);
	synchronize_sched();
	kfree(client);
err_put:
	put_device(&m->dev);
	unlock_kernel();
	return error;
}

int mousedev_release(inode *, file *file)
{
	mousedev_client *client = (mousedev_client *)file->private_data;
	mousedev *m = client->mousedev;
	fasync_helper(-1, file, 0, &client->fasync);
	spin_lock(&m->client_lock);
	list_del(&client->node);
	spin_unlock(&m->client_lock);
	synchronize_sched();
	kfree(client);

	if (m->minor == MOUSEDEV_MIX) {
		mutex_lock(&m->mutex);
		bool last = !--mixer_users;
		mutex_unlock(&m->mutex);
		if (last)
			mousedev_close_device(m);
	} else {
		mousedev_close_device(m);
	}
	put_device(&m->dev);
	return 0;
}

int mousedev_fasync(int fd, file *file, int on)
{
	mousedev_client *client = (mousedev_client *)file->private_data;
	return fasync_helper(fd, file, on, &client->fasync);
}

// A packet from the record at the tail, in the client's format; the bytes written.
int mousedev_packet(mousedev_client *client, signed char *ps2_data)
{
	mousedev_motion *p = &client->packets[client->tail];
	ps2_data[0] = (signed char)(0x08 | ((p->dx < 0) << 4) | ((p->dy < 0) << 5) | (p->buttons & 0x07));
	ps2_data[1] = (signed char)clamp(p->dx, -127, 127);
	ps2_data[2] = (signed char)clamp(p->dy, -127, 127);
	p->dx -= ps2_data[1];
	p->dy -= ps2_data[2];

	int len;
	switch (client->mode) {
	case MOUSEDEV_EMUL_EXPS:
		ps2_data[3] = (signed char)clamp(p->dz, -7, 7);
		p->dz -= ps2_data[3];
		ps2_data[3] = (signed char)((ps2_data[3] & 0x0f) | ((p->buttons & 0x18) << 1));
		len = 4;
		break;
	case MOUSEDEV_EMUL_IMPS:
		ps2_data[0] |= (signed char)(((p->buttons & 0x10) >> 3) | ((p->buttons & 0x08) >> 1));
		ps2_data[3] = (signed char)clamp(p->dz, -127, 127);
		p->dz -= ps2_data[3];
		len = 4;
		break;
	default:
		ps2_data[0] |= (signed char)(((p->buttons & 0x10) >> 3) | ((p->buttons & 0x08) >> 1));
		p->dz = 0;
		len = 3;
		break;
	}

	if (!p->dx && !p->dy && !p->dz) {
		if (client->tail == client->head) {
			client->ready = 0;
			client->last_buttons = p->buttons;
		} else {
			client->tail = (client->tail + 1) % MOUSEDEV_PACKETS;
		}
	}
	return len;
}

void mousedev_generate_response(mousedev_client *client, int command)
{
	client->ps2[0] = (signed char)0xfa;  // acknowledgement
	switch (command) {
	case 0xeb:  // read data
		client->bufsiz = (unsigned char)(mousedev_packet(client, &client->ps2[1]) + 1);
		break;
	case 0xf2:  // get id
		switch (client->mode) {
		case MOUSEDEV_EMUL_PS2: client->ps2[1] = 0; break;
		case MOUSEDEV_EMUL_IMPS: client->ps2[1] = 3; break;
		case MOUSEDEV_EMUL_EXPS: client->ps2[1] = 4; break;
		}
		client->bufsiz = 2;
		break;
	case 0xe9:  // status
		client->ps2[1] = 0x60;
		client->ps2[2] = 3;
		client->ps2[3] = (signed char)200;
		client->bufsiz = 4;
		break;
	case 0xff:  // reset
		client->impsseq = client->imexseq = 0;
		client->mode = MOUSEDEV_EMUL_PS2;
		client->ps2[1] = (signed char)0xaa;
		client->ps2[2] = 0x00;
		client->bufsiz = 3;
		break;
	default:
		client->bufsiz = 1;
		break;
	}
	client->buffer = client->bufsiz;
}

const unsigned char mousedev_imps_seq[] = {0xf3, 200, 0xf3, 100, 0xf3, 80};
const unsigned char mousedev_imex_seq[] = {0xf3, 200, 0xf3, 200, 0xf3, 80};

ssize_t mousedev_write(file *file, const char __user *buffer, size_t count, loff_t *)
{
	mousedev_client *client = (mousedev_client *)file->private_data;
	for (size_t i = 0; i < count; i++) {
		unsigned char c;
		if (copy_from_user(&c, buffer + i, 1))
			return -EFAULT;
		spin_irqsave_guard guard(&client->packet_lock);
		if (c == mousedev_imex_seq[client->imexseq]) {
			if (++client->imexseq == sizeof(mousedev_imex_seq)) {
				client->imexseq = 0;
				client->mode = MOUSEDEV_EMUL_EXPS;
			}
		} else {
			client->imexseq = 0;
		}
		if (c == mousedev_imps_seq[client->impsseq]) {
			if (++client->impsseq == sizeof(mousedev_imps_seq)) {
				client->impsseq = 0;
				client->mode = MOUSEDEV_EMUL_IMPS;
			}
		} else {
			client->impsseq = 0;
		}
		mousedev_generate_response(client, c);
	}
	kill_fasync(&client->fasync, SIGIO, POLL_IN);
	wake_up_interruptible(&client->mousedev->wait);
	return (ssize_t)count;
}

ssize_t mousedev_read(file *file, char __user *buffer, size_t count, loff_t *)
{
	mousedev_client *client = (mousedev_client *)file->private_data;
	mousedev *m = client->mousedev;

	if (!client->ready && !client->buffer && m->exist && (file->f_flags & O_NONBLOCK))
		return -EAGAIN;
	int retval = wait_event_interruptible(m->wait, !m->exist || client->ready || client->buffer);
	if (retval)
		return retval;
	if (!m->exist)
		return -ENODEV;

	signed char data[sizeof(client->ps2)];
	{
		spin_irqsave_guard guard(&client->packet_lock);
		if (!client->buffer && client->ready) {
			client->bufsiz = (unsigned char)mousedev_packet(client, client->ps2);
			client->buffer = client->bufsiz;
		}
		if (count > client->buffer)
			count = client->buffer;
		memcpy(data, client->ps2 + client->bufsiz - client->buffer, count);
		client->buffer = (unsigned char)(client->buffer - count);
	}
	if (copy_to_user(buffer, data, count))
		return -EFAULT;
	return (ssize_t)count;
}

unsigned int mousedev_poll(file *file, poll_table *wait)
{
	mousedev_client *client = (mousedev_client *)file->private_data;
	mousedev *m = client->mousedev;
	poll_wait(file, &m->wait, wait);
	unsigned int mask = m->exist ? 0 : (POLLHUP | POLLERR);
	if (client->ready || client->buffer)
		mask |= POLLIN | POLLRDNORM;
	return mask;
}

const file_operations mousedev_fops = {
	.owner = nullptr,
	.read = mousedev_read,
	.write = mousedev_write,
	.poll = mousedev_poll,
	.open = mousedev_open,
	.release = mousedev_release,
	.fasync = mousedev_fasync,
};

mousedev *mousedev_create(input_dev *dev, input_handler *handler, int minor)
{
	mousedev *m = (mousedev *)kzalloc(sizeof(*m), GFP_KERNEL);
	if (!m)
		return (mousedev *)ERR_PTR(-ENOMEM);
	INIT_LIST_HEAD(&m->client_list);
	INIT_LIST_HEAD(&m->mixdev_node);
	spin_lock_init(&m->client_lock);
	mutex_init(&m->mutex);
	init_waitqueue_head(&m->wait);
	m->minor = minor;
	m->exist = true;
	if (minor == MOUSEDEV_MIX)
		dev_set_name(&m->dev, "mice");
	else
		dev_set_name(&m->dev, "mouse%d", minor);

	if (dev) {
		get_device(&dev->dev);
		m->handle.dev = dev;
		m->handle.name = dev_name(&m->dev);
		m->handle.handler = handler;
		m->handle.private_ = m;
		m->dev.parent = &dev->dev;
	}
	m->dev.class_ = &input_class;
	m->dev.devt = MKDEV(INPUT_MAJOR, (unsigned)(MOUSEDEV_MINOR_BASE + minor));
	m->dev.release = mousedev_free;
	device_initialize(&m->dev);

	int error = 0;
	if (minor != MOUSEDEV_MIX) {
		error = input_register_handle(&m->handle);
		if (error)
			goto err_free;
	}
	{
		mutex_guard guard(&mousedev_table_mutex);
		mousedev_table[minor] = m;
	}
	error = device_add(&m->dev);
	if (error)
		goto err_cleanup;
	return m;

err_cleanup:
	{
		mutex_guard guard(&mousedev_table_mutex);
		mousedev_table[minor] = nullptr;
	}
	if (minor != MOUSEDEV_MIX)
		input_unregister_handle(&m->handle);
err_free:
	put_device(&m->dev);
	return (mousedev *)ERR_PTR(error);
}

void mousedev_destroy(mousedev *m)
{
	device_del(&m->dev);
	{
		mutex_guard guard(&m->mutex);
		m->exist = false;
	}
	{
		spin_irqsave_guard guard(&m->client_lock);
		for (mousedev_client *client : list_entries(&m->client_list, &mousedev_client::node))
			kill_fasync(&client->fasync, SIGIO, POLL_HUP);
	}
	wake_up_interruptible(&m->wait);
	{
		mutex_guard guard(&mousedev_table_mutex);
		mousedev_table[m->minor] = nullptr;
	}
	if (m->minor != MOUSEDEV_MIX) {
		if (m->open)
			input_close_device(&m->handle);
		input_unregister_handle(&m->handle);
	}
	put_device(&m->dev);
}

int mousedev_connect(input_handler *handler, input_dev *dev, const input_device_id *)
{
	int minor;
	{
		mutex_guard guard(&mousedev_table_mutex);
		for (minor = 0; minor < MOUSEDEV_MINORS - 1; minor++) {
			if (!mousedev_table[minor])
				break;
		}
	}
	if (minor == MOUSEDEV_MINORS - 1) {
		printk(KERN_ERR "mousedev: no more free mousedev devices\n");
		return -ENFILE;
	}
	mousedev *m = mousedev_create(dev, handler, minor);
	if (IS_ERR(m))
		return (int)PTR_ERR(m);

	int error = mutex_lock_interruptible(&mousedev_mix->mutex);
	if (error) {
		mousedev_destroy(m);
		return error;
	}
	if (mixer_users) {
		error = mousedev_open_device(m);
		if (error) {
			mutex_unlock(&mousedev_mix->mutex);
			mousedev_destroy(m);
			return error;
		}
		m->mixdev_open = true;
	}
	get_device(&m->dev);
	list_add_tail(&m->mixdev_node, &mousedev_mix_list);
	mutex_unlock(&mousedev_mix->mutex);
	return 0;
}

void mousedev_disconnect(input_handle *handle)
{
	mousedev *m = (mousedev *)handle->private_;
	{
		mutex_guard guard(&mousedev_mix->mutex);
		if (m->mixdev_open) {
			m->mixdev_open = false;
			mousedev_close_device(m);
		}
		list_del_init(&m->mixdev_node);
		put_device(&m->dev);
	}
	mousedev_destroy(m);
}

// A match row of one key, with the type, relative and absolute words given.
constexpr input_device_id mousedev_row(unsigned long flags, unsigned long ev, int key, unsigned long rel,
				       unsigned long abs)
{
	input_device_id id{};
	id.flags = flags;
	id.evbit[0] = ev;
	if (key >= 0)
		id.keybit[key / 32] = 1UL << (key % 32);
	id.relbit[0] = rel;
	id.absbit[0] = abs;
	return id;
}

constexpr unsigned long MATCH_EV_KEY_REL = INPUT_DEVICE_ID_MATCH_EVBIT | INPUT_DEVICE_ID_MATCH_KEYBIT |
					   INPUT_DEVICE_ID_MATCH_RELBIT;
constexpr unsigned long MATCH_EV_KEY_ABS = INPUT_DEVICE_ID_MATCH_EVBIT | INPUT_DEVICE_ID_MATCH_KEYBIT |
					   INPUT_DEVICE_ID_MATCH_ABSBIT;
constexpr unsigned long KEY_REL = (1UL << EV_KEY) | (1UL << EV_REL);
constexpr unsigned long KEY_ABS = (1UL << EV_KEY) | (1UL << EV_ABS);
constexpr unsigned long XY = (1UL << 0) | (1UL << 1);

constexpr input_device_id mousedev_ids[] = {
	mousedev_row(MATCH_EV_KEY_REL, KEY_REL, BTN_LEFT, XY, 0),  // mice
	mousedev_row(INPUT_DEVICE_ID_MATCH_EVBIT | INPUT_DEVICE_ID_MATCH_RELBIT, KEY_REL, -1, 1UL << REL_WHEEL, 0),
	mousedev_row(MATCH_EV_KEY_ABS, KEY_ABS, BTN_TOUCH, 0, XY),  // tablets and touch screens
	mousedev_row(MATCH_EV_KEY_ABS, KEY_ABS, BTN_TOOL_FINGER, 0,
		     XY | (1UL << ABS_PRESSURE) | (1UL << ABS_TOOL_WIDTH)),  // touchpads
	mousedev_row(MATCH_EV_KEY_ABS, KEY_ABS, BTN_LEFT, 0, XY),  // absolute mice
	{},
};

miscdevice psaux_mouse = {
	.minor = PSMOUSE_MINOR,
	.name = "psaux",
	.fops = &mousedev_fops,
};

}  // namespace

extern "C" {

input_handler mousedev_handler = {
	.event = mousedev_event,
	.connect = mousedev_connect,
	.disconnect = mousedev_disconnect,
	.fops = &mousedev_fops,
	.minor = MOUSEDEV_MINOR_BASE,
	.name = "mousedev",
	.id_table = mousedev_ids,
};

int mousedev_init(void)
{
	mousedev_mix = mousedev_create(nullptr, &mousedev_handler, MOUSEDEV_MIX);
	if (IS_ERR(mousedev_mix)) {
		int error = (int)PTR_ERR(mousedev_mix);
		mousedev_mix = nullptr;
		return error;
	}
	int error = input_register_handler(&mousedev_handler);
	if (error) {
		mousedev_destroy(mousedev_mix);
		mousedev_mix = nullptr;
		return error;
	}
	error = misc_register(&psaux_mouse);
	if (error)
		printk(KERN_WARNING "mice: could not register psaux device, error: %d\n", error);
	else
		psaux_registered = true;
	printk(KERN_INFO "mice: PS/2 mouse device common for all mice\n");
	return 0;
}
device_initcall(mousedev_init);

void mousedev_exit(void)
{
	if (psaux_registered) {
		misc_deregister(&psaux_mouse);
		psaux_registered = false;
	}
	input_unregister_handler(&mousedev_handler);
	mousedev_destroy(mousedev_mix);
	mousedev_mix = nullptr;
}

}
