// The capture kernel's first program's reader, `vmcore_notes OUT`: reads the dead kernel's ELF
// core header, at the address "elfcorehdr=" in /proc/cmdline names, and the notes it points
// to, all through /dev/mem, and prints what it found: each note's name, type and size, each
// CPU's pid and instruction pointer, and the crash-dump information's lines. OUT becomes a
// core file of those notes (one note segment), for a dump tool to read. Exits 0 when all of
// it was read.
#include <elf.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define NOTE_BYTES_MAX 8192
#define CORE_NOTES_MAX (4 * NOTE_BYTES_MAX)
// In an elf_prstatus: the pid at 24, the registers from 72 (EIP is the thirteenth).
#define PRSTATUS_PID 24
#define PRSTATUS_EIP (72 + 12 * 4)

static int mem = -1;
// Every note read, end notes left out, in the order of the header's segments.
static unsigned char core_notes[CORE_NOTES_MAX];
static size_t core_notes_len;

static int read_phys(unsigned long long addr, void *buf, size_t len)
{
	return pread(mem, buf, len, (off_t)addr) == (ssize_t)len ? 0 : -1;  // below 2 GB
}

static unsigned long long core_header_address(void)
{
	char line[1024] = "";
	FILE *f = fopen("/proc/cmdline", "r");
	if (!f || !fgets(line, sizeof(line), f))
		return 0;
	fclose(f);
	const char *p = strstr(line, "elfcorehdr=");
	return p ? strtoull(p + strlen("elfcorehdr="), NULL, 0) : 0;
}

static void print_info(const char *desc, unsigned size)
{
	char text[NOTE_BYTES_MAX + 1];
	memcpy(text, desc, size);
	text[size] = '\0';
	for (char *line = strtok(text, "\n"); line; line = strtok(NULL, "\n"))
		printf("capture: vmcoreinfo: %s\n", line);
}

// Walks the notes of one segment up to the empty end note; returns how many there were.
static int print_notes(const unsigned char *buf, size_t len)
{
	size_t at = 0;
	int count = 0;
	while (at + sizeof(Elf32_Nhdr) <= len) {
		Elf32_Nhdr n;
		memcpy(&n, buf + at, sizeof(n));
		if (!n.n_namesz && !n.n_descsz)
			break;
		size_t name_at = at + sizeof(n), desc_at = name_at + ((n.n_namesz + 3) & ~3u);
		size_t end = desc_at + ((n.n_descsz + 3) & ~3u);
		if (!n.n_namesz || end > len || buf[name_at + n.n_namesz - 1]) {
			printf("capture: bad note at offset %zu\n", at);
			return -1;
		}
		const char *name = (const char *)buf + name_at;
		printf("capture: note %s type %u size %u\n", name, n.n_type, n.n_descsz);
		if (!strcmp(name, "CORE") && n.n_type == NT_PRSTATUS && n.n_descsz >= PRSTATUS_EIP + 4) {
			int pid;
			unsigned eip;
			memcpy(&pid, buf + desc_at + PRSTATUS_PID, 4);
			memcpy(&eip, buf + desc_at + PRSTATUS_EIP, 4);
			printf("capture: CORE pid %d eip %08x\n", pid, eip);
		} else if (!strcmp(name, "VMCOREINFO")) {
			print_info((const char *)buf + desc_at, n.n_descsz);
		}
		if (core_notes_len + (end - at) > sizeof(core_notes)) {
			printf("capture: more notes than %zu bytes\n", sizeof(core_notes));
			return -1;
		}
		memcpy(core_notes + core_notes_len, buf + at, end - at);
		core_notes_len += end - at;
		count++;
		at = end;
	}
	return count;
}

static int read_core(unsigned long long addr)
{
	Elf32_Ehdr eh;
	if (read_phys(addr, &eh, sizeof(eh)) || memcmp(eh.e_ident, ELFMAG, SELFMAG) ||
	    eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_type != ET_CORE || eh.e_machine != EM_386 ||
	    eh.e_phentsize != sizeof(Elf32_Phdr) || eh.e_phnum > 64) {
		printf("capture: no core header at %#llx\n", addr);
		return -1;
	}
	printf("capture: core header at %#llx, %u program headers\n", addr, eh.e_phnum);
	int notes = 0, loads = 0;
	for (unsigned i = 0; i < eh.e_phnum; i++) {
		Elf32_Phdr ph;
		static unsigned char buf[NOTE_BYTES_MAX];
		if (read_phys(addr + eh.e_phoff + i * sizeof(ph), &ph, sizeof(ph)))
			return -1;
		if (ph.p_type == PT_LOAD) {
			loads++;
			continue;
		}
		if (ph.p_type != PT_NOTE)
			continue;
		if (ph.p_filesz > sizeof(buf) || read_phys(ph.p_offset, buf, ph.p_filesz)) {
			printf("capture: notes at %#x unreadable\n", ph.p_offset);
			return -1;
		}
		int n = print_notes(buf, ph.p_filesz);
		if (n < 0)
			return -1;
		notes += n;
	}
	printf("capture: %d notes, %d memory ranges\n", notes, loads);
	return 0;
}

// An ELF core file of one note segment holding every note read.
static int write_core(const char *path)
{
	Elf32_Ehdr eh = {0};
	memcpy(eh.e_ident, ELFMAG, SELFMAG);
	eh.e_ident[EI_CLASS] = ELFCLASS32;
	eh.e_ident[EI_DATA] = ELFDATA2LSB;
	eh.e_ident[EI_VERSION] = EV_CURRENT;
	eh.e_type = ET_CORE;
	eh.e_machine = EM_386;
	eh.e_version = EV_CURRENT;
	eh.e_phoff = sizeof(eh);
	eh.e_ehsize = sizeof(eh);
	eh.e_phentsize = sizeof(Elf32_Phdr);
	eh.e_phnum = 1;
	Elf32_Phdr ph = {0};
	ph.p_type = PT_NOTE;
	ph.p_offset = sizeof(eh) + sizeof(ph);
	ph.p_filesz = core_notes_len;
	FILE *f = fopen(path, "wb");
	if (!f)
		return -1;
	int ok = fwrite(&eh, sizeof(eh), 1, f) == 1 && fwrite(&ph, sizeof(ph), 1, f) == 1 &&
		 fwrite(core_notes, 1, core_notes_len, f) == core_notes_len;
	return fclose(f) == 0 && ok ? 0 : -1;
}

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: vmcore_notes OUT\n");
		return 2;
	}
	mem = open("/dev/mem", O_RDONLY);
	unsigned long long addr = core_header_address();
	if (mem < 0 || !addr) {
		printf("capture: no /dev/mem or no elfcorehdr=\n");
		return 1;
	}
	if (read_core(addr))
		return 1;
	if (write_core(argv[1])) {
		printf("capture: cannot write %s\n", argv[1]);
		return 1;
	}
	return 0;
}
