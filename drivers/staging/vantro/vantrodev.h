// What acquisition drivers see of the data-acquisition framework core: board and subdevice
// records, instructions and streaming commands, the driver registry, the sample buffer and
// events. The core itself lives outside this system; the tree's test stand-in provides it.
#pragma once

#include <quorv/types.h>

extern "C" {
struct module;
struct vantro_device;
struct vantro_subdevice;

// Subdevice kinds and flags.
#define VANTRO_SUBD_UNUSED 0
#define VANTRO_SUBD_DIO 5
#define VANTRO_SDF_READABLE 0x00010000
#define VANTRO_SDF_WRITABLE 0x00020000

// Trigger sources of a streaming command.
#define VANTRO_TRIG_NONE 0x00000001
#define VANTRO_TRIG_NOW 0x00000002
#define VANTRO_TRIG_FOLLOW 0x00000004
#define VANTRO_TRIG_COUNT 0x00000020
#define VANTRO_TRIG_EXT 0x00000040

// Configuration instruction values.
#define VANTRO_INPUT 0
#define VANTRO_OUTPUT 1
#define VANTRO_INSN_CONFIG_DIO_QUERY 28

// Buffer events.
#define VANTRO_CB_EOS 0x00000002

#define VANTRO_NDEVCONFOPTS 32

struct vantro_krange {
	int min, max;  // in millionths
	unsigned int flags;
};

struct vantro_lrange {
	int length;
	vantro_krange range[1];
};

struct vantro_insn {
	unsigned int insn;
	unsigned int n;
	unsigned int *data;
	unsigned int subdev;
	unsigned int chanspec;
};

#define CR_CHAN(chanspec) ((chanspec) & 0xffff)

struct vantro_cmd {
	unsigned int subdev;
	unsigned int flags;
	unsigned int start_src, start_arg;
	unsigned int scan_begin_src, scan_begin_arg;
	unsigned int convert_src, convert_arg;
	unsigned int scan_end_src, scan_end_arg;
	unsigned int stop_src, stop_arg;
	unsigned int *chanlist;
	unsigned int chanlist_len;
};

struct vantro_async {
	unsigned int events;
	// The stand-in's sample ring.
	unsigned short samples[64];
	unsigned int head, count;
};

struct vantro_subdevice {
	vantro_device *device;
	int type;
	int n_chan;
	int subdev_flags;
	unsigned int maxdata;
	const vantro_lrange *range_table;
	void *private_;  // `private` is a C++ keyword
	vantro_async *async;
	unsigned int state;
	unsigned int io_bits;
	int minor;
	int async_dma_dir;
	int (*insn_bits)(vantro_device *, vantro_subdevice *, vantro_insn *, unsigned int *);
	int (*insn_config)(vantro_device *, vantro_subdevice *, vantro_insn *, unsigned int *);
	int (*do_cmd)(vantro_device *, vantro_subdevice *);
	int (*do_cmdtest)(vantro_device *, vantro_subdevice *, vantro_cmd *);
	int (*cancel)(vantro_device *, vantro_subdevice *);
};

struct vantro_devconfig {
	char board_name[20];
	int options[VANTRO_NDEVCONFOPTS];
};

struct vantro_driver;

struct vantro_device {
	int minor;
	const char *board_name;
	vantro_driver *driver;
	int n_subdevices;
	vantro_subdevice *subdevices;
	void *private_;
};

struct vantro_driver {
	vantro_driver *next;
	const char *driver_name;
	module *module;
	int (*attach)(vantro_device *, vantro_devconfig *);
	int (*detach)(vantro_device *);
};

extern const vantro_lrange range_unipolar5;

int vantro_driver_register(vantro_driver *driver);
int vantro_driver_unregister(vantro_driver *driver);
// One 16-bit sample into the subdevice's buffer; 0, or -1 when the buffer is full.
int vantro_buf_put(vantro_async *async, unsigned short sample);
// Delivers the events flagged in the subdevice's buffer.
void vantro_event(vantro_device *dev, vantro_subdevice *s);
}
