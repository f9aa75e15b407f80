// Terminal drivers: the record a driver describes itself with and the operations the
// tty core calls on it.
#pragma once

#include <quorv/cdev.h>
#include <quorv/kref.h>
#include <quorv/list.h>
#include <quorv/termios.h>
#include <quorv/types.h>

extern "C" {
struct tty_struct;
struct tty_driver;
struct file;
struct file_operations;
struct inode;
struct module;
struct proc_dir_entry;
struct ve_struct;
struct winsize;
struct ktermios;
struct device;
struct termiox;

#define TTY_DRIVER_MAGIC 0x5402

// tty_driver.flags
#define TTY_DRIVER_INSTALLED 0x01
#define TTY_DRIVER_RESET_TERMIOS 0x02  // free a line's saved settings at its release
#define TTY_DRIVER_REAL_RAW 0x04
#define TTY_DRIVER_DYNAMIC_DEV 0x08  // no device nodes at registration
#define TTY_DRIVER_DEVPTS_MEM 0x10  // numbers and ttys live in devpts: no tty table
#define TTY_DRIVER_HARDWARE_BREAK 0x20  // the driver times breaks itself

// tty_driver.type and .subtype
#define TTY_DRIVER_TYPE_SYSTEM 0x0001
#define TTY_DRIVER_TYPE_CONSOLE 0x0002
#define TTY_DRIVER_TYPE_SERIAL 0x0003
#define TTY_DRIVER_TYPE_PTY 0x0004
#define PTY_TYPE_MASTER 0x0001
#define PTY_TYPE_SLAVE 0x0002
#define SERIAL_TYPE_NORMAL 1

// Every slot may be empty.
struct tty_operations {
	tty_struct *(*lookup)(tty_driver *driver, inode *inode, int idx);
	int (*install)(tty_driver *driver, tty_struct *tty);
	void (*remove)(tty_driver *driver, tty_struct *tty);
	int (*open)(tty_struct *tty, file *filp);
	void (*close)(tty_struct *tty, file *filp);
	void (*shutdown)(tty_struct *tty);
	void (*cleanup)(tty_struct *tty);
	int (*write)(tty_struct *tty, const unsigned char *buf, int count);
	int (*put_char)(tty_struct *tty, unsigned char ch);
	void (*flush_chars)(tty_struct *tty);
	int (*write_room)(tty_struct *tty);
	int (*chars_in_buffer)(tty_struct *tty);
	int (*ioctl)(tty_struct *tty, file *filp, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(tty_struct *tty, file *filp, unsigned int cmd, unsigned long arg);
	void (*set_termios)(tty_struct *tty, ktermios *old);
	void (*throttle)(tty_struct *tty);
	void (*unthrottle)(tty_struct *tty);
	void (*stop)(tty_struct *tty);
	void (*start)(tty_struct *tty);
	void (*hangup)(tty_struct *tty);
	int (*break_ctl)(tty_struct *tty, int state);
	void (*flush_buffer)(tty_struct *tty);
	void (*set_ldisc)(tty_struct *tty);
	void (*wait_until_sent)(tty_struct *tty, int timeout);
	void (*send_xchar)(tty_struct *tty, char ch);
	int (*tiocmget)(tty_struct *tty, file *filp);
	int (*tiocmset)(tty_struct *tty, file *filp, unsigned int set, unsigned int clear);
	int (*resize)(tty_struct *tty, winsize *ws);
	int (*set_termiox)(tty_struct *tty, termiox *tnew);
	const file_operations *proc_fops;
};

struct tty_driver {
	int magic;
	kref kref;
	cdev cdev;
	module *owner;
	const char *driver_name;
	const char *name;
	int name_base;
	int major;
	int minor_start;
	int minor_num;
	int num;
	short type;
	short subtype;
	ktermios init_termios;
	int flags;
	proc_dir_entry *proc_entry;
	tty_driver *other;
	tty_struct **ttys;
	ktermios **termios;
	ktermios **termios_locked;
	void *driver_state;
	const tty_operations *ops;
	list_head tty_drivers;
	ve_struct *owner_env;
};

// Registered drivers, newest first, under tty_mutex.
extern list_head tty_drivers;

tty_driver *alloc_tty_driver(int lines);
void put_tty_driver(tty_driver *driver);
void tty_driver_kref_put(tty_driver *driver);
void tty_set_operations(tty_driver *driver, const tty_operations *op);
int tty_register_driver(tty_driver *driver);
int tty_unregister_driver(tty_driver *driver);
device *tty_register_device(tty_driver *driver, unsigned index, device *parent);
void tty_unregister_device(tty_driver *driver, unsigned index);
}

inline tty_driver *tty_driver_kref_get(tty_driver *d)
{
	kref_get(&d->kref);
	return d;
}
