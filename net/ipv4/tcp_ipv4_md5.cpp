// MD5 signature keys of a TCP socket's IPv4 peers (the MD5 signature option) and the
// signatures over IPv4 segments, computed on the socket operations' per-CPU MD5 pool.
#include <quorv/tcp.h>

#include <quorv/bottom_half.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/inet_sock.h>
#include <quorv/netdevice.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

// The route capability bits of segmentation offload: signed segments are built one by one.
constexpr int ROUTE_CAPS_GSO = (int)0xffff0000;

extern "C" {

// Linear search over the IPv4 entries, giving null both for a socket with no key table and for an
// empty table. The result points into the keys4 array, so it goes stale once an add reallocates
// that array or a delete shifts or frees it.
tcp_md5sig_key *tcp_v4_md5_do_lookup(sock *sk, __be32 addr)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!tp->md5sig_info || !tp->md5sig_info->entries4)
		return nullptr;
	for (int i = 0; i < tp->md5sig_info->entries4; i++)
		if (tp->md5sig_info->keys4[i].addr == addr)
			return &tp->md5sig_info->keys4[i].base;
	return nullptr;
}

tcp_md5sig_key *tcp_v4_md5_lookup(sock *sk, sock *addr_sk)
{
	return tcp_v4_md5_do_lookup(sk, inet_sk(addr_sk)->daddr);
}

tcp_md5sig_key *tcp_v4_reqsk_md5_lookup(sock *sk, request_sock *req)
{
	return tcp_v4_md5_do_lookup(sk, inet_rsk(req)->rmt_addr);
}

// Takes newkey (kmalloc'd) whatever the outcome.
int tcp_v4_md5_do_add(sock *sk, __be32 addr, u8 *newkey, u8 newkeylen)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp4_md5sig_key *keys;

	// A peer that already has an entry is rekeyed in place. No slot and no pool reference are
	// added, which keeps the count at one reference per entry.
	tcp_md5sig_key *key = tcp_v4_md5_do_lookup(sk, addr);
	if (key) {
		kfree(key->key);
		key->key = newkey;
		key->keylen = newkeylen;
		return 0;
	}
	tcp_md5sig_info *md5sig;
	if (!tp->md5sig_info) {
		tp->md5sig_info = (tcp_md5sig_info *)kzalloc(sizeof(*tp->md5sig_info), GFP_ATOMIC);
		if (!tp->md5sig_info) {
			kfree(newkey);
			return -ENOMEM;
		}
		sk->sk_route_caps &= ~ROUTE_CAPS_GSO;
	}
	// This pool reference belongs to the new entry and is given back by tcp_v4_md5_do_del, so a
	// failure after this point has to drop it too.
	if (!tcp_alloc_md5sig_pool(sk)) {
		kfree(newkey);
		return -ENOMEM;
	}
	md5sig = tp->md5sig_info;
	// A full array grows by one slot: with 2 entries in 2 slots, room for 3 is allocated and 2 are
	// copied. A delete that leaves entries behind does not lower alloced4, so the next add takes
	// the spare slot without allocating.
	if (md5sig->alloced4 == md5sig->entries4) {
		keys = (tcp4_md5sig_key *)kmalloc(sizeof(tcp4_md5sig_key) * (md5sig->entries4 + 1), GFP_ATOMIC);
		if (!keys) {
			kfree(newkey);
			tcp_free_md5sig_pool();
			return -ENOMEM;
		}
		if (md5sig->entries4)
			memcpy(keys, md5sig->keys4, sizeof(tcp4_md5sig_key) * md5sig->entries4);
		kfree(md5sig->keys4);
		md5sig->keys4 = keys;
		md5sig->alloced4++;
	}
	md5sig->entries4++;
	md5sig->keys4[md5sig->entries4 - 1].addr = addr;
	md5sig->keys4[md5sig->entries4 - 1].base.key = newkey;
	md5sig->keys4[md5sig->entries4 - 1].base.keylen = newkeylen;
	return 0;
}

int tcp_v4_md5_add_func(sock *sk, sock *addr_sk, u8 *newkey, u8 newkeylen)
{
	return tcp_v4_md5_do_add(sk, inet_sk(addr_sk)->daddr, newkey, newkeylen);
}

int tcp_v4_md5_do_del(sock *sk, __be32 addr)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_md5sig_info *md5sig = tp->md5sig_info;
	if (!md5sig)
		return -ENOENT;
	for (int i = 0; i < md5sig->entries4; i++) {
		if (md5sig->keys4[i].addr != addr)
			continue;
		kfree(md5sig->keys4[i].base.key);
		md5sig->entries4--;
		// alloced4 has to be reset along with the pointer. If it stayed at 1 with entries4 at 0,
		// the next add would skip the allocation and write through a null keys4.
		if (md5sig->entries4 == 0) {
			kfree(md5sig->keys4);
			md5sig->keys4 = nullptr;
			md5sig->alloced4 = 0;
		} else if (md5sig->entries4 != i) {
			// entries4 is already lowered here. Deleting index 1 of 4 leaves entries4 at 3, so 3 -
			// 1 = 2 entries move down; deleting the last one moves nothing.
			memmove(&md5sig->keys4[i], &md5sig->keys4[i + 1],
				(size_t)(md5sig->entries4 - i) * sizeof(tcp4_md5sig_key));
		}
		tcp_free_md5sig_pool();
		return 0;
	}
	return -ENOENT;
}
}

namespace {

// This CPU's pool record with bottom halves off, or none (bottom halves back on).
tcp_md5sig_pool *get_md5sig_pool()
{
	// Bottom halves go off before the CPU number is read, so the task stays on that CPU and a
	// softirq there cannot use the same record halfway through a hash.
	local_bh_disable();
	tcp_md5sig_pool *hp = __tcp_get_md5sig_pool(smp_processor_id());
	if (!hp)
		local_bh_enable();
	return hp;
}

void put_md5sig_pool()
{
	__tcp_put_md5sig_pool();
	local_bh_enable();
}

// The 12-byte pseudo-header every IPv4 signature starts with.
int hash_pseudoheader(tcp_md5sig_pool *hp, __be32 daddr, __be32 saddr, int nbytes)
{
	tcp4_pseudohdr bp;
	bp.saddr = saddr;
	bp.daddr = daddr;
	bp.pad = 0;
	bp.protocol = IPPROTO_TCP;
	bp.len = htons((u16)nbytes);
	return tcp_md5_hash_bytes(hp, &bp, sizeof(bp));
}

}  // namespace

extern "C" {

int tcp_v4_parse_md5_keys(sock *sk, char __user *optval, int optlen)
{
	tcp_md5sig cmd;
	auto *sin = (sockaddr_in *)&cmd.tcpm_addr;
	if (optlen < (int)sizeof(cmd))
		return -EINVAL;
	if (copy_from_user(&cmd, optval, sizeof(cmd)))
		return -EFAULT;
	if (sin->sin_family != AF_INET)
		return -EINVAL;
	// A zero key length is a request to delete the peer's key.
	if (!cmd.tcpm_keylen) {
		if (!tcp_sk(sk)->md5sig_info)
			return -ENOENT;
		return tcp_v4_md5_do_del(sk, sin->sin_addr.s_addr);
	}
	if (cmd.tcpm_keylen > TCP_MD5SIG_MAXKEYLEN)
		return -EINVAL;
	// The table is created here with the socket's own allocation mode, as tcp_v4_md5_do_add would
	// use GFP_ATOMIC. If a later step fails, the empty table stays and lookups find no key in it.
	if (!tcp_sk(sk)->md5sig_info) {
		tcp_sock *tp = tcp_sk(sk);
		auto *p = (tcp_md5sig_info *)kzalloc(sizeof(tcp_md5sig_info), sk->sk_allocation);
		if (!p)
			return -EINVAL;
		tp->md5sig_info = p;
		sk->sk_route_caps &= ~ROUTE_CAPS_GSO;
	}
	auto *newkey = (u8 *)kmemdup(cmd.tcpm_key, cmd.tcpm_keylen, sk->sk_allocation);
	if (!newkey)
		return -ENOMEM;
	return tcp_v4_md5_do_add(sk, sin->sin_addr.s_addr, newkey, (u8)cmd.tcpm_keylen);
}

// Signs a segment without payload: the pseudo-header length is the TCP header alone, so a doff of
// 5 gives 20 bytes.
int tcp_v4_md5_hash_hdr(char *md5_hash, tcp_md5sig_key *key, __be32 daddr, __be32 saddr, tcphdr *th)
{
	tcp_md5sig_pool *hp = get_md5sig_pool();
	if (!hp) {
		memset(md5_hash, 0, 16);
		return 1;
	}
	// The first step that fails ends the chain and makes err 1. The pool record is released either
	// way, and a failed digest is zeroed rather than left half written.
	int err = tcp_md5_hash_start(hp) || hash_pseudoheader(hp, daddr, saddr, th->doff << 2) ||
		  tcp_md5_hash_header(hp, th) || tcp_md5_hash_key(hp, key) || tcp_md5_hash_finish(hp, (u8 *)md5_hash);
	put_md5sig_pool();
	if (err)
		memset(md5_hash, 0, 16);
	return err;
}

int tcp_v4_md5_hash_skb(char *md5_hash, tcp_md5sig_key *key, sock *sk, request_sock *req, sk_buff *skb)
{
	tcphdr *th = tcp_hdr(skb);
	__be32 saddr, daddr;
	// A socket or request supplies the local address as source and the peer as destination; with
	// neither, the packet's own IP header decides.
	if (sk) {
		saddr = inet_sk(sk)->saddr;
		daddr = inet_sk(sk)->daddr;
	} else if (req) {
		saddr = inet_rsk(req)->loc_addr;
		daddr = inet_rsk(req)->rmt_addr;
	} else {
		const iphdr *iph = ip_hdr(skb);
		saddr = iph->saddr;
		daddr = iph->daddr;
	}

	tcp_md5sig_pool *hp = get_md5sig_pool();
	if (!hp) {
		memset(md5_hash, 0, 16);
		return 1;
	}
	// skb->len has to cover TCP header plus payload. With a length of 120 and a doff of 5, the
	// pseudo-header carries 120 and the data hash starts at offset 20, as the header is hashed
	// separately.
	int err = tcp_md5_hash_start(hp) || hash_pseudoheader(hp, daddr, saddr, (int)skb->len) ||
		  tcp_md5_hash_header(hp, th) || tcp_md5_hash_skb_data(hp, skb, th->doff << 2) ||
		  tcp_md5_hash_key(hp, key) || tcp_md5_hash_finish(hp, (u8 *)md5_hash);
	put_md5sig_pool();
	if (err)
		memset(md5_hash, 0, 16);
	return err;
}
}

