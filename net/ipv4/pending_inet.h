// What the IPv4 family's start-up and its stream socket calls reach in code not built yet
// (TCP, multicast routing); pending_inet.cpp and pending_tcp.cpp define each with the
// behaviour of "not there yet".
#pragma once

#include <quorv/types.h>

struct file;
struct kiocb;
struct msghdr;
struct page;
struct pipe_inode_info;
struct poll_table_struct;
struct sock;
struct socket;

extern "C" {
// TCP's halves of the stream socket calls, and the start of listening.
unsigned int tcp_poll(file *file, socket *sock, poll_table_struct *wait);
int tcp_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size);
ssize_t tcp_sendpage(socket *sock, page *page, int offset, size_t size, int flags);
ssize_t tcp_splice_read(socket *sock, loff_t *ppos, pipe_inode_info *pipe, size_t len, unsigned int flags);
int inet_csk_listen_start(sock *sk, int nr_table_entries);
void tcp_v4_init(void);
void tcp_init(void);
int ip_mr_init(void);
}
