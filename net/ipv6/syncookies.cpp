// SYN cookies for IPv6 listeners: the SYN-ACK's initial sequence carries the peer's MSS class
// and a minute counter under a keyed hash of the four-tuple, with IPv4's secret and classes.
#include <quorv/byteorder.h>
#include <quorv/cryptohash.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/net_namespace.h>
#include <quorv/percpu.h>
#include <quorv/snmp.h>
#include <quorv/string.h>
#include <quorv/tcp.h>

namespace {

// Input block, the secret's last words as digest state, then the compression's workspace.
DEFINE_PER_CPU(u32[16 + SHA_DIGEST_WORDS + SHA_WORKSPACE_WORDS], ipv6_cookie_scratch);

u32 cookie_hash(const in6_addr *saddr, const in6_addr *daddr, __be16 sport, __be16 dport, u32 count, int c)
{
	u32 *tmp = __get_cpu_var(ipv6_cookie_scratch);
	// Words 10 to 20: the rest of the block and the digest state, from the secret.
	memcpy(tmp + 10, syncookie_secret[c], 44);
	memcpy(tmp, saddr, 16);
	memcpy(tmp + 4, daddr, 16);
	tmp[8] = ((u32)sport << 16) + (u32)dport;
	tmp[9] = count;
	sha_transform(tmp + 16, (const char *)tmp, tmp + 16 + SHA_DIGEST_WORDS);
	return tmp[17];
}

u32 cookie_minute(void) { return (u32)div_u64(get_jiffies_64(), SYNCOOKIE_MINUTE); }

u32 secure_tcp_syn_cookie(const in6_addr *saddr, const in6_addr *daddr, __be16 sport, __be16 dport, u32 sseq,
			  u32 data)
{
	u32 count = cookie_minute();
	return cookie_hash(saddr, daddr, sport, dport, 0, 0) + sseq + (count << SYNCOOKIE_BITS) +
	       ((cookie_hash(saddr, daddr, sport, dport, count, 1) + data) & SYNCOOKIE_MASK);
}
}  // namespace

extern "C" {
u32 cookie_v6_init_sequence(sock *sk, sk_buff *skb, u16 *mssp)
{
	const ipv6hdr *iph = ipv6_hdr(skb);
	const tcphdr *th = tcp_hdr(skb);
	// A listener keeps the time of its last SYN-queue overflow here.
	tcp_sk(sk)->rx_opt.ts_recent_stamp = (long)jiffies;
	u32 mssind = syncookie_mss_class(mssp);

	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_SYNCOOKIESSENT);
	return secure_tcp_syn_cookie(&iph->saddr, &iph->daddr, th->source, th->dest, ntohl(th->seq), mssind);
}
}  // extern "C"
