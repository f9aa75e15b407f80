// A dynamically linked, relocated program of ours: the auxiliary vector's AT_ENTRY is this
// program's entry after the load bias (the loader starts it from there), not the loader's.
#define PROGRAM "auxv_entry"
#include "check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

extern char _start[];

int main(int argc, char **argv)
{
	(void)argc;
	Elf32_Ehdr eh;
	int fd = open(argv[0], O_RDONLY);
	CHECK(fd >= 0 && read(fd, &eh, sizeof(eh)) == (ssize_t)sizeof(eh));
	close(fd);
	CHECK(eh.e_type == ET_DYN);

	// The load bias: where the program headers are against where the file says they are.
	const Elf32_Phdr *ph = (const Elf32_Phdr *)getauxval(AT_PHDR);
	unsigned long bias = 0;
	CHECK(ph != NULL && getauxval(AT_PHNUM) == eh.e_phnum);
	for (int i = 0; ph && i < eh.e_phnum; i++)
		if (ph[i].p_type == PT_PHDR)
			bias = (unsigned long)ph - ph[i].p_vaddr;
	CHECK(bias != 0);

	unsigned long entry = getauxval(AT_ENTRY);
	CHECK(entry == bias + eh.e_entry);
	CHECK(entry == (unsigned long)_start);
	unsigned long base = getauxval(AT_BASE);
	CHECK(base != 0 && base != bias);
	if (check_failures)
		printf("%s: AT_ENTRY %#lx, bias %#lx, e_entry %#x, AT_BASE %#lx\n", PROGRAM, entry, bias,
		       eh.e_entry, base);
	return check_done();
}
