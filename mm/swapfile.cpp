// Swap areas: none can be enabled yet, so the swap counters are zero.
#include <quorv/sysinfo.h>

extern "C" void si_swapinfo(sysinfo *val)
{
	val->totalswap = 0;
	val->freeswap = 0;
}
