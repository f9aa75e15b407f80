// The paravirtual framebuffer's shared page: geometry, the machine frames of the pixels and two
// event rings, the outgoing one telling the backend which rectangles changed.
#pragma once

#include <quorv/fb.h>
#include <quorv/irqreturn.h>
#include <quorv/types.h>
#include <quorv/xen/xenbus.h>
#include <stddef.h>

// The screen until told otherwise: also the pointer's absolute range.
#define XENFB_WIDTH 800
#define XENFB_HEIGHT 600
#define XENFB_DEPTH 32

#define XENFB_TYPE_UPDATE 2
#define XENFB_TYPE_RESIZE 3

#define XENFB_IN_RING_OFFS 1024
#define XENFB_IN_RING_SIZE 1024
#define XENFB_OUT_RING_OFFS 2048
#define XENFB_OUT_RING_SIZE 2048
#define XENFB_EVENT_SIZE 40
#define XENFB_OUT_RING_LEN (XENFB_OUT_RING_SIZE / XENFB_EVENT_SIZE)
// Machine frames listed by one page of the frame list.
#define XENFB_MFNS_PER_PAGE 1024

extern "C" {

struct xenfb_update {
	u8 type;
	s32 x, y, width, height;
};
static_assert(offsetof(xenfb_update, x) == 4 && offsetof(xenfb_update, height) == 16);

struct xenfb_resize {
	u8 type;
	s32 width, height, stride, depth, offset;
};
static_assert(offsetof(xenfb_resize, width) == 4 && offsetof(xenfb_resize, offset) == 20);

union xenfb_out_event {
	u8 type;
	xenfb_update update;
	xenfb_resize resize;
	char pad[XENFB_EVENT_SIZE];
};
static_assert(sizeof(xenfb_out_event) == XENFB_EVENT_SIZE);

union xenfb_in_event {
	u8 type;
	char pad[XENFB_EVENT_SIZE];
};

struct xenfb_page {
	u32 in_cons, in_prod;
	u32 out_cons, out_prod;
	s32 width, height;
	u32 line_length;
	u32 mem_length;
	u8 depth;
	// Machine frames of the pages of the frame list, each listing XENFB_MFNS_PER_PAGE frames.
	unsigned long pd[(XENFB_IN_RING_OFFS - 36) / sizeof(unsigned long)];
	char in[XENFB_IN_RING_SIZE];
	char out[XENFB_OUT_RING_SIZE];
};
static_assert(offsetof(xenfb_page, depth) == 32 && offsetof(xenfb_page, pd) == 36);
static_assert(offsetof(xenfb_page, in) == XENFB_IN_RING_OFFS && offsetof(xenfb_page, out) == XENFB_OUT_RING_OFFS);
static_assert(sizeof(xenfb_page) == 4096);

// The "video" parameter: framebuffer memory in MiB, then width and height in pixels.
enum { KPARAM_MEM, KPARAM_WIDTH, KPARAM_HEIGHT, KPARAM_CNT };
extern int xenfb_video[KPARAM_CNT];

// The frontend driver "vfb" and its framebuffer operations.
int xenfb_init(void);
void xenfb_cleanup(void);
int xenfb_probe(xenbus_device *dev, const xenbus_device_id *id);
int xenfb_remove(xenbus_device *dev);
int xenfb_resume(xenbus_device *dev);
void xenfb_backend_changed(xenbus_device *dev, xenbus_state backend_state);
irqreturn_t xenfb_event_handler(int irq, void *dev_id);
void xenfb_deferred_io(fb_info *fb_info, list_head *pagelist);
ssize_t xenfb_write(fb_info *p, const char *buf, size_t count, loff_t *ppos);
int xenfb_check_var(fb_var_screeninfo *var, fb_info *info);
int xenfb_set_par(fb_info *info);
int xenfb_setcolreg(unsigned regno, unsigned red, unsigned green, unsigned blue, unsigned transp, fb_info *info);
void xenfb_fillrect(fb_info *p, const fb_fillrect *rect);
void xenfb_copyarea(fb_info *p, const fb_copyarea *area);
void xenfb_imageblit(fb_info *p, const fb_image *image);

inline xenfb_out_event *xenfb_out_ring_ref(xenfb_page *page, u32 idx)
{
	return (xenfb_out_event *)(page->out + (idx % XENFB_OUT_RING_LEN) * XENFB_EVENT_SIZE);
}
}
