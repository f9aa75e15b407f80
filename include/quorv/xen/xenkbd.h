// The paravirtual keyboard's shared page: the backend's keyboard and pointer events come in on
// its ring.
#pragma once

#include <quorv/irqreturn.h>
#include <quorv/types.h>
#include <quorv/xen/xenbus.h>
#include <stddef.h>

#define XENKBD_TYPE_MOTION 1
#define XENKBD_TYPE_KEY 3
#define XENKBD_TYPE_POS 4

#define XENKBD_IN_RING_OFFS 1024
#define XENKBD_IN_RING_SIZE 2048
#define XENKBD_OUT_RING_OFFS 3072
#define XENKBD_OUT_RING_SIZE 1024
#define XENKBD_EVENT_SIZE 40
// 2048 / 40 gives 51 whole events; the last 8 bytes of the ring never hold one.
#define XENKBD_IN_RING_LEN (XENKBD_IN_RING_SIZE / XENKBD_EVENT_SIZE)

extern "C" {

struct xenkbd_motion {
	u8 type;
	s32 rel_x, rel_y, rel_z;
};
static_assert(offsetof(xenkbd_motion, rel_x) == 4 && offsetof(xenkbd_motion, rel_z) == 12);

struct xenkbd_key {
	u8 type;
	u8 pressed;
	u32 keycode;
};
static_assert(offsetof(xenkbd_key, pressed) == 1 && offsetof(xenkbd_key, keycode) == 4);

struct xenkbd_position {
	u8 type;
	s32 abs_x, abs_y, rel_z;
};
static_assert(offsetof(xenkbd_position, abs_x) == 4 && offsetof(xenkbd_position, rel_z) == 12);

// The type byte sits at offset 0 in each member, so read type first and then pick the member it
// names. The pad member keeps each ring slot at 40 bytes, however short the event is.
union xenkbd_in_event {
	u8 type;
	xenkbd_motion motion;
	xenkbd_key key;
	xenkbd_position pos;
	char pad[XENKBD_EVENT_SIZE];
};
static_assert(sizeof(xenkbd_in_event) == XENKBD_EVENT_SIZE);

struct xenkbd_page {
	u32 in_cons, in_prod;
	u32 out_cons, out_prod;
	// The four indices take 16 bytes, so 1008 bytes of filler put the input ring at offset 1024,
	// where the backend looks for it.
	char unused[XENKBD_IN_RING_OFFS - 16];
	char in[XENKBD_IN_RING_SIZE];
	char out[XENKBD_OUT_RING_SIZE];
};
static_assert(offsetof(xenkbd_page, in) == XENKBD_IN_RING_OFFS && offsetof(xenkbd_page, out) == XENKBD_OUT_RING_OFFS);
static_assert(sizeof(xenkbd_page) == 4096);

// The frontend driver "vkbd" and its interrupt handler.
int xenkbd_init(void);
void xenkbd_cleanup(void);
int xenkbd_probe(xenbus_device *dev, const xenbus_device_id *id);
int xenkbd_remove(xenbus_device *dev);
int xenkbd_resume(xenbus_device *dev);
void xenkbd_backend_changed(xenbus_device *dev, xenbus_state backend_state);
irqreturn_t input_handler(int irq, void *dev_id);

// Takes a running index and reduces it to a slot, so callers need not wrap it: index 53 gives slot
// 2, at byte 80 of the ring. It does not check in_prod; the caller must know that the slot holds
// an event.
inline xenkbd_in_event *xenkbd_in_ring_ref(xenkbd_page *page, u32 idx)
{
	return (xenkbd_in_event *)(page->in + (idx % XENKBD_IN_RING_LEN) * XENKBD_EVENT_SIZE);
}
}
