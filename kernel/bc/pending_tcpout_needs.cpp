// Placeholder of TCP's send-buffer charges and orphan limit in the beancounters: until TCP's
// socket accounting exists a send buffer is taken without being recorded, and orphans are
// limited by the protocol's own count and memory alone.
#include <quorv/ipv4_sysctl.h>
#include <quorv/sock_mem.h>
#include <quorv/tcp.h>
#include <quorv/ub_net.h>

extern "C" {
int ub_sock_tcp_chargesend(sock *, sk_buff *, int) { return 0; }

int ub_too_many_orphans(sock *sk, int shift)
{
	int orphans = __atomic_load_n(&tcp_orphan_count.counter, __ATOMIC_RELAXED);
	if (orphans < 0)
		orphans = 0;
	if ((orphans << shift) > sysctl_tcp_max_orphans)
		return 1;
	return sk->sk_wmem_queued > SOCK_MIN_SNDBUF &&
	       __atomic_load_n(&tcp_memory_allocated.counter, __ATOMIC_RELAXED) > sysctl_tcp_mem[2];
}
}
