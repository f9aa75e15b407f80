// Self-tests of the crypto manager: known-answer vector records, the table that names the
// test of each algorithm, and the test drivers that run vectors through a transform.
#pragma once

#include <quorv/crypto_aead.h>
#include <quorv/crypto_hash.h>
#include <quorv/crypto_pcompress.h>
#include <quorv/crypto_rng.h>

// Buffers and limits of the drivers.
#define XBUFSIZE 8  // pages in a driver's buffer area
#define MAX_TAP 8  // chunks of a chunked vector
#define MAX_IVLEN 32
#define COMP_BUF_SIZE 512
#define CPRNG_MAX_RESULT 32

#define ENCRYPT 1
#define DECRYPT 0

extern "C" {
// np > 0: the data is split into np chunks of the lengths in tap.
struct hash_testvec {
	const char *key;
	const char *plaintext;
	const char *digest;
	unsigned char tap[MAX_TAP];
	unsigned short psize;
	unsigned char np;
	unsigned char ksize;
};

// fail: setkey must fail; wk: the weak-key request flag is set before setkey.
struct cipher_testvec {
	const char *key;
	const char *iv;
	const char *input;
	const char *result;
	unsigned short tap[MAX_TAP];
	int np;
	unsigned char fail;
	unsigned char wk;
	unsigned char klen;
	unsigned short ilen;
	unsigned short rlen;
};

// novrfy: decryption must fail with -EBADMSG.
struct aead_testvec {
	const char *key;
	const char *iv;
	const char *input;
	const char *assoc;
	const char *result;
	unsigned char tap[MAX_TAP];
	unsigned char atap[MAX_TAP];
	int np;
	int anp;
	unsigned char fail;
	unsigned char novrfy;
	unsigned char wk;
	unsigned char klen;
	unsigned short ilen;
	unsigned short alen;
	unsigned short rlen;
};

struct comp_testvec {
	int inlen, outlen;
	char input[COMP_BUF_SIZE];
	char output[COMP_BUF_SIZE];
};

struct pcomp_testvec {
	void *params;
	unsigned int paramsize;
	int inlen, outlen;
	char input[COMP_BUF_SIZE];
	char output[COMP_BUF_SIZE];
};

// The seed is v, key and dt in that order; the last of loops draws of rlen bytes is checked.
struct cprng_testvec {
	const char *key;
	const char *dt;
	const char *v;
	const char *result;
	unsigned char klen;
	unsigned short dtlen;
	unsigned short vlen;
	unsigned short rlen;
	unsigned short loops;
};

struct aead_test_suite {
	struct {
		const aead_testvec *vecs;
		unsigned int count;
	} enc, dec;
};

struct cipher_test_suite {
	struct {
		const cipher_testvec *vecs;
		unsigned int count;
	} enc, dec;
};

struct comp_test_suite {
	struct {
		const comp_testvec *vecs;
		unsigned int count;
	} comp, decomp;
};

struct pcomp_test_suite {
	struct {
		const pcomp_testvec *vecs;
		unsigned int count;
	} comp, decomp;
};

struct hash_test_suite {
	const hash_testvec *vecs;
	unsigned int count;
};

struct cprng_test_suite {
	const cprng_testvec *vecs;
	unsigned int count;
};

struct alg_test_desc {
	const char *alg;
	int (*test)(const alg_test_desc *desc, const char *driver, u32 type, u32 mask);
	int fips_allowed;
	union {
		aead_test_suite aead;
		cipher_test_suite cipher;
		comp_test_suite comp;
		pcomp_test_suite pcomp;
		hash_test_suite hash;
		cprng_test_suite cprng;
	} suite;
};

extern const alg_test_desc alg_test_descs[];
extern const unsigned int alg_test_descs_count;
// Byte offsets into a driver's buffer area at which the chunks of a chunked vector lie.
extern const unsigned int IDX[MAX_TAP];

// The index of the table entry for alg, or -1.
int alg_find_test(const char *alg);

int test_hash(crypto_ahash *tfm, const hash_testvec *vecs, unsigned int tcount);
int test_cipher(crypto_cipher *tfm, int enc, const cipher_testvec *vecs, unsigned int tcount);
int test_skcipher(crypto_ablkcipher *tfm, int enc, const cipher_testvec *vecs, unsigned int tcount);
int test_aead(crypto_aead *tfm, int enc, const aead_testvec *vecs, unsigned int tcount);
int test_comp(crypto_comp *tfm, const comp_testvec *ctemplate, const comp_testvec *dtemplate,
	      int ctcount, int dtcount);
int test_pcomp(crypto_pcomp *tfm, const pcomp_testvec *ctemplate, const pcomp_testvec *dtemplate,
	       int ctcount, int dtcount);

int alg_test_aead(const alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_cipher(const alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_skcipher(const alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_comp(const alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_pcomp(const alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_hash(const alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_crc32c(const alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_cprng(const alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_null(const alg_test_desc *desc, const char *driver, u32 type, u32 mask);
}
