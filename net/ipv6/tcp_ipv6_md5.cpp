// MD5 signature keys of a TCP socket's IPv6 peers (IPv4-mapped peers keep theirs in the IPv4
// list), the signatures over IPv6 segments on IPv4's per-CPU pool, and the check of received
// segments.
#include <quorv/bottom_half.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/ipv6_sock.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/snmp.h>
#include <quorv/string.h>
#include <quorv/tcp.h>
#include <quorv/uaccess.h>

#include "../ipv4/tcp_rcv_impl.h"

namespace {
// Keeps one signing key per IPv6 peer in an array hanging off the socket's md5sig_info, and uses
// it to sign segments or check received ones. Keys arrive through the socket option or the add
// hook and end up in tcp_v6_md5_do_add; lookups scan the array by peer address. Each new entry
// holds one reference on the shared hash pool, given back when the entry is deleted or cleared.
// Signing funnels into sign(), which runs with bottom halves off because the hash state belongs to
// the current CPU. The operation tables at the end hand these functions to the TCP core.
struct tcp6_pseudohdr {
	in6_addr saddr;
	in6_addr daddr;
	__be32 len;
	__be32 protocol;
};
// The struct is hashed as raw bytes, so padding would change the digest: 16 + 16 + 4 + 4 must give
// exactly 40.
static_assert(sizeof(tcp6_pseudohdr) == 40);

tcp6_md5sig_key *keys6(const tcp_md5sig_info *info) { return (tcp6_md5sig_key *)info->keys6; }

// This CPU's pool record with bottom halves off, or none (bottom halves back on).
tcp_md5sig_pool *get_pool()
{
	local_bh_disable();
	tcp_md5sig_pool *hp = __tcp_get_md5sig_pool(smp_processor_id());
	if (!hp)
		local_bh_enable();
	return hp;
}

void put_pool()
{
	__tcp_put_md5sig_pool();
	local_bh_enable();
}

// The key information, made on the first key; offload cannot sign, so it goes off with it.
bool ensure_info(sock *sk, gfp_t gfp)
{
	tcp_sock *tp = tcp_sk(sk);
	if (tp->md5sig_info)
		return true;
	// Zeroed memory makes entries6 and alloced6 equal at 0, so the first add finds the array full
	// and allocates it.
	tp->md5sig_info = (tcp_md5sig_info *)kzalloc(sizeof(tcp_md5sig_info), gfp);
	if (!tp->md5sig_info)
		return false;
	sk->sk_route_caps &= ~(int)NETIF_F_GSO_MASK;
	return true;
}

// Returns 0 with the 16-byte digest in md5_hash, or 1 with md5_hash zeroed. The || chain stops at
// the first failing step, and its order is part of the signature, so the steps cannot be swapped.
// A null skb leaves the payload out; len only feeds the pseudo-header and does not bound the
// hashing.
int sign(char *md5_hash, tcp_md5sig_key *key, const in6_addr *daddr, const in6_addr *saddr, tcphdr *th,
	 const sk_buff *skb, unsigned int len)
{
	tcp_md5sig_pool *hp = get_pool();
	if (!hp) {
		memset(md5_hash, 0, 16);
		return 1;
	}
	int err = tcp_md5_hash_start(hp) || tcp_v6_md5_hash_pseudoheader(hp, daddr, saddr, (int)len) ||
		  tcp_md5_hash_header(hp, th) || (skb && tcp_md5_hash_skb_data(hp, skb, th->doff << 2)) ||
		  tcp_md5_hash_key(hp, key) || tcp_md5_hash_finish(hp, (u8 *)md5_hash);
	// Reached after a failed step too; otherwise bottom halves would stay off on this CPU.
	put_pool();
	if (err)
		memset(md5_hash, 0, 16);
	return err ? 1 : 0;
}
}  // namespace

extern "C" {

// The result points into the keys6 array, so it goes stale once an add grows the array or a delete
// shifts or frees it.
tcp_md5sig_key *tcp_v6_md5_do_lookup(sock *sk, const in6_addr *addr)
{
	const tcp_md5sig_info *info = tcp_sk(sk)->md5sig_info;
	if (!info || !info->entries6)
		return nullptr;
	for (u32 i = 0; i < info->entries6; i++)
		if (ipv6_addr_equal(&keys6(info)[i].addr, addr))
			return &keys6(info)[i].base;
	return nullptr;
}

tcp_md5sig_key *tcp_v6_md5_lookup(sock *sk, sock *addr_sk)
{
	return tcp_v6_md5_do_lookup(sk, &inet6_sk(addr_sk)->daddr);
}

tcp_md5sig_key *tcp_v6_reqsk_md5_lookup(sock *sk, request_sock *req)
{
	return tcp_v6_md5_do_lookup(sk, &inet6_rsk(req)->rmt_addr);
}

// Takes newkey (kmalloc'd) whatever the outcome; callable from softirq context.
int tcp_v6_md5_do_add(sock *sk, const in6_addr *peer, u8 *newkey, u8 newkeylen)
{
	tcp_md5sig_key *key = tcp_v6_md5_do_lookup(sk, peer);
	// Replacing a key swaps the bytes in place and takes no pool reference, since the entry
	// already holds one.
	if (key) {
		kfree(key->key);
		key->key = newkey;
		key->keylen = newkeylen;
		return 0;
	}
	if (!ensure_info(sk, GFP_ATOMIC)) {
		kfree(newkey);
		return -ENOMEM;
	}
	if (!tcp_alloc_md5sig_pool(sk)) {
		kfree(newkey);
		return -ENOMEM;
	}
	tcp_md5sig_info *info = tcp_sk(sk)->md5sig_info;
	// The array grows by one when full: with 2 entries and alloced6 at 2, room for 3 is allocated
	// and the 2 are copied over. After a deletion alloced6 can exceed entries6, and the spare slot
	// is then reused without allocating.
	if (info->alloced6 == info->entries6) {
		auto *keys = (tcp6_md5sig_key *)kmalloc(sizeof(tcp6_md5sig_key) * (info->entries6 + 1), GFP_ATOMIC);
		if (!keys) {
			tcp_free_md5sig_pool();
			kfree(newkey);
			return -ENOMEM;
		}
		if (info->entries6)
			memcpy(keys, info->keys6, sizeof(tcp6_md5sig_key) * info->entries6);
		kfree(info->keys6);
		info->keys6 = keys;
		info->alloced6++;
	}
	tcp6_md5sig_key *slot = &keys6(info)[info->entries6++];
	slot->addr = *peer;
	slot->base.key = newkey;
	slot->base.keylen = newkeylen;
	return 0;
}

int tcp_v6_md5_add_func(sock *sk, sock *addr_sk, u8 *newkey, u8 newkeylen)
{
	return tcp_v6_md5_do_add(sk, &inet6_sk(addr_sk)->daddr, newkey, newkeylen);
}

int tcp_v6_md5_do_del(sock *sk, const in6_addr *peer)
{
	tcp_md5sig_info *info = tcp_sk(sk)->md5sig_info;
	if (!info)
		return -ENOENT;
	for (u32 i = 0; i < info->entries6; i++) {
		tcp6_md5sig_key *keys = keys6(info);
		if (!ipv6_addr_equal(&keys[i].addr, peer))
			continue;
		kfree(keys[i].base.key);
		// Lowered before the move so that it counts the survivors: deleting index 0 of 3 leaves 2,
		// and 2 - 0 entries slide down. alloced6 stays at 3 in that case.
		info->entries6--;
		if (info->entries6 == 0) {
			kfree(info->keys6);
			info->keys6 = nullptr;
			info->alloced6 = 0;
		} else if (i != info->entries6) {
			memmove(&keys[i], &keys[i + 1], (info->entries6 - i) * sizeof(tcp6_md5sig_key));
		}
		tcp_free_md5sig_pool();
		return 0;
	}
	return -ENOENT;
}

// Empties both families' lists but keeps md5sig_info itself, which must exist on entry.
void tcp_v6_clear_md5_list(sock *sk)
{
	tcp_md5sig_info *info = tcp_sk(sk)->md5sig_info;
	// Taken before the counts are zeroed, because the last loop returns one pool reference for
	// each key removed.
	u32 removed = info->entries6 + info->entries4;
	for (u32 i = 0; i < info->entries6; i++)
		kfree(keys6(info)[i].base.key);
	info->entries6 = 0;
	kfree(info->keys6);
	info->keys6 = nullptr;
	info->alloced6 = 0;
	for (u32 i = 0; i < info->entries4; i++)
		kfree(info->keys4[i].base.key);
	info->entries4 = 0;
	kfree(info->keys4);
	info->keys4 = nullptr;
	info->alloced4 = 0;
	while (removed--)
		tcp_free_md5sig_pool();
}

int tcp_v6_parse_md5_keys(sock *sk, char __user *optval, int optlen)
{
	tcp_md5sig cmd;
	auto *sin6 = (sockaddr_in6 *)&cmd.tcpm_addr;
	if (optlen < (int)sizeof(cmd))
		return -EINVAL;
	if (copy_from_user(&cmd, optval, sizeof(cmd)))
		return -EFAULT;
	if (sin6->sin6_family != AF_INET6)
		return -EINVAL;
	bool mapped = ipv6_addr_v4mapped(&sin6->sin6_addr);
	// A key length of zero asks for deletion. A mapped peer is looked up by the last 32-bit word
	// of its address, which is the IPv4 address.
	if (!cmd.tcpm_keylen) {
		if (!tcp_sk(sk)->md5sig_info)
			return -ENOENT;
		if (mapped)
			return tcp_v4_md5_do_del(sk, sin6->sin6_addr.s6_addr32[3]);
		return tcp_v6_md5_do_del(sk, &sin6->sin6_addr);
	}
	if (cmd.tcpm_keylen > TCP_MD5SIG_MAXKEYLEN)
		return -EINVAL;
	if (!ensure_info(sk, sk->sk_allocation))
		return -ENOMEM;
	auto *newkey = (u8 *)kmemdup(cmd.tcpm_key, cmd.tcpm_keylen, sk->sk_allocation);
	if (!newkey)
		return -ENOMEM;
	if (mapped)
		return tcp_v4_md5_do_add(sk, sin6->sin6_addr.s6_addr32[3], newkey, (u8)cmd.tcpm_keylen);
	return tcp_v6_md5_do_add(sk, &sin6->sin6_addr, newkey, (u8)cmd.tcpm_keylen);
}

int tcp_v6_md5_hash_pseudoheader(tcp_md5sig_pool *hp, const in6_addr *daddr, const in6_addr *saddr, int nbytes)
{
	tcp6_pseudohdr bp;
	bp.saddr = *saddr;
	bp.daddr = *daddr;
	bp.len = htonl((u32)nbytes);
	bp.protocol = htonl(IPPROTO_TCP);
	return tcp_md5_hash_bytes(hp, &bp, sizeof(bp));
}

int tcp_v6_md5_hash_hdr(char *md5_hash, tcp_md5sig_key *key, const in6_addr *daddr, const in6_addr *saddr,
			tcphdr *th)
{
	// doff counts 32-bit words, so a doff of 10 signs a length of 40 bytes, options included.
	return sign(md5_hash, key, daddr, saddr, th, nullptr, th->doff << 2);
}

// A socket or request supplies its local address as source, as for a segment being sent. With
// neither, the packet's own header supplies both addresses, which is how tcp_v6_inbound_md5_hash
// checks a received segment.
int tcp_v6_md5_hash_skb(char *md5_hash, tcp_md5sig_key *key, sock *sk, request_sock *req, sk_buff *skb)
{
	const in6_addr *saddr, *daddr;
	if (sk) {
		saddr = &inet6_sk(sk)->saddr;
		daddr = &inet6_sk(sk)->daddr;
	} else if (req) {
		saddr = &inet6_rsk(req)->loc_addr;
		daddr = &inet6_rsk(req)->rmt_addr;
	} else {
		saddr = &ipv6_hdr(skb)->saddr;
		daddr = &ipv6_hdr(skb)->daddr;
	}
	return sign(md5_hash, key, daddr, saddr, tcp_hdr(skb), skb, skb->len);
}

int tcp_v6_inbound_md5_hash(sock *sk, sk_buff *skb)
{
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	tcphdr *th = tcp_hdr(skb);
	tcp_md5sig_key *expected = tcp_v6_md5_do_lookup(sk, &ip6h->saddr);
	const u8 *location = tcp_parse_md5sig_option(th);

	// Zero accepts the segment without hashing and a negative value rejects it; a positive one
	// goes on to the comparison.
	int expect = tcp_md5_expect(sk, expected, location);
	if (expect <= 0)
		return expect < 0;
	u8 newhash[16];
	int failed = tcp_v6_md5_hash_skb((char *)newhash, expected, nullptr, nullptr, skb);
	if (failed || memcmp(location, newhash, 16) != 0) {
		if (net_ratelimit())
			printk(KERN_INFO "MD5 Hash %s for (%pI6, %u)->(%pI6, %u)\n", failed ? "failed" : "mismatch",
			       &ip6h->saddr, ntohs(th->source), &ip6h->daddr, ntohs(th->dest));
		return 1;
	}
	return 0;
}

const tcp_sock_af_ops tcp_sock_ipv6_specific = {
	.md5_lookup = tcp_v6_md5_lookup,
	.calc_md5_hash = tcp_v6_md5_hash_skb,
	.md5_add = tcp_v6_md5_add_func,
	.md5_parse = tcp_v6_parse_md5_keys,
};

// Lookup and signing are IPv4's because a mapped peer's segments are IPv4, while the option still
// arrives as a sockaddr_in6 and needs the IPv6 parser.
const tcp_sock_af_ops tcp_sock_ipv6_mapped_specific = {
	.md5_lookup = tcp_v4_md5_lookup,
	.calc_md5_hash = tcp_v4_md5_hash_skb,
	.md5_add = tcp_v6_md5_add_func,
	.md5_parse = tcp_v6_parse_md5_keys,
};

const struct tcp_request_sock_ops tcp_request_sock_ipv6_ops = {
	.md5_lookup = tcp_v6_reqsk_md5_lookup,
	.calc_md5_hash = tcp_v6_md5_hash_skb,
};
}  // extern "C"
