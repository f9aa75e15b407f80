// The ACPI sleep states: which of S0-S5 the firmware offers, the platform operations of the
// suspend and hibernation cores, power-off through S5, \_TTS, and the D-state and wake-up
// choices a device driver makes for the target state.
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <quorv/acpi.h>
#include <quorv/acpi/kit_sleep.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/reboot.h>
#include <quorv/sprintf.h>
#include <quorv/suspend.h>

#include "internal.h"
#include "sleep.h"

extern "C" {

// Start-up probes which sleep types the firmware describes, records them in sleep_states and hands
// the suspend, hibernation and power-off cores their callbacks, in a current and an old ordering.
// A begin callback picks the target and announces it through _TTS, the prepare step readies the
// firmware, enter goes down with interrupts off, and the wake and end callbacks undo the rest.
// acpi_target_sleep_state links these steps: it holds the S-state of a suspend or hibernation in
// progress and S0 at rest. The old ordering prepares the firmware already in begin.
u8 sleep_states[ACPI_S_STATE_COUNT];
u32 acpi_target_sleep_state = ACPI_STATE_S0;
// Read once, when acpi_sleep_init chooses between the two sets of operations; setting it later has
// no effect.
static bool old_suspend_ordering;
static bool s4_no_nvs;
static bool nosigcheck;
static u32 s4_hardware_signature;
// Stays null when the signature check is off or the table cannot be had, and
// acpi_hibernation_leave then skips the comparison.
static acpi_table_facs *facs;

void acpi_old_suspend_ordering(void) { old_suspend_ordering = true; }
void acpi_s4_no_nvs(void) { s4_no_nvs = true; }
void acpi_no_s4_hw_signature(void) { nosigcheck = true; }

static void flush_caches(void) { wbinvd(); }

// _TTS is optional, so AE_NOT_FOUND passes silently. Any other failure is only logged: the caller
// gets no status and the transition goes on.
static void acpi_sleep_tts_switch(u32 acpi_state)
{
	acpi_object arg{};
	arg.integer.type = ACPI_TYPE_INTEGER;
	arg.integer.value = acpi_state;
	acpi_object_list args = {1, &arg};
	acpi_status status = acpi_evaluate_object(nullptr, "\\_TTS", &args, nullptr);
	if (status != AE_OK && status != AE_NOT_FOUND)
		printk(KERN_NOTICE "Failure in evaluating _TTS object\n");
}

static int tts_notify_reboot(notifier_block *, unsigned long, void *)
{
	acpi_sleep_tts_switch(ACPI_STATE_S5);
	return NOTIFY_DONE;
}

static notifier_block tts_notifier = {.notifier_call = tts_notify_reboot, .next = nullptr, .priority = 0};

// Shared by suspend, hibernation and power-off. Only S3 can fail here, and it does so before any
// device or firmware state has been touched.
int acpi_sleep_prepare(u32 acpi_state)
{
	if (acpi_state == ACPI_STATE_S3) {
		// S3 resumes through this address, so without one the machine could go down but not come
		// back into the kernel.
		if (!acpi_wakeup_address)
			return -EFAULT;
		acpi_set_firmware_waking_vector((u32)acpi_wakeup_address);
	}
	flush_caches();
	// Wake-up devices are readied before the firmware's own preparation in
	// acpi_enter_sleep_state_prep.
	acpi_enable_wakeup_device_prep((u8)acpi_state);
	printk(KERN_INFO "ACPI: Preparing to enter system sleep state S%d\n", acpi_state);
	acpi_enter_sleep_state_prep((u8)acpi_state);
	return 0;
}

// The D-states a device may take in the target state: _SxD the shallowest, _SxW the deepest
// from which it can still wake the machine.
int acpi_device_sleep_dstate(acpi_device *adev, bool may_wake, int *d_min_p)
{
	u32 target = acpi_target_sleep_state;
	char name[5];
	// The widest range, D0 to D3, stands unless the firmware's methods narrow it.
	unsigned long long d_min = ACPI_STATE_D0, d_max = ACPI_STATE_D3;
	// Four characters and the terminator fill the buffer exactly: target 3 gives "_S3D", and
	// replacing name[3] below turns it into "_S3W".
	snprintf(name, sizeof(name), "_S%dD", target);
	if (target > ACPI_STATE_S0 && acpi_evaluate_integer(adev->handle, name, nullptr, &d_min) != AE_OK)
		d_min = ACPI_STATE_D0;
	// wakeup.sleep_state is the deepest S-state the device can wake from: a device with 3 there
	// may wake from S1 or S3, but not from S4.
	may_wake = may_wake && adev->wakeup.state.enabled && adev->wakeup.sleep_state >= target;
	if (target == ACPI_STATE_S0 || may_wake) {
		name[3] = 'W';
		// Without a usable _SxW nothing says that a deeper state can still wake, so the range
		// shrinks to d_min. With _S3D = 2 and _S3W = 3 the result is 2 to 3; with _S3W = 1 the two
		// contradict each other, and both ends become 1 to keep the wake-up working.
		if (acpi_evaluate_integer(adev->handle, name, nullptr, &d_max) != AE_OK)
			d_max = d_min;
		else if (d_max < d_min) {
			printk(KERN_WARNING "ACPI: Wrong value from %s\n", name);
			d_min = d_max;
		}
	}
	if (d_min_p)
		*d_min_p = (int)d_min;
	return (int)d_max;
}

// Suspend to RAM and standby.

static const u32 acpi_suspend_states[] = {ACPI_STATE_S0, ACPI_STATE_S1, ACPI_STATE_S0, ACPI_STATE_S3,
	ACPI_STATE_S5};

static int acpi_pm_disable_gpes(void)
{
	acpi_disable_all_gpes();
	return 0;
}

static void acpi_pm_enable_gpes(void) { acpi_enable_all_runtime_gpes(); }

// Needs the target set by a begin callback. On failure the target returns to S0, which makes a
// later acpi_pm_finish do nothing.
static int acpi_pm_prepare(void)
{
	int error = acpi_sleep_prepare(acpi_target_sleep_state);
	if (error) {
		acpi_target_sleep_state = ACPI_STATE_S0;
		return error;
	}
	acpi_disable_all_gpes();
	return 0;
}

// Resetting the target at the end makes a second call harmless, so this can serve both as the wake
// and as the recover callback.
static void acpi_pm_finish(void)
{
	u32 state = acpi_target_sleep_state;
	if (state == ACPI_STATE_S0)
		return;
	printk(KERN_INFO "ACPI: Waking up from system sleep state S%d\n", state);
	acpi_disable_wakeup_device((u8)state);
	acpi_leave_sleep_state((u8)state);
	acpi_set_firmware_waking_vector(0);
	acpi_target_sleep_state = ACPI_STATE_S0;
}

// Resets the target even when acpi_pm_finish was not reached in a failed transition, then tells
// the firmware through _TTS that the system is back in S0.
static void acpi_pm_end(void)
{
	acpi_target_sleep_state = ACPI_STATE_S0;
	acpi_sleep_tts_switch(acpi_target_sleep_state);
}

static int acpi_suspend_state_valid(suspend_state_t pm_state)
{
	// PM_SUSPEND_MAX has a slot in the table, S5, but is refused here, since power-off is not a
	// suspend.
	if (pm_state != PM_SUSPEND_ON && pm_state != PM_SUSPEND_STANDBY && pm_state != PM_SUSPEND_MEM)
		return 0;
	return sleep_states[acpi_suspend_states[pm_state]];
}

static int acpi_suspend_begin(suspend_state_t pm_state)
{
	// An out-of-range value takes S0, which start-up marks as offered; it is the second half of
	// the next test that then rejects it.
	u32 acpi_state = pm_state >= 0 && pm_state <= PM_SUSPEND_MAX ? acpi_suspend_states[pm_state] : 0;
	if (!sleep_states[acpi_state] || (pm_state != PM_SUSPEND_STANDBY && pm_state != PM_SUSPEND_MEM)) {
		printk(KERN_ERR "ACPI does not support this state: %d\n", pm_state);
		return -ENOSYS;
	}
	acpi_target_sleep_state = acpi_state;
	acpi_sleep_tts_switch(acpi_target_sleep_state);
	return 0;
}

// The firmware is prepared right after the target is chosen, so the prepare_late callback of the
// old operations has only the GPEs left to disable.
static int acpi_suspend_begin_old(suspend_state_t pm_state)
{
	int error = acpi_suspend_begin(pm_state);
	if (!error)
		error = acpi_pm_prepare();
	return error;
}

static int acpi_suspend_enter(suspend_state_t)
{
	u32 acpi_state = acpi_target_sleep_state;
	flush_caches();
	// Only S3 needs the processor state saved. A failure returns before interrupts are turned off,
	// so there is nothing to unwind.
	if (acpi_state == ACPI_STATE_S3) {
		int error = acpi_save_state_mem();
		if (error)
			return error;
	}
	unsigned long flags;
	// Interrupts stay off from arming the wake-up devices until the GPEs are disabled again after
	// the return.
	local_irq_save(flags);
	acpi_enable_wakeup_device((u8)acpi_state);
	acpi_status status = AE_OK;
	if (acpi_state == ACPI_STATE_S1)
		status = acpi_enter_sleep_state((u8)acpi_state);
	else if (acpi_state == ACPI_STATE_S3)
		do_suspend_lowlevel();
	// The firmware may have left ACPI mode on the way back.
	acpi_write_bit_register(ACPI_BITREG_SCI_ENABLE, 1);
	acpi_leave_sleep_state_prep((u8)acpi_state);
	// The press that woke the machine is not a request to power it off.
	if (status == AE_OK && acpi_state == ACPI_STATE_S3)
		acpi_clear_event(ACPI_EVENT_POWER_BUTTON);
	// A GPE that woke the machine may have no run-time handler, so all are disabled before
	// interrupts come back. The run-time ones return with acpi_leave_sleep_state in
	// acpi_pm_finish.
	acpi_disable_all_gpes();
	local_irq_restore(flags);
	printk(KERN_DEBUG "Back to C!\n");
	if (acpi_state == ACPI_STATE_S3)
		acpi_restore_state_mem();
	// status changes only on the S1 path; an S3 that came back through do_suspend_lowlevel counts
	// as success.
	return status == AE_OK ? 0 : -EFAULT;
}

platform_suspend_ops acpi_suspend_ops = {
	.valid = acpi_suspend_state_valid,
	.begin = acpi_suspend_begin,
	.prepare = nullptr,
	.prepare_late = acpi_pm_prepare,
	.enter = acpi_suspend_enter,
	.wake = acpi_pm_finish,
	.finish = nullptr,
	.end = acpi_pm_end,
	.recover = nullptr,
};

platform_suspend_ops acpi_suspend_ops_old = {
	.valid = acpi_suspend_state_valid,
	.begin = acpi_suspend_begin_old,
	.prepare = nullptr,
	.prepare_late = acpi_pm_disable_gpes,
	.enter = acpi_suspend_enter,
	.wake = acpi_pm_finish,
	.finish = nullptr,
	.end = acpi_pm_end,
	.recover = acpi_pm_finish,
};

// Hibernation.

static int acpi_hibernation_begin(void)
{
	// Room for the NVS copy is allocated first, so that running out of memory ends the attempt
	// before the target or the firmware changes.
	int error = s4_no_nvs ? 0 : hibernate_nvs_alloc();
	if (!error) {
		acpi_target_sleep_state = ACPI_STATE_S4;
		acpi_sleep_tts_switch(acpi_target_sleep_state);
	}
	return error;
}

static int acpi_hibernation_begin_old(void)
{
	// _TTS has to come before the firmware preparation made by acpi_sleep_prepare.
	acpi_sleep_tts_switch(ACPI_STATE_S4);
	int error = acpi_sleep_prepare(ACPI_STATE_S4);
	if (!error) {
		if (!s4_no_nvs)
			error = hibernate_nvs_alloc();
		// The target is set only after both the preparation and the allocation have succeeded.
		if (!error)
			acpi_target_sleep_state = ACPI_STATE_S4;
	}
	return error;
}

// The NVS area is saved after the firmware preparation, so the copy includes what that preparation
// wrote there.
static int acpi_hibernation_pre_snapshot(void)
{
	int error = acpi_pm_prepare();
	if (!error)
		hibernate_nvs_save();
	return error;
}

static int acpi_hibernation_pre_snapshot_old(void)
{
	acpi_disable_all_gpes();
	hibernate_nvs_save();
	return 0;
}

static int acpi_hibernation_enter(void)
{
	flush_caches();
	unsigned long flags;
	local_irq_save(flags);
	acpi_enable_wakeup_device(ACPI_STATE_S4);
	// Returns only when the machine did not go down.
	acpi_status status = acpi_enter_sleep_state(ACPI_STATE_S4);
	acpi_leave_sleep_state_prep(ACPI_STATE_S4);
	local_irq_restore(flags);
	return status == AE_OK ? 0 : -EFAULT;
}

static void acpi_hibernation_leave(void)
{
	// ACPI mode back on: the image's firmware state is the boot kernel's.
	acpi_enable_subsystem(ACPI_NO_EVENT_INIT | ACPI_NO_HANDLER_INIT);
	acpi_leave_sleep_state_prep(ACPI_STATE_S4);
	// s4_hardware_signature was copied at start-up and comes back with the image, while facs
	// points at the table of the present boot. A difference means the hardware no longer matches
	// the image, so the resume stops before old NVS contents are written back.
	if (facs && s4_hardware_signature != facs->hardware_signature) {
		printk(KERN_EMERG "ACPI: Hardware changed while hibernated, cannot resume!\n");
		panic("ACPI S4 hardware signature mismatch");
	}
	hibernate_nvs_restore();
}

static void acpi_hibernation_finish(void)
{
	hibernate_nvs_free();
	// Does nothing if the target is already S0.
	acpi_pm_finish();
}

platform_hibernation_ops acpi_hibernation_ops = {
	.begin = acpi_hibernation_begin,
	.end = acpi_pm_end,
	.pre_snapshot = acpi_hibernation_pre_snapshot,
	.finish = acpi_hibernation_finish,
	.prepare = acpi_pm_prepare,
	.enter = acpi_hibernation_enter,
	.leave = acpi_hibernation_leave,
	.pre_restore = acpi_pm_disable_gpes,
	.restore_cleanup = acpi_pm_enable_gpes,
	.recover = nullptr,
};

platform_hibernation_ops acpi_hibernation_ops_old = {
	.begin = acpi_hibernation_begin_old,
	.end = acpi_pm_end,
	.pre_snapshot = acpi_hibernation_pre_snapshot_old,
	.finish = acpi_hibernation_finish,
	.prepare = acpi_pm_disable_gpes,
	.enter = acpi_hibernation_enter,
	.leave = acpi_hibernation_leave,
	.pre_restore = acpi_pm_disable_gpes,
	.restore_cleanup = acpi_pm_enable_gpes,
	.recover = acpi_pm_finish,
};

int acpi_suspend(u32 acpi_state)
{
	switch (acpi_state) {
	case ACPI_STATE_S1:
		return pm_suspend(PM_SUSPEND_STANDBY);
	case ACPI_STATE_S3:
		return pm_suspend(PM_SUSPEND_MEM);
	case ACPI_STATE_S5:
		// acpi_suspend_state_valid answers 0 for this value, so asking for S5 here does not power
		// the machine off.
		return pm_suspend(PM_SUSPEND_MAX);
	case ACPI_STATE_S4:
		return hibernate();
	default:
		return -EINVAL;
	}
}

// Power off.

static void acpi_power_off_prepare(void)
{
	// The result can be ignored: only S3 makes acpi_sleep_prepare fail.
	acpi_sleep_prepare(ACPI_STATE_S5);
	acpi_disable_all_gpes();
}

// Relies on acpi_power_off_prepare having run. Interrupts are not restored, as no return is
// expected.
static void acpi_power_off(void)
{
	printk(KERN_DEBUG "%s called\n", "acpi_power_off");
	local_irq_disable();
	acpi_enable_wakeup_device(ACPI_STATE_S5);
	acpi_enter_sleep_state(ACPI_STATE_S5);
}

// Start-up.

static int init_old_suspend_ordering(const dmi_system_id *)
{
	old_suspend_ordering = true;
	// Zero lets the table walk continue; a further match would only set the same flag again.
	return 0;
}

static const dmi_system_id acpisleep_dmi_table[] = {
	{init_old_suspend_ordering, "Abit KN9 (nForce4 variant)",
		{DMI_MATCH(DMI_BOARD_VENDOR, "http://www.abit.com.tw/"), DMI_MATCH(DMI_BOARD_NAME, "KN9 Series(NF-CK804)")},
		nullptr},
	{init_old_suspend_ordering, "HP xw4600 Workstation",
		{DMI_MATCH(DMI_SYS_VENDOR, "Hewlett-Packard"), DMI_MATCH(DMI_PRODUCT_NAME, "HP xw4600 Workstation")},
		nullptr},
	{init_old_suspend_ordering, "Asus Pundit P1-AH2 (M2N8L motherboard)",
		{DMI_MATCH(DMI_BOARD_VENDOR, "ASUSTek Computer INC."), DMI_MATCH(DMI_BOARD_NAME, "M2N8L")}, nullptr},
	{init_old_suspend_ordering, "Panasonic CF51-2L",
		{DMI_MATCH(DMI_BOARD_VENDOR, "Matsushita Electric Industrial Co.,Ltd."), DMI_MATCH(DMI_BOARD_NAME, "CF51-2L")},
		nullptr},
	{},
};

// A state counts as offered when the firmware supplies its sleep type values; the values
// themselves are dropped.
static bool offered(u8 state)
{
	u8 a, b;
	return acpi_get_sleep_type_data(state, &a, &b) == AE_OK;
}

static void report_optional_method(const char *path, const char *name, const char *param, const char *when)
{
	acpi_handle handle;
	if (acpi_get_handle(nullptr, path, &handle) != AE_OK)
		return;
	printk(KERN_NOTICE "ACPI: BIOS offers %s\n", name);
	printk(KERN_NOTICE "ACPI: If \"%s\" improves %s, please notify the maintainers of this kernel\n", param,
		when);
}

int acpi_sleep_init(void)
{
	// Has to precede suspend_set_ops and hibernation_set_ops, which depend on the flag a match
	// sets.
	dmi_check_system(acpisleep_dmi_table);
	if (acpi_disabled)
		return 0;
	char line[48];
	// The text starts at 18 characters and each further state adds 3, so S1 to S5 bring it to 33,
	// within the 48 bytes.
	int n = snprintf(line, sizeof(line), "ACPI: (supports S0");
	sleep_states[ACPI_STATE_S0] = 1;
	for (u8 i = ACPI_STATE_S1; i < ACPI_STATE_S4; i++) {
		if (offered(i)) {
			sleep_states[i] = 1;
			n += snprintf(line + n, sizeof(line) - n, " S%d", i);
		}
	}
	suspend_set_ops(old_suspend_ordering ? &acpi_suspend_ops_old : &acpi_suspend_ops);
	if (offered(ACPI_STATE_S4)) {
		hibernation_set_ops(old_suspend_ordering ? &acpi_hibernation_ops_old : &acpi_hibernation_ops);
		sleep_states[ACPI_STATE_S4] = 1;
		n += snprintf(line + n, sizeof(line) - n, " S4");
		acpi_table_header *table;
		// Keeps both the pointer and a copy of the value, because acpi_hibernation_leave compares
		// the two after the image is loaded.
		if (!nosigcheck && acpi_get_table(ACPI_SIG_FACS, 1, &table) == AE_OK) {
			facs = reinterpret_cast<acpi_table_facs *>(table);
			s4_hardware_signature = facs->hardware_signature;
		}
	}
	if (offered(ACPI_STATE_S5)) {
		sleep_states[ACPI_STATE_S5] = 1;
		n += snprintf(line + n, sizeof(line) - n, " S5");
		// The power-off hooks are installed only if S5 is offered; otherwise they are left as they
		// were.
		pm_power_off_prepare = acpi_power_off_prepare;
		pm_power_off = acpi_power_off;
	}
	printk(KERN_INFO "%s)\n", line);
	register_reboot_notifier(&tts_notifier);
	report_optional_method("\\_GTS", "_GTS", "acpi.gts=1", "suspend");
	report_optional_method("\\_BFS", "_BFS", "acpi.bfs=1", "resume");
	return 0;
}

}  // extern "C"
