// Self-tests run by the crypto manager before a new algorithm becomes usable: the table of
// tests by algorithm name and the drivers that run known-answer vectors through transforms,
// whole and scattered over a buffer area of separately allocated pages.
#include <quorv/panic.h>
#include <quorv/completion.h>
#include <quorv/crypto_internal.h>
#include <quorv/crypto_testmgr.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/hexdump.h>
#include <quorv/printk.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "testmgr.h"

extern "C" {
// Start offsets of the chunks in the buffer area. With 4096-byte pages, 32400 is page 7, offset
// 3728. Chunks 0, 2 and 7 share page 0 at offsets 32, 1 and 3000, so the lengths in a vector have
// to keep them apart: chunk 2 has only 31 bytes before chunk 0 starts.
const unsigned int IDX[MAX_TAP] = {32, 32400, 1, 8193, 22222, 17101, 27333, 3000};
}

namespace {

// Carries the outcome of an asynchronous operation from the callback to the waiting driver. err
// means something only once completion has been signalled.
struct tcrypt_result {
	struct completion completion;
	int err;
};

// Completion callback shared by the hash, skcipher and AEAD drivers.
void tcrypt_complete(crypto_async_request *req, int err)
{
	// data is the pointer handed to the request's set_callback call, which in these drivers is the
	// tcrypt_result on their stack.
	auto *res = (tcrypt_result *)req->data;
	// A backlogged request is called back twice: first with -EINPROGRESS when it leaves the
	// backlog, then with its result. Signalling on the first call would wake the waiter before
	// there is a result.
	if (err == -EINPROGRESS)
		return;
	// The result is stored before the signal, because the waiter reads err as soon as it wakes.
	res->err = err;
	complete(&res->completion);
}

// An operation that went asynchronous is awaited; its completion's result is the result.
int tcrypt_wait(int ret, tcrypt_result *result)
{
	// -EBUSY counts as pending too: the requests are set up with CRYPTO_TFM_REQ_MAY_BACKLOG, so a
	// full queue means queued for later, not refused. Any other value is already the final result
	// of a synchronous run.
	if (ret != -EINPROGRESS && ret != -EBUSY)
		return ret;
	ret = wait_for_completion_interruptible(&result->completion);
	if (!ret)
		ret = result->err;
	// The same result object serves the next vector, so the completion must be armed again; a
	// leftover signal would let the next wait return at once.
	init_completion(&result->completion);
	return ret;
}

void hexdump(const void *buf, unsigned int len)
{
	// Rows of 16 single bytes, each led by its offset; the last argument leaves out the ASCII
	// column.
	print_hex_dump(KERN_CONT, "", DUMP_PREFIX_OFFSET, 16, 1, buf, len, false);
}

// Fills buf with XBUFSIZE separately allocated pages, or leaves nothing allocated and returns
// -ENOMEM. The pages are not zeroed, so a test that relies on a zero byte has to write it itself.
int testmgr_alloc_buf(char *buf[XBUFSIZE])
{
	for (int i = 0; i < XBUFSIZE; i++) {
		buf[i] = (char *)__get_free_page(GFP_KERNEL);
		if (!buf[i]) {
			// Frees just the pages obtained so far: a failure at i = 3 frees 2, 1 and 0.
			while (i-- > 0)
				free_page((unsigned long)buf[i]);
			return -ENOMEM;
		}
	}
	return 0;
}

// Expects an area that testmgr_alloc_buf filled completely; after a failed allocation it must not
// be called.
void testmgr_free_buf(char *buf[XBUFSIZE])
{
	for (int i = 0; i < XBUFSIZE; i++)
		free_page((unsigned long)buf[i]);
}

// Where chunk k of a chunked vector lies: its page of the area and its offset in that page.
char *chunk_addr(char *buf[XBUFSIZE], unsigned int k) { return buf[IDX[k] >> PAGE_SHIFT] + (IDX[k] & ~PAGE_MASK); }
// Also gives the room a chunk has: chunk 1 starts at 3728 in a 4096-byte page, which leaves 368
// bytes.
unsigned int chunk_offset(unsigned int k) { return IDX[k] & ~PAGE_MASK; }

// A chunked vector must fit the table of offsets, and every chunk its page.
template <typename T>
bool chunks_fit(const T *tap, int np, unsigned int extra_last = 0)
{
	// Zero chunks are refused as well, so callers can build a scatterlist of np entries after this
	// check without meeting an empty one.
	if (np <= 0 || np > MAX_TAP)
		return false;
	for (int k = 0; k < np; k++) {
		// extra_last is room the last chunk needs beyond its input, used for the tag that AEAD
		// encryption appends. With a last chunk of 20 bytes and a tag of 16, 36 bytes must fit.
		unsigned int len = tap[k] + (k == np - 1 ? extra_last : 0);
		if (chunk_offset(k) + len > PAGE_SIZE)
			return false;
	}
	return true;
}

// Returns a request bound to tfm, or null. The memory is not zeroed, so callback, buffers and
// lengths must be set before use.
ahash_request *ahash_request_alloc(crypto_ahash *tfm, gfp_t gfp)
{
	// The transform states how much private request space it needs; that space follows the struct
	// in the same allocation.
	auto *req = (ahash_request *)kmalloc(sizeof(ahash_request) + crypto_ahash_reqsize(tfm), gfp);
	if (req)
		ahash_request_set_tfm(req, tfm);
	return req;
}

// Same layout and contract as ahash_request_alloc: struct plus the transform's private space, null
// on failure.
ablkcipher_request *ablkcipher_request_alloc(crypto_ablkcipher *tfm, gfp_t gfp)
{
	auto *req = (ablkcipher_request *)kmalloc(sizeof(ablkcipher_request) + crypto_ablkcipher_reqsize(tfm), gfp);
	if (req)
		ablkcipher_request_set_tfm(req, tfm);
	return req;
}

// Counterpart for AEAD; the caller also has to set the associated data, which is separate from the
// crypt buffers.
aead_request *aead_request_alloc(crypto_aead *tfm, gfp_t gfp)
{
	auto *req = (aead_request *)kmalloc(sizeof(aead_request) + crypto_aead_reqsize(tfm), gfp);
	if (req)
		aead_request_set_tfm(req, tfm);
	return req;
}

// Requests are wiped before they are freed: they held keys' products.
void request_free(void *req)
{
	if (req) {
		// ksize gives the real size of the allocation, so the private space behind the struct is
		// covered without knowing the request's type.
		memset(req, 0, ksize(req));
		kfree(req);
	}
}

// Unsigned subtraction would wrap if the smaller value came first, hence the comparison.
unsigned int abs_diff(unsigned int a, unsigned int b) { return a > b ? a - b : b - a; }

// Runs one prepared request to its end, so callers see a plain result whether the transform worked
// synchronously or not.
int skcipher_crypt(ablkcipher_request *req, int enc, tcrypt_result *result)
{
	int ret = enc ? crypto_ablkcipher_encrypt(req) : crypto_ablkcipher_decrypt(req);
	return tcrypt_wait(ret, result);
}

// AEAD form of skcipher_crypt. On decryption, a result of -EBADMSG means the tag did not verify,
// which test_aead expects for some vectors.
int aead_crypt(aead_request *req, int enc, tcrypt_result *result)
{
	int ret = enc ? crypto_aead_encrypt(req) : crypto_aead_decrypt(req);
	return tcrypt_wait(ret, result);
}

// Sets a vector's key as the vector expects: 1 when the key is refused as it should be (the
// vector ends there), 0 when it is taken, else the failure, reported as kind's on test j.
template <typename Setkey>
int vector_setkey(crypto_tfm *tfm, const char *kind, const char *test, unsigned int j, const char *algo, bool wk,
		  bool fail, Setkey setkey)
{
	// Flags persist on the transform between vectors. Without the reset, a weak-key request from
	// an earlier vector would still apply to this one.
	crypto_tfm_clear_flags(tfm, ~0u);
	if (wk)
		crypto_tfm_set_flags(tfm, CRYPTO_TFM_REQ_WEAK_KEY);
	int ret = setkey();
	// True in the two bad cases: the key was taken though fail is set, or refused though it is
	// not. An expected refusal falls through and returns 1.
	if ((!ret) == fail) {
		printk(KERN_ERR "alg: %s: setkey failed on %s %d for %s: flags=%x\n", kind, test, j, algo,
		       crypto_tfm_get_flags(tfm));
		// A key that should have been refused but was taken is a failure too.
		return ret ? ret : -EINVAL;
	}
	return ret ? 1 : 0;
}

// A vector's IV, or zeros.
void vector_iv(char iv[MAX_IVLEN], const char *src)
{
	if (src)
		memcpy(iv, src, MAX_IVLEN);
	else
		memset(iv, 0, MAX_IVLEN);
}

// How many bytes behind the first area bytes of chunk k, up to the end of its page, are no
// longer the zero byte put there.
unsigned int chunk_overrun(char *buf[XBUFSIZE], unsigned int k, unsigned int area)
{
	// The first byte behind the area. The caller must have written a zero there when setting up
	// the chunk, unless the area reaches the end of the page.
	const char *after = chunk_addr(buf, k) + area;
	unsigned int n = 0;
	// The page bound is tested before the byte is read. Counting stops at the first zero: if a
	// transform wrote three nonzero bytes past the chunk and a zero follows, the result is 3.
	while (chunk_offset(k) + area + n < PAGE_SIZE && after[n])
		n++;
	return n;
}

// Allocates the transform under test with alloc, runs run on it and frees it; a transform that
// cannot be had is reported under the test's kind.
template <typename Tfm, typename Run>
int alg_test_tfm(const char *kind, Tfm *(*alloc)(const char *, u32, u32), void (*free)(Tfm *), const char *driver,
		 u32 type, u32 mask, Run run)
{
	// Loading is by driver name, so that the vectors run on this implementation and not on another
	// one offering the same algorithm.
	Tfm *tfm = alloc(driver, type, mask);
	if (IS_ERR(tfm)) {
		printk(KERN_ERR "alg: %s: Failed to load transform for %s: %ld\n", kind, driver, PTR_ERR(tfm));
		return PTR_ERR(tfm);
	}
	// run gets a valid transform and must not free it; it is released here whether the run passed
	// or failed.
	int err = run(tfm);
	free(tfm);
	return err;
}

// The encryption vectors of a suite, then (if they pass) its decryption vectors.
template <typename Tfm, typename Suite, typename Vec>
int run_enc_dec(Tfm *tfm, const Suite &suite, int (*test)(Tfm *, int, const Vec *, unsigned int))
{
	// A suite with neither kind of vectors passes with 0.
	int err = 0;
	if (suite.enc.vecs)
		err = test(tfm, ENCRYPT, suite.enc.vecs, suite.enc.count);
	// The first failure is the one returned, so decryption is not tried after failed encryption.
	if (!err && suite.dec.vecs)
		err = test(tfm, DECRYPT, suite.dec.vecs, suite.dec.count);
	return err;
}

// A preset state finalised without data is its own complement.
int crc32c_check_preset(crypto_shash *tfm, const char *driver)
{
	// Any state would serve for the comparison below; the digest must come out as its bitwise
	// complement.
	static const u32 preset = 420553207;
	int err;
	auto *sdesc = (shash_desc *)kzalloc(sizeof(shash_desc) + crypto_shash_descsize(tfm), GFP_KERNEL);
	// The state must have room for the 4 bytes copied into it, and the digest must be exactly 4
	// bytes because it is written straight into val.
	if (!sdesc || crypto_shash_descsize(tfm) < sizeof(u32) || crypto_shash_digestsize(tfm) != sizeof(u32)) {
		err = sdesc ? -EINVAL : -ENOMEM;
		goto out;
	}
	sdesc->tfm = tfm;
	sdesc->flags = 0;
	// Overwrites the driver's running state directly, with no init call, so the check rests on the
	// state beginning with the 32-bit CRC.
	memcpy(shash_desc_ctx(sdesc), &preset, sizeof(preset));
	// Declared without an initialiser because the goto above jumps past it, which C++ forbids for
	// an initialised variable.
	u32 val;
	err = crypto_shash_final(sdesc, (u8 *)&val);
	if (err) {
		printk(KERN_ERR "alg: crc32c: Operation failed for %s: %d\n", driver, err);
	} else if (val != ~preset) {
		printk(KERN_ERR "alg: crc32c: Test failed for %s: %d\n", driver, val);
		err = -EINVAL;
	}
out:
	kfree(sdesc);
	return err;
}

// Each vector seeds the generator and checks the last of its draws.
int cprng_run_vectors(crypto_rng *tfm, const cprng_test_suite &suite, const char *driver)
{
	const cprng_testvec *tmpl = suite.vecs;
	// The size is fixed by the transform; each vector's parts must fit in it together.
	unsigned int seedsize = crypto_rng_seedsize(tfm);
	char result[CPRNG_MAX_RESULT];
	int err = 0;

	// At least one byte is requested, so a generator with a zero seed size still gets an ordinary
	// allocation.
	auto *seed = (char *)kmalloc(seedsize ? seedsize : 1, GFP_KERNEL);
	if (!seed) {
		printk(KERN_ERR "alg: cprng: Failed to allocate seed space for %s\n", driver);
		return -ENOMEM;
	}
	for (unsigned int i = 0; i < suite.count; i++) {
		const cprng_testvec &v = tmpl[i];
		// Guards both buffers: the three seed parts against seed and the drawn length against
		// result.
		if (WARN_ON(v.vlen + v.klen + v.dtlen > seedsize || v.rlen > CPRNG_MAX_RESULT)) {
			err = -EINVAL;
			break;
		}
		memset(result, 0, sizeof(result));
		// The seed is laid out as v, then key, then dt, with no gaps. With lengths 16, 16 and 16
		// they start at 0, 16 and 32.
		memcpy(seed, v.v, v.vlen);
		memcpy(seed + v.vlen, v.key, v.klen);
		memcpy(seed + v.vlen + v.klen, v.dt, v.dtlen);
		err = crypto_rng_reset(tfm, (u8 *)seed, seedsize);
		if (err) {
			printk(KERN_ERR "alg: cprng: Failed to reset rng for %s\n", driver);
			break;
		}
		// Each draw overwrites the one before, so after the loop result holds the last one, which
		// is what the vector records.
		for (unsigned int j = 0; j < v.loops; j++) {
			err = crypto_rng_get_bytes(tfm, (u8 *)result, v.rlen);
			// Success is reported as the byte count, not as 0. A short count is turned into
			// -EINVAL below, while a negative error is kept as it is.
			if (err != v.rlen) {
				printk(KERN_ERR "alg: cprng: Failed to obtain the correct amount of random data for %s (requested %d, got %d)\n",
				       driver, v.rlen, err);
				if (err >= 0)
					err = -EINVAL;
				break;
			}
			// Turns the byte count back into success, so the check after the loop sees only real
			// errors.
			err = 0;
		}
		if (err)
			break;
		if (memcmp(result, v.result, v.rlen)) {
			printk(KERN_ERR "alg: cprng: Test %d failed for %s\n", i, driver);
			hexdump(result, v.rlen);
			err = -EINVAL;
			break;
		}
	}
	kfree(seed);
	return err;
}

int alg_test_novectors(const alg_test_desc *desc, const char *driver, u32, u32);

}  // namespace

extern "C" {

// Digests each vector in one call and compares it with the expected digest, stopping at the first
// mismatch. Returns 0 or a negative error.
int test_hash(crypto_ahash *tfm, const hash_testvec *tmpl, unsigned int tcount)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_ahash_tfm(tfm));
	unsigned int ds = crypto_ahash_digestsize(tfm);
	scatterlist sg[MAX_TAP];
	char result[64];
	char *xbuf[XBUFSIZE];
	tcrypt_result tresult;
	unsigned int i, j;
	int ret = -ENOMEM;

	// Checked before anything is allocated, since the transform writes ds bytes into result.
	if (ds > sizeof(result))
		return -EINVAL;
	if (testmgr_alloc_buf(xbuf))
		return -ENOMEM;
	init_completion(&tresult.completion);
	ahash_request *req = ahash_request_alloc(tfm, GFP_KERNEL);
	if (!req) {
		printk(KERN_ERR "alg: hash: Failed to allocate request for %s\n", algo);
		goto out_noreq;
	}
	// The callback data points to this stack frame's tresult; it is set once and stays valid for
	// all vectors run on the request.
	ahash_request_set_callback(req, CRYPTO_TFM_REQ_MAY_BACKLOG, tcrypt_complete, &tresult);

	// The whole vectors first, then the chunked ones, each kind counted from 1.
	for (int chunked = 0; chunked < 2; chunked++) {
		const char *kind = chunked ? "chunking test" : "test";
		for (i = 0, j = 0; i < tcount; i++) {
			// The two negations turn np and chunked into truth values. A vector with np = 4 is
			// skipped in the first pass and run in the second; one with np = 0 the other way
			// round.
			if (!tmpl[i].np != !chunked)
				continue;
			// Counts vectors of this kind only, so the number in a log message is not the index
			// into the template array.
			j++;
			ret = -EINVAL;
			if (!chunked) {
				if (WARN_ON(tmpl[i].psize > PAGE_SIZE))
					goto out;
				memcpy(xbuf[0], tmpl[i].plaintext, tmpl[i].psize);
				sg_init_one(&sg[0], xbuf[0], tmpl[i].psize);
			} else {
				// Has to come before sg_init_table and the copies, which trust np and the chunk
				// lengths.
				if (WARN_ON(!chunks_fit(tmpl[i].tap, tmpl[i].np)))
					goto out;
				sg_init_table(sg, tmpl[i].np);
				unsigned int temp = 0;
				for (unsigned int k = 0; k < tmpl[i].np; k++) {
					char *q = chunk_addr(xbuf, k);
					memcpy(q, tmpl[i].plaintext + temp, tmpl[i].tap[k]);
					sg_set_buf(&sg[k], q, tmpl[i].tap[k]);
					// temp walks through the plaintext as the chunks are cut from it. Chunks of 2
					// and 14 bytes take bytes 0 to 1 and 2 to 15; the lengths should add up to
					// psize, which is the length the request is given.
					temp += tmpl[i].tap[k];
				}
			}
			// Clears the previous vector's digest, so a transform that writes nothing cannot pass
			// on old bytes.
			memset(result, 0, sizeof(result));
			// Unkeyed hashes have ksize 0 and never see a setkey call.
			if (tmpl[i].ksize) {
				crypto_ahash_clear_flags(tfm, ~0u);
				ret = crypto_ahash_setkey(tfm, (const u8 *)tmpl[i].key, tmpl[i].ksize);
				if (ret) {
					printk(KERN_ERR "alg: hash: setkey failed on %s %d for %s: ret=%d\n", kind, j, algo, -ret);
					goto out;
				}
			}
			ahash_request_set_crypt(req, sg, (u8 *)result, tmpl[i].psize);
			ret = tcrypt_wait(crypto_ahash_digest(req), &tresult);
			if (ret) {
				printk(KERN_ERR "alg: hash: digest failed on %s %d for %s: ret=%d\n", kind, j, algo, -ret);
				goto out;
			}
			if (memcmp(result, tmpl[i].digest, ds)) {
				printk(KERN_ERR "alg: hash: %s %d failed for %s\n", chunked ? "Chunking test" : "Test", j, algo);
				hexdump(result, ds);
				ret = -EINVAL;
				goto out;
			}
		}
	}
	// Needed for an empty run too: with no vectors ret would still be the -ENOMEM it started with.
	ret = 0;

out:
	// The request is released before the pages its scatterlist pointed to. The other label skips
	// this because no request exists there.
	request_free(req);
out_noreq:
	testmgr_free_buf(xbuf);
	return ret;
}

// Runs vectors block by block through the single-block interface. It has no scatterlists, so
// chunked vectors are passed over. enc is used both against ENCRYPT and as a truth value, so
// ENCRYPT has to be nonzero and DECRYPT zero.
int test_cipher(crypto_cipher *tfm, int enc, const cipher_testvec *tmpl, unsigned int tcount)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_cipher_tfm(tfm));
	const char *e = enc == ENCRYPT ? "encryption" : "decryption";
	unsigned int bs = crypto_cipher_blocksize(tfm);
	char *xbuf[XBUFSIZE];
	unsigned int i, j;
	int ret = -ENOMEM;

	// A block size of 0 would keep the loop over the data from ever advancing.
	if (!bs)
		return -EINVAL;
	if (testmgr_alloc_buf(xbuf))
		return ret;

	for (i = 0, j = 0; i < tcount; i++) {
		if (tmpl[i].np)
			continue;
		j++;
		ret = -EINVAL;
		if (WARN_ON(tmpl[i].ilen > PAGE_SIZE || tmpl[i].rlen > PAGE_SIZE))
			goto out;
		char *data = xbuf[0];
		memcpy(data, tmpl[i].input, tmpl[i].ilen);
		ret = vector_setkey(crypto_cipher_tfm(tfm), "cipher", "test", j, algo, tmpl[i].wk, tmpl[i].fail,
				    [&] { return crypto_cipher_setkey(tfm, (const u8 *)tmpl[i].key, tmpl[i].klen); });
		// The key was refused as the vector demands, so there is nothing to encrypt and the vector
		// counts as passed.
		if (ret > 0)
			continue;
		if (ret)
			goto out;
		// Works in place on whole blocks only. With bs = 16 and ilen = 40, blocks at 0 and 16 are
		// processed and the last 8 bytes stay as they were.
		for (unsigned int k = 0; k + bs <= tmpl[i].ilen; k += bs) {
			if (enc)
				crypto_cipher_encrypt_one(tfm, (u8 *)data + k, (u8 *)data + k);
			else
				crypto_cipher_decrypt_one(tfm, (u8 *)data + k, (u8 *)data + k);
		}
		if (memcmp(data, tmpl[i].result, tmpl[i].rlen)) {
			printk(KERN_ERR "alg: cipher: Test %d failed on %s for %s\n", j, e, algo);
			hexdump(data, tmpl[i].rlen);
			ret = -EINVAL;
			goto out;
		}
	}
	// After a vector whose key was rightly refused ret is still 1, so success has to be set
	// explicitly.
	ret = 0;

out:
	testmgr_free_buf(xbuf);
	return ret;
}

// Runs vectors through the asynchronous block cipher interface, in place. Chunked vectors are also
// checked for writes past the end of each chunk.
int test_skcipher(crypto_ablkcipher *tfm, int enc, const cipher_testvec *tmpl, unsigned int tcount)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_ablkcipher_tfm(tfm));
	const char *e = enc == ENCRYPT ? "encryption" : "decryption";
	char iv[MAX_IVLEN];
	char *xbuf[XBUFSIZE];
	scatterlist sg[MAX_TAP];
	tcrypt_result result;
	unsigned int i, j;
	int ret = -ENOMEM;

	// iv is a fixed stack buffer, so a transform with a longer IV cannot be tested here.
	if (crypto_ablkcipher_ivsize(tfm) > MAX_IVLEN)
		return -EINVAL;
	if (testmgr_alloc_buf(xbuf))
		return ret;
	init_completion(&result.completion);
	ablkcipher_request *req = ablkcipher_request_alloc(tfm, GFP_KERNEL);
	if (!req) {
		printk(KERN_ERR "alg: skcipher: Failed to allocate request for %s\n", algo);
		goto out_noreq;
	}
	ablkcipher_request_set_callback(req, CRYPTO_TFM_REQ_MAY_BACKLOG, tcrypt_complete, &result);

	// The whole vectors first, then the chunked ones, each kind counted from 1.
	for (int chunked = 0; chunked < 2; chunked++) {
		const char *kind = chunked ? "chunk test" : "test";
		for (i = 0, j = 0; i < tcount; i++) {
			if (!tmpl[i].np != !chunked)
				continue;
			j++;
			// Reloaded for each vector because the request gets this very buffer and a chaining
			// mode may update it. vector_iv copies MAX_IVLEN bytes, so a vector's IV must be
			// readable for that length even if the mode uses less.
			vector_iv(iv, tmpl[i].iv);
			if (!chunked) {
				ret = -EINVAL;
				if (WARN_ON(tmpl[i].ilen > PAGE_SIZE || tmpl[i].rlen > PAGE_SIZE))
					goto out;
				memcpy(xbuf[0], tmpl[i].input, tmpl[i].ilen);
			}
			ret = vector_setkey(crypto_ablkcipher_tfm(tfm), "skcipher", kind, j, algo, tmpl[i].wk, tmpl[i].fail,
					    [&] { return crypto_ablkcipher_setkey(tfm, (const u8 *)tmpl[i].key, tmpl[i].klen); });
			// Leaves before the scatterlist is built; a vector with a refused key has no output to
			// compare.
			if (ret > 0)
				continue;
			if (ret)
				goto out;

			if (!chunked) {
				sg_init_one(&sg[0], xbuf[0], tmpl[i].ilen);
			} else {
				// ret is 0 after the key was taken, so the error has to be set before the check
				// that may jump out.
				ret = -EINVAL;
				if (WARN_ON(!chunks_fit(tmpl[i].tap, tmpl[i].np)))
					goto out;
				sg_init_table(sg, tmpl[i].np);
				unsigned int temp = 0;
				for (int k = 0; k < tmpl[i].np; k++) {
					char *q = chunk_addr(xbuf, k);
					memcpy(q, tmpl[i].input + temp, tmpl[i].tap[k]);
					// A zero byte behind each chunk shows writes past it.
					if (chunk_offset(k) + tmpl[i].tap[k] < PAGE_SIZE)
						q[tmpl[i].tap[k]] = 0;
					sg_set_buf(&sg[k], q, tmpl[i].tap[k]);
					temp += tmpl[i].tap[k];
				}
			}
			// The same list is source and destination, so the output replaces the input in the
			// pages and is compared there.
			ablkcipher_request_set_crypt(req, sg, sg, tmpl[i].ilen, iv);
			ret = skcipher_crypt(req, enc, &result);
			if (ret) {
				printk(KERN_ERR "alg: skcipher: %s failed on %s %d for %s: ret=%d\n", e, kind, j, algo, -ret);
				goto out;
			}

			if (!chunked) {
				if (memcmp(xbuf[0], tmpl[i].result, tmpl[i].rlen)) {
					printk(KERN_ERR "alg: skcipher: Test %d failed on %s for %s\n", j, e, algo);
					hexdump(xbuf[0], tmpl[i].rlen);
					ret = -EINVAL;
					goto out;
				}
				// Whole vectors are done here. What follows compares chunk by chunk and needs the
				// offsets table.
				continue;
			}
			unsigned int temp = 0;
			// Covers both failure exits of the loop below; on success the next vector or the end
			// of the function replaces it.
			ret = -EINVAL;
			for (int k = 0; k < tmpl[i].np; k++) {
				char *q = chunk_addr(xbuf, k);
				// The expected output is cut at the same lengths as the input, which holds because
				// a cipher's output is as long as its input.
				if (memcmp(q, tmpl[i].result + temp, tmpl[i].tap[k])) {
					printk(KERN_ERR "alg: skcipher: Chunk test %d failed on %s at page %u for %s\n", j, e, k,
					       algo);
					hexdump(q, tmpl[i].tap[k]);
					goto out;
				}
				// Matching data is not enough: the bytes behind the chunk must also be untouched.
				unsigned int n = chunk_overrun(xbuf, k, tmpl[i].tap[k]);
				if (n) {
					printk(KERN_ERR "alg: skcipher: Result buffer corruption in chunk test %d on %s at page %u for %s: %u bytes:\n",
					       j, e, k, algo, n);
					hexdump(q + tmpl[i].tap[k], n);
					goto out;
				}
				temp += tmpl[i].tap[k];
			}
		}
	}
	ret = 0;

out:
	request_free(req);
out_noreq:
	testmgr_free_buf(xbuf);
	return ret;
}

// Runs AEAD vectors in place, with the associated data in a second set of pages. On encryption the
// tag is written behind the ciphertext; on decryption it is the end of the input.
int test_aead(crypto_aead *tfm, int enc, const aead_testvec *tmpl, unsigned int tcount)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_aead_tfm(tfm));
	const char *e = enc == ENCRYPT ? "encryption" : "decryption";
	char iv[MAX_IVLEN];
	char *xbuf[XBUFSIZE];
	char *axbuf[XBUFSIZE];
	scatterlist sg[MAX_TAP];
	scatterlist asg[MAX_TAP];
	tcrypt_result result;
	unsigned int i, j;
	int ret = -ENOMEM;

	if (crypto_aead_ivsize(tfm) > MAX_IVLEN)
		return -EINVAL;
	if (testmgr_alloc_buf(xbuf))
		return ret;
	// ret is still -ENOMEM here. Only xbuf exists so far, so the jump goes to the label that frees
	// just that.
	if (testmgr_alloc_buf(axbuf))
		goto out_noaxbuf;
	init_completion(&result.completion);
	// Declared apart from its assignment because the goto above jumps over it, and C++ does not
	// allow jumping past an initialised declaration.
	aead_request *req;
	req = aead_request_alloc(tfm, GFP_KERNEL);
	if (!req) {
		printk(KERN_ERR "alg: aead: Failed to allocate request for %s\n", algo);
		goto out_noreq;
	}
	aead_request_set_callback(req, CRYPTO_TFM_REQ_MAY_BACKLOG, tcrypt_complete, &result);

	for (int chunked = 0; chunked < 2; chunked++) {
		const char *kind = chunked ? "chunk test" : "test";
		for (i = 0, j = 0; i < tcount; i++) {
			if (!tmpl[i].np != !chunked)
				continue;
			j++;
			vector_iv(iv, tmpl[i].iv);
			ret = vector_setkey(crypto_aead_tfm(tfm), "aead", kind, j, algo, tmpl[i].wk, tmpl[i].fail,
					    [&] { return crypto_aead_setkey(tfm, (const u8 *)tmpl[i].key, tmpl[i].klen); });
			if (ret > 0)
				continue;
			if (ret)
				goto out;
			// The vectors do not store the tag length; it is the difference between output and
			// input. Encrypting 64 bytes to 80 gives 16, and so does decrypting 80 bytes to 64.
			unsigned int authsize = abs_diff(tmpl[i].rlen, tmpl[i].ilen);
			ret = crypto_aead_setauthsize(tfm, authsize);
			if (ret) {
				printk(KERN_ERR "alg: aead: Failed to set authsize to %u on %s %d for %s\n", authsize, kind,
				       j, algo);
				goto out;
			}

			ret = -EINVAL;
			if (!chunked) {
				// The output of an encryption is longer than its input, so the tag's room is
				// counted along with the input.
				if (WARN_ON(tmpl[i].ilen + authsize > PAGE_SIZE || tmpl[i].rlen > PAGE_SIZE ||
					    tmpl[i].alen > PAGE_SIZE))
					goto out;
				memcpy(xbuf[0], tmpl[i].input, tmpl[i].ilen);
				memcpy(axbuf[0], tmpl[i].assoc, tmpl[i].alen);
				// When decrypting, ilen already includes the tag; when encrypting, the list must
				// be longer than the input so the tag has somewhere to go.
				sg_init_one(&sg[0], xbuf[0], tmpl[i].ilen + (enc ? authsize : 0));
				sg_init_one(&asg[0], axbuf[0], tmpl[i].alen);
			} else {
				// Associated data carries no tag, so its last chunk needs no extra room. As
				// chunks_fit refuses a count of 0, a chunked vector must have at least one
				// associated-data chunk.
				if (WARN_ON(!chunks_fit(tmpl[i].tap, tmpl[i].np, enc ? authsize : 0) ||
					    !chunks_fit(tmpl[i].atap, tmpl[i].anp)))
					goto out;
				sg_init_table(sg, tmpl[i].np);
				unsigned int temp = 0;
				for (int k = 0; k < tmpl[i].np; k++) {
					char *q = chunk_addr(xbuf, k);
					unsigned int n = tmpl[i].tap[k];
					memcpy(q, tmpl[i].input + temp, n);
					// Only the last list entry grows by the tag; temp still advances by the input
					// length alone.
					if (k == tmpl[i].np - 1 && enc)
						n += authsize;
					// The marker goes behind the tag's room, not behind the input, since the tag
					// is a legitimate write. A chunk that ends exactly at the page end gets none.
					if (chunk_offset(k) + n < PAGE_SIZE)
						q[n] = 0;
					sg_set_buf(&sg[k], q, n);
					temp += tmpl[i].tap[k];
				}
				sg_init_table(asg, tmpl[i].anp);
				temp = 0;
				for (int k = 0; k < tmpl[i].anp; k++) {
					char *q = chunk_addr(axbuf, k);
					memcpy(q, tmpl[i].assoc + temp, tmpl[i].atap[k]);
					sg_set_buf(&asg[k], q, tmpl[i].atap[k]);
					temp += tmpl[i].atap[k];
				}
			}
			// The length passed is the input's: plaintext without tag when encrypting, ciphertext
			// with tag when decrypting.
			aead_request_set_crypt(req, sg, sg, tmpl[i].ilen, (u8 *)iv);
			aead_request_set_assoc(req, asg, tmpl[i].alen);

			ret = aead_crypt(req, enc, &result);
			// novrfy marks input whose tag must not verify. Accepting it is the failure here, so
			// success is turned into -EBADMSG.
			if (!ret && tmpl[i].novrfy) {
				printk(KERN_ERR "alg: aead: %s failed on %s %d for %s: ret was 0, expected -EBADMSG\n", e,
				       kind, j, algo);
				ret = -EBADMSG;
				goto out;
			}
			// The rejection was wanted and ends the vector; the buffers are not compared.
			if (ret == -EBADMSG && tmpl[i].novrfy)
				continue;
			if (ret) {
				printk(KERN_ERR "alg: aead: %s failed on %s %d for %s: ret=%d\n", e, kind, j, algo, -ret);
				goto out;
			}

			ret = -EINVAL;
			if (!chunked) {
				if (memcmp(xbuf[0], tmpl[i].result, tmpl[i].rlen)) {
					printk(KERN_ERR "alg: aead: Test %d failed on %s for %s\n", j, e, algo);
					hexdump(xbuf[0], tmpl[i].rlen);
					goto out;
				}
				continue;
			}
			unsigned int temp = 0;
			for (int k = 0; k < tmpl[i].np; k++) {
				char *q = chunk_addr(xbuf, k);
				unsigned int n = tmpl[i].tap[k];
				// The last chunk differs from its input length. With 20 bytes and a tag of 16,
				// encryption compares 36 bytes and decryption 4. The min keeps the subtraction
				// from wrapping when the chunk is shorter than the tag.
				if (k == tmpl[i].np - 1)
					n = enc ? n + authsize : n - min(n, authsize);
				if (memcmp(q, tmpl[i].result + temp, n)) {
					printk(KERN_ERR "alg: aead: Chunk test %d failed on %s at page %u for %s\n", j, e, k, algo);
					hexdump(q, n);
					goto out;
				}
				// The chunk's own area ends after the tag when encrypting; what follows must be
				// the zero byte put there.
				unsigned int area = tmpl[i].tap[k] + (k == tmpl[i].np - 1 && enc ? authsize : 0);
				unsigned int c = chunk_overrun(xbuf, k, area);
				if (c) {
					printk(KERN_ERR "alg: aead: Result buffer corruption in chunk test %d on %s at page %u for %s: %u bytes:\n",
					       j, e, k, algo, c);
					hexdump(chunk_addr(xbuf, k) + area, c);
					goto out;
				}
				temp += tmpl[i].tap[k];
			}
		}
	}
	ret = 0;

out:
	request_free(req);
out_noreq:
	// The labels undo the set-up in reverse, each entered at the point matching what had been
	// acquired.
	testmgr_free_buf(axbuf);
out_noaxbuf:
	testmgr_free_buf(xbuf);
	return ret;
}

// Runs the compression vectors, then the decompression vectors. The output must match byte for
// byte, so a valid but different compressed form also fails.
int test_comp(crypto_comp *tfm, const comp_testvec *ctemplate, const comp_testvec *dtemplate, int ctcount,
	      int dtcount)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_comp_tfm(tfm));
	char result[COMP_BUF_SIZE];

	for (int pass = 0; pass < 2; pass++) {
		const comp_testvec *tmpl = pass ? dtemplate : ctemplate;
		int count = pass ? dtcount : ctcount;
		const char *op = pass ? "decompression" : "compression";
		const char *Op = pass ? "Decompression" : "Compression";
		for (int i = 0; i < count; i++) {
			// Goes in as the space available and comes back as the length produced, so it has to
			// be reset for every vector.
			unsigned int dlen = COMP_BUF_SIZE;
			if (WARN_ON(tmpl[i].inlen < 0 || tmpl[i].inlen > COMP_BUF_SIZE))
				return -EINVAL;
			memset(result, 0, sizeof(result));
			int ret = pass ? crypto_comp_decompress(tfm, (const u8 *)tmpl[i].input, tmpl[i].inlen, (u8 *)result, &dlen)
				       : crypto_comp_compress(tfm, (const u8 *)tmpl[i].input, tmpl[i].inlen, (u8 *)result, &dlen);
			if (ret) {
				printk(KERN_ERR "alg: comp: %s failed on test %d for %s: ret=%d\n", op, i + 1, algo, -ret);
				return ret;
			}
			// Length first, so the comparison below covers exactly the expected output and neither
			// a shorter nor a longer result can pass.
			if ((int)dlen != tmpl[i].outlen) {
				printk(KERN_ERR "alg: comp: %s test %d failed for %s: output len = %d\n", Op, i + 1, algo, dlen);
				return -EINVAL;
			}
			if (memcmp(result, tmpl[i].output, dlen)) {
				printk(KERN_ERR "alg: comp: %s test %d failed for %s\n", Op, i + 1, algo);
				hexdump(result, dlen);
				return -EINVAL;
			}
		}
	}
	return 0;
}

// Tests the streaming interface: setup, init, two updates and a final call per vector. The set-up
// is repeated for each one because the parameters belong to the vector.
int test_pcomp(crypto_pcomp *tfm, const pcomp_testvec *ctemplate, const pcomp_testvec *dtemplate, int ctcount,
	       int dtcount)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_pcomp_tfm(tfm));
	char result[COMP_BUF_SIZE];

	for (int pass = 0; pass < 2; pass++) {
		const pcomp_testvec *tmpl = pass ? dtemplate : ctemplate;
		int count = pass ? dtcount : ctcount;
		const char *op = pass ? "decompression" : "compression";
		const char *Op = pass ? "Decompression" : "Compression";
		for (int i = 0; i < count; i++) {
			const pcomp_testvec &v = tmpl[i];
			// outlen is bounded too, because it sets the space offered below and the length
			// compared at the end.
			if (WARN_ON(v.inlen < 0 || v.inlen > COMP_BUF_SIZE || v.outlen < 0 || v.outlen > COMP_BUF_SIZE))
				return -EINVAL;
			int res = pass ? crypto_decompress_setup(tfm, v.params, v.paramsize)
				       : crypto_compress_setup(tfm, v.params, v.paramsize);
			if (res) {
				printk(KERN_ERR "alg: pcomp: %s setup failed on test %d for %s: error=%d\n", op, i + 1, algo, res);
				return res;
			}
			res = pass ? crypto_decompress_init(tfm) : crypto_compress_init(tfm);
			if (res) {
				printk(KERN_ERR "alg: pcomp: %s init failed on test %d for %s: error=%d\n", op, i + 1, algo, res);
				return res;
			}
			memset(result, 0, sizeof(result));
			// Half the input and half the expected output space, both rounded down. For inlen = 7
			// and outlen = 9 that is 3 bytes in and 4 bytes out.
			comp_request req = {v.input, result, (unsigned int)v.inlen / 2, (unsigned int)v.outlen / 2};
			unsigned int produced = 0;
			// The input and the output space arrive in two halves, as a stream would.
			for (int half = 0; half < 2; half++) {
				// The other half is rounded up so that nothing is lost: 3 + 4 = 7. It is added to
				// what the first update left unread.
				if (half)
					req.avail_in += (v.inlen + 1) / 2;
				res = pass ? crypto_decompress_update(tfm, &req) : crypto_compress_update(tfm, &req);
				// -EAGAIN is tolerated only when all input given so far was consumed, as the
				// transform may simply be waiting for more. With input left over it is an error.
				if (res < 0 && (res != -EAGAIN || req.avail_in)) {
					printk(KERN_ERR "alg: pcomp: %s update failed on test %d for %s: error=%d\n", op, i + 1,
					       algo, res);
					return res;
				}
				// Nonnegative results are byte counts, added up for comparison with the space
				// actually used.
				if (res > 0)
					produced += res;
			}
			// Brings the total space offered to the full size of result. With outlen = 9, 4 bytes
			// were offered before and the rest of COMP_BUF_SIZE comes now, so an output that is
			// too long shows up as a wrong length.
			req.avail_out += COMP_BUF_SIZE - v.outlen / 2;
			res = pass ? crypto_decompress_final(tfm, &req) : crypto_compress_final(tfm, &req);
			if (res < 0) {
				printk(KERN_ERR "alg: pcomp: %s final failed on test %d for %s: error=%d\n", op, i + 1, algo, res);
				return res;
			}
			produced += res;
			// The space offered in total minus what is left gives the bytes written to the buffer.
			if ((int)(COMP_BUF_SIZE - req.avail_out) != v.outlen) {
				printk(KERN_ERR "alg: comp: %s test %d failed for %s: output len = %d (expected %d)\n", Op, i + 1,
				       algo, (int)(COMP_BUF_SIZE - req.avail_out), v.outlen);
				return -EINVAL;
			}
			// A second, independent count: the sum of the return values must agree with the
			// expected length as well, so a transform that fills the buffer properly but
			// misreports its progress fails.
			if ((int)produced != v.outlen) {
				printk(KERN_ERR "alg: comp: %s test %d failed for %s: returned len = %u (expected %d)\n", Op,
				       i + 1, algo, produced, v.outlen);
				return -EINVAL;
			}
			if (memcmp(result, v.output, v.outlen)) {
				printk(KERN_ERR "alg: pcomp: %s test %d failed for %s\n", Op, i + 1, algo);
				hexdump(result, v.outlen);
				return -EINVAL;
			}
		}
	}
	return 0;
}

// Entry point for the table's test member. The lambda binds the suite, so alg_test_tfm needs to
// know nothing about vectors.
int alg_test_aead(const alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	return alg_test_tfm("aead", crypto_alloc_aead, crypto_free_aead, driver, type, mask,
			    [desc](crypto_aead *tfm) { return run_enc_dec(tfm, desc->suite.aead, test_aead); });
}

// Reads the same suite member as alg_test_skcipher, which lets alg_test reuse an ECB entry's
// vectors for the bare block cipher.
int alg_test_cipher(const alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	return alg_test_tfm("cipher", crypto_alloc_cipher, crypto_free_cipher, driver, type, mask,
			    [desc](crypto_cipher *tfm) { return run_enc_dec(tfm, desc->suite.cipher, test_cipher); });
}

int alg_test_skcipher(const alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	return alg_test_tfm("skcipher", crypto_alloc_ablkcipher, crypto_free_ablkcipher, driver, type, mask,
			    [desc](crypto_ablkcipher *tfm) { return run_enc_dec(tfm, desc->suite.cipher, test_skcipher); });
}

// Compression and decompression vectors go to one call, since test_comp runs both directions
// itself.
int alg_test_comp(const alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	const comp_test_suite &s = desc->suite.comp;
	return alg_test_tfm("comp", crypto_alloc_comp, crypto_free_comp, driver, type, mask, [&s](crypto_comp *tfm) {
		return test_comp(tfm, s.comp.vecs, s.decomp.vecs, s.comp.count, s.decomp.count);
	});
}

int alg_test_pcomp(const alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	const pcomp_test_suite &s = desc->suite.pcomp;
	return alg_test_tfm("pcomp", crypto_alloc_pcomp, crypto_free_pcomp, driver, type, mask, [&s](crypto_pcomp *tfm) {
		return test_pcomp(tfm, s.comp.vecs, s.decomp.vecs, s.comp.count, s.decomp.count);
	});
}

int alg_test_hash(const alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	return alg_test_tfm("hash", crypto_alloc_ahash, crypto_free_ahash, driver, type, mask,
			    [desc](crypto_ahash *tfm) { return test_hash(tfm, desc->suite.hash.vecs, desc->suite.hash.count); });
}

// Runs the ordinary hash vectors first, then loads the driver again as a synchronous hash, because
// the preset check needs direct access to its state.
int alg_test_crc32c(const alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	int err = alg_test_hash(desc, driver, type, mask);
	if (err)
		return err;
	return alg_test_tfm("crc32c", crypto_alloc_shash, crypto_free_shash, driver, type, mask,
			    [driver](crypto_shash *tfm) { return crc32c_check_preset(tfm, driver); });
}

// A generator has no direction, so the suite is a single list of vectors.
int alg_test_cprng(const alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	return alg_test_tfm("cprng", crypto_alloc_rng, crypto_free_rng, driver, type, mask,
			    [desc, driver](crypto_rng *tfm) { return cprng_run_vectors(tfm, desc->suite.cprng, driver); });
}

// For entries that pass without a test and without a log message, unlike alg_test_novectors.
int alg_test_null(const alg_test_desc *, const char *, u32, u32) { return 0; }
}

namespace {

// Entries whose vectors this kernel does not carry are treated as having no test.
int alg_test_novectors(const alg_test_desc *desc, const char *driver, u32, u32)
{
	printk(KERN_INFO "alg: No test for %s (%s)\n", desc->alg, driver);
	return 0;
}

// Builds an entry with an empty suite, so it suits only test functions that do not read vectors.
constexpr alg_test_desc entry(const char *alg, decltype(alg_test_desc::test) test, int fips)
{
	return alg_test_desc{alg, test, fips, {}};
}

// Builds an entry for alg_test_hash, which reads suite.hash; vecs must hold count vectors and stay
// valid as long as the table is used.
constexpr alg_test_desc hash_entry(const char *alg, const hash_testvec *vecs, unsigned int count, int fips)
{
	alg_test_desc d{alg, alg_test_hash, fips, {}};
	d.suite.hash = {vecs, count};
	return d;
}

}  // namespace

extern "C" {

// Sorted by name (strcmp order) for the binary search.
const alg_test_desc alg_test_descs[] = {
	entry("__driver-cbc-aes-aesni", alg_test_null, 0),
	entry("__driver-ecb-aes-aesni", alg_test_null, 0),
	entry("__ghash-pclmulqdqni", alg_test_null, 0),
	entry("ansi_cprng", alg_test_novectors, 1),
	entry("cbc(aes)", alg_test_novectors, 1),
	entry("cbc(anubis)", alg_test_novectors, 0),
	entry("cbc(blowfish)", alg_test_novectors, 0),
	entry("cbc(camellia)", alg_test_novectors, 0),
	entry("cbc(des)", alg_test_novectors, 0),
	entry("cbc(des3_ede)", alg_test_novectors, 1),
	entry("cbc(twofish)", alg_test_novectors, 0),
	entry("ccm(aes)", alg_test_novectors, 1),
	entry("crc32c", alg_test_novectors, 1),
	entry("cryptd(__driver-ecb-aes-aesni)", alg_test_null, 0),
	entry("cryptd(__ghash-pclmulqdqni)", alg_test_null, 0),
	entry("ctr(aes)", alg_test_novectors, 1),
	entry("cts(cbc(aes))", alg_test_novectors, 0),
	entry("deflate", alg_test_novectors, 0),
	entry("ecb(__aes-aesni)", alg_test_null, 0),
	entry("ecb(aes)", alg_test_novectors, 1),
	entry("ecb(anubis)", alg_test_novectors, 0),
	entry("ecb(arc4)", alg_test_novectors, 0),
	entry("ecb(blowfish)", alg_test_novectors, 0),
	entry("ecb(camellia)", alg_test_novectors, 0),
	entry("ecb(cast5)", alg_test_novectors, 0),
	entry("ecb(cast6)", alg_test_novectors, 0),
	entry("ecb(des)", alg_test_novectors, 1),
	entry("ecb(des3_ede)", alg_test_novectors, 1),
	entry("ecb(khazad)", alg_test_novectors, 0),
	entry("ecb(seed)", alg_test_novectors, 0),
	entry("ecb(serpent)", alg_test_novectors, 0),
	entry("ecb(tea)", alg_test_novectors, 0),
	entry("ecb(tnepres)", alg_test_novectors, 0),
	entry("ecb(twofish)", alg_test_novectors, 0),
	entry("ecb(xeta)", alg_test_novectors, 0),
	entry("ecb(xtea)", alg_test_novectors, 0),
	entry("gcm(aes)", alg_test_novectors, 1),
	entry("hmac(md5)", alg_test_novectors, 0),
	entry("hmac(rmd128)", alg_test_novectors, 0),
	entry("hmac(rmd160)", alg_test_novectors, 0),
	entry("hmac(sha1)", alg_test_novectors, 1),
	entry("hmac(sha224)", alg_test_novectors, 1),
	entry("hmac(sha256)", alg_test_novectors, 1),
	entry("hmac(sha384)", alg_test_novectors, 1),
	entry("hmac(sha512)", alg_test_novectors, 1),
	entry("lrw(aes)", alg_test_novectors, 0),
	entry("lzo", alg_test_novectors, 0),
	entry("md4", alg_test_novectors, 0),
	hash_entry("md5", md5_tv_template, MD5_TEST_VECTORS, 0),
	entry("michael_mic", alg_test_novectors, 0),
	entry("pcbc(fcrypt)", alg_test_novectors, 0),
	entry("rfc3686(ctr(aes))", alg_test_novectors, 1),
	entry("rfc4309(ccm(aes))", alg_test_novectors, 1),
	entry("rmd128", alg_test_novectors, 0),
	entry("rmd160", alg_test_novectors, 0),
	entry("rmd256", alg_test_novectors, 0),
	entry("rmd320", alg_test_novectors, 0),
	entry("salsa20", alg_test_novectors, 0),
	entry("sha1", alg_test_novectors, 1),
	entry("sha224", alg_test_novectors, 1),
	entry("sha256", alg_test_novectors, 1),
	entry("sha384", alg_test_novectors, 1),
	entry("sha512", alg_test_novectors, 1),
	entry("tgr128", alg_test_novectors, 0),
	entry("tgr160", alg_test_novectors, 0),
	entry("tgr192", alg_test_novectors, 0),
	entry("vmac(aes)", alg_test_novectors, 0),
	entry("wp256", alg_test_novectors, 0),
	entry("wp384", alg_test_novectors, 0),
	entry("wp512", alg_test_novectors, 0),
	entry("xcbc(aes)", alg_test_novectors, 0),
	entry("xts(aes)", alg_test_novectors, 0),
	entry("zlib", alg_test_novectors, 0),
};
const unsigned int alg_test_descs_count = ARRAY_SIZE(alg_test_descs);
// Adding or removing an entry means changing this number as well. It checks the count only; the
// order of the names is not checked at build time.
static_assert(ARRAY_SIZE(alg_test_descs) == 73);

// Returns the index of the entry with exactly this name, or -1.
int alg_find_test(const char *alg)
{
	int start = 0;
	int end = alg_test_descs_count;
	// The entry sought lies in start to end - 1. For "md5" among 73 entries the probes are 36, 55,
	// 46, 51, 49 and 48, where it is found.
	while (start < end) {
		int i = (start + end) / 2;
		int diff = strcmp(alg_test_descs[i].alg, alg);
		if (diff > 0)
			end = i;
		else if (diff < 0)
			start = i + 1;
		else
			return i;
	}
	return -1;
}

// Tests a driver under its algorithm name and its driver name. Returns 0 when the tests pass or
// when no entry exists, so an algorithm unknown to the table is not held back.
int alg_test(const char *driver, const char *alg, u32 type, u32 mask)
{
	int rc;

	if ((type & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_CIPHER) {
		// A single-block cipher is tested through the vectors of its ECB mode.
		char nalg[CRYPTO_MAX_ALG_NAME];
		// For "aes" this gives "ecb(aes)". snprintf returns the length it wanted, so a value of at
		// least the buffer size means the name was cut and could match the wrong entry.
		if (snprintf(nalg, sizeof(nalg), "ecb(%s)", alg) >= (int)sizeof(nalg))
			return -ENAMETOOLONG;
		int i = alg_find_test(nalg);
		if (i < 0)
			goto notest;
		// A disallowed algorithm is refused with an error and returns directly, so it does not
		// reach the panic below.
		if (fips_enabled && !alg_test_descs[i].fips_allowed)
			return -EINVAL;
		// These two functions use no vectors and can be called as they are. Any other entry holds
		// a test for the ECB mode, so its vectors are run through alg_test_cipher instead, with
		// type and mask set for a single-block cipher.
		if (alg_test_descs[i].test == alg_test_novectors || alg_test_descs[i].test == alg_test_null)
			rc = alg_test_descs[i].test(alg_test_descs + i, driver, type, mask);
		else
			rc = alg_test_cipher(alg_test_descs + i, driver, CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
		goto test_done;
	}

	{
		// i and j live in their own block because the goto in the cipher branch jumps forward past
		// this point and may not skip their initialisation within one scope.
		int i = alg_find_test(alg);
		int j = alg_find_test(driver);
		if (i < 0 && j < 0)
			goto notest;
		// One disallowed entry is enough to refuse, even if the other name is allowed.
		if (fips_enabled && ((i >= 0 && !alg_test_descs[i].fips_allowed) ||
				     (j >= 0 && !alg_test_descs[j].fips_allowed)))
			return -EINVAL;
		rc = 0;
		// Both entries are run when both names are found, and rc ends up nonzero if either one
		// fails.
		if (i >= 0)
			rc |= alg_test_descs[i].test(alg_test_descs + i, driver, type, mask);
		if (j >= 0)
			rc |= alg_test_descs[j].test(alg_test_descs + j, driver, type, mask);
	}

test_done:
	// In FIPS mode a failed self-test stops the machine; otherwise the error goes back to the
	// caller.
	if (fips_enabled && rc)
		panic("%s: %s alg self test failed in fips mode!\n", driver, alg);
	if (fips_enabled && !rc)
		printk(KERN_INFO "alg: self-tests for %s (%s) passed\n", driver, alg);
	return rc;

notest:
	// Reached only when no entry matched, before any transform was loaded.
	printk(KERN_INFO "alg: No test for %s (%s)\n", alg, driver);
	return 0;
}
}
