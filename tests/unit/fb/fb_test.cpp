// The framebuffer core: registration limits and firmware eviction, the device node's read,
// write and ioctls against a driver in host memory, mode setting and panning rules, colour
// maps, /proc/fb, the class attributes, the "video=" option and the notifier events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "remap_record_host.h"
#include "sysfs_files_host.h"
#include "umh_host.h"

#include <quorv/backlight.h>
#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/kobject.h>
#include <quorv/kdev_t.h>
#include <quorv/mm.h>
#include <quorv/notifier.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include "../../../drivers/video/fb_internal.h"

namespace {

// What the fake driver was asked, and what it answers.
struct fake_driver {
	// These counters and answers are shared by the whole suite. SetUp clears them with `drv = {}`,
	// so a test starts from a driver that accepts everything; a test that counts in several phases
	// resets the counter itself.
	int check_calls, set_par_calls, pan_calls;
	int check_result, set_par_result;
	u32 round_xres;   // non-zero: check_var answers with this xres
	u32 refuse_xres;  // non-zero: check_var refuses this xres
	fb_blit_caps caps;  // what get_caps answers
	std::vector<int> blanks;
	std::vector<unsigned> colregs;  // regno << 16 | red of every register set
} drv;

int fake_check_var(fb_var_screeninfo *var, fb_info *)
{
	// Counted before the refusal below, so a mode that is turned down still shows that the driver
	// was asked. The refusal compares the width as it was asked for, before rounding.
	drv.check_calls++;
	if (drv.refuse_xres && var->xres == drv.refuse_xres)
		return -EINVAL;
	if (drv.round_xres)
		var->xres = drv.round_xres;
	// The rounded width is already in *var here, even when check_result is an error.
	return drv.check_result;
}

int fake_set_par(fb_info *)
{
	drv.set_par_calls++;
	return drv.set_par_result;
}

// Not part of fake_ops. RefusedModeChangesLeaveTheScreenAsItWas puts it into its own copy of the
// operations, so the other tests run with a driver that states no capabilities.
void fake_get_caps(fb_info *, fb_blit_caps *caps, fb_var_screeninfo *) { *caps = drv.caps; }

int fake_pan(fb_var_screeninfo *, fb_info *)
{
	drv.pan_calls++;
	return 0;
}

int fake_blank(int level, fb_info *)
{
	drv.blanks.push_back(level);
	return 0;
}

int fake_setcolreg(unsigned regno, unsigned red, unsigned, unsigned, unsigned, fb_info *)
{
	// Register 10 set to red 1 is stored as 10 << 16 | 1. Storing comes before the range answer,
	// so the refused register is in the list too.
	drv.colregs.push_back(regno << 16 | red);
	// Non-zero means failure: registers 0 to 255 are accepted, 256 is the first one refused.
	return regno > 255;
}

const fb_ops fake_ops = {
	.owner = nullptr,
	.fb_check_var = fake_check_var,
	.fb_set_par = fake_set_par,
	.fb_setcolreg = fake_setcolreg,
	.fb_blank = fake_blank,
	.fb_pan_display = fake_pan,
};

std::vector<unsigned long> events;
// Filled in step with events: entry i is the state when events[i] arrived. A test that compares
// both lists has to clear both.
std::vector<u32> states_seen;  // the framebuffer's state at each event
int unbind_answer;
fb_blit_caps listener_needs;  // the answer to "get blit requirements"
int record_event(notifier_block *, unsigned long event, void *data)
{
	events.push_back(event);
	// Reads the framebuffer through the event, so this listener relies on info being set for
	// whatever event reaches it.
	states_seen.push_back(((fb_event *)data)->info->state);
	// For this event the data pointer is an output: the listener writes the glyph sizes it needs,
	// which are then compared with the driver's.
	if (event == FB_EVENT_GET_REQ)
		*(fb_blit_caps *)((fb_event *)data)->data = listener_needs;
	// Only the unbind request can be vetoed, through unbind_answer; other events get 0, which lets
	// them go on.
	return event == FB_EVENT_FB_UNBIND ? unbind_answer : 0;
}
notifier_block recorder = {.notifier_call = record_event};

std::vector<std::string> requests;
int record_loader(const char *name)
{
	// Notes the module name and loads nothing, so the framebuffer that was asked for is still
	// missing after the request.
	requests.push_back(name);
	return 1;
}

constexpr u32 kWidth = 64, kHeight = 32, kBpp = 8;
// 64 * 32 * 2 = 4096 bytes at one byte per pixel. The mapping test also depends on this being
// exactly one page of 4096 bytes.
constexpr u32 kMemory = kWidth * kHeight * 2;  // room for a second screen to pan to

class Fb : public ::testing::Test {
protected:
	// Done once for the suite, because TearDown does not undo these. What TearDown does undo is
	// set up again in SetUp for every test.
	static void SetUpTestSuite()
	{
		current->ve_task_info.exec_env = &ve0;
		idr_init_cache();
		ASSERT_EQ(devices_init(), 0);
		ASSERT_EQ(classes_init(), 0);
	}
	void SetUp() override
	{
		chrdev_init();
		ASSERT_EQ(fbmem_init(), 0);
		// The records are emptied before the recorder is registered, so the first event a test
		// sees comes from its own calls.
		drv = {};
		events.clear();
		states_seen.clear();
		requests.clear();
		unbind_answer = 0;
		listener_needs = {};
		host_module_loader = record_loader;
		ASSERT_EQ(fb_register_client(&recorder), 0);
	}
	void TearDown() override
	{
		// A test may have left a veto here, and with it the unregistrations below would fail.
		unbind_answer = 0;
		for (fb_info *info : made) {
			// A framebuffer may have been refused, evicted or already unregistered by the test.
			// Its node number can then name a slot that is empty or holds another one, so
			// ownership is decided by comparing pointers.
			if (registered_fb[info->node] == info) {
				EXPECT_EQ(unregister_framebuffer(info), 0);
			}
			// The colour map goes first, since it is reached through the info that the next call
			// frees.
			fb_dealloc_cmap(&info->cmap);
			framebuffer_release(info);
		}
		EXPECT_EQ(num_registered_fb, 0);
		fb_unregister_client(&recorder);
		// These three undo what SetUp built, so that the next test can create the proc entry, the
		// device number range and the class under the same names.
		remove_proc_entry("fb", nullptr);
		__unregister_chrdev(FB_MAJOR, 0, 256, "fb");
		class_destroy(fb_class);
	}

	fb_info *make(const char *id = "fake")
	{
		// The vector may move its unique_ptrs when it grows, but the arrays they own stay put, so
		// earlier screen_base pointers remain valid.
		memory.push_back(std::make_unique<u8[]>(kMemory));
		fb_info *info = framebuffer_alloc(16, nullptr);
		EXPECT_NE(info, nullptr);
		// The driver's private area of 16 bytes must be aligned well enough to hold a long.
		EXPECT_EQ(((unsigned long)info->par) % sizeof(long), 0u);
		strncpy(info->fix.id, id, sizeof(info->fix.id) - 1);
		info->fbops = &fake_ops;
		info->screen_base = memory.back().get();
		info->fix.smem_len = kMemory;
		// 64 bytes a line times 64 virtual lines is 4096, so the virtual screen fills the memory
		// exactly, with 32 of the lines visible.
		info->fix.line_length = kWidth;
		info->fix.visual = FB_VISUAL_PSEUDOCOLOR;
		info->fix.ypanstep = 1;
		info->var.xres = info->var.xres_virtual = kWidth;
		info->var.yres = kHeight;
		info->var.yres_virtual = kHeight * 2;
		info->var.bits_per_pixel = kBpp;
		// These timings give the refresh rate in the mode string "U:64x32p-1907". A line is 64 +
		// 40 + 96 = 200 pixels and a frame 32 + 32 + 2 = 66 lines; a pixel clock of 39721 ps is
		// about 25.18 MHz, and divided by 200 and 66 that is 1907 Hz. Changing one of them changes
		// the strings expected by the attribute tests.
		info->var.pixclock = 39721;
		info->var.left_margin = 40;
		info->var.hsync_len = 96;
		info->var.upper_margin = 32;
		info->var.vsync_len = 2;
		EXPECT_EQ(fb_alloc_cmap(&info->cmap, 256, 0), 0);
		// From here TearDown owns the framebuffer, whether or not registration succeeds later.
		made.push_back(info);
		return info;
	}
	fb_info *make_registered(const char *id = "fake")
	{
		fb_info *info = make(id);
		EXPECT_EQ(register_framebuffer(info), 0);
		return info;
	}

	// A file open on /dev/fbN, through the character device's open.
	struct node {
		// The inode and file live in the test's own stack frame. A node is therefore closed before
		// TearDown unregisters the framebuffer it has open.
		inode ino{};
		file filp{};
		int open_error;
		explicit node(unsigned minor)
		{
			ino.i_rdev = MKDEV(FB_MAJOR, minor);
			// On success the open replaces filp.f_op with the framebuffer's operations, which the
			// helpers below call.
			open_error = def_chr_fops.open(&ino, &filp);
		}
		~node()
		{
			if (!open_error)
				filp.f_op->release(&ino, &filp);
			// The open may have linked the inode into the character device's list, even when the
			// framebuffer's own open then failed. It has to be unlinked before this object goes
			// away, or the list would point into a dead stack frame.
			if (ino.i_devices.next)
				cd_forget(&ino);
		}
		// The argument travels as a plain number, so commands that take a value, such as
		// FBIOBLANK, are given the level cast to a pointer.
		long ioctl(unsigned cmd, const void *arg)
		{
			return filp.f_op->unlocked_ioctl(&filp, cmd, (unsigned long)arg);
		}
		ssize_t write_at(loff_t pos, const void *buf, size_t n)
		{
			// The position is set here and advanced by the call through &filp.f_pos, so calls do
			// not depend on where the previous one stopped.
			filp.f_pos = pos;
			return filp.f_op->write(&filp, (const char *)buf, n, &filp.f_pos);
		}
		ssize_t read_at(loff_t pos, void *buf, size_t n)
		{
			filp.f_pos = pos;
			return filp.f_op->read(&filp, (char *)buf, n, &filp.f_pos);
		}
		int mmap(vm_area_struct *vma) { return filp.f_op->mmap(&filp, vma); }
	};

	std::string proc_fb()
	{
		proc_dir_entry *de = proc_find_child(&proc_root, "fb", 2);
		if (!de)
			return "(none)";
		inode ino{};
		file filp{};
		EXPECT_EQ(de->proc_fops->open(&ino, &filp), 0);
		// One read has to be enough: the 32 lines of the fullest registry in these tests come to
		// 247 bytes.
		char buf[512];
		ssize_t n = seq_read(&filp, buf, sizeof(buf), &filp.f_pos);
		de->proc_fops->release(&ino, &filp);
		return n < 0 ? "(error)" : std::string(buf, (size_t)n);
	}

	std::vector<std::unique_ptr<u8[]>> memory;
	std::vector<fb_info *> made;
};

TEST_F(Fb, RegistryTakesThirtyTwoAndListsThemInProc)
{
	for (int i = 0; i < FB_MAX; i++)
		ASSERT_EQ(register_framebuffer(make(i == 3 ? "third" : "fake")), 0);
	// All 32 slots are taken, so the thirty-third registration finds no free number.
	EXPECT_EQ(register_framebuffer(make()), -ENXIO);
	EXPECT_EQ(made[3]->node, 3);
	std::string proc = proc_fb();
	// Three lines of 7 characters and the 7 of "3 third" make 28, leaving out the last newline.
	EXPECT_EQ(proc.substr(0, 28), "0 fake\n1 fake\n2 fake\n3 third");
	EXPECT_NE(proc.find("31 fake\n"), std::string::npos);
	// A freed slot is the next one taken.
	ASSERT_EQ(unregister_framebuffer(made[5]), 0);
	fb_info *again = make();
	ASSERT_EQ(register_framebuffer(again), 0);
	EXPECT_EQ(again->node, 5);
}

TEST_F(Fb, RegistrationAnnouncesAndUnbindRefusalKeepsTheFramebuffer)
{
	fb_info *info = make_registered();
	EXPECT_EQ(events, std::vector<unsigned long>{FB_EVENT_FB_REGISTERED});
	EXPECT_NE(info->dev, nullptr);
	// The driver supplied no mode list; registration made one from the current mode. The two
	// checks after this one cover the staging buffer defaults, where blit_x with all bits set
	// means that every width is accepted.
	EXPECT_FALSE(list_empty(&info->modelist));
	EXPECT_EQ(info->pixmap.size, (u32)FB_PIXMAP_SIZE);
	EXPECT_EQ(info->pixmap.blit_x, ~0u);

	unbind_answer = NOTIFY_BAD;
	EXPECT_EQ(unregister_framebuffer(info), -EINVAL);
	EXPECT_EQ(registered_fb[info->node], info);
	unbind_answer = 0;
	// Drops the registration event and the vetoed unbind request, so the list below holds just the
	// successful removal: permission is asked first, the removal is announced afterwards.
	events.clear();
	EXPECT_EQ(unregister_framebuffer(info), 0);
	EXPECT_EQ(events, (std::vector<unsigned long>{FB_EVENT_FB_UNBIND, FB_EVENT_FB_UNREGISTERED}));
	// The slot is empty by now, so a second removal is an error rather than a second release.
	EXPECT_EQ(unregister_framebuffer(info), -EINVAL);
}

TEST_F(Fb, ADriverOverAFirmwareFramebufferEvictsIt)
{
	struct eviction {
		u64 firmware_base, new_base, new_size;
		bool evicted;
	};
	// The firmware framebuffer goes when its base lies from new_base up to and including new_base
	// + new_size. With 0xe0000000 and 0x100000 the last base that counts is 0xe0100000; one byte
	// higher it stays.
	const eviction cases[] = {
		{0xe0000000, 0xe0000000, 0x100000, true},
		{0xe0080000, 0xe0000000, 0x100000, true},
		{0xe0100000, 0xe0000000, 0x100000, true},  // at the end counts
		{0xe0100001, 0xe0000000, 0x100000, false},
		{0xd0000000, 0xe0000000, 0x100000, false},  // starts below
	};
	for (const eviction &c : cases) {
		SCOPED_TRACE(c.firmware_base);
		fb_info *firmware = make("firmware");
		firmware->flags |= FBINFO_MISC_FIRMWARE;
		firmware->aperture_base = c.firmware_base;
		ASSERT_EQ(register_framebuffer(firmware), 0);
		fb_info *real = make("real");
		real->aperture_base = c.new_base;
		real->aperture_size = c.new_size;
		ASSERT_EQ(register_framebuffer(real), 0);
		if (c.evicted) {
			EXPECT_NE(host_log().find("fb: conflicting fb hw usage real vs firmware - removing generic driver"),
				  std::string::npos);
		}
		// After an eviction the new driver may take the freed slot, so the slot need not be empty.
		// What matters is that it no longer holds the firmware's framebuffer.
		EXPECT_EQ(registered_fb[firmware->node] != firmware, c.evicted);
		// Both slots are emptied so that the next case starts with an empty registry. An evicted
		// firmware framebuffer is already out, hence the check before its removal.
		unregister_framebuffer(real);
		if (registered_fb[firmware->node] == firmware)
			unregister_framebuffer(firmware);
	}
}

TEST_F(Fb, OtherByteOrderIsRefused)
{
	fb_info *info = make();
	info->flags |= FBINFO_FOREIGN_ENDIAN;
	EXPECT_EQ(register_framebuffer(info), -ENOSYS);
	// The refusal has to come before a slot is taken; TearDown then merely frees the framebuffer.
	EXPECT_EQ(num_registered_fb, 0);
}

TEST_F(Fb, OpenOfAMissingFramebufferAsksForItsModule)
{
	node n(7);
	// The open fails even after the module request, as the loader adds no framebuffer. The node's
	// destructor sees the error and skips the release.
	EXPECT_EQ(n.open_error, -ENODEV);
	EXPECT_EQ(requests, std::vector<std::string>{"fb7"});
}

TEST_F(Fb, ReadAndWriteRoundTripAndStopAtTheEnd)
{
	fb_info *info = make_registered();
	node n((unsigned)info->node);
	ASSERT_EQ(n.open_error, 0);
	// An odd offset and a length that is not a power of two exercise unaligned starts and tails.
	// The step 7 is odd, so 256 bytes in a row are all different and a shifted copy would not
	// compare equal.
	u8 pattern[600];
	for (size_t i = 0; i < sizeof(pattern); i++)
		pattern[i] = (u8)(i * 7 + 1);
	EXPECT_EQ(n.write_at(1001, pattern, sizeof(pattern)), (ssize_t)sizeof(pattern));
	EXPECT_EQ(memcmp(info->screen_base + 1001, pattern, sizeof(pattern)), 0);
	u8 back[600] = {};
	EXPECT_EQ(n.read_at(1001, back, sizeof(back)), (ssize_t)sizeof(back));
	EXPECT_EQ(memcmp(back, pattern, sizeof(back)), 0);

	struct edge {
		loff_t pos;
		size_t count;
		ssize_t write_result, read_result;
	};
	// Reads and writes differ at the end. At 4096 a write has no space left and beyond it the
	// position is too big, while a read just returns 0 in both cases. At 4086 a request for 100
	// bytes moves the 10 that fit.
	const edge cases[] = {
		{kMemory - 10, 100, 10, 10},      // straddles: what fits
		{kMemory, 1, -ENOSPC, 0},         // at the end
		{kMemory + 1, 1, -EFBIG, 0},      // past it
		{0, kMemory + 1, kMemory, kMemory},  // larger than the memory: cut
	};
	std::vector<u8> big(kMemory + 1, 0x5a);
	for (const edge &c : cases) {
		SCOPED_TRACE(c.pos);
		EXPECT_EQ(n.write_at(c.pos, big.data(), c.count), c.write_result);
		EXPECT_EQ(n.read_at(c.pos, big.data(), c.count), c.read_result);
	}

	// Set directly, without the notifier events that the "state" attribute would send. A suspended
	// framebuffer refuses the read even though its memory is there.
	info->state = FBINFO_STATE_SUSPENDED;
	EXPECT_EQ(n.read_at(0, back, 1), -EPERM);
	info->state = FBINFO_STATE_RUNNING;
}

// A mapping of /dev/fbN: the memory's pages, then the registers' while acceleration is off;
// nothing longer than its region nor past the registers.
TEST_F(Fb, MappingsTakeTheMemoryThenTheRegisters)
{
	fb_info *info = make_registered();
	// Made-up physical addresses: the remap is recorded, not carried out. 0x100000 and 0x200000
	// become page frames 0x100 and 0x200.
	info->fix.smem_start = 0x100000;
	info->fix.mmio_start = 0x200000;
	info->fix.mmio_len = PAGE_SIZE;
	node n((unsigned)info->node);
	struct map_case {
		unsigned long pgoff, length;
		u32 accel_flags;
		int result;
		unsigned long pfn;
	};
	// Offsets past the memory count into the registers: page 1 is byte 4096, less 4096 of memory,
	// so register offset 0. Page 2 leaves 4096, and one more page passes the end of the registers.
	// The last case, page 0x100000, is byte 0x100000000, whose low 32 bits are zero; cut to 32
	// bits it would look like the start of the memory.
	const map_case cases[] = {
		{0, PAGE_SIZE, 0, 0, 0x100},
		{0, 2 * PAGE_SIZE, 0, -EINVAL, 0},  // longer than the memory
		{1, PAGE_SIZE, 0, 0, 0x200},        // the registers follow
		{1, PAGE_SIZE, 1, -EINVAL, 0},      // not while the engine is in use
		{2, PAGE_SIZE, 0, -EINVAL, 0},      // past the registers
		{0x100000, PAGE_SIZE, 0, -EINVAL, 0},
	};
	for (const map_case &c : cases) {
		SCOPED_TRACE(c.pgoff);
		info->var.accel_flags = c.accel_flags;
		vm_area_struct vma = {};
		vma.vm_start = 0x40000000;
		vma.vm_end = vma.vm_start + c.length;
		vma.vm_pgoff = c.pgoff;
		// Cleared for each case, so the count below shows that a refused mapping did not touch the
		// page tables at all.
		host_last_remap() = {};
		EXPECT_EQ(n.mmap(&vma), c.result);
		EXPECT_EQ(host_last_remap().calls, c.result ? 0 : 1);
		if (!c.result) {
			EXPECT_EQ(host_last_remap().pfn, c.pfn);
			EXPECT_EQ(host_last_remap().size, c.length);
			EXPECT_EQ(vma.vm_flags & (VM_IO | VM_RESERVED), (unsigned long)(VM_IO | VM_RESERVED));
		}
	}
}

TEST_F(Fb, PutVariableInfoFollowsActivateAndForce)
{
	fb_info *info = make_registered();
	node n((unsigned)info->node);
	fb_var_screeninfo var;
	ASSERT_EQ(n.ioctl(FBIOGET_VSCREENINFO, &var), 0);
	EXPECT_EQ(var.xres, kWidth);

	// Unchanged and not forced: the driver is not asked.
	EXPECT_EQ(n.ioctl(FBIOPUT_VSCREENINFO, &var), 0);
	EXPECT_EQ(drv.check_calls, 0);

	// A test answers the driver's adjustment and changes nothing.
	drv.round_xres = 48;
	var.xres = 50;
	var.activate = FB_ACTIVATE_TEST;
	EXPECT_EQ(n.ioctl(FBIOPUT_VSCREENINFO, &var), 0);
	// The answer is copied back to the caller: 50 was asked for, the driver rounds to 48. That 48
	// is what the next request installs.
	EXPECT_EQ(var.xres, 48u);
	EXPECT_EQ(info->var.xres, kWidth);
	EXPECT_EQ(drv.set_par_calls, 0);

	// Now: installed, announced as a program's mode change, added to the mode list.
	events.clear();
	var.activate = FB_ACTIVATE_NOW;
	EXPECT_EQ(n.ioctl(FBIOPUT_VSCREENINFO, &var), 0);
	EXPECT_EQ(info->var.xres, 48u);
	EXPECT_EQ(drv.set_par_calls, 1);
	EXPECT_EQ(events, std::vector<unsigned long>{FB_EVENT_MODE_CHANGE});
	// The mark that a program asked for the change must not outlast the call, or a later change
	// would be announced as a program's too.
	EXPECT_FALSE(info->flags & FBINFO_MISC_USEREVENT);
	EXPECT_NE(fb_match_mode(&info->var, &info->modelist), nullptr);

	// The driver's refusal is the answer.
	drv.check_result = -EINVAL;
	// 40 differs from the current width, which makes the driver's check run; an unchanged mode
	// would have returned 0 without asking it.
	var.xres = 40;
	EXPECT_EQ(n.ioctl(FBIOPUT_VSCREENINFO, &var), -EINVAL);
	drv.check_result = 0;

	// Deleting the current mode is refused; deleting another one removes it.
	fb_var_screeninfo current_var = info->var;
	current_var.activate = FB_ACTIVATE_INV_MODE;
	EXPECT_EQ(n.ioctl(FBIOPUT_VSCREENINFO, &current_var), -EINVAL);
	// The 64 wide mode that registration put in the list, built from the same timings. It is no
	// longer the current one, so it may be deleted.
	fb_var_screeninfo old = var;
	old.xres = kWidth;
	old.activate = FB_ACTIVATE_INV_MODE;
	ASSERT_NE(fb_match_mode(&old, &info->modelist), nullptr);
	EXPECT_EQ(n.ioctl(FBIOPUT_VSCREENINFO, &old), 0);
	EXPECT_EQ(fb_match_mode(&old, &info->modelist), nullptr);
}

// A mode the hardware refuses, or one the driver cannot draw for a listener, leaves the
// screen as it was.
TEST_F(Fb, RefusedModeChangesLeaveTheScreenAsItWas)
{
	fb_info *info = make_registered();
	node n((unsigned)info->node);
	fb_var_screeninfo var = info->var;
	// The other fields are copied from the current mode, with activate at 0, FB_ACTIVATE_NOW, so
	// this is a request to switch at once.
	var.xres = 48;
	// The check accepts the mode and the hardware setup fails after it. By then the new mode has
	// been put in place, so the old one has to be restored.
	drv.set_par_result = -EIO;
	host_log_clear();
	EXPECT_EQ(n.ioctl(FBIOPUT_VSCREENINFO, &var), -EIO);
	EXPECT_EQ(info->var.xres, kWidth);
	EXPECT_NE(host_log().find("detected fb_set_par error, error code: -5"), std::string::npos);
	drv.set_par_result = 0;

	// A listener draws glyphs 8 wide and 16 high; the driver blits 8 x 8 only.
	static fb_ops caps_ops = fake_ops;
	// A copy is changed because fake_ops is const and shared. It is static so that it outlives
	// whatever still points to it.
	caps_ops.fb_get_caps = fake_get_caps;
	info->fbops = &caps_ops;
	// Bit n - 1 stands for a size of n: 1 << 7 is 8 pixels and 1 << 15 is 16.
	listener_needs = {1u << 7, 1u << 15, 0, 0};
	drv.caps = {1u << 7, 1u << 7, 0, 0};
	drv.set_par_calls = 0;
	events.clear();
	EXPECT_EQ(n.ioctl(FBIOPUT_VSCREENINFO, &var), -EINVAL);
	EXPECT_EQ(info->var.xres, kWidth);
	// The capability check comes before the hardware is programmed, so nothing has to be undone
	// there. The single event shows that no mode change was announced.
	EXPECT_EQ(drv.set_par_calls, 0);
	EXPECT_EQ(events, std::vector<unsigned long>{FB_EVENT_GET_REQ});
	// The driver now offers heights 8 and 16, which covers what the listener needs, and the same
	// request goes through.
	drv.caps.y |= 1u << 15;
	EXPECT_EQ(n.ioctl(FBIOPUT_VSCREENINFO, &var), 0);
	EXPECT_EQ(info->var.xres, 48u);
	info->fbops = &fake_ops;
}

TEST_F(Fb, PanningChecksStepsAndLimits)
{
	fb_info *info = make_registered();
	node n((unsigned)info->node);
	struct pan_case {
		u16 ypanstep, ywrapstep;
		u32 yoffset, vmode;
		long result;
	};
	// Without wrapping the visible 32 lines must fit below the offset: 32 + 32 = 64 is the limit
	// and 33 + 32 = 65 is too much. With wrapping the visible height is not added, so 64 itself is
	// allowed, but the offset must still be a multiple of ywrapstep: 6 is not a multiple of 4.
	const pan_case cases[] = {
		{1, 0, kHeight, 0, 0},
		{1, 0, kHeight + 1, 0, -EINVAL},  // past the virtual screen
		{0, 0, 1, 0, -EINVAL},            // no panning step
		{2, 0, 3, 0, -EINVAL},            // not a multiple of the step
		{2, 0, 4, 0, 0},
		{0, 4, kHeight * 2, FB_VMODE_YWRAP, 0},  // wrapping reaches the whole height
		{0, 4, 6, FB_VMODE_YWRAP, -EINVAL},
	};
	for (const pan_case &c : cases) {
		SCOPED_TRACE(c.yoffset);
		info->fix.ypanstep = c.ypanstep;
		info->fix.ywrapstep = c.ywrapstep;
		fb_var_screeninfo var = info->var;
		var.xoffset = 0;
		var.yoffset = c.yoffset;
		var.vmode = c.vmode;
		EXPECT_EQ(n.ioctl(FBIOPAN_DISPLAY, &var), c.result);
		if (!c.result) {
			// A successful pan stores the offset and the wrap flag in the current mode.
			EXPECT_EQ(info->var.yoffset, c.yoffset);
			EXPECT_EQ(info->var.vmode & FB_VMODE_YWRAP, c.vmode);
		}
	}
}

TEST_F(Fb, BlankLevelsAboveFourArePowerDown)
{
	fb_info *info = make_registered();
	node n((unsigned)info->node);
	events.clear();
	EXPECT_EQ(n.ioctl(FBIOBLANK, (const void *)9), 0);
	EXPECT_EQ(n.ioctl(FBIOBLANK, (const void *)0), 0);
	EXPECT_EQ(drv.blanks, (std::vector<int>{FB_BLANK_POWERDOWN, FB_BLANK_UNBLANK}));
	EXPECT_EQ(events, (std::vector<unsigned long>{FB_EVENT_BLANK, FB_EVENT_BLANK}));
	EXPECT_EQ(n.ioctl(FBIO_CURSOR, nullptr), -EINVAL);
	// The type byte 0x46 is 'F', as in the framebuffer commands, but the number 0xff is not one of
	// them. FBIO_CURSOR above is recognised and refused, hence the different error.
	EXPECT_EQ(n.ioctl(0x46ff, nullptr), -ENOTTY);
}

TEST_F(Fb, ColourMapsRoundTripAndHugeLengthsAreRefused)
{
	fb_info *info = make_registered();
	node n((unsigned)info->node);
	u16 red[4] = {1, 2, 3, 4}, green[4] = {5, 6, 7, 8}, blue[4] = {9, 10, 11, 12};
	fb_cmap_user put = {10, 4, red, green, blue, nullptr};
	ASSERT_EQ(n.ioctl(FBIOPUTCMAP, &put), 0);
	EXPECT_EQ(drv.colregs, (std::vector<unsigned>{10 << 16 | 1, 11 << 16 | 2, 12 << 16 | 3,
						       13 << 16 | 4}));
	u16 r[8] = {}, g[8] = {}, b[8] = {};
	// Reads entries 8 to 15, so entry 10 written above comes back at index 2. Index 5 is entry 13
	// with green 8, and index 3 is entry 11 with blue 10.
	fb_cmap_user get = {8, 8, r, g, b, nullptr};
	ASSERT_EQ(n.ioctl(FBIOGETCMAP, &get), 0);
	EXPECT_EQ(r[2], 1);
	EXPECT_EQ(g[5], 8);
	EXPECT_EQ(b[3], 10);
	EXPECT_EQ(r[0], 0x5555);  // entry 8 of the default map: bright black

	// A range beyond the map: nothing overlaps.
	fb_cmap_user far = {300, 4, r, g, b, nullptr};
	EXPECT_EQ(n.ioctl(FBIOGETCMAP, &far), -EINVAL);
	// Lengths whose arrays cannot be sized.
	for (u32 len : {0x80000000u, 0xffffffffu, 0x40000000u}) {
		// An entry takes two bytes, so in 32 bits 0x80000000 entries come to 0 bytes, 0xffffffff
		// wraps to 0xfffffffe and 0x40000000 gives 0x80000000, negative as an int. The length must
		// be refused before such a size is used.
		fb_cmap_user huge = {0, len, red, green, blue, nullptr};
		EXPECT_EQ(n.ioctl(FBIOPUTCMAP, &huge), -EINVAL) << len;
	}
	// The driver's failure stops at the first register refused.
	drv.colregs.clear();
	// Register 255 is accepted and 256 refused, and both are recorded, hence two entries. The
	// driver's plain 1 reaches the caller as -EINVAL.
	fb_cmap_user high = {255, 2, red, green, blue, nullptr};
	EXPECT_EQ(n.ioctl(FBIOPUTCMAP, &high), -EINVAL);
	EXPECT_EQ(drv.colregs.size(), 2u);
}

TEST_F(Fb, ConsoleMapRequestsAreChecked)
{
	fb_info *info = make_registered();
	node n((unsigned)info->node);
	ASSERT_EQ(n.open_error, 0);
	struct map_case {
		unsigned cmd;
		fb_con2fbmap map;
		long result;
	};
	// Consoles run from 1 to 63 and framebuffers from 0 to 31. Framebuffer 32 is refused by range
	// alone, which is why the list of requested modules below has no fb32.
	const map_case cases[] = {
		{FBIOGET_CON2FBMAP, {0, 0}, -EINVAL},
		{FBIOGET_CON2FBMAP, {64, 0}, -EINVAL},
		{FBIOGET_CON2FBMAP, {1, 0}, 0},
		{FBIOPUT_CON2FBMAP, {1, 32}, -EINVAL},
		{FBIOPUT_CON2FBMAP, {1, 9}, -EINVAL},  // asks for fb9's module first
		{FBIOPUT_CON2FBMAP, {63, (u32)info->node}, 0},
	};
	for (const map_case &c : cases) {
		fb_con2fbmap map = c.map;
		EXPECT_EQ(n.ioctl(c.cmd, &map), c.result) << c.map.console << " " << c.map.framebuffer;
		if (c.cmd == FBIOGET_CON2FBMAP && !c.result) {
			// The field is preset to "none" before listeners are asked, and the recorder leaves it
			// as it is.
			EXPECT_EQ(map.framebuffer, ~0u);  // no console listens
		}
	}
	EXPECT_EQ(requests, std::vector<std::string>{"fb9"});
}

TEST_F(Fb, AttributesShowTheModeAndAcceptChanges)
{
	fb_info *info = make_registered();
	kobject *kobj = &info->dev->kobj;
	EXPECT_EQ(host_sysfs_read(kobj, "name"), "fake\n");
	EXPECT_EQ(host_sysfs_read(kobj, "stride"), "64\n");
	EXPECT_EQ(host_sysfs_read(kobj, "bits_per_pixel"), "8\n");
	EXPECT_EQ(host_sysfs_read(kobj, "virtual_size"), "64,64\n");
	EXPECT_EQ(host_sysfs_read(kobj, "pan"), "0,0\n");
	EXPECT_EQ(host_sysfs_read(kobj, "modes"), "U:64x32p-1907\n");
	// The current mode is in the list, but none has been chosen through this attribute yet, so it
	// reads as empty.
	EXPECT_EQ(host_sysfs_read(kobj, "mode"), "");
	EXPECT_EQ(host_sysfs_read(kobj, "state"), "0\n");

	// A successful write returns the number of characters taken, here the 3 of "0,4".
	EXPECT_EQ(host_sysfs_write(kobj, "pan", "0,4"), 3);
	EXPECT_EQ(info->var.yoffset, 4u);
	EXPECT_EQ(host_sysfs_write(kobj, "pan", "7"), -EINVAL);
	// The number may be written in hexadecimal: 0x10 is 16.
	EXPECT_EQ(host_sysfs_write(kobj, "bits_per_pixel", "0x10"), 4);
	EXPECT_EQ(info->var.bits_per_pixel, 16u);
	EXPECT_EQ(host_sysfs_write(kobj, "mode", "U:64x32p-1907\n"), 14);
	EXPECT_EQ(host_sysfs_read(kobj, "mode"), "U:64x32p-1907\n");
	// A mode can be chosen only if it is in the list; 33 lines match no entry.
	EXPECT_EQ(host_sysfs_write(kobj, "mode", "U:64x33p-1907\n"), -EINVAL);
	EXPECT_EQ(host_sysfs_write(kobj, "blank", "9"), 1);
	EXPECT_EQ(drv.blanks, std::vector<int>{FB_BLANK_POWERDOWN});
}

// A new mode list through "modes": the modes the driver refuses are dropped and the listeners
// told; a list the driver refuses whole leaves the old one.
TEST_F(Fb, ModeListReplacementKeepsWhatTheDriverTakes)
{
	fb_info *info = make_registered();
	kobject *kobj = &info->dev->kobj;
	fb_videomode modes[2] = {};
	fb_var_to_videomode(&modes[0], &info->var);
	// Both entries start as the current mode. Narrowing the first to 40 makes it the one the
	// driver refuses.
	modes[1] = modes[0];
	modes[0].xres = 40;
	drv.refuse_xres = 40;
	events.clear();
	// Success is 0 for this attribute, unlike the text attributes, which return the length.
	EXPECT_EQ(host_sysfs_write(kobj, "modes", modes, sizeof(modes)), 0);
	EXPECT_EQ(host_sysfs_read(kobj, "modes"), "U:64x32p-1907\n");
	EXPECT_EQ(events, std::vector<unsigned long>{FB_EVENT_NEW_MODELIST});

	// Now both entries are refused. The write still returns 0, so the unchanged list and the
	// missing event are what show that nothing was replaced.
	modes[1].xres = 40;
	events.clear();
	EXPECT_EQ(host_sysfs_write(kobj, "modes", modes, sizeof(modes)), 0);
	EXPECT_EQ(host_sysfs_read(kobj, "modes"), "U:64x32p-1907\n");
	EXPECT_EQ(events, std::vector<unsigned long>{});
	// One byte short is not a whole number of modes, so it is refused before the driver is asked.
	EXPECT_EQ(host_sysfs_write(kobj, "modes", modes, sizeof(modes) - 1), -EINVAL);
}

// Suspending tells the listeners while the framebuffer still runs, resuming once it runs
// again; in between its memory cannot be read.
TEST_F(Fb, SuspendIsAnnouncedBeforeAndResumeAfter)
{
	fb_info *info = make_registered();
	kobject *kobj = &info->dev->kobj;
	node n((unsigned)info->node);
	events.clear();
	states_seen.clear();
	EXPECT_EQ(host_sysfs_write(kobj, "state", "1"), 1);
	EXPECT_EQ(host_sysfs_read(kobj, "state"), "1\n");
	u8 byte;
	EXPECT_EQ(n.read_at(0, &byte, 1), -EPERM);
	EXPECT_EQ(host_sysfs_write(kobj, "state", "0"), 1);
	EXPECT_EQ(n.read_at(0, &byte, 1), 1);
	EXPECT_EQ(events, (std::vector<unsigned long>{FB_EVENT_SUSPEND, FB_EVENT_RESUME}));
	// Both events see a running framebuffer. Had the state been changed before the suspend event,
	// or after the resume event, FBINFO_STATE_SUSPENDED would appear here.
	EXPECT_EQ(states_seen, (std::vector<u32>{FBINFO_STATE_RUNNING, FBINFO_STATE_RUNNING}));
}

TEST_F(Fb, BacklightCurveTakesExactlyItsSixteenLines)
{
	fb_info *info = make_registered();
	kobject *kobj = &info->dev->kobj;
	EXPECT_EQ(host_sysfs_read(kobj, "bl_curve"), "<error -19>");
	info->bl_dev = (backlight_device *)info;  // any device
	// Level 0 is off, levels 1 to 7 stay at the minimum 10, and the remaining 120 levels climb
	// from there to 250: 240 / 120 = 2 a level, so level 8 is 12 and level 127 is 250.
	fb_bl_default_curve(info, 0, 10, 250);
	EXPECT_EQ(info->bl_curve[7], 10);
	EXPECT_EQ(info->bl_curve[8], 12);
	EXPECT_EQ(info->bl_curve[127], 250);
	std::string text;
	for (int line = 0; line < 16; line++)
		text += "01 02 03 04 05 06 07 08\n";
	EXPECT_EQ(host_sysfs_read(kobj, "bl_curve").substr(0, 24), "00 0a 0a 0a 0a 0a 0a 0a\n");
	// Sixteen lines of 24 characters are 384. One character less or one more is refused as a
	// whole.
	EXPECT_EQ(host_sysfs_write(kobj, "bl_curve", text.substr(0, 383).c_str()), -EINVAL);
	EXPECT_EQ(host_sysfs_write(kobj, "bl_curve", (text + "x").c_str()), -EINVAL);
	EXPECT_EQ(host_sysfs_write(kobj, "bl_curve", text.c_str()), 384);
	// Eight values a line, so level 9 is the second value of the second line.
	EXPECT_EQ(info->bl_curve[9], 2);
	// The pointer does not lead to a real backlight, so it must be gone before TearDown
	// unregisters the framebuffer.
	info->bl_dev = nullptr;
}

TEST_F(Fb, VideoOptionsNameTheDriverAndTheLastWordCounts)
{
	// Writable and static, so the option code may cut the words in place and keep pointers to
	// them.
	static char w1[] = "vesafb:ywrap";
	static char w2[] = "vesafb:off";
	static char w3[] = "otherfb:mtrr:3";
	static char w4[] = "1024x768@60";
	for (char *w : {w1, w2, w3, w4})
		fb_setup(w);
	char *opt = nullptr;
	EXPECT_EQ(fb_get_options("vesafb", &opt), 1);
	EXPECT_STREQ(opt, "off");
	EXPECT_EQ(fb_get_options("otherfb", &opt), 0);
	// Only the first colon ends the driver's name; the later one belongs to the option.
	EXPECT_STREQ(opt, "mtrr:3");
	// "other" is just the beginning of "otherfb", which must not count as a match. opt is reset to
	// null rather than left at the previous answer.
	EXPECT_EQ(fb_get_options("other", &opt), 0);
	EXPECT_EQ(opt, nullptr);
	EXPECT_STREQ(fb_mode_option, "1024x768@60");
	// A global that SetUp does not reset.
	fb_mode_option = nullptr;
}

TEST_F(Fb, ColourDepthFromTheVisualAndFields)
{
	struct depth_case {
		u32 visual;
		fb_bitfield r, g, b;
		int depth;
	};
	// Fields are offset, length, msb_right. Monochrome is 1 whatever the lengths say. The
	// pseudocolour fields share the same bits, so 8 is counted once, while truecolour adds them: 5
	// + 6 + 5 = 16 and 8 + 8 + 8 = 24.
	const depth_case cases[] = {
		{FB_VISUAL_MONO01, {0, 8, 0}, {0, 8, 0}, {0, 8, 0}, 1},
		{FB_VISUAL_PSEUDOCOLOR, {0, 8, 0}, {0, 8, 0}, {0, 8, 0}, 8},
		{FB_VISUAL_TRUECOLOR, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, 16},
		{FB_VISUAL_TRUECOLOR, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, 24},
	};
	for (const depth_case &c : cases) {
		fb_var_screeninfo var = {};
		fb_fix_screeninfo fix = {};
		fix.visual = c.visual;
		var.red = c.r;
		var.green = c.g;
		var.blue = c.b;
		EXPECT_EQ(fb_get_color_depth(&var, &fix), c.depth);
	}
}

TEST_F(Fb, StagingBufferOffsetsAlignAndWrap)
{
	fb_info *info = make_registered();
	fb_pixmap pm = {};
	u8 area[64];
	pm.addr = area;
	pm.size = 64;
	pm.buf_align = 16;
	EXPECT_EQ(fb_get_buffer_offset(info, &pm, 10), area);
	// The first 10 bytes end at 10, rounded up to 16. The next request starts from 26, rounded to
	// 32, and 32 + 40 = 72 exceeds 64, so it returns to the start.
	EXPECT_EQ(fb_get_buffer_offset(info, &pm, 10), area + 16);
	EXPECT_EQ(fb_get_buffer_offset(info, &pm, 40), area);  // would not fit: wraps
	pm.flags = FB_PIXMAP_IO;
	// Without the flag this would be area + 48, since 40 rounds up to 48 and 10 more bytes fit.
	// With FB_PIXMAP_IO the start of the buffer is handed out.
	EXPECT_EQ(fb_get_buffer_offset(info, &pm, 10), area);
}

// A backlight on the class's files and the framebuffer's blanking: a refused brightness still
// reports the change, an unchanged power is not applied, and a framebuffer the driver does not
// light is not followed.
struct light {
	std::vector<backlight_properties> applied;
	fb_info *lit;
} bl;
int bl_apply(backlight_device *bd)
{
	// A copy of the properties at the moment of the call, so later changes do not alter earlier
	// entries.
	bl.applied.push_back(bd->props);
	return 0;
}
int bl_lights(fb_info *info) { return info == bl.lit; }
const backlight_ops bl_ops = {.options = 0, .update_status = bl_apply, .get_brightness = nullptr,
			      .check_fb = bl_lights};

TEST_F(Fb, BacklightFollowsItsFilesAndOnlyItsFramebuffer)
{
	ASSERT_EQ(backlight_class_init(), 0);
	fb_info *lit = make_registered("lit"), *other = make_registered("other");
	// Set before the backlight is registered, as bl_lights compares against it. SetUp does not
	// clear this record.
	bl = {{}, lit};
	backlight_device *bd = backlight_device_register("panel", nullptr, nullptr, &bl_ops);
	ASSERT_FALSE(IS_ERR(bd));
	bd->props.max_brightness = 100;
	kobject *kobj = &bd->dev.kobj;
	// Change events can be seen through the helper program they start, and those calls are
	// recorded in host_umh_calls.
	strlcpy(uevent_helper, "/sbin/hotplug", UEVENT_HELPER_PATH_LEN);

	struct file_case {
		const char *file, *text;
		long result;
		size_t applied;  // update_status calls so far
		bool event;      // a "SOURCE=sysfs" change event
	};
	// The applied counts run on from case to case. 101 exceeds the maximum of 100, while "8x"
	// fails as a number and gets no event.
	const file_case cases[] = {
		{"brightness", "101", -EINVAL, 0, true},
		{"brightness", "80\n", 3, 1, true},
		{"brightness", "8x", -EINVAL, 1, false},
		{"bl_power", "0", 1, 1, false},  // unchanged
		{"bl_power", "4", 1, 2, false},
	};
	for (const file_case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.file << " " << c.text);
		host_umh_calls.clear();
		EXPECT_EQ(host_sysfs_write(kobj, c.file, c.text), c.result);
		EXPECT_EQ(bl.applied.size(), c.applied);
		bool event = !host_umh_calls.empty();
		EXPECT_EQ(event, c.event);
		if (event) {
			const std::vector<std::string> &env = host_umh_calls.back().envp;
			EXPECT_NE(std::find(env.begin(), env.end(), "SOURCE=sysfs"), env.end());
		}
	}
	EXPECT_EQ(host_sysfs_read(kobj, "brightness"), "80\n");
	EXPECT_EQ(host_sysfs_read(kobj, "bl_power"), "4\n");
	// The operations have no get_brightness, so there is nothing to ask: -6 is -ENXIO.
	EXPECT_EQ(host_sysfs_read(kobj, "actual_brightness"), "<error -6>");

	EXPECT_EQ(fb_blank(other, FB_BLANK_NORMAL), 0);
	// Still the two updates from the files, brightness 80 and power 4.
	EXPECT_EQ(bl.applied.size(), 2u);
	EXPECT_EQ(fb_blank(lit, FB_BLANK_NORMAL), 0);
	ASSERT_EQ(bl.applied.size(), 3u);
	EXPECT_EQ(bl.applied.back().fb_blank, FB_BLANK_NORMAL);
	// Blanking adds this state bit, and unblanking below has to take it away again.
	EXPECT_EQ(bl.applied.back().state, (unsigned)BL_CORE_FBBLANK);
	EXPECT_EQ(fb_blank(lit, FB_BLANK_UNBLANK), 0);
	EXPECT_EQ(bl.applied.back().state, 0u);

	uevent_helper[0] = '\0';
	backlight_device_unregister(bd);
	EXPECT_EQ(fb_blank(lit, FB_BLANK_NORMAL), 0);
	// Two updates from the files, one for the blank and one for the unblank. The blank after
	// unregistering adds none, which shows that the backlight no longer listens.
	EXPECT_EQ(bl.applied.size(), 4u);
	backlight_class_exit();
}

}  // namespace
