// Line disciplines: the layer between a tty's driver and its readers and writers, and the
// registry and counted references that let a tty switch from one to another.
#pragma once

#include <quorv/tty.h>
#include <quorv/types.h>

extern "C" {
struct file;
struct module;
struct poll_table_struct;

#define TTY_LDISC_MAGIC 0x5403

struct tty_ldisc_ops {
	int magic;
	const char *name;
	int num;
	int flags;
	int (*open)(tty_struct *tty);
	void (*close)(tty_struct *tty);
	void (*flush_buffer)(tty_struct *tty);
	ssize_t (*chars_in_buffer)(tty_struct *tty);
	ssize_t (*read)(tty_struct *tty, file *file, unsigned char *buf, size_t nr);
	ssize_t (*write)(tty_struct *tty, file *file, const unsigned char *buf, size_t nr);
	int (*ioctl)(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg);
	void (*set_termios)(tty_struct *tty, ktermios *old);
	unsigned int (*poll)(tty_struct *tty, file *file, poll_table_struct *wait);
	int (*hangup)(tty_struct *tty);
	void (*receive_buf)(tty_struct *tty, const unsigned char *cp, char *fp, int count);
	void (*write_wakeup)(tty_struct *tty);
	module *owner;
	int refcount;  // instances using it
};

// One tty's discipline: its operations and the references held (1 for the tty's own).
struct tty_ldisc {
	tty_ldisc_ops *ops;
	atomic_t users;
};
static_assert(sizeof(tty_ldisc) == 8);

// The built-in discipline, number 0.
extern tty_ldisc_ops tty_ldisc_N_TTY;

int tty_register_ldisc(int disc, tty_ldisc_ops *new_ldisc);
int tty_unregister_ldisc(int disc);
tty_ldisc *tty_ldisc_ref(tty_struct *tty);
tty_ldisc *tty_ldisc_ref_wait(tty_struct *tty);
void tty_ldisc_deref(tty_ldisc *ld);

struct file_operations;
// /proc/tty/ldiscs: one line per registered discipline.
extern const file_operations tty_ldiscs_proc_fops;
}
