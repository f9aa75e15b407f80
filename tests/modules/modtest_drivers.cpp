// Links against the image's calls for drivers, one or more of each kind (framebuffer and
// console drawing, input controller and force feedback, VGA arbiter, AGP, ring buffer and
// trace events, paravirt and Xen guest, profiler), through the headers a driver includes: the
// loader takes the module only when every checksum agrees with the image's, so a type
// completed differently on either side shows as a refused symbol.
#include <asm/paravirt_types.h>
#include <asm/xen/page.h>
#include <quorv/agp.h>
#include <quorv/fb.h>
#include <quorv/font.h>
#include <quorv/ftrace_event.h>
#include <quorv/i8042.h>
#include <quorv/input.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/profile.h>
#include <quorv/ring_buffer.h>
#include <quorv/vgaarb.h>
#include <quorv/xen/events.h>
#include <quorv/xen/grant_table.h>
#include <quorv/xen/manage.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/xenbus.h>

namespace {

// Taken by address only: nothing here runs a driver's work.
const void *const used[] = {
	(const void *)&registered_fb,
	(const void *)&vesa_modes,
	(const void *)&fb_parse_edid,
	(const void *)&cfb_fillrect,
	(const void *)&sys_imageblit,
	(const void *)&fb_sys_read,
	(const void *)&fbcon_set_tileops,
	(const void *)&fbcon_set_bitops,
	(const void *)&soft_cursor,
	(const void *)&find_font,
	(const void *)&i8042_command,
	(const void *)&input_ff_create,
	(const void *)&input_ff_event,
	(const void *)&vga_get,
	(const void *)&agp_backend_acquire,
	(const void *)&agp_generic_create_gatt_table,
	(const void *)&agp3_generic_sizes,
	(const void *)&ring_buffer_lock_reserve,
	(const void *)&ring_buffer_iter_peek,
	(const void *)&ring_buffer_flags,
	(const void *)&trace_define_field,
	(const void *)&filter_match_preds,
	(const void *)&pv_info,
	(const void *)&pv_cpu_ops,
	(const void *)&xen_start_info,
	(const void *)&get_phys_to_machine,
	(const void *)&bind_evtchn_to_irqhandler,
	(const void *)&gnttab_grant_foreign_access,
	(const void *)&xenbus_read,
	(const void *)&register_xenbus_watch,
	(const void *)&xen_setup_shutdown_event,
	(const void *)&profile_hits,
};

int modtest_drivers_init()
{
	int n = 0;
	for (const void *p : used)
		n += p != nullptr;
	printk(KERN_INFO "modtest_drivers: %d symbols linked\n", n);
	return 0;
}

void modtest_drivers_exit() {}

}  // namespace

module_init(modtest_drivers_init);
module_exit(modtest_drivers_exit);
MODULE_LICENSE("GPL");
