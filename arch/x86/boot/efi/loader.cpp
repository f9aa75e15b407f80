// The EFI loader: an EFI application that loads corekern from its own volume (with the
// optional files "initrd" and "cmdline" beside it), keeps a copy of the firmware's memory map,
// leaves the boot services and enters startup_32 with a zero page whose EFI block says "EL32".
// It runs wherever the firmware puts it: built position-independent, it needs no relocation.
#include <asm/bootparam.h>
#include <asm/e820.h>
#include <asm/efi.h>
#include <quorv/elf.h>

#include "firmware.h"

using namespace efi_loader;

namespace {

constexpr u16 protocol_version = 0x020a;
constexpr u8 loader_type = 0xff;
// The kernel reads its zero page, command line and memory map copy with paging off, and
// would move a RAM disk lying above its low memory.
constexpr u64 below_1g = 0x3fffffff;
constexpr u64 initrd_max = 0x37ffffff;
constexpr int map_tries = 4;
constexpr u32 stack_size = 16384;

const efi_guid_t loaded_image_guid = {0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
const efi_guid_t file_system_guid = {0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

system_table *st;
boot_services *bs;

void say(const char16_t *s) { st->con_out->output_string(st->con_out, s); }

efi_status_t fail(const char16_t *what, efi_status_t status)
{
	char16_t code[] = u" (status 0x00000000)\r\n";
	for (int i = 0; i < 8; i++)
		code[18 - i] = u"0123456789abcdef"[(status >> (4 * i)) & 0xf];
	say(u"EFI loader: ");
	say(what);
	say(code);
	return status ? status : EFI_ERROR_BIT | 1;
}

void zero(void *p, u32 len)
{
	for (u8 *b = (u8 *)p; len--; b++)
		*b = 0;
}

uintn pages_for(u64 bytes) { return (uintn)((bytes + 4095) >> 12); }

void *alloc_below(u64 bytes, u64 max)
{
	u64 addr = max;
	if (bs->allocate_pages(EFI_ALLOCATE_MAX_ADDRESS, EFI_LOADER_DATA, pages_for(bytes), &addr) != EFI_SUCCESS)
		return nullptr;
	zero((void *)(uintn)addr, (u32)(pages_for(bytes) << 12));
	return (void *)(uintn)addr;
}

struct blob {
	u8 *data;
	u32 size;
};

// A whole file into pages below max; size 0 when the file is not there.
efi_status_t read_file(file_handle *root, const char16_t *name, u64 max, blob *out)
{
	out->data = nullptr;
	out->size = 0;
	file_handle *f;
	if (root->open(root, &f, name, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS)
		return EFI_SUCCESS;
	u64 end = 0;
	efi_status_t status = f->set_position(f, ~0ULL);
	if (status == EFI_SUCCESS)
		status = f->get_position(f, &end);
	if (status == EFI_SUCCESS)
		status = f->set_position(f, 0);
	if (status == EFI_SUCCESS && end >= 0xffffffffULL)
		status = EFI_ERROR_BIT | 1;
	if (status == EFI_SUCCESS && end) {
		out->data = (u8 *)alloc_below(end, max);
		status = out->data ? EFI_SUCCESS : EFI_ERROR_BIT | 9;
	}
	u32 done = 0;
	while (status == EFI_SUCCESS && done < end) {
		uintn chunk = (uintn)end - done;
		status = f->read(f, &chunk, out->data + done);
		if (status == EFI_SUCCESS && chunk == 0)
			status = EFI_ERROR_BIT | 1;
		done += chunk;
	}
	f->close(f);
	if (status == EFI_SUCCESS)
		out->size = (u32)end;
	return status;
}

bool in_file(const blob &b, u32 off, u32 len) { return off <= b.size && len <= b.size - off; }

// A segment to copy to its physical address once the boot services are gone: the firmware
// may hold that memory as its own boot-time data until then.
struct segment {
	u8 *to;
	const u8 *from;
	u32 filesz, memsz;
};
constexpr u32 segments_max = 16;
struct kernel_plan {
	segment seg[segments_max];
	u32 nr;
	u32 lo, hi;  // the physical range the segments cover
	u32 entry;
};

// The image's segments, all but the multiboot shim's (the one holding the entry point):
// this loader enters the kernel itself.
efi_status_t plan_segments(const blob &k, kernel_plan *plan)
{
	const Elf32_Ehdr *eh = (const Elf32_Ehdr *)k.data;
	plan->nr = 0;
	plan->lo = 0xffffffff;
	plan->hi = 0;
	for (u32 i = 0; i < eh->e_phnum; i++) {
		u32 off = eh->e_phoff + i * eh->e_phentsize;
		if (!in_file(k, off, sizeof(Elf32_Phdr)))
			return EFI_ERROR_BIT | 1;
		const Elf32_Phdr *ph = (const Elf32_Phdr *)(k.data + off);
		if (ph->p_type != PT_LOAD || !ph->p_memsz)
			continue;
		if (eh->e_entry >= ph->p_vaddr && eh->e_entry - ph->p_vaddr < ph->p_memsz)
			continue;
		if (!in_file(k, ph->p_offset, ph->p_filesz) || ph->p_filesz > ph->p_memsz ||
		    ph->p_paddr + ph->p_memsz < ph->p_paddr || plan->nr == segments_max)
			return EFI_ERROR_BIT | 1;
		plan->seg[plan->nr++] = {(u8 *)(uintn)ph->p_paddr, k.data + ph->p_offset, ph->p_filesz, ph->p_memsz};
		if (ph->p_paddr < plan->lo)
			plan->lo = ph->p_paddr;
		if (ph->p_paddr + ph->p_memsz > plan->hi)
			plan->hi = ph->p_paddr + ph->p_memsz;
	}
	return plan->nr ? EFI_SUCCESS : EFI_ERROR_BIT | 1;
}

bool overlaps(const kernel_plan &plan, const void *p, u32 len)
{
	u32 a = (u32)(uintn)p;
	return a < plan.hi && a + len > plan.lo;
}

bool same(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

// Where startup_32 lies, from the image's symbol table; 0 when it is not there.
u32 find_startup(const blob &k)
{
	const Elf32_Ehdr *eh = (const Elf32_Ehdr *)k.data;
	for (u32 i = 0; i < eh->e_shnum; i++) {
		u32 off = eh->e_shoff + i * eh->e_shentsize;
		if (!in_file(k, off, sizeof(Elf32_Shdr)))
			return 0;
		const Elf32_Shdr *sh = (const Elf32_Shdr *)(k.data + off);
		if (sh->sh_type != SHT_SYMTAB || sh->sh_link >= eh->e_shnum)
			continue;
		const Elf32_Shdr *strs = (const Elf32_Shdr *)(k.data + eh->e_shoff + sh->sh_link * eh->e_shentsize);
		if (!in_file(k, sh->sh_offset, sh->sh_size) || !in_file(k, strs->sh_offset, strs->sh_size))
			return 0;
		const Elf32_Sym *sym = (const Elf32_Sym *)(k.data + sh->sh_offset);
		for (u32 n = 0; n < sh->sh_size / sizeof(Elf32_Sym); n++) {
			if (sym[n].st_name >= strs->sh_size)
				continue;
			const char *name = (const char *)k.data + strs->sh_offset + sym[n].st_name;
			// The name must end inside the string table.
			u32 room = strs->sh_size - sym[n].st_name;
			u32 len = 0;
			while (len < room && name[len])
				len++;
			if (len < room && same(name, "phys_startup_32"))
				return sym[n].st_value;
		}
	}
	return 0;
}

efi_status_t plan_kernel(const blob &k, kernel_plan *plan)
{
	const Elf32_Ehdr *eh = (const Elf32_Ehdr *)k.data;
	if (k.size < sizeof(*eh) || eh->e_ident[0] != 0x7f || eh->e_ident[1] != 'E' || eh->e_ident[2] != 'L' ||
	    eh->e_ident[3] != 'F' || eh->e_phentsize < sizeof(Elf32_Phdr) || eh->e_shentsize < sizeof(Elf32_Shdr))
		return EFI_ERROR_BIT | 1;
	plan->entry = find_startup(k);
	if (!plan->entry)
		return EFI_ERROR_BIT | 1;
	return plan_segments(k, plan);
}

void copy_cmdline(const blob &c, char *to)
{
	u32 n = 0;
	for (; n < c.size && n < COMMAND_LINE_SIZE - 1 && c.data[n] != '\n' && c.data[n] != '\r'; n++)
		to[n] = (char)c.data[n];
	to[n] = 0;
}

// The e820 map from the firmware's, neighbours of one type merged.
void fill_e820(boot_params *bp, const u8 *map, uintn size, uintn desc_size)
{
	bp->e820_entries = 0;
	for (uintn off = 0; off + sizeof(efi_memory_desc_t) <= size; off += desc_size) {
		const efi_memory_desc_t *md = (const efi_memory_desc_t *)(map + off);
		u64 len = md->num_pages << 12;
		u32 type = (u32)efi_e820_type(md);
		e820entry *last = bp->e820_entries ? &bp->e820_map[bp->e820_entries - 1] : nullptr;
		if (last && last->type == type && last->addr + last->size == md->phys_addr) {
			last->size += len;
			continue;
		}
		if (bp->e820_entries == E820MAX)
			continue;
		bp->e820_map[bp->e820_entries++] = {md->phys_addr, len, type};
	}
}

// Takes the final memory map into the zero page and leaves the boot services. The map may
// change between the two calls (the firmware's own events allocate); then it is taken again.
efi_status_t exit_firmware(handle image, boot_params *bp, const kernel_plan &plan)
{
	uintn size = 0, key, desc_size;
	u32 version;
	efi_status_t status = bs->get_memory_map(&size, nullptr, &key, &desc_size, &version);
	if (status != EFI_BUFFER_TOO_SMALL)
		return status;
	// Room for the descriptors the allocation itself adds.
	uintn room = size + 16 * desc_size;
	u8 *map = (u8 *)alloc_below(room, below_1g);
	if (!map || overlaps(plan, map, room))
		return EFI_ERROR_BIT | 9;
	for (int tries = 0; tries < map_tries; tries++) {
		size = room;
		status = bs->get_memory_map(&size, map, &key, &desc_size, &version);
		if (status != EFI_SUCCESS)
			return status;
		fill_e820(bp, map, size, desc_size);
		bp->efi_info.efi_memdesc_size = desc_size;
		bp->efi_info.efi_memdesc_version = version;
		bp->efi_info.efi_memmap = (u32)(uintn)map;
		bp->efi_info.efi_memmap_size = size;
		status = bs->exit_boot_services(image, key);
		if (status == EFI_SUCCESS)
			return status;
	}
	return status;
}

// On the loader's own stack, with the boot services gone: the segments into place, then
// startup_32 with paging off, as it expects (the firmware's mapping, if any, is one to one).
[[noreturn]] __attribute__((regparm(2))) void copy_and_enter(const kernel_plan *plan, boot_params *bp)
{
	for (u32 i = 0; i < plan->nr; i++) {
		const segment &sg = plan->seg[i];
		for (u32 b = 0; b < sg.memsz; b++)
			sg.to[b] = b < sg.filesz ? sg.from[b] : 0;
	}
	asm volatile("movl %%cr0, %%eax\n\t"
		     "andl $0x7fffffff, %%eax\n\t"
		     "movl %%eax, %%cr0\n\t"
		     "xorl %%ebp, %%ebp\n\t"
		     "xorl %%edi, %%edi\n\t"
		     "jmp *%0" ::"b"(plan->entry),
		     "S"(bp)
		     : "eax", "memory");
	__builtin_unreachable();
}

[[noreturn]] void enter_kernel(const kernel_plan *plan, boot_params *bp, u8 *stack_top)
{
	asm volatile("cli\n\t"
		     "movl %0, %%esp\n\t"
		     "call *%3" ::"r"(stack_top),
		     "a"(plan), "d"(bp), "r"(copy_and_enter)
		     : "memory");
	__builtin_unreachable();
}

}  // namespace

extern "C" {
void *memcpy(void *to, const void *from, unsigned int n);
void *memset(void *to, int c, unsigned int n);
// The application's entry point, as the firmware calls it.
efi_status_t efi_loader_main(handle image, system_table *systab);

// The compiler's block copies and fills.
void *memcpy(void *to, const void *from, unsigned int n)
{
	u8 *t = (u8 *)to;
	const u8 *f = (const u8 *)from;
	while (n--)
		*t++ = *f++;
	return to;
}

void *memset(void *to, int c, unsigned int n)
{
	for (u8 *t = (u8 *)to; n--; t++)
		*t = (u8)c;
	return to;
}

efi_status_t efi_loader_main(handle image, system_table *systab)
{
	st = systab;
	bs = systab->boot;
	loaded_image *li;
	simple_file_system *fs;
	file_handle *root;
	if (bs->handle_protocol(image, &loaded_image_guid, (void **)&li) != EFI_SUCCESS ||
	    bs->handle_protocol(li->device, &file_system_guid, (void **)&fs) != EFI_SUCCESS ||
	    fs->open_volume(fs, &root) != EFI_SUCCESS)
		return fail(u"no file system on the loader's volume", 0);

	blob kernel, cmdline, initrd;
	efi_status_t status = read_file(root, u"\\corekern", below_1g, &kernel);
	if (status != EFI_SUCCESS || !kernel.size)
		return fail(u"cannot read \\corekern", status);
	kernel_plan *plan = (kernel_plan *)alloc_below(sizeof(kernel_plan), below_1g);
	if (!plan)
		return fail(u"out of memory", 0);
	status = plan_kernel(kernel, plan);
	if (status != EFI_SUCCESS)
		return fail(u"cannot load corekern", status);
	if (read_file(root, u"\\cmdline", below_1g, &cmdline) != EFI_SUCCESS ||
	    read_file(root, u"\\initrd", initrd_max, &initrd) != EFI_SUCCESS)
		return fail(u"cannot read the command line or the RAM disk", 0);

	boot_params *bp = (boot_params *)alloc_below(sizeof(boot_params), below_1g);
	char *line = (char *)alloc_below(COMMAND_LINE_SIZE, below_1g);
	u8 *stack = (u8 *)alloc_below(stack_size, below_1g);
	if (!bp || !line || !stack)
		return fail(u"out of memory", 0);
	// Nothing the kernel still needs may lie where its segments go.
	if (overlaps(*plan, kernel.data, kernel.size) || overlaps(*plan, initrd.data, initrd.size) ||
	    overlaps(*plan, plan, sizeof(*plan)) || overlaps(*plan, bp, sizeof(*bp)) ||
	    overlaps(*plan, line, COMMAND_LINE_SIZE) || overlaps(*plan, stack, stack_size) ||
	    overlaps(*plan, (const void *)copy_and_enter, 4096))
		return fail(u"the loader's memory lies where the kernel goes", 0);
	copy_cmdline(cmdline, line);
	bp->hdr.version = protocol_version;
	bp->hdr.type_of_loader = loader_type;
	bp->hdr.hardware_subarch = X86_SUBARCH_PC;
	bp->hdr.cmd_line_ptr = (u32)(uintn)line;
	bp->hdr.ramdisk_image = (u32)(uintn)initrd.data;
	bp->hdr.ramdisk_size = initrd.size;
	memcpy(&bp->efi_info.efi_loader_signature, "EL32", 4);
	bp->efi_info.efi_systab = (u32)(uintn)systab;

	say(u"EFI loader: starting corekern\r\n");
	status = exit_firmware(image, bp, *plan);
	if (status != EFI_SUCCESS)
		return fail(u"cannot leave the boot services", status);
	enter_kernel(plan, bp, stack + stack_size);
}
}
