// Loads a crash image through kexec_load (283) with the crash flag: "outside" tries a page
// outside the reserved area; "load" puts a tiny capture program at the area's start (48 MB),
// which prints "crash kernel: started" on the serial port from protected mode with paging off
// and halts; "capture KERNEL ARCHIVE CMDLINE" loads a capture kernel linked inside the area as
// a multiboot loader would, with ARCHIVE as its RAM disk and an ELF core header that names
// each CPU's crash note and the crash-dump information note ("elfcorehdr=" on its command
// line). Prints what the call gave.
#include <elf.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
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

#define AREA_END 0x7000000ul
#define PAGE 4096ul
#define PAGE_UP(x) (((x) + PAGE - 1) & ~(PAGE - 1))
// The area's first megabyte holds what the capture kernel must not take as RAM: the core
// header, then the multiboot information and the jump into the kernel. Its RAM disk goes
// high in the area, inside its RAM.
#define CORE_HEADER AREA
#define BOOT_INFO (AREA + PAGE)
#define RAMDISK 0x6000000ul
#define CAPTURE_RAM (AREA + 0x100000ul)
#define MAX_SEGMENTS 16
#define MAX_PHDRS 24

static struct segment segs[MAX_SEGMENTS];
static unsigned long nsegs;

static void *read_file(const char *path, size_t *len)
{
	FILE *f = fopen(path, "rb");
	if (!f)
		return NULL;
	fseek(f, 0, SEEK_END);
	*len = (size_t)ftell(f);
	fseek(f, 0, SEEK_SET);
	void *buf = malloc(*len ? *len : 1);
	if (buf && fread(buf, 1, *len, f) != *len) {
		free(buf);
		buf = NULL;
	}
	fclose(f);
	return buf;
}

static int add_segment(const void *buf, size_t len, unsigned long mem, size_t memsz)
{
	if (nsegs == MAX_SEGMENTS)
		return -1;
	segs[nsegs++] = (struct segment){buf, len, mem, PAGE_UP(memsz)};
	return 0;
}

// The kernel's loadable segments at their physical addresses; those sharing a page are
// joined, as segments must be whole pages apart. Returns the entry point, 0 on failure.
static unsigned long add_kernel(const unsigned char *elf, size_t len)
{
	const Elf32_Ehdr *eh = (const void *)elf;
	if (len < sizeof(*eh) || memcmp(eh->e_ident, ELFMAG, SELFMAG) || eh->e_phoff + eh->e_phnum * sizeof(Elf32_Phdr) > len)
		return 0;
	const Elf32_Phdr *ph = (const void *)(elf + eh->e_phoff);
	for (int i = 0; i < eh->e_phnum;) {
		if (ph[i].p_type != PT_LOAD || !ph[i].p_memsz) {
			i++;
			continue;
		}
		unsigned long start = ph[i].p_paddr & ~(PAGE - 1), end = ph[i].p_paddr + ph[i].p_memsz;
		int j = i + 1;
		while (j < eh->e_phnum && ph[j].p_type == PT_LOAD && ph[j].p_paddr < PAGE_UP(end) + PAGE) {
			if (ph[j].p_paddr + ph[j].p_memsz > end)
				end = ph[j].p_paddr + ph[j].p_memsz;
			j++;
		}
		unsigned char *buf = calloc(1, PAGE_UP(end) - start);
		if (!buf)
			return 0;
		for (int k = i; k < j; k++) {
			if (ph[k].p_offset + ph[k].p_filesz > len)
				return 0;
			memcpy(buf + (ph[k].p_paddr - start), elf + ph[k].p_offset, ph[k].p_filesz);
		}
		if (add_segment(buf, PAGE_UP(end) - start, start, end - start))
			return 0;
		i = j;
	}
	return eh->e_entry;
}

static unsigned long long read_hex(const char *path, unsigned *second)
{
	unsigned long long v = 0;
	FILE *f = fopen(path, "r");
	if (f) {
		if (fscanf(f, "%llx", &v) != 1)
			v = 0;
		if (second && fscanf(f, "%x", second) != 1)
			*second = 0;
		fclose(f);
	}
	return v;
}

// The highest address of the dead kernel's RAM (the end of the last "System RAM" range).
static unsigned long ram_end(void)
{
	char line[256];
	unsigned long end = 0;
	FILE *f = fopen("/proc/iomem", "r");
	while (f && fgets(line, sizeof(line), f)) {
		unsigned long a, b;
		if (strstr(line, "System RAM") && sscanf(line, "%lx-%lx", &a, &b) == 2 && b + 1 > end)
			end = b + 1;
	}
	if (f)
		fclose(f);
	return end;
}

// The core header: an ELF core file's header and program headers, a note segment for each
// CPU's crash note and one for the crash-dump information, and the dead kernel's RAM below
// the area as one memory range.
static unsigned char core_header[PAGE];

static int build_core_header(void)
{
	Elf32_Ehdr *eh = (void *)core_header;
	Elf32_Phdr *ph = (void *)(core_header + sizeof(*eh));
	int n = 0;
	for (int cpu = 0; n < MAX_PHDRS - 2; cpu++) {
		char path[96];
		snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/crash_notes", cpu);
		if (access(path, F_OK))
			break;
		unsigned long long at = read_hex(path, NULL);
		if (!at)
			return -1;
		ph[n++] = (Elf32_Phdr){.p_type = PT_NOTE, .p_offset = (Elf32_Off)at, .p_paddr = (Elf32_Addr)at,
				       .p_filesz = 176, .p_memsz = 176};
	}
	unsigned size = 0;
	unsigned long long info = read_hex("/sys/kernel/vmcoreinfo", &size);
	if (!n || !info || !size)
		return -1;
	ph[n++] = (Elf32_Phdr){.p_type = PT_NOTE, .p_offset = (Elf32_Off)info, .p_paddr = (Elf32_Addr)info,
			       .p_filesz = size, .p_memsz = size};
	ph[n++] = (Elf32_Phdr){.p_type = PT_LOAD, .p_flags = PF_R | PF_W | PF_X, .p_offset = 0,
			       .p_vaddr = 0xc0000000u, .p_paddr = 0, .p_filesz = AREA, .p_memsz = AREA,
			       .p_align = PAGE};
	memcpy(eh->e_ident, ELFMAG, SELFMAG);
	eh->e_ident[EI_CLASS] = ELFCLASS32;
	eh->e_ident[EI_DATA] = ELFDATA2LSB;
	eh->e_ident[EI_VERSION] = EV_CURRENT;
	eh->e_type = ET_CORE;
	eh->e_machine = EM_386;
	eh->e_version = EV_CURRENT;
	eh->e_phoff = sizeof(*eh);
	eh->e_ehsize = sizeof(*eh);
	eh->e_phentsize = sizeof(Elf32_Phdr);
	eh->e_phnum = (Elf32_Half)n;
	return 0;
}

// Whether a note segment of the core header touches the page at addr.
static int holds_note(unsigned long addr)
{
	const Elf32_Ehdr *eh = (const void *)core_header;
	const Elf32_Phdr *ph = (const void *)(core_header + sizeof(*eh));
	for (int i = 0; i < eh->e_phnum; i++) {
		if (ph[i].p_type == PT_NOTE && ph[i].p_offset < addr + PAGE && ph[i].p_offset + ph[i].p_filesz > addr)
			return 1;
	}
	return 0;
}

// The multiboot information, its memory map, command line and module, and the jump: EAX the
// loader magic, EBX the information, then the kernel's entry.
struct mb_info {
	unsigned flags, mem_lower, mem_upper, boot_device, cmdline, mods_count, mods_addr, syms[4];
	unsigned mmap_length, mmap_addr;
};
struct mb_mmap {
	unsigned size;
	unsigned long long addr, len;
	unsigned type;
} __attribute__((packed));
static unsigned char boot_page[PAGE];

static void build_boot_page(unsigned long entry, size_t ramdisk_len, const char *cmdline)
{
	struct mb_info *mbi = (void *)boot_page;
	struct mb_mmap *map = (void *)(boot_page + 0x100);
	unsigned *mod = (void *)(boot_page + 0x200);
	char *text = (char *)boot_page + 0x400;
	unsigned char *jump = boot_page + 0xf00;
	// RAM: the low 636 KB (the dead kernel keeps nothing of the dump there), the area from
	// its second megabyte, and one page near the dead kernel's end of RAM that holds no note,
	// so that the directly mapped memory, which /dev/mem reaches, covers every note.
	unsigned long last = ram_end() - PAGE;
	while (last > AREA_END && holds_note(last))
		last -= PAGE;
	int n = 0;
	map[n++] = (struct mb_mmap){20, 0, 0x9f000, 1};
	map[n++] = (struct mb_mmap){20, CAPTURE_RAM, AREA_END - CAPTURE_RAM, 1};
	if (last > AREA_END)
		map[n++] = (struct mb_mmap){20, last, PAGE, 1};
	// A multiboot command line starts with the kernel's name.
	snprintf(text, 0x300, "capture %s elfcorehdr=%#lx", cmdline, (unsigned long)CORE_HEADER);
	mod[0] = RAMDISK;
	mod[1] = RAMDISK + (unsigned)ramdisk_len;
	mod[2] = 0;
	mbi->flags = 1 << 2 | 1 << 3 | 1 << 6;  // command line, modules, memory map
	mbi->cmdline = BOOT_INFO + 0x400;
	mbi->mods_count = 1;
	mbi->mods_addr = BOOT_INFO + 0x200;
	mbi->mmap_length = n * sizeof(*map);
	mbi->mmap_addr = BOOT_INFO + 0x100;
	unsigned magic = 0x2badb002, info = BOOT_INFO, to = (unsigned)entry;
	jump[0] = 0xb8;  // mov $magic, %eax
	memcpy(jump + 1, &magic, 4);
	jump[5] = 0xbb;  // mov $info, %ebx
	memcpy(jump + 6, &info, 4);
	jump[10] = 0xb9;  // mov $entry, %ecx
	memcpy(jump + 11, &to, 4);
	jump[15] = 0xff;  // jmp *%ecx
	jump[16] = 0xe1;
}

static long load_capture(const char *kernel, const char *ramdisk, const char *cmdline)
{
	size_t klen, rlen;
	unsigned char *k = read_file(kernel, &klen), *r = read_file(ramdisk, &rlen);
	if (!k || !r)
		return -ENOENT;
	unsigned long entry = add_kernel(k, klen);
	if (!entry || build_core_header())
		return -ENOEXEC;
	build_boot_page(entry, rlen, cmdline);
	if (add_segment(core_header, sizeof(core_header), CORE_HEADER, PAGE) ||
	    add_segment(boot_page, sizeof(boot_page), BOOT_INFO, PAGE) || add_segment(r, rlen, RAMDISK, rlen))
		return -E2BIG;
	long ret = syscall(283, BOOT_INFO + 0xf00, nsegs, segs, 1ul);
	return ret < 0 ? -errno : ret;
}

int main(int argc, char **argv)
{
	if (argc == 5 && !strcmp(argv[1], "capture")) {
		long r = load_capture(argv[2], argv[3], argv[4]);
		if (r)
			printf("kexec_crash: capture: error %ld\n", -r);
		else
			printf("kexec_crash: capture: loaded\n");
		return r ? 1 : 0;
	}
	if (argc != 2)
		return 2;
	long r = load(strcmp(argv[1], "outside") == 0 ? 0x1000000ul : AREA);
	if (r)
		printf("kexec_crash: %s: error %ld\n", argv[1], -r);
	else
		printf("kexec_crash: %s: loaded\n", argv[1]);
	return r ? 1 : 0;
}
