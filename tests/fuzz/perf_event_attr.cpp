// perf_event_open's attribute record from outside: whatever the record and the flags say, the
// call answers a descriptor or an error and leaves nothing behind. The first byte chooses the
// open flags; the rest is the record, in a zeroed page so that any size the record claims
// stays readable.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <quorv/perf_event.h>
#include <quorv/syscalls.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 4097)
		return 0;
	unsigned long flags = data[0] & 7;
	unsigned char *record = (unsigned char *)calloc(1, 4096);
	memcpy(record, data + 1, size - 1);
	long fd = sys_perf_event_open((perf_event_attr *)record, 0, -1, -1, flags);
	if (fd >= 0)
		sys_close((unsigned int)fd);
	free(record);
	return 0;
}
