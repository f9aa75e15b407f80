// POSIX message queues: files of the "mqueue" file system, one instance per IPC name space.
#pragma once

#include <quorv/fs_inode.h>
#include <quorv/list.h>
#include <quorv/posix-timers.h>
#include <quorv/spinlock_types.h>
#include <quorv/time.h>
#include <quorv/types.h>
#include <quorv/wait.h>

// The host's C library has an mq_attr of its own: the kernel's record takes another tag there.
#ifndef QUORV_IMAGE
#define mq_attr quorv_mq_attr
#endif

#define MQUEUE_MAGIC 0x19800202
#define MQ_PRIO_MAX 32768
#define HARD_MSGMAX 32768     // the most messages a queue may hold, even for the privileged
#define DIRENT_SIZE 20        // a directory grows by this much per queue
#define FILENT_SIZE 80        // a queue file's size, and its status line's buffer
#define NOTIFY_COOKIE_LEN 32  // the netlink message of a thread notification

// Byte 31 of that message says why it was sent.
#define NOTIFY_NONE 0
#define NOTIFY_WOKENUP 1
#define NOTIFY_REMOVED 2

extern "C" {
struct ipc_namespace;
struct msg_msg;
struct pid;
struct sk_buff;
struct sock;
struct task_struct;
struct user_struct;

struct mq_attr {
	long mq_flags;  // only O_NONBLOCK, and only per open file
	long mq_maxmsg;
	long mq_msgsize;
	long mq_curmsgs;
	long __reserved[4];
};
static_assert(sizeof(mq_attr) == 32);

// A sender (with its message) or a receiver asleep on a queue.
enum { SEND = 0, RECV = 1 };
enum { STATE_NONE = 0, STATE_PENDING = 1, STATE_READY = 2 };
struct ext_wait_queue {
	task_struct *task;
	list_head list;
	msg_msg *msg;
	int state;
};

struct mqueue_inode_info {
	spinlock_t lock;  // messages, attributes, waiters and the registration
	inode vfs_inode;
	wait_queue_head_t wait_q;  // poll
	msg_msg **messages;        // ascending priority: the receive end is the last one used
	mq_attr attr;              // mq_curmsgs is the fill level
	sigevent notify;
	struct pid *notify_owner;  // the registering thread group, or null: no registration
	user_struct *user;         // charged with the queue's bytes
	sock *notify_sock;
	sk_buff *notify_cookie;
	ext_wait_queue e_wait_q[2];  // senders, receivers
	unsigned long qsize;         // text bytes queued
};

// Name spaces: their own instance, detached from it when the name space dies.
int mq_init_ns(ipc_namespace *ns);
void mq_clear_sbinfo(ipc_namespace *ns);
void mq_put_mnt(ipc_namespace *ns);
int init_mqueue_fs(void);
// Covers the per-user byte charges, the queue counts and the link super block -> name space.
extern spinlock_t mq_lock;

long sys_mq_open(const char __user *u_name, int oflag, unsigned int mode, mq_attr __user *u_attr);
long sys_mq_unlink(const char __user *u_name);
long sys_mq_timedsend(int mqdes, const char __user *u_msg_ptr, size_t msg_len, unsigned int msg_prio,
		      const timespec __user *u_abs_timeout);
long sys_mq_timedreceive(int mqdes, char __user *u_msg_ptr, size_t msg_len, unsigned int __user *u_msg_prio,
			 const timespec __user *u_abs_timeout);
long sys_mq_notify(int mqdes, const sigevent __user *u_notification);
long sys_mq_getsetattr(int mqdes, const mq_attr __user *u_mqstat, mq_attr __user *u_omqstat);
}
