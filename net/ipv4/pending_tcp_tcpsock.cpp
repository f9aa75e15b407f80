// Placeholders of TCP's GSO and GRO (no device path segments or merges TCP packets in software:
// the segmenter and merger refuse, -EINVAL, and nothing is ever held for merging).
#include <quorv/errno.h>
#include <quorv/percpu_counter.h>
#include <quorv/tcp.h>

extern "C" {

sk_buff *tcp_tso_segment(sk_buff *, int) { return (sk_buff *)ERR_PTR(-EINVAL); }
sk_buff **tcp_gro_receive(sk_buff **, sk_buff *) { return nullptr; }
int tcp_gro_complete(sk_buff *) { return -EINVAL; }
}
