// The simulated VMI ROM (see vmi_rom.h). The window is mapped once, executable, at the
// kernel address of physical 0xc0000; each ROM writes its headers into it.
#include "vmi_rom.h"

#include <cstring>
#include <sys/mman.h>

#include <asm/page_types.h>
#include <asm/vmi_time.h>
#include <quorv/compiler.h>

// The ROM's CPUID: leaf in EAX and sub-leaf in ECX kept, every feature bit set in EDX.
extern "C" void vmi_sim_cpuid_entry(void);
__asm__(".text\n.globl vmi_sim_cpuid_entry\nvmi_sim_cpuid_entry:\n"
	"\tmovl $0x11111111, %ebx\n\tmovl $0xffffffff, %edx\n\tret\n");

std::vector<vmi_sim_rom::call_record> vmi_sim_rom::calls;
int vmi_sim_rom::init_result;
std::map<int, std::pair<uint8_t, void *>> vmi_sim_rom::relocs;
uint64_t vmi_sim_rom::frequency, vmi_sim_rom::counter, vmi_sim_rom::stolen, vmi_sim_rom::wallclock_ns;

namespace {
constexpr unsigned long window_size = VMI_ROM_END - VMI_ROM_START;

unsigned char *window()
{
	static unsigned char *w = [] {
		void *want = __va(VMI_ROM_START);
		void *p = mmap(want, window_size, PROT_READ | PROT_WRITE | PROT_EXEC,
			       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		return p == want ? (unsigned char *)p : nullptr;
	}();
	return w;
}

void record(int call, std::vector<uint64_t> args) { vmi_sim_rom::calls.push_back({call, std::move(args)}); }

int __regparm3 rom_init(void) { return vmi_sim_rom::init_result; }

u64 __regparm3 rom_get_reloc(int call)
{
	vmi_relocation_info rel = {};
	auto it = vmi_sim_rom::relocs.find(call);
	if (it != vmi_sim_rom::relocs.end()) {
		rel.type = it->second.first;
		rel.eip = (unsigned char *)it->second.second;
	}
	u64 v;
	memcpy(&v, &rel, sizeof(v));
	return v;
}

// A near jump at the entry field to the host function.
void put_jump(char *field, void *target)
{
	field[0] = (char)0xe9;
	s32 disp = (s32)((unsigned long)target - ((unsigned long)field + 5));
	memcpy(field + 1, &disp, 4);
}

// Entries that record their argument words; the getters answer fixed values.
unsigned long __regparm3 rom_get_cr0(void)
{
	record(VMI_CALL_GetCR0, {});
	return 0x8005003b;
}
void __regparm3 rom_irq(void) { record(VMI_CALL_DisableInterrupts, {}); }
void __regparm3 rom_set_pte(u64 pte, void *ptep, unsigned flags)
{
	record(VMI_CALL_SetPxELong, {pte, (unsigned long)ptep, flags});
}
void __regparm3 rom_update_pte(void *ptep, unsigned flags) { record(VMI_CALL_UpdatePxELong, {(unsigned long)ptep, flags}); }
void __regparm3 rom_allocate_page(u32 pfn, u32 flags, u32 clone, u32 start, u32 count)
{
	record(VMI_CALL_AllocatePage, {pfn, flags, clone, start, count});
}
void __regparm3 rom_release_page(u32 pfn, u32 flags) { record(VMI_CALL_ReleasePage, {pfn, flags}); }
void __regparm3 rom_flush_tlb(int how) { record(VMI_CALL_FlushTLB, {(u64)how}); }
void __regparm3 rom_set_lazy_mode(int mode) { record(VMI_CALL_SetLazyMode, {(u64)mode}); }
void __regparm3 rom_set_linear_mapping(int slot, void *va, u32 pages, u32 ppn)
{
	record(VMI_CALL_SetLinearMapping, {(u64)slot, (unsigned long)va, pages, ppn});
}
u64 __regparm3 rom_frequency(void) { return vmi_sim_rom::frequency; }
u64 __regparm3 rom_counter(int which)
{
	record(VMI_CALL_GetCycleCounter, {(u64)which});
	return which == VMI_CYCLES_AVAILABLE ? vmi_sim_rom::counter - vmi_sim_rom::stolen : vmi_sim_rom::counter;
}
u64 __regparm3 rom_wallclock(void) { return vmi_sim_rom::wallclock_ns; }
int __regparm3 rom_wallclock_updated(void) { return 0; }
void __regparm3 rom_set_alarm(u32 flags, u64 expiry, u64 period) { record(VMI_CALL_SetAlarm, {flags, expiry, period}); }
void __regparm3 rom_cancel_alarm(u32 flags) { record(VMI_CALL_CancelAlarm, {flags}); }
void __regparm3 rom_other(void) {}
}

bool vmi_sim_rom::window_mapped() { return window() != nullptr; }

vmi_sim_rom::vmi_sim_rom(unsigned long phys)
{
	calls.clear();
	relocs.clear();
	init_result = 0;
	frequency = counter = stolen = wallclock_ns = 0;
	unsigned char *base = window() + (phys - VMI_ROM_START);
	memset(window(), 0, window_size);
	hdr_ = (vrom_header *)base;
	hdr_->rom_signature = 0xaa55;
	hdr_->rom_length = 0x40;
	hdr_->vrom_signature = VMI_SIGNATURE;
	hdr_->api_version_maj = 3;
	hdr_->api_version_min = 2;
	hdr_->virtual_top = 0xff000000;
	hdr_->pci_header_offs = 0x200;
	hdr_->pnp_header_offs = 0x240;
	put_jump(hdr_->vmi_init, (void *)rom_init);
	put_jump(hdr_->get_reloc, (void *)rom_get_reloc);

	pci_header *p = pci();
	memcpy(p->sig, "PCIR", 4);
	p->vendorID = (short)PCI_VENDOR_ID_VMWARE;
	p->deviceID = PCI_DEVICE_ID_VMWARE_VMI;
	p->rom_version_maj = 1;
	p->rom_version_min = 5;

	pnp_header pnp = {};
	memcpy(pnp.sig, "$PnP", 4);
	pnp.manufacturer_offset = 0x280;
	pnp.product_offset = 0x290;
	memcpy(base + 0x240, &pnp, sizeof(pnp));
	strcpy((char *)base + 0x280, "Quorv");
	strcpy((char *)base + 0x290, "Sim-ROM");
}

vmi_sim_rom::~vmi_sim_rom()
{
	memset(window(), 0, window_size);
	relocs.clear();
}

pci_header *vmi_sim_rom::pci() const { return (pci_header *)((unsigned char *)hdr_ + 0x200); }

void *vmi_sim_rom::entry_of(int call)
{
	switch (call) {
	case VMI_CALL_CPUID: return (void *)vmi_sim_cpuid_entry;
	case VMI_CALL_GetCR0: return (void *)rom_get_cr0;
	case VMI_CALL_DisableInterrupts: return (void *)rom_irq;
	case VMI_CALL_SetPxELong: return (void *)rom_set_pte;
	case VMI_CALL_UpdatePxELong: return (void *)rom_update_pte;
	case VMI_CALL_AllocatePage: return (void *)rom_allocate_page;
	case VMI_CALL_ReleasePage: return (void *)rom_release_page;
	case VMI_CALL_FlushTLB: return (void *)rom_flush_tlb;
	case VMI_CALL_SetLazyMode: return (void *)rom_set_lazy_mode;
	case VMI_CALL_SetLinearMapping: return (void *)rom_set_linear_mapping;
	case VMI_CALL_GetCycleFrequency: return (void *)rom_frequency;
	case VMI_CALL_GetCycleCounter: return (void *)rom_counter;
	case VMI_CALL_GetWallclockTime: return (void *)rom_wallclock;
	case VMI_CALL_WallclockUpdated: return (void *)rom_wallclock_updated;
	case VMI_CALL_SetAlarm: return (void *)rom_set_alarm;
	case VMI_CALL_CancelAlarm: return (void *)rom_cancel_alarm;
	default: return (void *)rom_other;
	}
}

void vmi_sim_rom::answer(int call, uint8_t type, void *eip) { relocs[call] = {type, eip ? eip : entry_of(call)}; }

// The calls whose entries record something; the rest of the tables stay native.
void vmi_sim_rom::answer_all_calls()
{
	for (int call : {VMI_CALL_CPUID, VMI_CALL_GetCR0, VMI_CALL_DisableInterrupts, VMI_CALL_SetPxELong,
			 VMI_CALL_UpdatePxELong, VMI_CALL_AllocatePage, VMI_CALL_ReleasePage, VMI_CALL_FlushTLB,
			 VMI_CALL_SetLazyMode, VMI_CALL_SetLinearMapping})
		answer(call, VMI_RELOCATION_CALL_REL);
}
