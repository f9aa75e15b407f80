// The PC's fixed resources: the legacy I/O ports every PC has and the VGA memory window.
#include <asm/x86_init.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>

namespace {

resource video_ram_resource = {0xa0000, 0xbffff, "Video RAM area", RES_TYPE_MEM | RES_BUSY,
			       nullptr, nullptr, nullptr};

struct std_port {
	const char *name;
	resource_size_t start, end;
};
constexpr std_port standard_io[] = {
	{"dma1", 0x00, 0x1f},     {"pic1", 0x20, 0x21},         {"timer0", 0x40, 0x43},
	{"timer1", 0x50, 0x53},   {"keyboard", 0x60, 0x60},     {"keyboard", 0x64, 0x64},
	{"dma page reg", 0x80, 0x8f}, {"pic2", 0xa0, 0xa1},     {"dma2", 0xc0, 0xdf},
	{"fpu", 0xf0, 0xff},
};
resource standard_io_resources[ARRAY_SIZE(standard_io)];

}  // namespace

extern "C" {

void reserve_standard_io_resources(void)
{
	for (unsigned i = 0; i < ARRAY_SIZE(standard_io); i++) {
		resource *r = &standard_io_resources[i];
		*r = {standard_io[i].start, standard_io[i].end, standard_io[i].name,
		      RES_TYPE_IO | RES_BUSY, nullptr, nullptr, nullptr};
		(void)request_resource(&ioport_resource, r);
	}
}

void i386_reserve_resources(void)
{
	(void)request_resource(&iomem_resource, &video_ram_resource);
	reserve_standard_io_resources();
}

}
