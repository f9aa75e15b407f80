// The programmable peripheral interface chip of the module tribank: 24 digital lines in ports
// A, B and C (C in two halves) at four I/O ports, directions set per group by one control
// word; the stand-alone driver's attach and detach for boards made of such chips, and the
// routines other drivers call to give one of their subdevices the same lines.
#include <asm/io.h>
#include <quorv/errno.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

#include "tribank.h"

namespace {

constexpr unsigned long TRIBANK_SIZE = 4;
constexpr int PORT_A = 0, PORT_B = 1, PORT_C = 2, CONTROL = 3;

// Control word: mode set, plus one bit for each input group.
constexpr unsigned int CR_CW = 0x80;
constexpr unsigned int CR_A_IO = 0x10, CR_B_IO = 0x02, CR_C_LO_IO = 0x01, CR_C_HI_IO = 0x08;

struct subdev_tribank_struct {
	unsigned long cb_arg;  // the chip's I/O base, or the caller's argument
	int (*cb_func)(int dir, int port, int data, unsigned long arg);
	int have_irq;
};

subdev_tribank_struct *spriv(vantro_subdevice *s) { return static_cast<subdev_tribank_struct *>(s->private_); }

// The chip at the I/O base arg: direction 1 writes and gives 0, 0 reads.
int subdev_tribank_cb(int dir, int port, int data, unsigned long arg)
{
	unsigned long address = arg + (unsigned long)port;
	if (dir) {
		outb((u8)data, (u16)address);
		return 0;
	}
	return inb((u16)address);
}

int chip(vantro_subdevice *s, int dir, int port, int data)
{
	return spriv(s)->cb_func(dir, port, data, spriv(s)->cb_arg);
}

// Groups whose direction bit in io_bits is clear are inputs.
void do_config(vantro_subdevice *s)
{
	unsigned int config = CR_CW;
	if (!(s->io_bits & 0x0000ff))
		config |= CR_A_IO;
	if (!(s->io_bits & 0x00ff00))
		config |= CR_B_IO;
	if (!(s->io_bits & 0x0f0000))
		config |= CR_C_LO_IO;
	if (!(s->io_bits & 0xf00000))
		config |= CR_C_HI_IO;
	chip(s, 1, CONTROL, (int)config);
}

int subdev_tribank_insn(vantro_device *, vantro_subdevice *s, vantro_insn *, unsigned int *data)
{
	if (data[0]) {
		s->state = (s->state & ~data[0]) | (data[0] & data[1]);
		if (data[0] & 0x0000ff)
			chip(s, 1, PORT_A, (int)(s->state & 0xff));
		if (data[0] & 0x00ff00)
			chip(s, 1, PORT_B, (int)((s->state >> 8) & 0xff));
		if (data[0] & 0xff0000)
			chip(s, 1, PORT_C, (int)((s->state >> 16) & 0xff));
	}
	data[1] = (unsigned int)chip(s, 0, PORT_A, 0);
	data[1] |= (unsigned int)chip(s, 0, PORT_B, 0) << 8;
	data[1] |= (unsigned int)chip(s, 0, PORT_C, 0) << 16;
	return 2;
}

unsigned int group_of(unsigned int chan)
{
	unsigned int bit = 1u << chan;
	if (bit & 0x0000ff)
		return 0x0000ff;
	if (bit & 0x00ff00)
		return 0x00ff00;
	if (bit & 0x0f0000)
		return 0x0f0000;
	return 0xf00000;
}

int subdev_tribank_insn_config(vantro_device *, vantro_subdevice *s, vantro_insn *insn, unsigned int *data)
{
	unsigned int chan = CR_CHAN(insn->chanspec);
	if (chan >= 24)
		return -EINVAL;
	unsigned int mask = group_of(chan);
	switch (data[0]) {
	case VANTRO_INPUT:
		s->io_bits &= ~mask;
		break;
	case VANTRO_OUTPUT:
		s->io_bits |= mask;
		break;
	case VANTRO_INSN_CONFIG_DIO_QUERY:
		data[1] = (s->io_bits & mask) ? VANTRO_OUTPUT : VANTRO_INPUT;
		return (int)insn->n;
	default:
		return -EINVAL;
	}
	do_config(s);
	return 1;
}

// One source: the only trigger allowed survives the mask; none left, or one taken away, is
// an error.
bool trigger_ok(unsigned int *src, unsigned int allowed)
{
	unsigned int tmp = *src;
	*src &= allowed;
	return *src && tmp == *src;
}

// Each argument to its only value; true when one had to change.
bool fix_arg(unsigned int *arg, unsigned int value)
{
	bool changed = *arg != value;
	*arg = value;
	return changed;
}

int subdev_tribank_cmdtest(vantro_device *, vantro_subdevice *, vantro_cmd *cmd)
{
	bool ok = trigger_ok(&cmd->start_src, VANTRO_TRIG_NOW);
	ok &= trigger_ok(&cmd->scan_begin_src, VANTRO_TRIG_EXT);
	ok &= trigger_ok(&cmd->convert_src, VANTRO_TRIG_FOLLOW);
	ok &= trigger_ok(&cmd->scan_end_src, VANTRO_TRIG_COUNT);
	ok &= trigger_ok(&cmd->stop_src, VANTRO_TRIG_NONE);
	if (!ok)
		return 1;
	bool changed = fix_arg(&cmd->start_arg, 0);
	changed |= fix_arg(&cmd->scan_begin_arg, 0);
	changed |= fix_arg(&cmd->convert_arg, 0);
	changed |= fix_arg(&cmd->scan_end_arg, 1);
	changed |= fix_arg(&cmd->stop_arg, 0);
	return changed ? 3 : 0;
}

// Samples come from the owner's interrupt through subdev_tribank_interrupt.
int subdev_tribank_cmd(vantro_device *, vantro_subdevice *) { return 0; }
int subdev_tribank_cancel(vantro_device *, vantro_subdevice *) { return 0; }

}  // namespace

extern "C" {

int subdev_tribank_init(vantro_device *dev, vantro_subdevice *s, tribank_cb cb, unsigned long arg)
{
	s->type = VANTRO_SUBD_DIO;
	s->subdev_flags = VANTRO_SDF_READABLE | VANTRO_SDF_WRITABLE;
	s->n_chan = 24;
	s->range_table = &range_unipolar5;
	s->maxdata = 1;
	auto *priv = static_cast<subdev_tribank_struct *>(kzalloc(sizeof(subdev_tribank_struct), GFP_KERNEL));
	if (!priv)
		return -ENOMEM;
	s->private_ = priv;
	priv->cb_func = cb ? cb : subdev_tribank_cb;
	priv->cb_arg = arg;
	s->insn_bits = subdev_tribank_insn;
	s->insn_config = subdev_tribank_insn_config;
	s->state = 0;
	s->io_bits = 0;
	do_config(s);
	(void)dev;
	return 0;
}

int subdev_tribank_init_irq(vantro_device *dev, vantro_subdevice *s, tribank_cb cb, unsigned long arg)
{
	int ret = subdev_tribank_init(dev, s, cb, arg);
	if (ret < 0)
		return ret;
	s->do_cmdtest = subdev_tribank_cmdtest;
	s->do_cmd = subdev_tribank_cmd;
	s->cancel = subdev_tribank_cancel;
	spriv(s)->have_irq = 1;
	return 0;
}

void subdev_tribank_cleanup(vantro_device *, vantro_subdevice *s)
{
	if (s->private_) {
		kfree(s->private_);
		s->private_ = nullptr;
	}
}

int subdev_tribank_interrupt(vantro_device *dev, vantro_subdevice *s)
{
	unsigned short d = (unsigned short)(chip(s, 0, PORT_A, 0) | chip(s, 0, PORT_B, 0) << 8);
	vantro_buf_put(s->async, d);
	s->async->events |= VANTRO_CB_EOS;
	vantro_event(dev, s);
	return 1;
}

int dev_tribank_attach(vantro_device *dev, vantro_devconfig *it)
{
	printk(KERN_INFO "vantro%d: tribank:", dev->minor);
	dev->board_name = "tribank";
	int n = 0;
	while (n < VANTRO_NDEVCONFOPTS && it->options[n])
		n++;
	if (!n) {
		printk(" no devices specified\n");
		return -EINVAL;
	}
	auto *subs = static_cast<vantro_subdevice *>(kcalloc((size_t)n, sizeof(vantro_subdevice), GFP_KERNEL));
	if (!subs) {
		printk("\n");
		return -ENOMEM;
	}
	dev->subdevices = subs;
	dev->n_subdevices = n;
	for (int i = 0; i < n; i++) {
		subs[i].device = dev;
		subs[i].async_dma_dir = 0;
		subs[i].minor = -1;
	}
	for (int i = 0; i < n; i++) {
		unsigned long iobase = (unsigned long)it->options[i];
		printk(" 0x%04lx", iobase);
		if (!request_region(iobase, TRIBANK_SIZE, "tribank")) {
			printk(" (I/O port conflict)");
			subs[i].type = VANTRO_SUBD_UNUSED;
		} else if (subdev_tribank_init(dev, &subs[i], nullptr, iobase)) {
			// No state to find the ports by at detach: give them back now.
			release_region(iobase, TRIBANK_SIZE);
			printk("\n");
			return -ENOMEM;
		}
	}
	printk("\n");
	return 0;
}

int dev_tribank_detach(vantro_device *dev)
{
	printk(KERN_INFO "vantro%d: tribank: remove\n", dev->minor);
	for (int i = 0; i < dev->n_subdevices; i++) {
		vantro_subdevice *s = &dev->subdevices[i];
		if (s->type != VANTRO_SUBD_UNUSED && s->private_)
			release_region(spriv(s)->cb_arg, TRIBANK_SIZE);
		subdev_tribank_cleanup(dev, s);
	}
	return 0;
}

}  // extern "C"
