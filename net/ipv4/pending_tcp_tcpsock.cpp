// Placeholder of TCP's socket operations and congestion control: each function does nothing, finds nothing or
// refuses (-EOPNOTSUPP) until its real form replaces it. TCP's socket type is not registered
// before its own start-up exists, so none of these is reached from user space.
#include <quorv/errno.h>
#include <quorv/percpu_counter.h>
#include <quorv/tcp.h>

extern "C" {
atomic_t tcp_orphan_count;
percpu_counter tcp_sockets_allocated;
atomic_t tcp_memory_allocated;
int tcp_memory_pressure;
tcp_congestion_ops tcp_init_congestion_ops;
tcp_congestion_ops tcp_reno;

int tcp_sendmsg(kiocb *, socket *, msghdr *, size_t) { return -EPIPE; }
ssize_t tcp_sendpage(socket *, page *, int, size_t, int) { return -EPIPE; }
int tcp_recvmsg(kiocb *, sock *, msghdr *, size_t, int, int, int *) { return -EOPNOTSUPP; }
ssize_t tcp_splice_read(socket *, loff_t *, pipe_inode_info *, size_t, unsigned int) { return -ENOTCONN; }
unsigned int tcp_poll(file *, socket *, poll_table_struct *) { return 0; }
int tcp_ioctl(sock *, int, unsigned long) { return -EOPNOTSUPP; }
int tcp_setsockopt(sock *, int, int, char __user *, unsigned int) { return -EOPNOTSUPP; }
int tcp_getsockopt(sock *, int, int, char __user *, int __user *) { return -EOPNOTSUPP; }
void tcp_get_info(sock *, tcp_info *) {}
void tcp_close(sock *, long) {}
void tcp_shutdown(sock *, int) {}
int tcp_disconnect(sock *, int) { return -EOPNOTSUPP; }
void tcp_set_state(sock *, int) {}
void tcp_done(sock *) {}
void tcp_cleanup_rbuf(sock *, int) {}
void tcp_enter_memory_pressure(sock *) {}
sk_buff *sk_stream_alloc_skb(sock *, int, gfp_t) { return nullptr; }
sk_buff *tcp_tso_segment(sk_buff *, int) { return nullptr; }
sk_buff **tcp_gro_receive(sk_buff **, sk_buff *) { return nullptr; }
int tcp_gro_complete(sk_buff *) { return -EOPNOTSUPP; }
int tcp_register_congestion_control(tcp_congestion_ops *) { return -EOPNOTSUPP; }
void tcp_unregister_congestion_control(tcp_congestion_ops *) {}
int tcp_set_default_congestion_control(const char *) { return -EOPNOTSUPP; }
void tcp_get_default_congestion_control(char *) {}
void tcp_get_available_congestion_control(char *, size_t) {}
void tcp_get_allowed_congestion_control(char *, size_t) {}
int tcp_set_allowed_congestion_control(char *) { return -EOPNOTSUPP; }
void tcp_init_congestion_control(sock *) {}
int tcp_set_congestion_control(sock *, const char *) { return -EOPNOTSUPP; }
void tcp_cleanup_congestion_control(sock *) {}
int tcp_is_cwnd_limited(const sock *, u32) { return -EOPNOTSUPP; }
void tcp_slow_start(tcp_sock *) {}
void tcp_cong_avoid_ai(tcp_sock *, u32) {}
u32 tcp_reno_ssthresh(sock *) { return 0; }
u32 tcp_reno_min_cwnd(const sock *) { return 0; }
void tcp_reno_cong_avoid(sock *, u32, u32) {}
}
