// Fills, copies and image blits for framebuffers in device memory.
#include <quorv/export.h>
#include <quorv/fb.h>

#include "fb_draw.h"
#include "fb_io.h"

namespace {

// Supplies the drawing templates of fb_draw with 32-bit accessors that go through fb_readl and
// fb_writel, then exports one instance each for fill, copy and image blit; the algorithms
// themselves live in the templates.
struct device_memory {
	static u32 read(const u32 *p) { return fb_readl(p); }
	static void write(u32 v, u32 *p) { fb_writel(v, p); }
};

}  // namespace

extern "C" {

void cfb_fillrect(fb_info *info, const fb_fillrect *rect)
{
	fb_draw::fillrect<device_memory>(info, rect);
}
EXPORT_SYMBOL(cfb_fillrect);

void cfb_copyarea(fb_info *info, const fb_copyarea *area)
{
	fb_draw::copyarea<device_memory>(info, area);
}
EXPORT_SYMBOL(cfb_copyarea);

void cfb_imageblit(fb_info *info, const fb_image *image)
{
	fb_draw::imageblit<device_memory>(info, image);
}
EXPORT_SYMBOL(cfb_imageblit);
}
