// The socket layer: BSD sockets (an inode of sockfs with a file on top), the address
// families' operation tables and their registry, and what the whole network stack shares.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>
#include <quorv/wait.h>

struct fasync_struct;
struct iovec;
struct file;
struct file_operations;
struct inode;
struct kiocb;
struct module;
struct net;
struct page;
struct pipe_inode_info;
struct seq_file;
struct poll_table_struct;
struct sock;
struct vm_area_struct;

// Address families in use, and how many there can be.
#define AF_UNSPEC 0
#define AF_UNIX 1
#define AF_INET 2
#define AF_INET6 10
#define AF_NETLINK 16
#define AF_PACKET 17
#define NPROTO 37

// Socket types; the type word of socket() may also carry SOCK_CLOEXEC and SOCK_NONBLOCK.
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define SOCK_RDM 4
#define SOCK_SEQPACKET 5
#define SOCK_DCCP 6
#define SOCK_PACKET 10
#define SOCK_MAX (SOCK_PACKET + 1)
#define SOCK_TYPE_MASK 0xf
#define SOCK_CLOEXEC 0x80000
#define SOCK_NONBLOCK 0x800

// Flags of `socket`: asynchronous waiters for space and for data, a writer short of space,
// credentials and security contexts passed to the reader.
#define SOCK_ASYNC_NOSPACE 0
#define SOCK_ASYNC_WAITDATA 1
#define SOCK_NOSPACE 2
#define SOCK_PASSCRED 3
#define SOCK_PASSSEC 4

// What sock_wake_async signals.
#define SOCK_WAKE_IO 0
#define SOCK_WAKE_WAITD 1
#define SOCK_WAKE_SPACE 2
#define SOCK_WAKE_URG 3

// Message flags.
#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4
#define MSG_PROBE 0x10
#define MSG_TRUNC 0x20
#define MSG_DONTWAIT 0x40
#define MSG_EOR 0x80
#define MSG_WAITALL 0x100
#define MSG_CONFIRM 0x800
#define MSG_ERRQUEUE 0x2000
#define MSG_NOSIGNAL 0x4000
#define MSG_MORE 0x8000
#define MSG_CMSG_CLOEXEC 0x40000000

#define SOL_SOCKET 1

// The ioctls that set and read a socket file's owner.
#define FIOSETOWN 0x8901
#define SIOCSPGRP 0x8902
#define FIOGETOWN 0x8903
#define SIOCGPGRP 0x8904

// Largest socket address a caller may pass.
#define MAX_SOCK_ADDR 128

#define SOCKFS_MAGIC 0x534F434B

extern "C" {
enum socket_state {
	SS_FREE = 0,
	SS_UNCONNECTED,
	SS_CONNECTING,
	SS_CONNECTED,
	SS_DISCONNECTING,
};

struct proto_ops;

// A segment of kernel memory, laid out as a user segment.
struct kvec {
	void *iov_base;
	size_t iov_len;
};

struct socket {
	socket_state state;
	short type;
	unsigned long flags;
	fasync_struct *fasync_list;
	wait_queue_head_t wait;
	file *file;
	sock *sk;
	const proto_ops *ops;
};

struct sockaddr {
	unsigned short sa_family;
	char sa_data[14];
};

// Room for any family's address.
struct sockaddr_storage {
	unsigned short ss_family;
	char __data[MAX_SOCK_ADDR - sizeof(unsigned short)];
} __attribute__((aligned(4)));

struct msghdr {
	void *msg_name;
	int msg_namelen;
	iovec *msg_iov;
	unsigned int msg_iovlen;
	void *msg_control;
	unsigned int msg_controllen;
	unsigned int msg_flags;
};
static_assert(sizeof(msghdr) == 28);

struct proto_ops {
	int family;
	module *owner;
	int (*release)(socket *sock);
	int (*bind)(socket *sock, sockaddr *myaddr, int sockaddr_len);
	int (*connect)(socket *sock, sockaddr *vaddr, int sockaddr_len, int flags);
	int (*socketpair)(socket *sock1, socket *sock2);
	int (*accept)(socket *sock, socket *newsock, int flags);
	int (*getname)(socket *sock, sockaddr *addr, int *sockaddr_len, int peer);
	unsigned int (*poll)(file *file, socket *sock, poll_table_struct *wait);
	int (*ioctl)(socket *sock, unsigned int cmd, unsigned long arg);
	int (*compat_ioctl)(socket *sock, unsigned int cmd, unsigned long arg);
	int (*listen)(socket *sock, int len);
	int (*shutdown)(socket *sock, int flags);
	int (*setsockopt)(socket *sock, int level, int optname, char __user *optval, unsigned int optlen);
	int (*getsockopt)(socket *sock, int level, int optname, char __user *optval, int __user *optlen);
	int (*compat_setsockopt)(socket *sock, int level, int optname, char __user *optval,
				 unsigned int optlen);
	int (*compat_getsockopt)(socket *sock, int level, int optname, char __user *optval,
				 int __user *optlen);
	int (*sendmsg)(kiocb *iocb, socket *sock, msghdr *m, size_t total_len);
	int (*recvmsg)(kiocb *iocb, socket *sock, msghdr *m, size_t total_len, int flags);
	int (*mmap)(file *file, socket *sock, vm_area_struct *vma);
	ssize_t (*sendpage)(socket *sock, page *page, int offset, size_t size, int flags);
	ssize_t (*splice_read)(socket *sock, loff_t *ppos, pipe_inode_info *pipe, size_t len,
			       unsigned int flags);
};

struct net_proto_family {
	int family;
	int (*create)(net *net, socket *sock, int protocol);
	module *owner;
};

// The family registry.
int sock_register(const net_proto_family *fam);
void sock_unregister(int family);

// Creation, descriptors and release.
socket *sock_alloc(void);
int __sock_create(net *net, int family, int type, int protocol, socket **res, int kern);
int sock_create(int family, int type, int protocol, socket **res);
int sock_create_kern(int family, int type, int protocol, socket **res);
int sock_map_fd(socket *sock, int flags);
socket *sockfd_lookup(int fd, int *err);
// The socket of a socket file; none (with -ENOTSOCK in *err) for any other file.
socket *sock_from_file(file *file, int *err);
void sock_release(socket *sock);
int sock_sendmsg(socket *sock, msghdr *msg, size_t len);
int sock_recvmsg(socket *sock, msghdr *msg, size_t size, int flags);
int move_addr_to_kernel(void __user *uaddr, int ulen, sockaddr *kaddr);
// Signals the socket's asynchronous waiters: 0, or -1 without socket or waiters.
int sock_wake_async(socket *sock, int how, int band);
// The owner ioctls of a socket file: who receives its signals.
long sock_owner_ioctl(file *file, unsigned int cmd, int __user *argp);
int move_addr_to_user(sockaddr *kaddr, int klen, void __user *uaddr, int __user *ulen);
// A bare socket of the given type, without operations.
int sock_create_lite(int family, int type, int protocol, socket **res);

// The same operations for kernel code, on kernel buffers.
int kernel_sendmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t len);
int kernel_recvmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t len, int flags);
int kernel_bind(socket *sock, sockaddr *addr, int addrlen);
int kernel_listen(socket *sock, int backlog);
int kernel_accept(socket *sock, socket **newsock, int flags);
int kernel_connect(socket *sock, sockaddr *addr, int addrlen, int flags);
int kernel_getsockname(socket *sock, sockaddr *addr, int *addrlen);
int kernel_getpeername(socket *sock, sockaddr *addr, int *addrlen);
int kernel_getsockopt(socket *sock, int level, int optname, char *optval, int *optlen);
int kernel_setsockopt(socket *sock, int level, int optname, char *optval, unsigned int optlen);
int kernel_sendpage(socket *sock, page *page, int offset, size_t size, int flags);
int kernel_sock_ioctl(socket *sock, int cmd, unsigned long arg);
int kernel_sock_shutdown(socket *sock, int how);

// The ioctl of socket files, and the hooks of the bridge, VLAN and DLCI commands.
long sock_ioctl(file *file, unsigned int cmd, unsigned long arg);
void brioctl_set(int (*hook)(net *net, unsigned int cmd, void __user *arg));
void vlan_ioctl_set(int (*hook)(net *net, void __user *arg));
void dlci_ioctl_set(int (*hook)(unsigned int cmd, void __user *arg));
// Interface ioctls in a namespace, for the commands no protocol answers.
int dev_ioctl(net *net, unsigned int cmd, void __user *arg);

// The sockets line of /proc/net/sockstat.
void socket_seq_show(seq_file *seq);

// The container checks of families and protocols: 0 or -EAFNOSUPPORT.
int zq_security_family_check(int family);
int zq_security_protocol_check(int protocol);

// The socket calls.
long sys_socket(int family, int type, int protocol);
long sys_socketpair(int family, int type, int protocol, int __user *usockvec);
long sys_bind(int fd, sockaddr __user *umyaddr, int addrlen);
long sys_connect(int fd, sockaddr __user *uservaddr, int addrlen);
long sys_listen(int fd, int backlog);
long sys_accept4(int fd, sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen, int flags);
long sys_accept(int fd, sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen);
long sys_getsockname(int fd, sockaddr __user *usockaddr, int __user *usockaddr_len);
long sys_getpeername(int fd, sockaddr __user *usockaddr, int __user *usockaddr_len);
long sys_sendto(int fd, void __user *buff, size_t len, unsigned int flags, sockaddr __user *addr,
		int addr_len);
long sys_send(int fd, void __user *buff, size_t len, unsigned int flags);
long sys_recvfrom(int fd, void __user *ubuf, size_t size, unsigned int flags, sockaddr __user *addr,
		  int __user *addr_len);
long sys_recv(int fd, void __user *ubuf, size_t size, unsigned int flags);
long sys_shutdown(int fd, int how);
long sys_setsockopt(int fd, int level, int optname, char __user *optval, int optlen);
long sys_getsockopt(int fd, int level, int optname, char __user *optval, int __user *optlen);
long sys_sendmsg(int fd, msghdr __user *msg, unsigned int flags);
long sys_recvmsg(int fd, msghdr __user *msg, unsigned int flags);
long sys_socketcall(int call, unsigned long __user *args);

// Nonzero when a network warning may be printed now (10 per 5 seconds, shared by all).
int net_ratelimit(void);

// Level-1 socket options, answered by the generic socket.
int sock_setsockopt(socket *sock, int level, int optname, char __user *optval, unsigned int optlen);
int sock_getsockopt(socket *sock, int level, int optname, char __user *optval, int __user *optlen);

int sock_init(void);

// A socket opened through a path: -ENXIO. bad_sock_fops is given to socket inodes found in
// a file system, so that every open of one fails so.
int sock_no_open(inode *inode, file *filp);
extern const file_operations bad_sock_fops;
}
