// Category lists written to a disk's trace mask from outside (sysfs): the parser must stay
// inside the text, and what it accepts must be a set of the categories it names.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <quorv/blktrace_api.h>
#include <quorv/errno.h>

extern "C" int blk_trace_str2mask(const char *str);

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 4096)
		return 0;
	// An exact-size, terminated copy, so that reading past the text is caught.
	char *text = (char *)malloc(size + 1);
	memcpy(text, data, size);
	text[size] = '\0';
	int mask = blk_trace_str2mask(text);
	const int known = BLK_TC_READ | BLK_TC_WRITE | BLK_TC_BARRIER | BLK_TC_SYNC | BLK_TC_QUEUE |
			  BLK_TC_REQUEUE | BLK_TC_ISSUE | BLK_TC_COMPLETE | BLK_TC_FS | BLK_TC_PC |
			  BLK_TC_AHEAD | BLK_TC_META | BLK_TC_DISCARD | BLK_TC_DRV_DATA;
	check(mask == -EINVAL || mask == -ENOMEM || (mask >= 0 && (mask & ~known) == 0));
	free(text);
	return 0;
}
