// Colour maps: the four default maps, allocation and copying, and setting a map through the
// driver's colour registers (from the kernel or from a program's arrays).
#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/kernel.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Keeps colour maps as parallel 16-bit arrays that cover a range of colour registers, from start
// for len entries. Copies between maps touch only the registers both ranges share, which one
// overlap helper works out. A new map is filled from the default that suits its length, and a map
// from a program is first copied into a kernel one, then set under the framebuffer's lock. A map
// the driver accepts is also kept in the framebuffer's own cmap, from which a mode change loads it
// again.
u16 red2[] = {0x0000, 0xaaaa};
u16 green2[] = {0x0000, 0xaaaa};
u16 blue2[] = {0x0000, 0xaaaa};

u16 red4[] = {0x0000, 0xaaaa, 0x5555, 0xffff};
u16 green4[] = {0x0000, 0xaaaa, 0x5555, 0xffff};
u16 blue4[] = {0x0000, 0xaaaa, 0x5555, 0xffff};

u16 red8[] = {0x0000, 0x0000, 0x0000, 0x0000, 0xaaaa, 0xaaaa, 0xaaaa, 0xaaaa};
// Entry 6 has half the green of a plain dark yellow, which makes it brown.
u16 green8[] = {0x0000, 0x0000, 0xaaaa, 0xaaaa, 0x0000, 0x0000, 0x5555, 0xaaaa};
u16 blue8[] = {0x0000, 0xaaaa, 0x0000, 0xaaaa, 0x0000, 0xaaaa, 0x0000, 0xaaaa};

u16 red16[] = {0x0000, 0x0000, 0x0000, 0x0000, 0xaaaa, 0xaaaa, 0xaaaa, 0xaaaa,
	       0x5555, 0x5555, 0x5555, 0x5555, 0xffff, 0xffff, 0xffff, 0xffff};
u16 green16[] = {0x0000, 0x0000, 0xaaaa, 0xaaaa, 0x0000, 0x0000, 0x5555, 0xaaaa,
		 0x5555, 0x5555, 0xffff, 0xffff, 0x5555, 0x5555, 0xffff, 0xffff};
u16 blue16[] = {0x0000, 0xaaaa, 0x0000, 0xaaaa, 0x0000, 0xaaaa, 0x0000, 0xaaaa,
		0x5555, 0xffff, 0x5555, 0xffff, 0x5555, 0xffff, 0x5555, 0xffff};

const fb_cmap default_2_colors = {0, 2, red2, green2, blue2, nullptr};
const fb_cmap default_4_colors = {0, 4, red4, green4, blue4, nullptr};
const fb_cmap default_8_colors = {0, 8, red8, green8, blue8, nullptr};
const fb_cmap default_16_colors = {0, 16, red16, green16, blue16, nullptr};

// The overlap of two maps' ranges: where it starts in each, and how many entries.
bool cmap_overlap(const fb_cmap *from, const fb_cmap *to, u32 *fromoff, u32 *tooff, u32 *size)
{
	*fromoff = 0;
	*tooff = 0;
	if (to->start > from->start)
		*fromoff = to->start - from->start;
	else
		*tooff = from->start - to->start;
	// An empty map fails here too, as offset 0 is not below length 0. A map of registers 0 to 15
	// against one of 4 to 7 gives fromoff 4, tooff 0 and size min(12, 4) = 4.
	if (*fromoff >= from->len || *tooff >= to->len)
		return false;
	*size = min(from->len - *fromoff, to->len - *tooff);
	return true;
}

// The const covers the fb_cmap only; the arrays it points to are written in place, so the default
// arrays must stay writable.
void invert_map(const fb_cmap *map)
{
	for (u32 i = 0; i < map->len; i++) {
		map->red[i] = (u16)~map->red[i];
		map->green[i] = (u16)~map->green[i];
		map->blue[i] = (u16)~map->blue[i];
	}
}

}  // namespace

extern "C" {

int fb_alloc_cmap(fb_cmap *cmap, int len, int transp)
{
	// A negative length, or one whose arrays cannot be sized, is no map.
	if (len < 0 || (size_t)len > (size_t)INT_MAX / sizeof(u16))
		return -ENOMEM;
	u32 size = (u32)len * sizeof(u16);
	// Arrays of the right length are kept as they are. Otherwise the old ones are freed first, so
	// the caller must pass a map that is zeroed or holds arrays from kmalloc.
	if (cmap->len != (u32)len) {
		fb_dealloc_cmap(cmap);
		if (!len)
			return 0;
		cmap->red = (u16 *)kmalloc(size, GFP_ATOMIC);
		cmap->green = (u16 *)kmalloc(size, GFP_ATOMIC);
		cmap->blue = (u16 *)kmalloc(size, GFP_ATOMIC);
		if (!cmap->red || !cmap->green || !cmap->blue)
			goto fail;
		if (transp) {
			cmap->transp = (u16 *)kmalloc(size, GFP_ATOMIC);
			if (!cmap->transp)
				goto fail;
		} else {
			cmap->transp = nullptr;
		}
	}
	cmap->start = 0;
	cmap->len = (u32)len;
	fb_copy_cmap(fb_default_cmap(len), cmap);
	return 0;

fail:
	// Freeing copes with a half-made map, as kfree takes null and the pointers were cleared before
	// the first allocation.
	fb_dealloc_cmap(cmap);
	return -ENOMEM;
}

void fb_dealloc_cmap(fb_cmap *cmap)
{
	kfree(cmap->red);
	kfree(cmap->green);
	kfree(cmap->blue);
	kfree(cmap->transp);
	cmap->red = cmap->green = cmap->blue = cmap->transp = nullptr;
	cmap->len = 0;
}

const fb_cmap *fb_default_cmap(int len)
{
	if (len <= 2)
		return &default_2_colors;
	if (len <= 4)
		return &default_4_colors;
	if (len <= 8)
		return &default_8_colors;
	return &default_16_colors;
}

int fb_copy_cmap(const fb_cmap *from, fb_cmap *to)
{
	u32 fromoff, tooff, size;
	if (!cmap_overlap(from, to, &fromoff, &tooff, &size))
		return -EINVAL;
	size *= sizeof(u16);
	memcpy(to->red + tooff, from->red + fromoff, size);
	memcpy(to->green + tooff, from->green + fromoff, size);
	memcpy(to->blue + tooff, from->blue + fromoff, size);
	if (from->transp && to->transp)
		memcpy(to->transp + tooff, from->transp + fromoff, size);
	return 0;
}

int fb_cmap_to_user(const fb_cmap *from, fb_cmap_user *to)
{
	u32 fromoff, tooff, size;
	// Gives the user's map the kernel type for the overlap test, without its user pointers.
	const fb_cmap to_range = {to->start, to->len, nullptr, nullptr, nullptr, nullptr};
	if (!cmap_overlap(from, &to_range, &fromoff, &tooff, &size))
		return -EINVAL;
	size *= sizeof(u16);
	if (copy_to_user(to->red + tooff, from->red + fromoff, size) ||
	    copy_to_user(to->green + tooff, from->green + fromoff, size) ||
	    copy_to_user(to->blue + tooff, from->blue + fromoff, size))
		return -EFAULT;
	if (from->transp && to->transp &&
	    copy_to_user(to->transp + tooff, from->transp + fromoff, size))
		return -EFAULT;
	return 0;
}

int fb_set_cmap(fb_cmap *cmap, fb_info *info)
{
	const fb_ops *ops = info->fbops;
	// The cast also refuses a start from 0x80000000 up.
	if ((int)cmap->start < 0 || (!ops->fb_setcolreg && !ops->fb_setcmap))
		return -EINVAL;
	int rc = 0;
	if (ops->fb_setcmap) {
		rc = ops->fb_setcmap(cmap, info);
	} else {
		u32 start = cmap->start;
		for (u32 i = 0; i < cmap->len; i++) {
			unsigned hred = cmap->red[i], hgreen = cmap->green[i], hblue = cmap->blue[i];
			unsigned htransp = cmap->transp ? cmap->transp[i] : 0xffff;
			if (ops->fb_setcolreg(start++, hred, hgreen, hblue, htransp, info)) {
				// Registers set before the refused one keep their new colours, while info->cmap
				// still holds the old map.
				rc = -EINVAL;
				break;
			}
		}
	}
	if (!rc)
		fb_copy_cmap(cmap, &info->cmap);
	return rc;
}

int fb_set_user_cmap(fb_cmap_user *cmap, fb_info *info)
{
	// A length whose arrays cannot be sized is refused before anything is allocated.
	if (cmap->len > (u32)INT_MAX / sizeof(u16))
		return -EINVAL;
	size_t size = cmap->len * sizeof(u16);
	// Starts empty so that fb_alloc_cmap has nothing to free.
	fb_cmap umap = {};
	int rc = fb_alloc_cmap(&umap, (int)cmap->len, cmap->transp != nullptr);
	if (rc)
		return rc;
	if (copy_from_user(umap.red, cmap->red, size) || copy_from_user(umap.green, cmap->green, size) ||
	    copy_from_user(umap.blue, cmap->blue, size) ||
	    (cmap->transp && copy_from_user(umap.transp, cmap->transp, size))) {
		rc = -EFAULT;
		goto out;
	}
	// Only now, as fb_alloc_cmap resets start to 0.
	umap.start = cmap->start;
	if (!lock_fb_info(info)) {
		rc = -ENODEV;
		goto out;
	}
	rc = fb_set_cmap(&umap, info);
	unlock_fb_info(info);
out:
	fb_dealloc_cmap(&umap);
	return rc;
}

// Changes the shared defaults, so maps allocated later start inverted and a second call restores
// them; maps already allocated keep their colours.
void fb_invert_cmaps(void)
{
	invert_map(&default_2_colors);
	invert_map(&default_4_colors);
	invert_map(&default_8_colors);
	invert_map(&default_16_colors);
}
}
