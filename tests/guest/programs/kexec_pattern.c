// Loads an image through kexec_load (283) whose segments are given as "MEM:BYTES" pairs (in
// hexadecimal, whole pages): each is filled with a pattern of its own addresses, and a checker
// at 16 MB goes with them. Started ("-e" first), the checker reads every word of every segment
// from protected mode with paging off and says on the serial port whether all lay where they
// were sent: "kexec_pattern: every page in place" or "kexec_pattern: misplaced word at ...".
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/reboot.h>
#include <unistd.h>

struct segment {
	const void *buf;
	size_t bufsz;
	unsigned long mem;
	size_t memsz;
};

#define PAGE 4096ul
#define CHECKER 0x1000000ul
#define KEY 0x5a0f3c96u
#define MAX_SEGMENTS 8
// Where the checker page keeps its table of {start, end} pairs (zero-ended) and its messages.
#define TABLE 0x400
#define MSG_OK 0x600
#define MSG_BAD 0x700

// The checker: for each pair of the table, every word must be its own address XOR KEY; then
// the message goes out of COM1 and the processor halts. Offsets are filled in by build_checker.
static const unsigned char code[] = {
	0xbb, 0, 0, 0, 0,             // 0: mov $table, %ebx
	0x8b, 0x33,                   // 5: next: mov (%ebx), %esi
	0x8b, 0x4b, 0x04,             // 7: mov 4(%ebx), %ecx
	0x85, 0xf6,                   // 10: test %esi, %esi
	0x74, 0x1a,                   // 12: jz ok (40)
	0x89, 0xf0,                   // 14: word: mov %esi, %eax
	0x35, 0, 0, 0, 0,             // 16: xor $KEY, %eax
	0x39, 0x06,                   // 21: cmp %eax, (%esi)
	0x75, 0x16,                   // 23: jne bad (47)
	0x83, 0xc6, 0x04,             // 25: add $4, %esi
	0x39, 0xce,                   // 28: cmp %ecx, %esi
	0x72, 0xee,                   // 30: jb word (14)
	0x83, 0xc3, 0x08,             // 32: add $8, %ebx
	0xeb, 0xe0,                   // 35: jmp next (5)
	0x90, 0x90, 0x90,             // 37
	0xbe, 0, 0, 0, 0,             // 40: ok: mov $msg_ok, %esi
	0xeb, 0x05,                   // 45: jmp print (52)
	0xbe, 0, 0, 0, 0,             // 47: bad: mov $msg_bad, %esi
	0xba, 0xf8, 0x03, 0x00, 0x00, // 52: print: mov $0x3f8, %edx
	0xac,                         // 57: 1: lodsb
	0x84, 0xc0,                   // 58: test %al, %al
	0x74, 0x03,                   // 60: jz 2f (65)
	0xee,                         // 62: out %al, (%dx)
	0xeb, 0xf8,                   // 63: jmp 1b (57)
	0xf4,                         // 65: 2: hlt
	0xeb, 0xfd,                   // 66: jmp 2b
};

static unsigned char checker[PAGE];

static void put32(unsigned char *at, unsigned long v)
{
	unsigned int w = (unsigned int)v;
	memcpy(at, &w, 4);
}

static void build_checker(const struct segment *segs, int n)
{
	memcpy(checker, code, sizeof(code));
	put32(checker + 1, CHECKER + TABLE);
	put32(checker + 17, KEY);
	put32(checker + 41, CHECKER + MSG_OK);
	put32(checker + 48, CHECKER + MSG_BAD);
	for (int i = 0; i < n; i++) {
		put32(checker + TABLE + 8 * i, segs[i].mem);
		put32(checker + TABLE + 8 * i + 4, segs[i].mem + segs[i].memsz);
	}
	strcpy((char *)checker + MSG_OK, "kexec_pattern: every page in place\r\n");
	strcpy((char *)checker + MSG_BAD, "kexec_pattern: misplaced word\r\n");
}

static void *pattern(unsigned long mem, size_t len)
{
	unsigned int *buf = malloc(len);
	if (!buf)
		return NULL;
	for (size_t i = 0; i < len / 4; i++)
		buf[i] = (unsigned int)(mem + 4 * i) ^ KEY;
	return buf;
}

int main(int argc, char **argv)
{
	int start = argc > 1 && !strcmp(argv[1], "-e");
	struct segment segs[MAX_SEGMENTS + 1];
	int n = 0;
	for (int i = 1 + start; i < argc; i++) {
		unsigned long mem, len;
		if (n == MAX_SEGMENTS || sscanf(argv[i], "%lx:%lx", &mem, &len) != 2 || (mem | len) & (PAGE - 1)) {
			fprintf(stderr, "usage: kexec_pattern [-e] MEM:BYTES...\n");
			return 2;
		}
		void *buf = pattern(mem, len);
		if (!buf)
			return 1;
		segs[n++] = (struct segment){buf, len, mem, len};
	}
	build_checker(segs, n);
	segs[n++] = (struct segment){checker, sizeof(checker), CHECKER, PAGE};
	long r = syscall(283, CHECKER, (unsigned long)n, segs, 0ul);
	if (r < 0) {
		printf("kexec_pattern: error %d\n", errno);
		return 1;
	}
	printf("kexec_pattern: loaded\n");
	fflush(stdout);
	if (start) {
		sync();
		reboot(RB_KEXEC);
		printf("kexec_pattern: still here\n");
		return 1;
	}
	return 0;
}
