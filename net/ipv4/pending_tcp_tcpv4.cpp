// Placeholder of TCP over IPv4: each function does nothing, finds nothing or
// refuses (-EOPNOTSUPP) until its real form replaces it. TCP's socket type is not registered
// before its own start-up exists, so none of these is reached from user space.
#include <quorv/errno.h>
#include <quorv/tcp.h>

extern "C" {
request_sock_ops tcp_request_sock_ops;
const inet_connection_sock_af_ops ipv4_specific = {};

int tcp_v4_rcv(sk_buff *) { return -EOPNOTSUPP; }
int tcp_v4_do_rcv(sock *, sk_buff *) { return -EOPNOTSUPP; }
void tcp_v4_err(sk_buff *, u32) {}
int tcp_v4_connect(sock *, sockaddr *, int) { return -EOPNOTSUPP; }
int tcp_v4_conn_request(sock *, sk_buff *) { return -EOPNOTSUPP; }
sock *tcp_v4_syn_recv_sock(sock *, sk_buff *, request_sock *, dst_entry *) { return nullptr; }
void tcp_v4_send_reset(sock *, sk_buff *) {}
void tcp_v4_send_check(sock *, int, sk_buff *) {}
int tcp_v4_gso_send_check(sk_buff *) { return -EOPNOTSUPP; }
int tcp_v4_init_sock(sock *) { return -EOPNOTSUPP; }
void tcp_v4_destroy_sock(sock *) {}
int tcp_twsk_unique(sock *, sock *, void *) { return -EOPNOTSUPP; }
int tcp_v4_remember_stamp(sock *) { return -EOPNOTSUPP; }
int tcp_v4_tw_remember_stamp(inet_timewait_sock *) { return -EOPNOTSUPP; }
tcp_md5sig_key *tcp_v4_md5_lookup(sock *, sock *) { return nullptr; }
int tcp_v4_md5_hash_skb(char *, tcp_md5sig_key *, sock *, request_sock *, sk_buff *) { return -EOPNOTSUPP; }
int tcp_v4_md5_do_add(sock *, __be32, u8 *, u8) { return -EOPNOTSUPP; }
int tcp_v4_md5_do_del(sock *, __be32) { return -EOPNOTSUPP; }
void tcp_v4_kill_ve_sockets(envid_t) {}
int tcp4_proc_init(void) { return -EOPNOTSUPP; }
void tcp4_proc_exit(void) {}
}
