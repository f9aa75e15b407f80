// Moving the prelinked vDSO image to its run address: the entry point, program headers,
// dynamic section, section addresses and symbol values gain the base.
#include <asm/vdso.h>
#include <quorv/elf.h>
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/string.h>

namespace {
struct vdso_sym {
	Elf32_Word st_name;
	Elf32_Addr st_value;
	Elf32_Word st_size;
	unsigned char st_info;
	unsigned char st_other;
	Elf32_Half st_shndx;
};
// The tables are walked by casting raw image bytes, so the struct must match the ELF entry
// exactly: 4 + 4 + 4 + 1 + 1 + 2 = 16.
static_assert(sizeof(vdso_sym) == 16 && offsetof(vdso_sym, st_shndx) == 14);

struct vdso_dyn {
	s32 d_tag;
	Elf32_Word d_val;
};
static_assert(sizeof(vdso_dyn) == 8);

// Whether [off, off + len) lies within the image.
bool inside(unsigned long size, unsigned long off, unsigned long len)
{
	// Testing off first keeps the subtraction from wrapping, and off + len, which could overflow,
	// is never formed. With size 4096 and off 4090, a len of 8 fails because only 6 bytes remain.
	return off <= size && len <= size - off;
}

// What the dynamic tag's value is: true for an address.
enum class dyn_kind { address, value, unexpected };

dyn_kind classify_dyn(unsigned long tag)
{
	switch (tag) {
	case 3: case 4: case 5: case 6: case 7:  // PLTGOT, HASH, STRTAB, SYMTAB, RELA
	case 12: case 13:                         // INIT, FINI
	case 17: case 21: case 23:                // REL, DEBUG, JMPREL
	case 0x6ffffff0: case 0x6ffffffc: case 0x6ffffffe:  // VERSYM, VERDEF, VERNEED
		return dyn_kind::address;
	case 0x6ffffff9: case 0x6ffffffa: case 0x6ffffffb: case 0x6ffffffd: case 0x6fffffff:
		return dyn_kind::value;
	}
	if (tag >= 0x6ffffe00 && tag <= 0x6ffffeff)
		return dyn_kind::address;
	if (tag >= 0x6ffffd00 && tag <= 0x6ffffdff)
		return dyn_kind::value;
	if (tag < 32)
		return dyn_kind::value;
	// From the encoding tag on, and in the operating-system range, even tags are addresses.
	if (tag < 0x60000000 || (tag >= 0x6000000d && tag < 0x6ffff000))
		return (tag & 1) ? dyn_kind::value : dyn_kind::address;
	// Reached, for example, by 0x60000000 to 0x6000000c; the caller logs such a tag and leaves its
	// value alone.
	return dyn_kind::unexpected;
}

void reloc_dyn(unsigned char *image, unsigned long size, const Elf32_Phdr *ph, unsigned long base)
{
	if (!inside(size, ph->p_offset, ph->p_filesz))
		return;
	auto *dyn = (vdso_dyn *)(image + ph->p_offset);
	unsigned long n = ph->p_filesz / sizeof(vdso_dyn);
	// Stops at the null tag or at the segment's end, whichever comes first; the division above
	// drops a trailing partial entry.
	for (unsigned long i = 0; i < n && dyn[i].d_tag != 0; i++) {
		unsigned long tag = (unsigned long)dyn[i].d_tag;
		switch (classify_dyn(tag)) {
		case dyn_kind::address:
			dyn[i].d_val += base;
			break;
		case dyn_kind::value:
			break;
		case dyn_kind::unexpected:
			printk(KERN_INFO "VDSO: unexpected DT_tag %x\n", (unsigned)tag);
			break;
		}
	}
}

void reloc_symtab(unsigned char *image, unsigned long size, const Elf32_Shdr *sh, unsigned long base)
{
	if (!inside(size, sh->sh_offset, sh->sh_size))
		return;
	auto *sym = (vdso_sym *)(image + sh->sh_offset);
	unsigned long n = sh->sh_size / sizeof(vdso_sym);
	for (unsigned long i = 0; i < n; i++) {
		// Undefined and absolute symbols do not move with the image. SHN_ABS must be tested before
		// the reserved range below, which includes it.
		if (sym[i].st_shndx == 0 || sym[i].st_shndx == SHN_ABS)
			continue;
		if (sym[i].st_shndx >= SHN_LORESERVE) {
			printk(KERN_INFO "VDSO: unexpected st_shndx %x\n", (unsigned)sym[i].st_shndx);
			continue;
		}
		sym[i].st_value += base;
	}
}
}  // namespace

extern "C" {
// The base is added in place, so a second call on the same image would shift everything twice. The
// header checks come before the first write: -EINVAL means the image is unchanged.
int vdso_relocate(void *img, unsigned long size, unsigned long base)
{
	auto *image = (unsigned char *)img;
	if (size < sizeof(Elf32_Ehdr))
		return -EINVAL;
	auto *ehdr = (Elf32_Ehdr *)image;
	if (memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0 || ehdr->e_type != ET_DYN ||
	    (ehdr->e_machine != EM_386 && ehdr->e_machine != EM_486))
		return -EINVAL;
	// The counts are 16-bit, so the products cannot overflow: at most 65535 * 40 = 2621400 for
	// sections.
	unsigned long phsize = (unsigned long)ehdr->e_phnum * sizeof(Elf32_Phdr);
	unsigned long shsize = (unsigned long)ehdr->e_shnum * sizeof(Elf32_Shdr);
	// A table with a zero count skips its checks, since its loop below never runs.
	if ((ehdr->e_phnum && (ehdr->e_phentsize != sizeof(Elf32_Phdr) || !inside(size, ehdr->e_phoff, phsize))) ||
	    (ehdr->e_shnum && (ehdr->e_shentsize != sizeof(Elf32_Shdr) || !inside(size, ehdr->e_shoff, shsize))))
		return -EINVAL;

	ehdr->e_entry += base;
	auto *phdr = (Elf32_Phdr *)(image + ehdr->e_phoff);
	for (unsigned i = 0; i < ehdr->e_phnum; i++) {
		phdr[i].p_vaddr += base;
		if (phdr[i].p_type == PT_DYNAMIC)
			reloc_dyn(image, size, &phdr[i], base);
	}
	auto *shdr = (Elf32_Shdr *)(image + ehdr->e_shoff);
	for (unsigned i = 0; i < ehdr->e_shnum; i++) {
		// Only allocated sections occupy memory at run time; the others have no address to move.
		if (shdr[i].sh_flags & SHF_ALLOC)
			shdr[i].sh_addr += base;
		if (shdr[i].sh_type == SHT_SYMTAB || shdr[i].sh_type == SHT_DYNSYM)
			reloc_symtab(image, size, &shdr[i], base);
	}
	return 0;
}
}
