// Hypervisor virtual consoles: a back end's byte channel as tty lines /dev/hvc0.. (major 229)
// and as the kernel console "hvc". The back end gives only get and put operations on a
// numbered terminal, and optionally an interrupt; the layer buffers output and polls for input
// from one kernel thread, "khvcd".
#pragma once

#include <quorv/kref.h>
#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <quorv/tty.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

#define HVC_MAJOR 229
#define HVC_MINOR 0
// Tty lines of the driver, and console slots.
#define HVC_ALLOC_TTY_ADAPTERS 8
#define MAX_NR_HVC_CONSOLES 16
// Input is read, and console output handed over, this many bytes at a time.
#define N_INBUF 16
#define N_OUTBUF 16
// What a poll asks of the thread: poll again for input, output is still pending.
#define HVC_POLL_READ 0x00000001
#define HVC_POLL_WRITE 0x00000002
// The poll thread's idle sleep, in milliseconds: from MIN_TIMEOUT up to MAX_TIMEOUT.
#define MIN_TIMEOUT 10
#define MAX_TIMEOUT 2000

extern "C" {
struct console;
struct hvc_struct;

// A back end's operations. get_chars: bytes read, 0 for none, -EAGAIN when it needs more room
// than offered, -EPIPE when the host went away. put_chars: bytes taken, 0 when full, negative
// on error. The notifiers are optional; they are called with the terminal's data.
struct hv_ops {
	int (*get_chars)(u32 vtermno, char *buf, int count);
	int (*put_chars)(u32 vtermno, const char *buf, int count);
	int (*notifier_add)(hvc_struct *hp, int data);
	void (*notifier_del)(hvc_struct *hp, int data);
	void (*notifier_hangup)(hvc_struct *hp, int data);
};

struct hvc_struct {
	spinlock_t lock;  // interrupts off
	int index;  // the tty line
	tty_struct *tty;  // bound while open, one reference
	int count;  // opens
	int do_wakeup;  // wake the writers at the next poll
	char *outbuf;  // behind the record
	int outbuf_size;
	int n_outbuf;
	u32 vtermno;
	const hv_ops *ops;
	int irq_requested;
	int data;  // the back end's value, e.g. the interrupt
	winsize ws;
	work_struct tty_resize;
	list_head next;
	kref kref;
};

// Binds console slot index to a back end's terminal before the tty layer is there: 0, or -1
// when the index is above 15, the slot is taken or a terminal already has that index.
int hvc_instantiate(u32 vtermno, int index, const hv_ops *ops);
hvc_struct *hvc_alloc(u32 vtermno, int data, const hv_ops *ops, int outbuf_size);
int hvc_remove(hvc_struct *hp);
int hvc_poll(hvc_struct *hp);
void hvc_kick(void);
// The caller holds hp->lock.
void __hvc_resize(hvc_struct *hp, winsize ws);

// For back ends whose input comes with an interrupt (0: polled).
int notifier_add_irq(hvc_struct *hp, int irq);
void notifier_del_irq(hvc_struct *hp, int irq);
void notifier_hangup_irq(hvc_struct *hp, int irq);

int hvc_console_init(void);
// Stops the thread and takes the driver and the console away.
void hvc_exit(void);
extern console hvc_con_driver;
extern tty_driver *hvc_driver;
}
