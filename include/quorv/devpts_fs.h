// devpts: the file system of the pseudo-terminal slaves, one instance per container.
#pragma once

#include <quorv/types.h>

struct inode;
struct tty_struct;
struct file_system_type;

#define DEVPTS_SUPER_MAGIC 0x1cd1

extern "C" {
extern file_system_type devpts_fs_type;

// The calls of the terminal layer; each works on the calling task's container's instance.
int devpts_new_index(inode *ptmx_inode);
void devpts_kill_index(inode *ptmx_inode, int idx);
int devpts_pty_new(inode *ptmx_inode, tty_struct *tty);
tty_struct *devpts_get_tty(inode *pts_inode, int number);
void devpts_pty_kill(tty_struct *tty);
int init_devpts_fs(void);
}
