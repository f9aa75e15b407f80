// Fills, copies and image blits for framebuffers in system memory.
#include <quorv/export.h>
#include <quorv/fb.h>

#include "fb_draw.h"

namespace {

// Instantiates the fb_draw templates for ordinary memory: system_memory supplies the 32-bit load
// and store as plain dereferences, and each exported wrapper hands its arguments unchanged to the
// matching template, which does the drawing.
struct system_memory {
	static u32 read(const u32 *p) { return *p; }
	static void write(u32 v, u32 *p) { *p = v; }
};

}  // namespace

extern "C" {

void sys_fillrect(fb_info *info, const fb_fillrect *rect)
{
	fb_draw::fillrect<system_memory>(info, rect);
}
EXPORT_SYMBOL(sys_fillrect);

void sys_copyarea(fb_info *info, const fb_copyarea *area)
{
	fb_draw::copyarea<system_memory>(info, area);
}
EXPORT_SYMBOL(sys_copyarea);

void sys_imageblit(fb_info *info, const fb_image *image)
{
	fb_draw::imageblit<system_memory>(info, image);
}
EXPORT_SYMBOL(sys_imageblit);
}
