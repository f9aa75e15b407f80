// The paravirtual display's back ends: the framebuffer's reads the rectangles the frontend
// reports and finds the pixels through the page directory; the keyboard's puts key and pointer
// events on the incoming ring.
#include "xensim.h"

#include <cstring>

#include <quorv/xen/xenfb.h>
#include <quorv/xen/xenkbd.h>

namespace xensim {
namespace {

std::string describe(const xenfb_out_event &e)
{
	auto tail_zero = [&e](size_t from) {
		for (size_t i = from; i < sizeof(e.pad); i++)
			if (e.pad[i])
				return false;
		return e.pad[1] == 0 && e.pad[2] == 0 && e.pad[3] == 0;
	};
	std::string s;
	if (e.type == XENFB_TYPE_UPDATE) {
		s = "update " + std::to_string(e.update.x) + " " + std::to_string(e.update.y) + " " +
		    std::to_string(e.update.width) + " " + std::to_string(e.update.height);
		if (!tail_zero(20))
			s += " (unused bytes set)";
	} else if (e.type == XENFB_TYPE_RESIZE) {
		s = "resize " + std::to_string(e.resize.width) + " " + std::to_string(e.resize.height) + " " +
		    std::to_string(e.resize.stride) + " " + std::to_string(e.resize.depth) + " " +
		    std::to_string(e.resize.offset);
		if (!tail_zero(24))
			s += " (unused bytes set)";
	} else {
		s = "type " + std::to_string(e.type);
	}
	return s;
}

}  // namespace

std::vector<std::string> vfb_take_events()
{
	std::vector<std::string> out;
	auto *page = (xenfb_page *)vfb().page;
	if (!page)
		return out;
	{
		std::lock_guard<std::recursive_mutex> g(lock());
		u32 prod = __atomic_load_n(&page->out_prod, __ATOMIC_ACQUIRE);
		// Indices the test broke on purpose hold nothing to read.
		u32 cons = prod - page->out_cons > XENFB_OUT_RING_LEN ? prod : page->out_cons;
		for (; cons != prod; cons++) {
			xenfb_out_event e;
			memcpy(&e, xenfb_out_ring_ref(page, cons), sizeof(e));
			out.push_back(describe(e));
		}
		__atomic_store_n(&page->out_cons, prod, __ATOMIC_RELEASE);
	}
	backend_notify(vfb());
	return out;
}

void *vfb_frame(unsigned long i)
{
	auto *page = (xenfb_page *)vfb().page;
	if (!page)
		return nullptr;
	auto *list = (unsigned long *)backend_map_frame(page->pd[i / XENFB_MFNS_PER_PAGE]);
	return list ? backend_map_frame(list[i % XENFB_MFNS_PER_PAGE]) : nullptr;
}

void vkbd_put(const void *event40)
{
	auto *page = (xenkbd_page *)vkbd().page;
	{
		std::lock_guard<std::recursive_mutex> g(lock());
		u32 prod = page->in_prod;
		memcpy(xenkbd_in_ring_ref(page, prod), event40, XENKBD_EVENT_SIZE);
		__atomic_store_n(&page->in_prod, prod + 1, __ATOMIC_RELEASE);
	}
	backend_notify(vkbd());
}

}  // namespace xensim
