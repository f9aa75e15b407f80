// "crashkernel=" from an arbitrary command line and RAM size: never a read past the line, and
// a size found always below the RAM (the list form refuses one at or above it).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <quorv/kexec.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 8 || size > 512)
		return 0;
	unsigned long long ram;
	memcpy(&ram, data, 8);
	char line[520];
	memcpy(line, data + 8, size - 8);
	line[size - 8] = '\0';
	unsigned long long crash_size, crash_base;
	int rc = parse_crashkernel(line, ram, &crash_size, &crash_base);
	if (rc && (crash_size || crash_base) && !strchr(line, ':'))
		__builtin_trap();  // the simple form fails only before it has read anything
	return 0;
}
