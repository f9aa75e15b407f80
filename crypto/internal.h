// Helpers the crypto frontends share: keys bounced to an aligned copy, and the room an aligned
// buffer needs.
#pragma once

#include <quorv/crypto_internal.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/string.h>

// Hands the key to setkey from a copy at alignmask + 1 when it is not aligned so already; the
// copy is wiped before it is freed.
template <typename Tfm>
int crypto_setkey_aligned(Tfm *tfm, int (*setkey)(Tfm *, const u8 *, unsigned int), unsigned long alignmask,
			  const u8 *key, unsigned int keylen, gfp_t gfp)
{
	if (!((unsigned long)key & alignmask))
		return setkey(tfm, key, keylen);
	auto *buffer = (u8 *)kmalloc(keylen + alignmask, gfp);
	if (!buffer)
		return -ENOMEM;
	u8 *alignbuffer = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);
	memcpy(alignbuffer, key, keylen);
	int ret = setkey(tfm, alignbuffer, keylen);
	memset(alignbuffer, 0, keylen);
	kfree(buffer);
	return ret;
}

// The size of a buffer (on the stack or from kmalloc, so CRYPTO_MINALIGN-aligned) that holds len
// bytes at alignmask + 1.
inline unsigned int crypto_align_buffer_size(unsigned int len, unsigned long alignmask)
{
	return len + (alignmask & ~(CRYPTO_MINALIGN - 1));
}
