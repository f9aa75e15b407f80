// Placeholder of the IP-level socket options, control messages and error queue: no option is
// known, no control message is read or written and the error queue stays empty.
#include <quorv/errno.h>
#include <quorv/ip.h>

extern "C" {
int ip_setsockopt(sock *, int, int, char __user *, unsigned int) { return -ENOPROTOOPT; }
int ip_getsockopt(sock *, int, int, char __user *, int __user *) { return -ENOPROTOOPT; }
int ip_ra_control(sock *, unsigned char, void (*)(sock *)) { return -ENOPROTOOPT; }
int ip_cmsg_send(net *, msghdr *, ipcm_cookie *) { return 0; }
void ip_cmsg_recv(msghdr *, sk_buff *) {}
void ip_icmp_error(sock *, sk_buff *, int, __be16, u32, u8 *) {}
void ip_local_error(sock *, int, __be32, __be16, u32) {}
int ip_recv_error(sock *, msghdr *, int) { return -EAGAIN; }
}
