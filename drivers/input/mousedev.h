// The mouse multiplexer's records, shared with its tests: one node per pointing device, the
// mixer "mice", and one client per open file speaking the PS/2 mouse protocol.
#pragma once

#include <quorv/device.h>
#include <quorv/input.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/spinlock.h>
#include <quorv/wait.h>

#define MOUSEDEV_MINOR_BASE 32
#define MOUSEDEV_MINORS 32
#define MOUSEDEV_MIX 31
#define MOUSEDEV_PACKETS 16
// The misc minor of "psaux".
#define PSMOUSE_MINOR 1

enum mousedev_emul {
	MOUSEDEV_EMUL_PS2 = 0,
	MOUSEDEV_EMUL_IMPS = 1,
	MOUSEDEV_EMUL_EXPS = 2,
};

extern "C" {
struct fasync_struct;

struct mousedev_hw_data {
	int dx, dy, dz;
	int x, y;
	int abs_event;
	unsigned long buttons;
};

struct mousedev {
	bool exist;
	int open;
	int minor;
	input_handle handle;
	wait_queue_head_t wait;
	list_head client_list;
	spinlock_t client_lock;
	struct mutex mutex;
	device dev;
	list_head mixdev_node;
	bool mixdev_open;
	mousedev_hw_data packet;
	unsigned int pkt_count;
	int old_x[4], old_y[4];
	int frac_dx, frac_dy;
	unsigned long touch;
};

struct mousedev_motion {
	int dx, dy, dz;
	unsigned long buttons;
};

struct mousedev_client {
	fasync_struct *fasync;
	mousedev *mousedev;
	list_head node;
	mousedev_motion packets[MOUSEDEV_PACKETS];
	unsigned int head, tail;
	spinlock_t packet_lock;
	int pos_x, pos_y;
	signed char ps2[6];
	unsigned char ready, buffer, bufsiz;
	unsigned char imexseq, impsseq;
	mousedev_emul mode;
	unsigned long last_buttons;
};

extern input_handler mousedev_handler;
extern mousedev *mousedev_mix;
extern unsigned int xres, yres, tap_time;
int mousedev_init(void);
void mousedev_exit(void);
}
