// Control messages written into the reader's control buffer.
#include <quorv/errno.h>
#include <quorv/net.h>
#include <quorv/scm.h>
#include <quorv/uaccess.h>

extern "C" {
// Writes one message and moves msg_control and msg_controllen past it; a message that does not fit
// is cut short and flagged with MSG_CTRUNC.
int put_cmsg(msghdr *msg, int level, int type, int len, const void *data)
{
	auto *cm = (cmsghdr __user *)msg->msg_control;
	unsigned int room = msg->msg_controllen;
	if (!cm || room < sizeof(cmsghdr)) {
		msg->msg_flags |= MSG_CTRUNC;
		return 0;
	}
	unsigned int cmlen = sizeof(cmsghdr) + (unsigned int)len;
	if (room < cmlen) {
		msg->msg_flags |= MSG_CTRUNC;
		cmlen = room;
	}
	cmsghdr head = {cmlen, level, type};
	if (copy_to_user(cm, &head, sizeof(head)) ||
	    copy_to_user(cm + 1, data, cmlen - sizeof(cmsghdr)))
		return -EFAULT;
	// A 17 byte message advances by 20, but by 18 when room is 18.
	unsigned int step = (cmlen + 3) & ~3u;
	if (step > room)
		step = room;
	msg->msg_control = (char *)msg->msg_control + step;
	msg->msg_controllen -= step;
	return 0;
}
}
