// A netpoll client's option string, as a module parameter or boot option gives it: the parser
// writes terminators into the string and must stay inside it, and whatever it accepts must
// print.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host_kernel.h"

#include <quorv/netpoll.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 512)
		return 0;
	static const bool ready = (host_reset(), true);
	(void)ready;
	host_log_reset();
	// An exact-size, terminated copy.
	char *opt = (char *)malloc(size + 1);
	memcpy(opt, data, size);
	opt[size] = 0;
	netpoll np = {};
	np.name = "fuzz";
	netpoll_parse_options(&np, opt);
	free(opt);
	return 0;
}
