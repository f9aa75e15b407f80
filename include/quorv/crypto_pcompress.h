// Partial (streaming) compression through the crypto API.
#pragma once

#include <quorv/crypto_algapi.h>

extern "C" {
// Dispatches streaming compression and decompression to the algorithm behind a transform. Each
// setup, init, update or final wrapper goes from the crypto_pcomp to its embedded crypto_tfm,
// reads __crt_alg there, steps back to the enclosing pcomp_alg and returns what its method
// returns. A comp_request carries the input and output windows of one update or final call. The
// wrappers test no pointer, so the method a caller reaches must be set.
struct comp_request {
	const void *next_in;
	void *next_out;
	unsigned int avail_in;
	unsigned int avail_out;
};

struct crypto_pcomp {
	crypto_tfm base;
};

struct pcomp_alg {
	int (*compress_setup)(crypto_pcomp *tfm, void *params, unsigned int len);
	int (*compress_init)(crypto_pcomp *tfm);
	int (*compress_update)(crypto_pcomp *tfm, comp_request *req);
	int (*compress_final)(crypto_pcomp *tfm, comp_request *req);
	int (*decompress_setup)(crypto_pcomp *tfm, void *params, unsigned int len);
	int (*decompress_init)(crypto_pcomp *tfm);
	int (*decompress_update)(crypto_pcomp *tfm, comp_request *req);
	int (*decompress_final)(crypto_pcomp *tfm, comp_request *req);
	// container_of subtracts the offset of this member, so __crypto_pcomp_alg is right only for a
	// crypto_alg embedded here. On a 64-bit machine the eight pointers before it take 64 bytes;
	// without padding, a base at 0x1040 gives a pcomp_alg at 0x1000.
	crypto_alg base;
};

extern const crypto_type crypto_pcomp_type;

crypto_pcomp *crypto_alloc_pcomp(const char *alg_name, u32 type, u32 mask);
int crypto_register_pcomp(pcomp_alg *alg);
int crypto_unregister_pcomp(pcomp_alg *alg);
}

inline crypto_tfm *crypto_pcomp_tfm(crypto_pcomp *tfm) { return &tfm->base; }
inline void crypto_free_pcomp(crypto_pcomp *tfm) { crypto_destroy_tfm(tfm, crypto_pcomp_tfm(tfm)); }
inline pcomp_alg *__crypto_pcomp_alg(crypto_alg *alg) { return container_of(alg, pcomp_alg, base); }
inline pcomp_alg *crypto_pcomp_alg(crypto_pcomp *tfm) { return __crypto_pcomp_alg(crypto_pcomp_tfm(tfm)->__crt_alg); }
inline int crypto_compress_setup(crypto_pcomp *tfm, void *params, unsigned int len)
{
	return crypto_pcomp_alg(tfm)->compress_setup(tfm, params, len);
}
inline int crypto_compress_init(crypto_pcomp *tfm) { return crypto_pcomp_alg(tfm)->compress_init(tfm); }
inline int crypto_compress_update(crypto_pcomp *tfm, comp_request *req) { return crypto_pcomp_alg(tfm)->compress_update(tfm, req); }
inline int crypto_compress_final(crypto_pcomp *tfm, comp_request *req) { return crypto_pcomp_alg(tfm)->compress_final(tfm, req); }
inline int crypto_decompress_setup(crypto_pcomp *tfm, void *params, unsigned int len)
{
	return crypto_pcomp_alg(tfm)->decompress_setup(tfm, params, len);
}
inline int crypto_decompress_init(crypto_pcomp *tfm) { return crypto_pcomp_alg(tfm)->decompress_init(tfm); }
inline int crypto_decompress_update(crypto_pcomp *tfm, comp_request *req) { return crypto_pcomp_alg(tfm)->decompress_update(tfm, req); }
inline int crypto_decompress_final(crypto_pcomp *tfm, comp_request *req) { return crypto_pcomp_alg(tfm)->decompress_final(tfm, req); }
