// Loads a crash image through kexec_load (283) with the crash flag: "outside" tries a page
// outside the reserved area; "load" puts a tiny capture program at the area's start (48 MB),
// which prints "crash kernel: started" on the serial port from protected mode with paging off
// and halts. Prints what the call gave.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

struct segment {
	const void *buf;
	size_t bufsz;
	unsigned long mem;
	size_t memsz;
};

#define AREA 0x3000000ul
#define MESSAGE 32

static unsigned char payload[4096] = {
	0xbe, 0, 0, 0, 0,             // mov $message, %esi
	0xba, 0xf8, 0x03, 0x00, 0x00, // mov $0x3f8, %edx
	0xac,                         // 1: lodsb
	0x84, 0xc0,                   // test %al, %al
	0x74, 0x03,                   // jz 2f
	0xee,                         // out %al, (%dx)
	0xeb, 0xf8,                   // jmp 1b
	0xf4,                         // 2: hlt
	0xeb, 0xfd,                   // jmp 2b
};

static long load(unsigned long mem)
{
	unsigned long message = AREA + MESSAGE;
	memcpy(payload + 1, &message, 4);
	strcpy((char *)payload + MESSAGE, "crash kernel: started\r\n");
	struct segment seg = {payload, sizeof(payload), mem, sizeof(payload)};
	long r = syscall(283, mem, 1ul, &seg, 1ul);
	return r < 0 ? -errno : r;
}

int main(int argc, char **argv)
{
	if (argc != 2)
		return 2;
	long r = load(strcmp(argv[1], "outside") == 0 ? 0x1000000ul : AREA);
	if (r)
		printf("kexec_crash: %s: error %ld\n", argv[1], -r);
	else
		printf("kexec_crash: %s: loaded\n", argv[1]);
	return r ? 1 : 0;
}
