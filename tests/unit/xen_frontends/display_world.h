// The paravirtual display's world: the store client's, plus RAM the guest's frames map (so the
// back ends find shared pages by machine number), the framebuffer and input cores, and both
// frontend drivers on the bus watching "device". A recorder on the input core keeps what the
// two input devices report.
#pragma once

#include <string>
#include <vector>

#include "domain_memory.h"
#include "fake_machine.h"
#include "host_kernel.h"
#include "kernel_mappings_host.h"
#include "../xen_store/store_fixture.h"
#include "../../../drivers/input/input_core.h"
#include "../../../drivers/video/fb_internal.h"

#include <asm/xen/page.h>
#include <quorv/cdev.h>
#include <quorv/fb.h>
#include <quorv/input.h>
#include <quorv/miscdevice.h>
#include <quorv/proc_fs.h>
#include <quorv/radix-tree.h>
#include <quorv/sched.h>
#include <quorv/ve.h>
#include <quorv/vmalloc.h>
#include <quorv/xen/xenfb.h>
#include <quorv/xen/xenkbd.h>

namespace display_world {

inline std::vector<std::string> reports;  // "device type code value"

inline void record(input_handle *handle, unsigned int type, unsigned int code, int value)
{
	reports.push_back(std::string(handle->dev->name) + " " + std::to_string(type) + " " + std::to_string(code) +
			  " " + std::to_string(value));
}

inline int connect(struct input_handler *handler, input_dev *dev, const input_device_id *)
{
	auto *handle = (input_handle *)kzalloc(sizeof(input_handle), GFP_KERNEL);
	handle->dev = dev;
	handle->handler = handler;
	handle->name = handler->name;
	if (input_register_handle(handle)) {
		kfree(handle);
		return -EINVAL;
	}
	if (input_open_device(handle)) {
		input_unregister_handle(handle);
		kfree(handle);
		return -EINVAL;
	}
	return 0;
}

inline void disconnect(input_handle *handle)
{
	input_close_device(handle);
	input_unregister_handle(handle);
	kfree(handle);
}

inline const input_device_id match_all[] = {{.flags = 0, .driver_info = 1}, {}};
inline struct input_handler recorder = {
	.event = record,
	.connect = connect,
	.disconnect = disconnect,
	.name = "recorder",
	.id_table = match_all,
};

}  // namespace display_world

class pv_display : public xenstore {
protected:
	static constexpr unsigned long ram_pages = fake_machine::max_pages;

	void SetUp() override
	{
		xenstore::SetUp();
		chrdev_init();
		static bool cores = [] {
			current->ve_task_info.exec_env = &ve0;
			if (!proc_find_child(&proc_root, "bus", 3))
				proc_mkdir("bus", nullptr);
			radix_tree_init();
			return !misc_init() && !input_init();
		}();
		ASSERT_TRUE(cores);
		ASSERT_EQ(fbmem_init(), 0);
		xen_domain_memory(store_world::start, list, ram_pages);
		// An empty vmalloc window over this machine's frames.
		host_window_setup(fake_machine::ram_fd(), fake_machine::base_pfn(), fake_machine::max_pages);
		vmap_area_root = RB_ROOT;
		INIT_LIST_HEAD(&vmap_area_list);
		vmlist = nullptr;
		vmap_lazy_nr.counter = 0;
		vmap_initialized = 0;
		INIT_RADIX_TREE(&vmap_block_tree, GFP_ATOMIC);
		vmalloc_init();
		display_world::reports.clear();
		ASSERT_EQ(input_register_handler(&display_world::recorder), 0);
		xenfb_video[KPARAM_MEM] = 2;
		xenfb_video[KPARAM_WIDTH] = XENFB_WIDTH;
		xenfb_video[KPARAM_HEIGHT] = XENFB_HEIGHT;
		ASSERT_EQ(xenfb_init(), 0);
		ASSERT_EQ(xenkbd_init(), 0);
		xenbus_probe(nullptr);
		settle();
	}
	void TearDown() override
	{
		xenfb_cleanup();
		xenkbd_cleanup();
		input_unregister_handler(&display_world::recorder);
		store_world::start.mfn_list = 0;
		store_world::start.nr_pages = 0;
		xenstore::TearDown();
	}
	// The device added by the tool stack, probed, and its back end walked to Connected.
	static void bring_up(xensim::split_backend &b, const std::map<std::string, std::string> &features)
	{
		xensim::backend_publish(b, features);
		ASSERT_TRUE(wait_for([&b] { return xensim::frontend_state(b) == XenbusStateInitialised; }))
			<< host_log();
		xensim::backend_switch(b, XenbusStateInitWait);
		ASSERT_TRUE(wait_for([&b] { return xensim::frontend_state(b) == XenbusStateConnected; }));
		ASSERT_TRUE(xensim::backend_connect(b)) << b.error;
		settle();  // the frontend has read the back end's Connected
	}
	static bool take_down(xensim::split_backend &b)
	{
		bool closed = xensim::backend_remove(b, wait_for);
		settle();
		return closed;
	}
	static fb_info *framebuffer()
	{
		for (fb_info *info : registered_fb)
			if (info && !strcmp(info->fix.id, "xen"))
				return info;
		return nullptr;
	}
	// The store refuses (EACCES) every transaction, as for a frontend not let write its nodes.
	static void refuse_transactions(bool refuse)
	{
		std::lock_guard<std::recursive_mutex> g(xensim::lock());
		if (!refuse) {
			xensim::store().override = nullptr;
			return;
		}
		xensim::store().override = [](const xsd_sockmsg &hdr, const std::string &, std::string &out) {
			if (hdr.type != XS_TRANSACTION_START)
				return false;
			std::string body = std::string("EACCES") + '\0';
			xsd_sockmsg h = {XS_ERROR, hdr.req_id, 0, (u32)body.size()};
			out = std::string((const char *)&h, sizeof(h)) + body;
			return true;
		};
	}
	static size_t open_ports()
	{
		std::lock_guard<std::recursive_mutex> g(xensim::lock());
		size_t n = 0;
		for (const xensim::port &p : xensim::sim().ports)
			n += p.kind != xensim::port_kind::free;
		return n;
	}
	static input_dev *input_device(const char *name)
	{
		for (input_dev *dev : list_entries(&input_dev_list, &input_dev::node))
			if (!strcmp(dev->name, name))
				return dev;
		return nullptr;
	}
	std::vector<unsigned long> list;
};
