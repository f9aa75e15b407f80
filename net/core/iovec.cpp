// Message segments: the user's segment array and address brought into the kernel.
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/net.h>
#include <quorv/socket_iovec.h>
#include <quorv/uaccess.h>

extern "C" int verify_iovec(msghdr *m, iovec *iov, sockaddr *address, int mode)
{
	if (m->msg_namelen) {
		if (mode == VERIFY_READ) {
			int err = move_addr_to_kernel(m->msg_name, m->msg_namelen, address);
			if (err < 0)
				return err;
		}
		m->msg_name = address;
	} else {
		m->msg_name = nullptr;
	}
	unsigned long size = sizeof(iovec) * m->msg_iovlen;
	if (copy_from_user(iov, m->msg_iov, size))
		return -EFAULT;
	m->msg_iov = iov;
	// The total stays a positive int: longer segments are cut.
	int err = 0;
	for (unsigned int ct = 0; ct < m->msg_iovlen; ct++) {
		size_t len = iov[ct].iov_len;
		if (len > (size_t)(0x7fffffff - err)) {
			len = (size_t)(0x7fffffff - err);
			iov[ct].iov_len = len;
		}
		err += (int)len;
	}
	return err;
}
