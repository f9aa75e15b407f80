// Placeholder of TCP's receive path, ACK processing and receive queue: each function does nothing, finds nothing or
// refuses (-EOPNOTSUPP) until its real form replaces it. TCP's socket type is not registered
// before its own start-up exists, so none of these is reached from user space.
#include <quorv/errno.h>
#include <quorv/tcp.h>

extern "C" {
int tcp_rcv_established(sock *, sk_buff *, tcphdr *, unsigned len) { return -EOPNOTSUPP; }
int tcp_rcv_state_process(sock *, sk_buff *, tcphdr *, unsigned len) { return -EOPNOTSUPP; }
void tcp_parse_options(sk_buff *, tcp_options_received *, int) {}
u8 *tcp_parse_md5sig_option(tcphdr *) { return nullptr; }
void tcp_initialize_rcv_mss(sock *) {}
void tcp_send_dupack(sock *, sk_buff *) {}
void tcp_reset(sock *) {}
int tcp_ack(sock *, sk_buff *, int) { return -EOPNOTSUPP; }
void tcp_ack_update_rtt(sock *, const int, s32) {}
void tcp_valid_rtt_meas(sock *, u32) {}
void tcp_update_reordering(sock *, const int, const int) {}
void tcp_data_queue(sock *, sk_buff *) {}
void tcp_urg(sock *, sk_buff *, tcphdr *) {}
void tcp_fin(sk_buff *, sock *, tcphdr *) {}
void tcp_event_data_recv(sock *, sk_buff *) {}
void tcp_enter_quickack_mode(sock *) {}
void __tcp_ack_snd_check(sock *, int) {}
void tcp_data_snd_check(sock *) {}
int tcp_try_rmem_schedule(sock *, sk_buff *) { return -EOPNOTSUPP; }
int tcp_prune_ofo_queue(sock *) { return -EOPNOTSUPP; }
void tcp_dsack_extend(sock *, u32, u32) {}
void tcp_init_buffer_space(sock *) {}
void tcp_rcv_space_adjust(sock *) {}
}
