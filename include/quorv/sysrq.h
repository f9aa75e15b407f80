// The magic SysRq key: a key typed while Alt+SysRq is held, a character after a break on the
// serial console, or a byte written to /proc/sysrq-trigger runs one of the emergency actions.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
struct file;
struct tty_struct;

// Mask bits of the "sysrq" sysctl: which actions the keyboard may run.
#define SYSRQ_ENABLE_LOG 0x0002
#define SYSRQ_ENABLE_KEYBOARD 0x0004
#define SYSRQ_ENABLE_DUMP 0x0008
#define SYSRQ_ENABLE_SYNC 0x0010
#define SYSRQ_ENABLE_REMOUNT 0x0020
#define SYSRQ_ENABLE_SIGNAL 0x0040
#define SYSRQ_ENABLE_BOOT 0x0080
#define SYSRQ_ENABLE_RTNICE 0x0100

#define SYSRQ_DEFAULT_ENABLE 438

struct sysrq_key_op {
	void (*handler)(int key, tty_struct *tty);
	const char *help_msg;
	const char *action_msg;  // printed before the action; null: nothing
	int enable_mask;
};

extern int __sysrq_enabled;       // the "sysrq" sysctl: 0 off, 1 all, else a mask
extern int sysrq_always_enabled;  // "sysrq_always_enabled" on the command line

void handle_sysrq(int key, tty_struct *tty);
void __handle_sysrq(int key, tty_struct *tty, int check_mask);
// 0, or -1 when the key's op is not the one expected (none for register, op for unregister).
int register_sysrq_key(int key, sysrq_key_op *op);
int unregister_sysrq_key(int key, sysrq_key_op *op);
// /proc/sysrq-trigger's write: up to 32 keys, to the first newline.
ssize_t write_sysrq_trigger(file *f, const char __user *buf, size_t count, loff_t *ppos);
}
