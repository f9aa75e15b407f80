// Arbitrary algorithm names, as a larval carries them (64 bytes, terminated or not), through
// the crypto manager's name parser: nothing outside the name may be read, and a name it takes
// must have the form template(parameters) with balanced parentheses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host_kernel.h"
#include "kthread_host.h"

#include <quorv/crypto_internal.h>

namespace {

bool well_formed(const char *name, size_t len)
{
	if (len < 3 || name[len - 1] != ')')
		return false;
	int depth = 0;
	bool opened = false;
	for (size_t i = 0; i < len; i++) {
		if (depth == 0 && opened)
			return false;  // something after the closing parenthesis
		if (name[i] == '(') {
			depth++;
			opened = true;
		} else if (name[i] == ')' && --depth < 0) {
			return false;
		}
	}
	return depth == 0 && name[0] != '(';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The larval on the heap, so that a read past its name is caught.
	auto *larval = (crypto_larval *)malloc(sizeof(crypto_larval));
	memset(larval, 0, sizeof(*larval));
	size_t n = size < CRYPTO_MAX_ALG_NAME ? size : CRYPTO_MAX_ALG_NAME;
	memcpy(larval->alg.cra_name, data, n);
	larval->alg.cra_flags = CRYPTO_ALG_LARVAL | CRYPTO_ALG_TYPE_SHASH;
	larval->mask = CRYPTO_ALG_TYPE_MASK;

	// A name the parser takes gets as far as starting the probe thread, which fails here.
	host_kthread_fail_next(1);
	int ret = cryptomgr_notify(nullptr, CRYPTO_MSG_ALG_REQUEST, &larval->alg);
	if (ret != NOTIFY_OK)
		abort();
	bool taken = host_kthread_failures_left() == 0;
	host_kthread_fail_next(0);
	if (taken && !well_formed(larval->alg.cra_name, strnlen(larval->alg.cra_name, CRYPTO_MAX_ALG_NAME)))
		abort();
	free(larval);
	return 0;
}
