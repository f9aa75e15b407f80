// The crypto tests' algorithms and fixtures.
#include "crypto_fixture.h"

#include <mutex>

#include <quorv/crypto_scatterwalk.h>

namespace crypto_test {

std::vector<sum_update> sum_updates;

namespace {
std::mutex requests_lock;
std::vector<std::string> requests;
bool md5_registered;

// Refusing each load means that a name can resolve just to what a test has registered. The lock is
// needed because lookups may come from several threads.
int record_request(const char *name)
{
	std::lock_guard<std::mutex> g(requests_lock);
	requests.push_back(name);
	return -ENOSYS;
}

int sum_init(shash_desc *desc)
{
	*(u32 *)shash_desc_ctx(desc) = 0;
	return 0;
}

// Starting from 0, "ab" gives 97 * 31 + 98 = 3105. The state carries over between calls, so the
// split into updates does not change the sum, while the recorded addresses and lengths show how
// the data was split.
int sum_update_fn(shash_desc *desc, const u8 *data, unsigned int len)
{
	sum_updates.push_back({(unsigned long)data, len});
	auto *s = (u32 *)shash_desc_ctx(desc);
	for (unsigned int i = 0; i < len; i++)
		*s = *s * 31 + data[i];
	return 0;
}

int sum_final(shash_desc *desc, u8 *out)
{
	memcpy(out, shash_desc_ctx(desc), 4);
	return 0;
}
}

// The IV in the walk is updated after each block, so the chain continues across the walk's steps.
// Bytes that do not fill a block go back to blkcipher_walk_done: 20 bytes make two blocks and
// leave 4.
int toy_cbc_crypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes, bool enc)
{
	crypto_tfm *tfm = crypto_blkcipher_tfm(desc->tfm);
	auto *ctx = (toy_ctx *)crypto_tfm_ctx_aligned(tfm);
	const unsigned int bs = 8;
	blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = blkcipher_walk_virt(desc, &walk);
	while (walk.nbytes) {
		u8 *s = walk.src.virt.addr, *d = walk.dst.virt.addr;
		unsigned int n = walk.nbytes;
		for (; n >= bs; n -= bs, s += bs, d += bs) {
			u8 tmp[bs];
			if (enc) {
				for (unsigned int i = 0; i < bs; i++)
					tmp[i] = s[i] ^ walk.iv[i];
				toy_block(ctx->key, ctx->klen, d, tmp, bs, true);
				memcpy(walk.iv, d, bs);
			} else {
				// Source and destination may be the same memory, so the ciphertext is saved before
				// it is overwritten; it is the next block's IV.
				u8 c[bs];
				memcpy(c, s, bs);
				toy_block(ctx->key, ctx->klen, tmp, s, bs, false);
				for (unsigned int i = 0; i < bs; i++)
					d[i] = tmp[i] ^ walk.iv[i];
				memcpy(walk.iv, c, bs);
			}
		}
		err = blkcipher_walk_done(desc, &walk, n);
	}
	return err;
}

// The IV is taken by value, so the caller's stays unchanged. A tail shorter than 8 bytes is not
// processed and stays zero in the result.
std::vector<u8> toy_cbc_reference(const std::vector<u8> &key, std::vector<u8> iv, const std::vector<u8> &in, bool enc)
{
	std::vector<u8> out(in.size());
	for (size_t off = 0; off + 8 <= in.size(); off += 8) {
		u8 tmp[8];
		if (enc) {
			for (int i = 0; i < 8; i++)
				tmp[i] = in[off + i] ^ iv[i];
			toy_block(key.data(), key.size(), &out[off], tmp, 8, true);
			iv.assign(&out[off], &out[off] + 8);
		} else {
			toy_block(key.data(), key.size(), tmp, &in[off], 8, false);
			for (int i = 0; i < 8; i++)
				out[off + i] = tmp[i] ^ iv[i];
			iv.assign(&in[off], &in[off] + 8);
		}
	}
	return out;
}

shash_alg make_sum(const char *name, unsigned int alignmask)
{
	shash_alg a{};
	a.init = sum_init;
	a.update = sum_update_fn;
	a.final = sum_final;
	a.descsize = 4;
	a.digestsize = 4;
	strlcpy(a.base.cra_name, name, sizeof(a.base.cra_name));
	a.base.cra_blocksize = 1;
	a.base.cra_alignmask = alignmask;
	return a;
}

u32 sum_reference(const u8 *data, size_t len)
{
	u32 s = 0;
	for (size_t i = 0; i < len; i++)
		s = s * 31 + data[i];
	return s;
}

// The same count and seed give the same bytes, so tests call it again to recover a plaintext that
// was encrypted in place.
std::vector<u8> bytes(size_t n, u8 seed)
{
	std::vector<u8> v(n);
	u32 s = seed * 2654435761u + 1;
	for (auto &b : v)
		b = (u8)((s = s * 1103515245 + 12345) >> 16);
	return v;
}

std::string hex(const u8 *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
	}
	return s;
}

void CryptoTest::SetUp()
{
	{
		std::lock_guard<std::mutex> g(requests_lock);
		requests.clear();
	}
	host_module_loader = record_request;
	host_module_set_going(nullptr);
	host_kthread_fail_next(0);
	fips_enabled = 0;
	sum_updates.clear();
}

void CryptoTest::TearDown()
{
	// Threads are reaped first, because they may still use the loader or hold algorithms that the
	// list check below would report.
	host_kthreads_reap();
	host_module_loader = nullptr;
	host_module_set_going(nullptr);
	fips_enabled = 0;
	down_read(&crypto_alg_sem);
	for (crypto_alg *q : list_entries(&crypto_alg_list, &crypto_alg::cra_list))
		EXPECT_STREQ(q->cra_driver_name, "md5-generic") << "left registered: " << q->cra_name;
	up_read(&crypto_alg_sem);
	EXPECT_EQ(host_kmaps_held(), 0);
}

std::vector<std::string> CryptoTest::module_requests()
{
	std::lock_guard<std::mutex> g(requests_lock);
	return requests;
}

void CryptoTest::ensure_md5()
{
	if (md5_registered)
		return;
	// MD5 stays registered for the life of the process, so later calls must do nothing. Reaping
	// the threads lets its self-test finish before a test relies on it.
	md5_registered = true;
	ASSERT_EQ(md5_mod_init(), 0);
	host_kthreads_reap();
}

void ManagerTest::SetUp()
{
	CryptoTest::SetUp();
	ASSERT_EQ(cryptomgr_init(), 0);
	ASSERT_EQ(crypto_wq_init(), 0);
	// The manager has to be up by now to see MD5 registered. The log is cleared afterwards so that
	// tests find just their own messages.
	ensure_md5();
	host_log_clear();
}

void ManagerTest::TearDown()
{
	host_kthreads_reap();
	crypto_wq_exit();
	cryptomgr_exit();
	CryptoTest::TearDown();
}

}  // namespace crypto_test
