// /proc/kmsg: the kernel log as a stream, through the system-log actions; host only.
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/poll.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/syslog.h>
#include <quorv/ve.h>

#include "internal.h"

namespace {

int kmsg_open(inode *, file *) { return do_syslog(SYSLOG_ACTION_OPEN, nullptr, 0); }

int kmsg_release(inode *, file *)
{
	(void)do_syslog(SYSLOG_ACTION_CLOSE, nullptr, 0);
	return 0;
}

ssize_t kmsg_read(file *file, char __user *buf, size_t count, loff_t *)
{
	if ((file->f_flags & O_NONBLOCK) && !do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0))
		return -EAGAIN;
	// The log takes an int length; a larger request is simply a full read.
	int len = count > 0x7fffffff ? 0x7fffffff : (int)count;
	return do_syslog(SYSLOG_ACTION_READ, buf, len);
}

unsigned int kmsg_poll(file *file, poll_table_struct *wait)
{
	ve_struct *ve = get_exec_env();
	if (ve->_log_wait)
		poll_wait(file, ve->_log_wait, wait);
	if (do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0))
		return POLLIN | POLLRDNORM;
	return 0;
}

const file_operations proc_kmsg_operations = {
	.owner = nullptr,
	.read = kmsg_read,
	.poll = kmsg_poll,
	.open = kmsg_open,
	.release = kmsg_release,
};

int __init proc_kmsg_init(void)
{
	proc_create("kmsg", S_IRUSR, nullptr, &proc_kmsg_operations);
	return 0;
}
fs_initcall(proc_kmsg_init);

}  // namespace
