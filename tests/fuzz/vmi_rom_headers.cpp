// A VMI ROM whose headers, PCI and PnP structures and relocation answers come from the input,
// found by the search and activated, its interrupt sites patched: nothing is read outside the
// ROM, no answer stops the machine, and a ROM taken fills the tables only with its entries,
// vmi_nop or the native operations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../pvsim/guest_tables.h"
#include "../pvsim/vmi_rom.h"

#include <asm/alternative.h>
#include <asm/io_apic.h>
#include <asm/paravirt.h>
#include <asm/vmi.h>
#include <asm/x86_init.h>

namespace {
// The calls whose answers the input chooses.
const int answered[] = {VMI_CALL_CPUID, VMI_CALL_GetCR0, VMI_CALL_DisableInterrupts, VMI_CALL_EnableInterrupts,
			VMI_CALL_IRET, VMI_CALL_SYSEXIT, VMI_CALL_SetPxELong, VMI_CALL_UpdatePxELong,
			VMI_CALL_AllocatePage, VMI_CALL_ReleasePage, VMI_CALL_FlushTLB, VMI_CALL_SetLazyMode,
			VMI_CALL_SetLinearMapping, VMI_CALL_GetCycleFrequency, VMI_CALL_GetCycleCounter,
			VMI_CALL_SetAlarm, VMI_CALL_CancelAlarm, VMI_CALL_GetWallclockTime};
constexpr size_t header_bytes = 128, tail_bytes = 0x100;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!vmi_sim_rom::window_mapped() || size < header_bytes)
		return 0;
	static const saved_guest_tables native;

	vmi_sim_rom rom;
	// The header up to the two entries, then the structures behind it.
	memcpy(rom.header(), data, header_bytes);
	data += header_bytes;
	size -= header_bytes;
	size_t tail = size < tail_bytes ? size : tail_bytes;
	memcpy((uint8_t *)rom.header() + 0x200, data, tail);
	data += tail;
	size -= tail;
	for (int call : answered) {
		if (!size)
			break;
		rom.answer(call, *data++);
		size--;
	}
	vmi_sim_rom::frequency = size >= 8 ? *(const uint64_t *)data : 0;

	vmi_rom = nullptr;
	disable_vmi_timer = 0;
	vmi_init();
	vmi_activate();
	if (vmi_rom) {
		alignas(16) uint8_t text[16];
		for (u8 type : {PARAVIRT_PATCH(pv_irq_ops.irq_disable), PARAVIRT_PATCH(pv_cpu_ops.iret)}) {
			memset(text, 0x90, sizeof(text));
			text[0] = 0xff;
			text[1] = 0x15;
			paravirt_patch_site site = {text, type, 6, CLBR_ANY};
			apply_paravirt(&site, &site + 1);
		}
	}

	native.restore();
	vmi_rom = nullptr;
	no_timer_check = 0;
	return 0;
}
