// The framebuffer frontend against the simulated back end: the handshake and removal, the
// shared page and frame list, updates merged while the ring is full, mode changes with and
// without the back end's resize feature, the videoram limit, deferred I/O rows, a back end
// whose ring indices make no sense, and a handshake the store refuses.
#include <cstring>

#include <gtest/gtest.h>

#include "display_world.h"

#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/vmalloc.h>

namespace {

const std::map<std::string, std::string> updates_wanted = {{"request-update", "1"}};

class xenfb : public pv_display {
protected:
	static xenfb_page *page() { return (xenfb_page *)xensim::vfb().page; }
	static void fill(fb_info *info, u32 x, u32 y, u32 w, u32 h)
	{
		fb_fillrect rect = {x, y, w, h, 1, 0};
		info->fbops->fb_fillrect(info, &rect);
	}
	static std::string node(const std::string &path)
	{
		std::lock_guard<std::recursive_mutex> g(xensim::lock());
		auto it = xensim::store().nodes.find(path);
		return it == xensim::store().nodes.end() ? "(none)" : it->second;
	}
};

TEST_F(xenfb, ConnectsSharesItsFramesAndGoesWithTheDevice)
{
	// Whether or not the frontend sees the back end's InitWait, it ends Connected.
	for (bool init_wait : {true, false}) {
		SCOPED_TRACE(init_wait ? "through InitWait" : "straight to Connected");
		xensim::split_backend &b = xensim::vfb();
		if (init_wait) {
			bring_up(b, updates_wanted);
		} else {
			xensim::backend_publish(b, updates_wanted);
			ASSERT_TRUE(wait_for([&b] { return xensim::frontend_state(b) == XenbusStateInitialised; }));
			ASSERT_TRUE(xensim::backend_connect(b)) << b.error;
			ASSERT_TRUE(wait_for([&b] { return xensim::frontend_state(b) == XenbusStateConnected; }));
			xensim::backend_switch(b, XenbusStateConnected);  // seen now by a Connected frontend
			settle();
		}
		EXPECT_EQ(node("device/vfb/0/protocol"), "x86_32-abi");
		EXPECT_EQ(node("device/vfb/0/feature-update"), "1");

		fb_info *info = framebuffer();
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info->var.xres, 800u);
		EXPECT_EQ(info->var.yres, 600u);
		EXPECT_EQ(info->var.bits_per_pixel, 32u);
		EXPECT_EQ(info->var.red.offset, 16u);
		EXPECT_EQ(info->fix.visual, (u32)FB_VISUAL_TRUECOLOR);
		EXPECT_EQ(info->fix.line_length, 3200u);
		EXPECT_EQ(page()->width, 800);
		EXPECT_EQ(page()->height, 600);
		EXPECT_EQ(page()->depth, 32);
		EXPECT_EQ(page()->line_length, 3200u);
		EXPECT_EQ(page()->mem_length, 2u << 20);

		// The back end finds each pixel page through the directory and the frame list.
		for (unsigned long i : {0ul, 1ul, 511ul}) {
			((u32 *)info->screen_base)[i * 1024 + 7] = 0xabc000 + (u32)i;
			auto *frame = (u32 *)xensim::vfb_frame(i);
			ASSERT_NE(frame, nullptr) << i;
			EXPECT_EQ(frame[7], 0xabc000 + (u32)i) << i;
		}

		// Drawing reaches the back end as the rectangle drawn.
		fill(info, 10, 20, 30, 40);
		EXPECT_EQ(xensim::vfb_take_events(), std::vector<std::string>{"update 10 20 30 40"});

		EXPECT_TRUE(take_down(b));
		EXPECT_EQ(framebuffer(), nullptr);
		EXPECT_EQ(xenbus_device_find("device/vfb/0", &xenbus_frontend.bus), nullptr);
	}
}

TEST_F(xenfb, UpdatesMergeWhileTheRingIsFull)
{
	bring_up(xensim::vfb(), updates_wanted);
	fb_info *info = framebuffer();
	ASSERT_NE(info, nullptr);
	for (u32 i = 0; i < XENFB_OUT_RING_LEN; i++)
		fill(info, i, 0, 1, 1);
	u32 prod = page()->out_prod;
	EXPECT_EQ(prod, (u32)XENFB_OUT_RING_LEN);
	fill(info, 100, 50, 10, 10);
	fill(info, 30, 200, 5, 5);
	EXPECT_EQ(page()->out_prod, prod) << "nothing written over unread events";

	std::vector<std::string> first = xensim::vfb_take_events();
	ASSERT_EQ(first.size(), (size_t)XENFB_OUT_RING_LEN);
	EXPECT_EQ(first.back(), "update 50 0 1 1");
	// The back end's signal freed the ring: the two rectangles come as one.
	EXPECT_EQ(xensim::vfb_take_events(), std::vector<std::string>{"update 30 50 80 155"});
	// Nothing left over.
	EXPECT_EQ(xensim::vfb_take_events(), std::vector<std::string>{});
}

TEST_F(xenfb, ModeChangesFollowTheResizeFeature)
{
	struct {
		const char *feature;  // "feature-resize", or null for none
		u32 xres, yres, bpp;
		int result;
		std::vector<std::string> events;  // after the next drawing
	} cases[] = {
		{nullptr, 640, 480, 32, -EINVAL, {"update 0 0 1 1"}},
		{"0", 640, 480, 32, -EINVAL, {"update 0 0 1 1"}},
		{"1", 640, 480, 32, 0, {"resize 640 480 3200 32 0", "update 0 0 1 1"}},
		{"1", 1024, 768, 32, -EINVAL, {"update 0 0 1 1"}},
		{"1", 640, 480, 16, -EINVAL, {"update 0 0 1 1"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.xres) + "x" + std::to_string(c.yres) + "x" + std::to_string(c.bpp) +
			     (c.feature ? std::string(" feature ") + c.feature : " no feature"));
		auto features = updates_wanted;
		if (c.feature)
			features["feature-resize"] = c.feature;
		bring_up(xensim::vfb(), features);
		fb_info *info = framebuffer();
		ASSERT_NE(info, nullptr);
		fb_var_screeninfo var = info->var;
		var.xres = var.xres_virtual = c.xres;
		var.yres = var.yres_virtual = c.yres;
		var.bits_per_pixel = c.bpp;
		var.activate = FB_ACTIVATE_NOW;
		lock_fb_info(info);
		EXPECT_EQ(fb_set_var(info, &var), c.result);
		unlock_fb_info(info);
		fill(info, 0, 0, 1, 1);
		EXPECT_EQ(xensim::vfb_take_events(), c.events);
		EXPECT_TRUE(take_down(xensim::vfb()));
	}
}

TEST_F(xenfb, WithoutRequestUpdateOnlyResizesAreSent)
{
	bring_up(xensim::vfb(), {{"feature-resize", "1"}});
	fb_info *info = framebuffer();
	ASSERT_NE(info, nullptr);
	fill(info, 1, 2, 3, 4);
	EXPECT_EQ(xensim::vfb_take_events(), std::vector<std::string>{});
	fb_var_screeninfo var = info->var;
	var.xres = var.xres_virtual = 320;
	var.yres = var.yres_virtual = 200;
	lock_fb_info(info);
	ASSERT_EQ(fb_set_var(info, &var), 0);
	unlock_fb_info(info);
	fill(info, 1, 2, 3, 4);
	EXPECT_EQ(xensim::vfb_take_events(), std::vector<std::string>{"resize 320 200 3200 32 0"});
}

TEST_F(xenfb, VideoramLimitsTheFramebufferAndTooSmallFallsBack)
{
	struct {
		const char *videoram;  // null: not published
		int memory, width, height;  // the "video" parameter
		u32 xres, yres, smem_len;
	} cases[] = {
		{nullptr, 2, 800, 600, 800, 600, 2u << 20},
		{"1", 2, 800, 600, 800, 600, 1920000},
		{"1", 2, 1024, 768, 800, 600, 1920000},
		{"4", 2, 1024, 768, 800, 600, 1920000},  // a limit above the parameter changes nothing
		{"4", 4, 1024, 768, 1024, 768, 4u << 20},
		{"-3", 2, 800, 600, 800, 600, 2u << 20},  // no limit at all
		{"lots", 2, 800, 600, 800, 600, 2u << 20},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("videoram ") + (c.videoram ? c.videoram : "(none)") + " video " +
			     std::to_string(c.memory) + "," + std::to_string(c.width) + "," + std::to_string(c.height));
		xenfb_video[KPARAM_MEM] = c.memory;
		xenfb_video[KPARAM_WIDTH] = c.width;
		xenfb_video[KPARAM_HEIGHT] = c.height;
		std::map<std::string, std::string> features = updates_wanted;
		if (c.videoram)
			features["videoram"] = c.videoram;
		bring_up(xensim::vfb(), features);
		fb_info *info = framebuffer();
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info->var.xres, c.xres);
		EXPECT_EQ(info->var.yres, c.yres);
		EXPECT_EQ(info->fix.smem_len, c.smem_len);
		EXPECT_EQ(page()->mem_length, c.smem_len);
		// The last byte is the guest's and the back end reaches it.
		unsigned long last = (c.smem_len - 1) / PAGE_SIZE;
		info->screen_base[c.smem_len - 1] = 0x5a;
		auto *frame = (unsigned char *)xensim::vfb_frame(last);
		ASSERT_NE(frame, nullptr);
		EXPECT_EQ(frame[(c.smem_len - 1) % PAGE_SIZE], 0x5a);
		EXPECT_TRUE(take_down(xensim::vfb()));
	}
}

TEST_F(xenfb, DeferredWritesBecomeOneFullWidthUpdate)
{
	xenfb_video[KPARAM_MEM] = 4;  // more memory than the screen shows
	bring_up(xensim::vfb(), updates_wanted);
	fb_info *info = framebuffer();
	ASSERT_NE(info, nullptr);
	struct {
		std::vector<unsigned long> pages;  // written pages, in page order
		std::vector<std::string> events;
	} cases[] = {
		{{0}, {"update 0 0 800 2"}},         // bytes 0..4095: rows 0 and 1
		{{1, 3}, {"update 0 1 800 5"}},      // rows 1..2 and 3..5
		{{586}, {}},                         // only below the screen: no rows of its own
		{{2, 586}, {"update 0 2 800 598"}},  // up to the last row
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pages.back());
		// What the core's deferred work hands the driver: the written pages, in order.
		list_head pagelist;
		INIT_LIST_HEAD(&pagelist);
		for (unsigned long i : c.pages) {
			struct page *pg = vmalloc_to_page(info->screen_base + i * PAGE_SIZE);
			pg->index = i;
			list_add_tail(&pg->lru, &pagelist);
		}
		info->fbdefio->deferred_io(info, &pagelist);
		while (!list_empty(&pagelist))
			list_del(pagelist.next);
		EXPECT_EQ(xensim::vfb_take_events(), c.events);
	}
}

TEST_F(xenfb, ResumeConnectsAgainAndKeepsThePixels)
{
	bring_up(xensim::vfb(), updates_wanted);
	fb_info *info = framebuffer();
	ASSERT_NE(info, nullptr);
	((u32 *)info->screen_base)[5] = 0x123456;
	fill(info, 0, 0, 1, 1);

	// What the device core's resume walk does for the device after a restore.
	xenbus_device *dev = xenbus_device_find("device/vfb/0", &xenbus_frontend.bus);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->dev.bus->resume(&dev->dev), 0);
	put_device(&dev->dev);
	EXPECT_EQ(xensim::frontend_state(xensim::vfb()), XenbusStateInitialised);
	EXPECT_EQ(page()->out_prod, 0u) << "the ring starts again";
	EXPECT_EQ(page()->width, 800);

	xensim::backend_switch(xensim::vfb(), XenbusStateInitWait);
	ASSERT_TRUE(wait_for([] { return xensim::frontend_state(xensim::vfb()) == XenbusStateConnected; }));
	ASSERT_TRUE(xensim::backend_connect(xensim::vfb())) << xensim::vfb().error;
	settle();
	EXPECT_EQ(((u32 *)xensim::vfb_frame(0))[5], 0x123456u);
	fill(info, 3, 4, 5, 6);
	EXPECT_EQ(xensim::vfb_take_events(), std::vector<std::string>{"update 3 4 5 6"});
}

TEST_F(xenfb, ColourRegistersPastTheMapAreRefused)
{
	bring_up(xensim::vfb(), updates_wanted);
	fb_info *info = framebuffer();
	ASSERT_NE(info, nullptr);
	struct {
		unsigned regno, red, green, blue;
		int result;
		u32 pixel;
	} cases[] = {
		{0, 0xffff, 0, 0, 0, 0xff0000},
		{15, 0x8000, 0x4000, 0xffff, 0, 0x7f40ff},
		{255, 0, 0xffff, 0, 0, 0x00ff00},
		{256, 0xffff, 0xffff, 0xffff, 1, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.regno);
		EXPECT_EQ(info->fbops->fb_setcolreg(c.regno, c.red, c.green, c.blue, 0, info), c.result);
		if (!c.result) {
			EXPECT_EQ(((u32 *)info->pseudo_palette)[c.regno], c.pixel);
		}
	}
}

TEST_F(xenfb, ConsumerIndexPastTheProducerHoldsUpdatesUntilRepaired)
{
	bring_up(xensim::vfb(), updates_wanted);
	fb_info *info = framebuffer();
	ASSERT_NE(info, nullptr);
	for (u32 bad : {1u, 100u, 0x80000000u}) {
		SCOPED_TRACE(bad);
		u32 prod = page()->out_prod;
		page()->out_cons = prod + bad;
		fill(info, 5, 6, 7, 8);
		EXPECT_EQ(page()->out_prod, prod) << "nothing written over events it claims";
		// The back end mends its index and signals: the held rectangle arrives.
		page()->out_cons = prod;
		xensim::backend_notify(xensim::vfb());
		EXPECT_EQ(xensim::vfb_take_events(), std::vector<std::string>{"update 5 6 7 8"});
	}
	// Whatever the back end puts on the incoming ring is taken and ignored.
	page()->in_prod = 12345;
	xensim::backend_notify(xensim::vfb());
	EXPECT_EQ(page()->in_cons, 12345u);
}

TEST_F(xenfb, ARefusedHandshakeClosesTheDeviceAndFreesTheScreen)
{
	auto vmalloc_areas = [] {
		size_t n = 0;
		for (vm_struct *v = vmlist; v; v = v->next)
			n++;
		return n;
	};
	size_t ports = open_ports(), areas = vmalloc_areas();
	refuse_transactions(true);
	xensim::split_backend &b = xensim::vfb();
	xensim::backend_publish(b, updates_wanted);
	EXPECT_TRUE(wait_for([&b] { return xensim::frontend_state(b) == XenbusStateClosed; })) << host_log();
	settle();
	refuse_transactions(false);
	EXPECT_NE(host_log().find("vfb vfb-0: 13 starting transaction"), std::string::npos) << host_log();
	EXPECT_EQ(framebuffer(), nullptr);
	EXPECT_EQ(open_ports(), ports) << "the channel offered to the back end is closed again";
	EXPECT_EQ(vmalloc_areas(), areas) << "the pixels and their frame list are freed";
}

}  // namespace
