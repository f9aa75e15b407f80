// The emulated-device unplug option as the command line gives it: any text selects only the
// known flags, whatever its items, commas or length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host_kernel.h"

#include <asm/xen/xen_ops.h>
#include <quorv/slab.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	host_log_reset();
	// The command line holds no NUL: the option's value ends at the first.
	char *arg = (char *)kmalloc(size + 1, GFP_KERNEL);
	if (!arg)
		return 0;
	memcpy(arg, data, size);
	arg[size] = '\0';
	xen_emul_unplug = 0;
	if (parse_xen_emul_unplug(arg) != 0)
		__builtin_trap();
	if (xen_emul_unplug & ~(XEN_UNPLUG_ALL | XEN_UNPLUG_UNNECESSARY | XEN_UNPLUG_NEVER))
		__builtin_trap();
	kfree(arg);
	return 0;
}
