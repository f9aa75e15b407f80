// The loader's zero page is outside input: before anything reads it, the command line is
// terminated and the map's entry count is bounded by the map's real size.
#include <asm/bootparam.h>

extern "C" void boot_params_takeover(boot_params *bp, char *cmdline)
{
	cmdline[COMMAND_LINE_SIZE - 1] = 0;
	if (bp->e820_entries > E820MAX)
		bp->e820_entries = E820MAX;
}
