// The host bridge's shadow-RAM control across S3. The firmware's resume path may leave its
// upper memory write-protected where, while the system ran, it was writable; its video code
// keeps a stack there, so the wake-up program's video BIOS calls return to garbage. The
// kernel records the bytes as they are before the sleep and the wake-up program writes them
// back before it calls the firmware.
#include <asm/acpi_wakeup.h>

namespace {

struct shadow_control {
	u32 bridge_id;  // vendor | device << 16
	u8 offset, count;
};

// The programmable attribute map registers: the BIOS area, then 0xc0000-0xeffff.
constexpr shadow_control bridges[] = {
	{0x12378086, 0x59, 7},  // 440FX
	{0x29c08086, 0x90, 7},  // Q35 memory controller hub
};

}  // namespace

extern "C" void wakeup_shadow_save(wakeup_shadow *ws, u32 bridge_id, u8 (*read)(u8 offset))
{
	*ws = {};
	for (const auto &b : bridges) {
		if (b.bridge_id != bridge_id)
			continue;
		ws->address = 0x80000000u | b.offset;
		ws->count = b.count;
		for (u8 i = 0; i < b.count; i++)
			ws->values[i] = read((u8)(b.offset + i));
		return;
	}
}
