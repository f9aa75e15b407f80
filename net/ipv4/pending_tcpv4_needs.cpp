// Placeholder of what TCP over IPv4 needs from code other areas are building: the MD5 pool of
// the socket operations (no pool: no key can be added, every signature fails and comes out
// zero) and the dropping of an open request from a listener's SYN table (no listener can
// exist before the connection tables do, so nothing is ever dropped).
#include <quorv/tcp.h>

extern "C" {
tcp_md5sig_pool *tcp_alloc_md5sig_pool(sock *) { return nullptr; }
void tcp_free_md5sig_pool(void) {}
tcp_md5sig_pool *__tcp_get_md5sig_pool(int) { return nullptr; }
void __tcp_put_md5sig_pool(void) {}
int tcp_md5_hash_header(tcp_md5sig_pool *, tcphdr *) { return 1; }
int tcp_md5_hash_skb_data(tcp_md5sig_pool *, const sk_buff *, unsigned int) { return 1; }
int tcp_md5_hash_key(tcp_md5sig_pool *, tcp_md5sig_key *) { return 1; }
int tcp_md5_hash_start(tcp_md5sig_pool *) { return 1; }
int tcp_md5_hash_bytes(tcp_md5sig_pool *, const void *, unsigned int) { return 1; }
int tcp_md5_hash_finish(tcp_md5sig_pool *, u8 *) { return 1; }
void inet_csk_reqsk_queue_drop(sock *, request_sock *, request_sock **) {}
}
