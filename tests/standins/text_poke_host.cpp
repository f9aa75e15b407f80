// Host text is ordinary memory: writing it is a copy.
#include <cstring>

#include <asm/alternative.h>

extern "C" void *text_poke(void *addr, const void *opcode, size_t len)
{
	memcpy(addr, opcode, len);
	return addr;
}
