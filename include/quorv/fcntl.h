// Signal-driven I/O: the owner a file's SIGIO goes to, the asynchronous-notification lists
// drivers keep, and the fcntl entry points beyond the descriptor table.
#pragma once

#include <quorv/pid.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

// Reasons passed to kill_fasync: the poll class in the high half, 1 to 6 below.
#undef POLL_IN
#undef POLL_OUT
#undef POLL_MSG
#undef POLL_ERR
#undef POLL_PRI
#undef POLL_HUP
#define POLL_IN 0x20001
#define POLL_OUT 0x20002
#define POLL_MSG 0x20003
#define POLL_ERR 0x20004
#define POLL_PRI 0x20005
#define POLL_HUP 0x20006

#define FASYNC_MAGIC 0x4601

// Owner types of the F_SETOWN_EX/F_GETOWN_EX record.
#define F_OWNER_TID 0
#define F_OWNER_PID 1
#define F_OWNER_PGRP 2

extern "C" {
struct file;
struct fown_struct;
struct kmem_cache;

struct fasync_struct {
	int magic;
	int fa_fd;
	fasync_struct *fa_next;
	file *fa_file;
};

struct f_owner_ex {
	int type;
	int pid;
};
static_assert(sizeof(f_owner_ex) == 8);

// Guards every notification list; signal senders take it for reading from any context.
extern rwlock_t fasync_lock;
extern kmem_cache *fasync_cache;
// Start-up: makes the cache of list entries.
int fasync_init(void);

int fasync_helper(int fd, file *filp, int on, fasync_struct **fapp);
void kill_fasync(fasync_struct **fp, int sig, int band);
void __kill_fasync(fasync_struct *fa, int sig, int band);

void send_sigio(fown_struct *fown, int fd, int band);
int send_sigurg(fown_struct *fown);
void f_modown(file *filp, struct pid *pid, enum pid_type type, int force);
int __f_setown(file *filp, struct pid *pid, enum pid_type type, int force);
int f_setown(file *filp, unsigned long arg, int force);
void f_delown(file *filp);
pid_t f_getown(file *filp);

long sys_fcntl64(unsigned int fd, unsigned int cmd, unsigned long arg);
}
