// Placeholder of the connection tables, TIME_WAIT, open requests and SYN cookies: each function does nothing, finds nothing or
// refuses (-EOPNOTSUPP) until its real form replaces it. TCP's socket type is not registered
// before its own start-up exists, so none of these is reached from user space.
#include <quorv/errno.h>
#include <quorv/tcp.h>

extern "C" {
// Answers the calls TCP makes on its connection state without keeping any. Lookups, allocations
// and clones return null, most other calls that can fail return an error, and the void ones leave
// their arguments alone. The two globals start zeroed as static storage, and no function here
// fills or reads them. No socket, bucket or request is therefore created on one call for another
// to find, and the functions can be called in any order.
inet_hashinfo tcp_hashinfo;
inet_timewait_death_row tcp_death_row;

void tcp_time_wait(sock *, int, int) {}
// The verdict is the same for every segment; neither the TIME_WAIT socket nor the buffer is
// changed or released.
enum tcp_tw_status tcp_timewait_state_process(inet_timewait_sock *, sk_buff *, const tcphdr *) { return TCP_TW_SUCCESS; }
void tcp_twsk_destructor(sock *) {}
sock *tcp_check_req(sock *, sk_buff *, request_sock *, request_sock **) { return nullptr; }
sock *tcp_create_openreq_child(sock *, request_sock *, sk_buff *) { return nullptr; }
int tcp_child_process(sock *, sock *, sk_buff *) { return -EOPNOTSUPP; }
int tcp_paws_reject(const tcp_options_received *, int) { return -EOPNOTSUPP; }
// The u16 result is not written, so a caller must not read it after this call.
u32 cookie_v4_init_sequence(sock *, sk_buff *, u16 *) { return 0; }
sock *cookie_v4_check(sock *, sk_buff *, ip_options *) { return nullptr; }
u32 cookie_init_timestamp(request_sock *) { return 0; }
void cookie_check_timestamp(tcp_options_received *) {}
void init_syncookies(void) {}
void inet_hash(sock *) {}
void inet_unhash(sock *) {}
void __inet_hash_nolisten(sock *) {}
// The key is ignored and no reference is taken, so there is nothing for the caller to put.
sock *__inet_lookup_established(net *, inet_hashinfo *, __be32, __be16, __be32, u16, int) { return nullptr; }
sock *__inet_lookup_listener(net *, inet_hashinfo *, __be32, u16, int) { return nullptr; }
void inet_put_port(sock *) {}
void __inet_inherit_port(sock *, sock *) {}
int inet_hash_connect(inet_timewait_death_row *, sock *) { return -EOPNOTSUPP; }
// Neither callback is called: no port is tried, and no socket is hashed.
int __inet_hash_connect(inet_timewait_death_row *, sock *, u32, int (*)(inet_timewait_death_row *, sock *, u16, inet_timewait_sock **), void (*)(sock *sk)) { return -EOPNOTSUPP; }
int __inet_check_established(inet_timewait_death_row *, sock *, u16, inet_timewait_sock **) { return -EOPNOTSUPP; }
// Null looks like a failed allocation to the caller, so no bucket reaches the bind and destroy
// functions from here.
inet_bind_bucket *inet_bind_bucket_create(kmem_cache *, net *, inet_bind_hashbucket *, unsigned short) { return nullptr; }
void inet_bind_bucket_destroy(kmem_cache *, inet_bind_bucket *) {}
void inet_bind_hash(sock *, inet_bind_bucket *, unsigned short) {}
void inet_hashinfo_init(inet_hashinfo *) {}
// Every address and port pair gives 0. The lookups above return without hashing, so none of them
// depends on the spread.
u32 inet_ehashfn(net *, __be32, u16, __be32, __be16) { return 0; }
sock *__inet_lookup(net *, inet_hashinfo *, __be32, __be16, __be32, __be16, int) { return nullptr; }
int inet_csk_get_port(sock *, unsigned short) { return -EOPNOTSUPP; }
int inet_csk_bind_conflict(const sock *, const inet_bind_bucket *) { return -EOPNOTSUPP; }
// The error pointer is not written; whatever the caller stored there before the call still stands.
sock *inet_csk_accept(sock *, int, int *) { return nullptr; }
// Refuses with -EINVAL, unlike the -EOPNOTSUPP of the neighbouring calls, so a caller that tells
// the two apart sees a different failure.
int inet_csk_listen_start(sock *, int) { return -EINVAL; }
void inet_csk_listen_stop(sock *) {}
void inet_csk_destroy_sock(sock *) {}
sock *inet_csk_clone(sock *, const request_sock *, gfp_t) { return nullptr; }
dst_entry *inet_csk_route_req(sock *, const request_sock *) { return nullptr; }
// The link pointer for unlinking a found request is left unset, so it must not be used after a
// null result.
request_sock *inet_csk_search_req(const sock *, request_sock ***, __be16, __be32, __be32) { return nullptr; }
void inet_csk_reqsk_queue_hash_add(sock *, request_sock *, unsigned long) {}
void inet_csk_reqsk_queue_prune(sock *, unsigned long, unsigned long, unsigned long) {}
// The three handlers are dropped and no timer is set up. The clear, reset and delete functions
// below must stay empty as long as this one is, since they would otherwise act on timers that were
// never initialised.
void inet_csk_init_xmit_timers(sock *, void (*)(unsigned long), void (*)(unsigned long), void (*)(unsigned long)) {}
void inet_csk_clear_xmit_timers(sock *) {}
void inet_csk_reset_keepalive_timer(sock *, unsigned long) {}
void inet_csk_delete_keepalive_timer(sock *) {}
void inet_csk_reset_xmit_timer(sock *, int, unsigned long, unsigned long) {}
void inet_csk_addr2sockaddr(sock *, sockaddr *) {}
atomic_t *inet_csk_orphan_count(sock *) { return nullptr; }
// With no TIME_WAIT socket made here, the hashing, scheduling and put functions below get none
// from this call.
inet_timewait_sock *inet_twsk_alloc(const sock *, const int) { return nullptr; }
void __inet_twsk_hashdance(inet_timewait_sock *, sock *, inet_hashinfo *) {}
void inet_twsk_schedule(inet_timewait_sock *, inet_timewait_death_row *, const int, const int) {}
void inet_twsk_deschedule(inet_timewait_sock *, inet_timewait_death_row *) {}
void inet_twsk_put(inet_timewait_sock *) {}
void inet_twsk_purge(net *, inet_hashinfo *, inet_timewait_death_row *, int) {}
// This handler and the two after it do not arm themselves again, so a stray run would end there.
void inet_twdr_twcal_tick(unsigned long) {}
void inet_twdr_hangman(unsigned long) {}
void inet_twdr_twkill_work(work_struct *) {}
}
