// Readiness waiting: the table a file's poll operation registers its wait queues through,
// and the event bits of the poll ABI.
#pragma once

#include <quorv/wait.h>

#define POLLIN 0x0001
#define POLLPRI 0x0002
#define POLLOUT 0x0004
#define POLLERR 0x0008
#define POLLHUP 0x0010
#define POLLNVAL 0x0020
#define POLLRDNORM 0x0040
#define POLLRDBAND 0x0080
#define POLLWRNORM 0x0100
#define POLLWRBAND 0x0200

#define DEFAULT_POLLMASK (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)

extern "C" {
struct file;
struct poll_table_struct;

typedef void (*poll_queue_proc)(file *, wait_queue_head_t *, poll_table_struct *);

struct poll_table_struct {
	poll_queue_proc qproc;
	unsigned long key;  // events of interest; all ones for every event
};
typedef poll_table_struct poll_table;
}

// Registers one wait queue the file may signal readiness on; a poll without a table only
// asks for the current mask.
inline void poll_wait(file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
	if (p && wait_address)
		p->qproc(filp, wait_address, p);
}
