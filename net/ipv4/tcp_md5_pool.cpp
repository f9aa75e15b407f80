// The per-CPU MD5 contexts that TCP's signature option hashes with, shared by every socket
// that has a key: allocated with the first user, freed with the last; and the hashing steps
// over a segment's header, data and key.
#include <asm/system.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/scatterlist.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/tcp.h>

extern "C" {

namespace {
DEFINE_SPINLOCK(tcp_md5sig_pool_lock);
tcp_md5sig_pool **tcp_md5sig_pool_ptr;
int tcp_md5sig_users;

// Also undoes a half-finished allocation: the pointer array starts zeroed, so CPUs not reached yet
// hold null and are skipped, and an entry whose hash could not be had still has a null tfm.
void free_md5sig_pool(tcp_md5sig_pool **pool)
{
	int cpu;
	for_each_possible_cpu(cpu) {
		tcp_md5sig_pool *p = pool[cpu];
		if (!p)
			continue;
		if (p->md5_desc.tfm && !IS_ERR(p->md5_desc.tfm))
			crypto_free_hash(p->md5_desc.tfm);
		kfree(p);
	}
	kfree(pool);
}

// Runs without the lock, since the allocations may sleep. The result is a full set for the
// possible CPUs or null.
tcp_md5sig_pool **alloc_md5sig_pool(sock *sk)
{
	gfp_t gfp = sk ? sk->sk_allocation : GFP_KERNEL;
	auto **pool = (tcp_md5sig_pool **)kzalloc((size_t)nr_cpu_ids * sizeof(tcp_md5sig_pool *), gfp);
	if (!pool)
		return nullptr;
	int cpu;
	for_each_possible_cpu(cpu) {
		auto *p = (tcp_md5sig_pool *)kzalloc(sizeof(tcp_md5sig_pool), gfp);
		if (!p)
			goto fail;
		pool[cpu] = p;
		crypto_hash *hash = crypto_alloc_hash("md5", 0, CRYPTO_ALG_ASYNC);
		if (!hash || IS_ERR(hash))
			goto fail;
		p->md5_desc.tfm = hash;
	}
	return pool;
fail:
	free_md5sig_pool(pool);
	return nullptr;
}
}  // namespace

// Counts the caller as a user before the pool exists. The one that moves the count from 0 to 1
// allocates outside the lock; one that finds users but no pool takes its count back and spins
// until the pointer is published or the count is zero again.
tcp_md5sig_pool **tcp_alloc_md5sig_pool(sock *sk)
{
	bool alloc = false;
	tcp_md5sig_pool **pool;
	for (;;) {
		spin_lock_bh(&tcp_md5sig_pool_lock);
		pool = tcp_md5sig_pool_ptr;
		if (tcp_md5sig_users++ == 0) {
			alloc = true;
			spin_unlock_bh(&tcp_md5sig_pool_lock);
			break;
		}
		if (pool) {
			spin_unlock_bh(&tcp_md5sig_pool_lock);
			break;
		}
		// The first user is still allocating: back off and look again.
		tcp_md5sig_users--;
		spin_unlock_bh(&tcp_md5sig_pool_lock);
		cpu_relax();
	}
	if (!alloc)
		return pool;
	tcp_md5sig_pool **p = alloc_md5sig_pool(sk);
	spin_lock_bh(&tcp_md5sig_pool_lock);
	// With the count taken back, a caller spinning above can see zero and try the allocation
	// itself.
	if (!p) {
		tcp_md5sig_users--;
		spin_unlock_bh(&tcp_md5sig_pool_lock);
		return nullptr;
	}
	// Read again under the lock: if a pool is there by now, it is kept and the new one is freed,
	// so the pointer is not overwritten.
	pool = tcp_md5sig_pool_ptr;
	if (pool) {
		spin_unlock_bh(&tcp_md5sig_pool_lock);
		free_md5sig_pool(p);
		return pool;
	}
	tcp_md5sig_pool_ptr = pool = p;
	spin_unlock_bh(&tcp_md5sig_pool_lock);
	return pool;
}

// The last user takes the pointer out under the lock and frees it after unlocking. A user arriving
// in between finds zero and null, and allocates afresh.
void tcp_free_md5sig_pool(void)
{
	tcp_md5sig_pool **pool = nullptr;
	spin_lock_bh(&tcp_md5sig_pool_lock);
	if (--tcp_md5sig_users == 0) {
		pool = tcp_md5sig_pool_ptr;
		tcp_md5sig_pool_ptr = nullptr;
	}
	spin_unlock_bh(&tcp_md5sig_pool_lock);
	if (pool)
		free_md5sig_pool(pool);
}

// A non-null result holds a reference that __tcp_put_md5sig_pool gives back; on null nothing was
// counted. The entry has no lock here, so two hashes must not use one CPU's entry at once.
tcp_md5sig_pool *__tcp_get_md5sig_pool(int cpu)
{
	spin_lock_bh(&tcp_md5sig_pool_lock);
	tcp_md5sig_pool **p = tcp_md5sig_pool_ptr;
	if (p)
		tcp_md5sig_users++;
	spin_unlock_bh(&tcp_md5sig_pool_lock);
	return p ? p[cpu] : nullptr;
}

void __tcp_put_md5sig_pool(void) { tcp_free_md5sig_pool(); }

// The sum is put back even when the update fails. Only the fixed 20 bytes are hashed, not the
// options.
int tcp_md5_hash_header(tcp_md5sig_pool *hp, tcphdr *th)
{
	// The sum is not signed: hash the header with it zero.
	__sum16 old_checksum = th->check;
	th->check = 0;
	scatterlist sg;
	sg_init_one(&sg, th, sizeof(tcphdr));
	int err = crypto_hash_update(&hp->md5_desc, &sg, sizeof(tcphdr));
	th->check = old_checksum;
	return err;
}

int tcp_md5_hash_skb_data(tcp_md5sig_pool *hp, const sk_buff *skb, unsigned header_len)
{
	const tcphdr *tp = tcp_hdr(skb);
	// Bytes from the TCP header to the end of the linear part. With 1000 of them and header_len
	// 32, 968 data bytes are hashed first, then the fragments in order.
	unsigned headlen = skb_headlen(skb) - (unsigned)((unsigned char *)tp - skb->data);
	unsigned head_data_len = headlen > header_len ? headlen - header_len : 0;
	scatterlist sg;
	sg_init_table(&sg, 1);
	if (head_data_len) {
		sg_set_buf(&sg, (const u8 *)tp + header_len, head_data_len);
		if (crypto_hash_update(&hp->md5_desc, &sg, head_data_len))
			return 1;
	}
	const skb_shared_info *shi = skb_shinfo(skb);
	for (unsigned i = 0; i < shi->nr_frags; ++i) {
		const skb_frag_t *f = &shi->frags[i];
		sg_set_page(&sg, f->page, f->size, f->page_offset);
		if (crypto_hash_update(&hp->md5_desc, &sg, f->size))
			return 1;
	}
	return 0;
}

int tcp_md5_hash_key(tcp_md5sig_pool *hp, tcp_md5sig_key *key)
{
	scatterlist sg;
	sg_init_one(&sg, key->key, key->keylen);
	return crypto_hash_update(&hp->md5_desc, &sg, key->keylen);
}

int tcp_md5_hash_start(tcp_md5sig_pool *hp) { return crypto_hash_init(&hp->md5_desc); }

int tcp_md5_hash_bytes(tcp_md5sig_pool *hp, const void *data, unsigned int len)
{
	scatterlist sg;
	sg_init_one(&sg, data, len);
	return crypto_hash_update(&hp->md5_desc, &sg, len);
}

int tcp_md5_hash_finish(tcp_md5sig_pool *hp, u8 *out) { return crypto_hash_final(&hp->md5_desc, out); }

}  // extern "C"
