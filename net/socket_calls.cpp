// The socket system calls and the socketcall multiplexer the i386 C library uses: each turns
// its descriptor into a socket and carries the call down to the family's operations.
#include <quorv/audit.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/module.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/nsproxy.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/socket_iovec.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

namespace {
// A socket of a descriptor with its file referenced; put() drops the reference.
struct fd_socket {
	// Null when the lookup failed, and err is set only then. A copy of this object would put the
	// file twice, so it is kept as a named local and just its members are passed on.
	socket *sock;
	int err;
	explicit fd_socket(int fd) { sock = sockfd_lookup(fd, &err); }
	~fd_socket()
	{
		if (sock)
			fput(sock->file);
	}
};

// The type word may carry only the close-on-exec and non-blocking flags besides the type.
int split_type(int &type, int &flags)
{
	// SOCK_STREAM | SOCK_CLOEXEC comes back as type SOCK_STREAM and flags SOCK_CLOEXEC. Any other
	// bit outside the mask gives -EINVAL and leaves type as it was.
	flags = type & ~SOCK_TYPE_MASK;
	if (flags & ~(SOCK_CLOEXEC | SOCK_NONBLOCK))
		return -EINVAL;
	type &= SOCK_TYPE_MASK;
	return 0;
}

// Read from the file at each call, so a change of O_NONBLOCK through fcntl takes effect from the
// next send or receive.
int nonblock_flags(socket *sock)
{
	return (sock->file->f_flags & O_NONBLOCK) ? MSG_DONTWAIT : 0;
}

// One segment, no control data: send and recv in all their forms.
long send_one(int fd, void __user *buff, size_t len, unsigned int flags, sockaddr __user *addr,
	      int addr_len)
{
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	// The byte count comes back as an int, so a longer request is cut to the largest one,
	// 2147483647, and the caller sees a short count.
	if (len > 0x7fffffff)
		len = 0x7fffffff;
	iovec iov = {buff, len};
	sockaddr_storage address;
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	// A null addr leaves msg_name null from the zeroed header, which is how the protocol tells a
	// plain send from an addressed one.
	if (addr) {
		int err = move_addr_to_kernel(addr, addr_len, (sockaddr *)&address);
		if (err < 0)
			return err;
		msg.msg_name = &address;
		msg.msg_namelen = addr_len;
	}
	msg.msg_flags = flags | nonblock_flags(s.sock);
	return sock_sendmsg(s.sock, &msg, len);
}

long recv_one(int fd, void __user *ubuf, size_t size, unsigned int flags, sockaddr __user *addr,
	      int __user *addr_len)
{
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	if (size > 0x7fffffff)
		size = 0x7fffffff;
	iovec iov = {ubuf, size};
	sockaddr_storage address;
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_name = &address;
	msg.msg_namelen = sizeof(address);
	int err = sock_recvmsg(s.sock, &msg, size, (int)(flags | nonblock_flags(s.sock)));
	// The receive has already happened, so a failure to store the address replaces the byte count
	// with an error although data may have been taken.
	if (err >= 0 && addr) {
		int err2 = move_addr_to_user((sockaddr *)&address, msg.msg_namelen, addr, addr_len);
		if (err2 < 0)
			err = err2;
	}
	return err;
}

// peer is handed to the family's getname: 0 asks for the socket's own name, 1 for the other end's.
// getname fills len, which is used only when it reports success.
long name_of(int fd, sockaddr __user *usockaddr, int __user *usockaddr_len, int peer)
{
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	sockaddr_storage address;
	int len;
	int err = s.sock->ops->getname(s.sock, (sockaddr *)&address, &len, peer);
	if (err)
		return err;
	return move_addr_to_user((sockaddr *)&address, len, usockaddr, usockaddr_len);
}

// The segment array of a message, on the stack for a few, else the socket's option memory:
// its limit bounds what a caller's count can make the kernel allocate.
struct segments {
	iovec fast[UIO_FASTIOV];
	iovec *iov = fast;
	sock *owner = nullptr;
	int bytes = 0;
	// In its users the fd_socket is declared earlier and so destroyed later: the file still holds
	// the sock when its option memory is given back here.
	~segments()
	{
		if (iov != fast)
			sock_kfree_s(owner, iov, bytes);
	}
	// Picks the storage without filling it; verify_iovec does that. The limit on n is tested
	// first, so the size cannot overflow an int. If the allocation fails, iov still points at fast
	// and the destructor frees nothing.
	int get(sock *sk, unsigned int n)
	{
		if (n > UIO_MAXIOV)
			return -EMSGSIZE;
		if (n > UIO_FASTIOV) {
			int size = (int)(n * sizeof(iovec));
			auto *mem = (iovec *)sock_kmalloc(sk, size, GFP_KERNEL);
			if (!mem)
				return -ENOMEM;
			iov = mem;
			owner = sk;
			bytes = size;
		}
		return 0;
	}
};

// The argument words of each sub-call.
const unsigned char nargs[19] = {0, 3, 3, 3, 2, 3, 3, 3, 4, 4, 4, 6, 6, 2, 5, 5, 3, 3, 4};
}

extern "C" {
long sys_socket(int family, int type, int protocol)
{
	int flags;
	int err = split_type(type, flags);
	if (err)
		return err;
	socket *sock;
	err = sock_create(family, type, protocol, &sock);
	if (err < 0)
		return err;
	// The SOCK_ flags are passed on as O_ flags without translation, which relies on each pair
	// having equal values.
	int fd = sock_map_fd(sock, flags & (O_CLOEXEC | O_NONBLOCK));
	if (fd < 0)
		sock_release(sock);
	return fd;
}

long sys_socketpair(int family, int type, int protocol, int __user *usockvec)
{
	int flags;
	int err = split_type(type, flags);
	if (err)
		return err;
	socket *sock1, *sock2;
	err = sock_create(family, type, protocol, &sock1);
	if (err < 0)
		return err;
	err = sock_create(family, type, protocol, &sock2);
	if (err < 0)
		goto out_release_1;
	// Neither socket has a file yet, so the labels below can release them directly. They fall
	// through: a failure here releases sock2 and then sock1, while a failure to create sock2
	// releases sock1 alone.
	err = sock1->ops->socketpair(sock1, sock2);
	if (err < 0)
		goto out_release_both;
	{
		int fd1 = sock_map_fd(sock1, flags & (O_CLOEXEC | O_NONBLOCK));
		if (fd1 < 0) {
			err = fd1;
			goto out_release_both;
		}
		int fd2 = sock_map_fd(sock2, flags & (O_CLOEXEC | O_NONBLOCK));
		// sock1 already belongs to an installed file, so this path must not jump to the labels,
		// which would release it a second time.
		if (fd2 < 0) {
			err = fd2;
			sys_close((unsigned)fd1);  // releases sock1 with its file
			sock_release(sock2);
			return err;
		}
		int fds[2] = {fd1, fd2};
		__audit_fd_pair(fd1, fd2);
		// If this copy fails the caller never learns the numbers, so both descriptors are closed
		// rather than left open.
		if (copy_to_user(usockvec, fds, sizeof(fds))) {
			sys_close((unsigned)fd1);
			sys_close((unsigned)fd2);
			return -EFAULT;
		}
		return 0;
	}
out_release_both:
	sock_release(sock2);
out_release_1:
	sock_release(sock1);
	return err;
}

long sys_bind(int fd, sockaddr __user *umyaddr, int addrlen)
{
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	sockaddr_storage address;
	int err = move_addr_to_kernel(umyaddr, addrlen, (sockaddr *)&address);
	if (err < 0)
		return err;
	return s.sock->ops->bind(s.sock, (sockaddr *)&address, addrlen);
}

long sys_connect(int fd, sockaddr __user *uservaddr, int addrlen)
{
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	sockaddr_storage address;
	int err = move_addr_to_kernel(uservaddr, addrlen, (sockaddr *)&address);
	if (err < 0)
		return err;
	// The file flags go along so that the family can see O_NONBLOCK and return before the
	// connection is made.
	return s.sock->ops->connect(s.sock, (sockaddr *)&address, addrlen, (int)s.sock->file->f_flags);
}

long sys_listen(int fd, int backlog)
{
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	unsigned int somaxconn = (unsigned int)current->nsproxy->net_ns->core.sysctl_somaxconn;
	// The unsigned comparison also catches negative values: a backlog of -1 becomes 4294967295 and
	// is cut to somaxconn, as is 1000 with a limit of 128.
	if ((unsigned int)backlog > somaxconn)
		backlog = (int)somaxconn;
	return s.sock->ops->listen(s.sock, backlog);
}

long sys_accept4(int fd, sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen, int flags)
{
	if (flags & ~(SOCK_CLOEXEC | SOCK_NONBLOCK))
		return -EINVAL;
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	socket *newsock = sock_alloc();
	if (!newsock)
		return -ENFILE;
	newsock->type = s.sock->type;
	// The new socket takes over the listener's operations. sock_release will put their owner, so a
	// reference is taken here; the listener's own reference keeps the module loaded meanwhile,
	// which is why __module_get needs no check.
	newsock->ops = s.sock->ops;
	__module_get(newsock->ops->owner);
	int newfd = sock_map_fd(newsock, flags & (O_CLOEXEC | O_NONBLOCK));
	if (newfd < 0) {
		sock_release(newsock);
		return newfd;
	}
	int err = s.sock->ops->accept(s.sock, newsock, (int)s.sock->file->f_flags);
	if (err >= 0 && upeer_sockaddr) {
		sockaddr_storage address;
		int len;
		// A peer whose name cannot be read is taken to be gone, so the whole accept fails with
		// -ECONNABORTED.
		if (newsock->ops->getname(newsock, (sockaddr *)&address, &len, 2) < 0)
			err = -ECONNABORTED;
		else
			err = move_addr_to_user((sockaddr *)&address, len, upeer_sockaddr, upeer_addrlen);
	}
	if (err < 0) {
		// The new file goes with its socket.
		sys_close((unsigned)newfd);
		return err;
	}
	return newfd;
}

long sys_accept(int fd, sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen)
{
	return sys_accept4(fd, upeer_sockaddr, upeer_addrlen, 0);
}

long sys_getsockname(int fd, sockaddr __user *usockaddr, int __user *usockaddr_len)
{
	return name_of(fd, usockaddr, usockaddr_len, 0);
}

long sys_getpeername(int fd, sockaddr __user *usockaddr, int __user *usockaddr_len)
{
	return name_of(fd, usockaddr, usockaddr_len, 1);
}

long sys_sendto(int fd, void __user *buff, size_t len, unsigned int flags, sockaddr __user *addr,
		int addr_len)
{
	return send_one(fd, buff, len, flags, addr, addr_len);
}

long sys_send(int fd, void __user *buff, size_t len, unsigned int flags)
{
	return send_one(fd, buff, len, flags, nullptr, 0);
}

long sys_recvfrom(int fd, void __user *ubuf, size_t size, unsigned int flags, sockaddr __user *addr,
		  int __user *addr_len)
{
	return recv_one(fd, ubuf, size, flags, addr, addr_len);
}

long sys_recv(int fd, void __user *ubuf, size_t size, unsigned int flags)
{
	return recv_one(fd, ubuf, size, flags, nullptr, nullptr);
}

long sys_shutdown(int fd, int how)
{
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	return s.sock->ops->shutdown(s.sock, how);
}

long sys_setsockopt(int fd, int level, int optname, char __user *optval, int optlen)
{
	// Tested while still signed: the handlers take an unsigned length, where -1 would turn into
	// 4294967295.
	if (optlen < 0)
		return -EINVAL;
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	if (level == SOL_SOCKET)
		return sock_setsockopt(s.sock, level, optname, optval, (unsigned int)optlen);
	return s.sock->ops->setsockopt(s.sock, level, optname, optval, (unsigned int)optlen);
}

long sys_getsockopt(int fd, int level, int optname, char __user *optval, int __user *optlen)
{
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	if (level == SOL_SOCKET)
		return sock_getsockopt(s.sock, level, optname, optval, optlen);
	return s.sock->ops->getsockopt(s.sock, level, optname, optval, optlen);
}

long sys_sendmsg(int fd, msghdr __user *umsg, unsigned int flags)
{
	msghdr msg;
	if (copy_from_user(&msg, umsg, sizeof(msg)))
		return -EFAULT;
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	segments segs;
	// Room is settled before verify_iovec gets the array, so a count above UIO_MAXIOV ends with
	// -EMSGSIZE and no segment is read.
	int err = segs.get(s.sock->sk, msg.msg_iovlen);
	if (err)
		return err;
	sockaddr_storage address;
	int total_len = verify_iovec(&msg, segs.iov, (sockaddr *)&address, VERIFY_READ);
	if (total_len < 0)
		return total_len;
	if ((int)msg.msg_controllen < 0)
		return -ENOBUFS;
	unsigned char ctl[32] __attribute__((aligned(8)));
	unsigned char *ctl_buf = ctl;
	// Longer control data is option memory: the socket's limit bounds what a sender's
	// length can make the kernel allocate.
	int ctl_len = (int)msg.msg_controllen;
	if (msg.msg_controllen > sizeof(ctl)) {
		ctl_buf = (unsigned char *)sock_kmalloc(s.sock->sk, ctl_len, GFP_KERNEL);
		if (!ctl_buf)
			return -ENOMEM;
	}
	if (msg.msg_controllen && copy_from_user(ctl_buf, msg.msg_control, msg.msg_controllen)) {
		err = -EFAULT;
	} else {
		msg.msg_control = ctl_buf;
		msg.msg_flags = flags | nonblock_flags(s.sock);
		err = sock_sendmsg(s.sock, &msg, (size_t)total_len);
	}
	if (ctl_buf != ctl)
		sock_kfree_s(s.sock->sk, ctl_buf, ctl_len);
	return err;
}

long sys_recvmsg(int fd, msghdr __user *umsg, unsigned int flags)
{
	msghdr msg;
	if (copy_from_user(&msg, umsg, sizeof(msg)))
		return -EFAULT;
	fd_socket s(fd);
	if (!s.sock)
		return s.err;
	segments segs;
	int err = segs.get(s.sock->sk, msg.msg_iovlen);
	if (err)
		return err;
	// Saved because verify_iovec is given a kernel buffer to take the place of the caller's
	// address pointer, which is needed again for the copy out.
	void __user *uaddr = msg.msg_name;
	sockaddr_storage address;
	int total_len = verify_iovec(&msg, segs.iov, (sockaddr *)&address, VERIFY_WRITE);
	if (total_len < 0)
		return total_len;
	// The protocol writes control data straight to the caller's memory and moves msg_control on as
	// it goes; the start is kept to measure how far it got.
	void __user *ucontrol = msg.msg_control;
	// On the way in msg_flags carries this one flag; on the way out it holds what the protocol
	// reports, and that is stored for the caller.
	msg.msg_flags = flags & MSG_CMSG_CLOEXEC;
	int len = sock_recvmsg(s.sock, &msg, (size_t)total_len, (int)(flags | nonblock_flags(s.sock)));
	if (len < 0)
		return len;
	if (uaddr) {
		err = move_addr_to_user((sockaddr *)&address, msg.msg_namelen, uaddr, &umsg->msg_namelen);
		if (err < 0)
			return err;
	}
	if (put_user(msg.msg_flags, &umsg->msg_flags))
		return -EFAULT;
	// End minus start is the number of bytes used: 0x1000 and 0x1018 store 24. With no control
	// data written the two are equal and 0 is stored.
	unsigned int controllen = (unsigned int)((unsigned long)msg.msg_control - (unsigned long)ucontrol);
	if (put_user(controllen, &umsg->msg_controllen))
		return -EFAULT;
	return len;
}

long sys_socketcall(int call, unsigned long __user *args)
{
	// Must come before call is used as an index into nargs, whose entries run from 0 to 18.
	if (call < 1 || call > 18)
		return -EINVAL;
	unsigned long a[6];
	// Just the words the sub-call has are read, since the caller's array may end there: call 4
	// reads 2 words, call 11 all 6. The rest of a stays uninitialised, so a case must not use more
	// words than nargs gives it; 2 is the least, so a[0] and a[1] are set for every call.
	if (copy_from_user(a, args, nargs[call] * sizeof(unsigned long)))
		return -EFAULT;
	int err = audit_socketcall(nargs[call], a);
	if (err)
		return err;
	int a0 = (int)a[0], a1 = (int)a[1];
	switch (call) {
	case 1:
		return sys_socket(a0, a1, (int)a[2]);
	case 2:
		return sys_bind(a0, (sockaddr __user *)a[1], (int)a[2]);
	case 3:
		return sys_connect(a0, (sockaddr __user *)a[1], (int)a[2]);
	case 4:
		return sys_listen(a0, a1);
	case 5:
		return sys_accept4(a0, (sockaddr __user *)a[1], (int __user *)a[2], 0);
	case 6:
		return sys_getsockname(a0, (sockaddr __user *)a[1], (int __user *)a[2]);
	case 7:
		return sys_getpeername(a0, (sockaddr __user *)a[1], (int __user *)a[2]);
	case 8:
		return sys_socketpair(a0, a1, (int)a[2], (int __user *)a[3]);
	case 9:
		return sys_send(a0, (void __user *)a[1], a[2], (unsigned int)a[3]);
	case 10:
		return sys_recv(a0, (void __user *)a[1], a[2], (unsigned int)a[3]);
	case 11:
		return sys_sendto(a0, (void __user *)a[1], a[2], (unsigned int)a[3],
				  (sockaddr __user *)a[4], (int)a[5]);
	case 12:
		return sys_recvfrom(a0, (void __user *)a[1], a[2], (unsigned int)a[3],
				    (sockaddr __user *)a[4], (int __user *)a[5]);
	case 13:
		return sys_shutdown(a0, a1);
	case 14:
		return sys_setsockopt(a0, a1, (int)a[2], (char __user *)a[3], (int)a[4]);
	case 15:
		return sys_getsockopt(a0, a1, (int)a[2], (char __user *)a[3], (int __user *)a[4]);
	case 16:
		return sys_sendmsg(a0, (msghdr __user *)a[1], (unsigned int)a[2]);
	case 17:
		return sys_recvmsg(a0, (msghdr __user *)a[1], (unsigned int)a[2]);
	// Only 18 gets here, as the range check turned away everything outside 1 to 18.
	default:
		return sys_accept4(a0, (sockaddr __user *)a[1], (int __user *)a[2], (int)a[3]);
	}
}
}
