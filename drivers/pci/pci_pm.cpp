// Power states of a PCI function: the power-management capability read when the device is
// added, moves between D0, D1, D2 and D3hot through its control register (with a platform
// layer where one registers), PME#, and the bus type's shutdown.
#include <asm/delay.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/msi.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "pci_internal.h"

extern "C" {

// Milliseconds to wait after entering or leaving D3hot.
unsigned int pci_pm_d3_delay = 10;

}  // extern "C"

namespace {

// Null until a platform (ACPI) registers.
pci_platform_pm_ops *pci_platform_pm;

// This and the four wrappers below are the only users of the platform hooks. With none registered
// each gives an answer its callers treat as "not handled here", so they fall back on the control
// register or a default.
bool platform_pci_power_manageable(pci_dev *dev)
{
	return pci_platform_pm ? pci_platform_pm->is_manageable(dev) : false;
}

int platform_pci_set_power_state(pci_dev *dev, pci_power_t t)
{
	return pci_platform_pm ? pci_platform_pm->set_state(dev, t) : -ENOSYS;
}

bool platform_pci_can_wakeup(pci_dev *dev)
{
	return pci_platform_pm ? pci_platform_pm->can_wakeup(dev) : false;
}

int platform_pci_sleep_wake(pci_dev *dev, bool enable)
{
	return pci_platform_pm ? pci_platform_pm->sleep_wake(dev, enable) : -ENODEV;
}

pci_power_t platform_pci_choose_state(pci_dev *dev)
{
	// PCI_POWER_ERROR tells the callers to choose a state themselves.
	return pci_platform_pm ? pci_platform_pm->choose_state(dev) : PCI_POWER_ERROR;
}

// D1 and D2 are ruled out by the device's own flag or by that of the bridge directly above it;
// bridges further up are not looked at.
bool no_d1d2(pci_dev *dev)
{
	bool parent = dev->bus && dev->bus->self && dev->bus->self->no_d1d2;
	return dev->no_d1d2 || parent;
}

// The platform's part of a move; -ENODEV when it does not manage the device.
int platform_power_transition(pci_dev *dev, pci_power_t state)
{
	int error;
	if (platform_pci_power_manageable(dev)) {
		// After success the state is read back from the control register where there is one, and
		// taken as asked only where there is none.
		error = platform_pci_set_power_state(dev, state);
		if (!error)
			pci_update_current_state(dev, state);
	} else {
		error = -ENODEV;
		// Nothing else can tell: a device without the capability is taken to be powered.
		if (!dev->pm_cap)
			dev->current_state = PCI_D0;
	}
	return error;
}

// The move through the control register; 0 also when the device refused it.
int raw_set_power_state(pci_dev *dev, pci_power_t state)
{
	if (!dev->pm_cap)
		return -EIO;
	// Low-power states can only be entered deeper or left through D0: D2 to D1 is refused, D1 to
	// D3hot is allowed. The upper bound keeps PCI_UNKNOWN out of the comparison.
	if (dev->current_state >= PCI_D1 && dev->current_state <= PCI_D3cold && state != PCI_D0 &&
	    state < dev->current_state) {
		dev_err(&dev->dev, "invalid power transition (from state %d to %d)\n", dev->current_state, state);
		return -EINVAL;
	}
	if ((state == PCI_D1 && !dev->d1_support) || (state == PCI_D2 && !dev->d2_support))
		return -EIO;

	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	bool need_restore = false;
	switch (dev->current_state) {
	case PCI_D0:
	case PCI_D1:
	case PCI_D2:
		// Replaces only the state field and keeps the other control bits, such as PME# enable.
		pmcsr = (u16)((pmcsr & ~PCI_PM_CTRL_STATE_MASK) | state);
		break;
	default:
		// From D3 the only way is D0; one that did not keep its state lost its BARs.
		if ((pmcsr & PCI_PM_CTRL_STATE_MASK) == PCI_D3hot && !(pmcsr & PCI_PM_CTRL_NO_SOFT_RESET))
			need_restore = true;
		// Writing 0 selects D0 and also turns PME# off.
		pmcsr = 0;
		break;
	}
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);

	// The function must not be accessed until it has settled, so the wait comes before the
	// read-back. current_state still holds the old state here, which is how leaving a state is
	// recognised as well as entering it.
	if (state == PCI_D3hot || dev->current_state == PCI_D3hot)
		msleep(pci_pm_d3_delay);
	else if (state == PCI_D2 || dev->current_state == PCI_D2)
		udelay(200);

	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	// Records what the register says, not what was asked, so a caller that must know whether the
	// move happened compares current_state.
	dev->current_state = pmcsr & PCI_PM_CTRL_STATE_MASK;
	if (dev->current_state != state && printk_ratelimit())
		dev_info(&dev->dev, "Refused to change power state, currently in D%d\n", dev->current_state);
	// Done after the wait, when the function can take the writes again.
	if (need_restore)
		for (int i = 0; i < PCI_BRIDGE_RESOURCES; i++)
			pci_update_resource(dev, i);
	// Lets link power management above the device adjust to the new state; on a root bus there is
	// no bridge to tell.
	if (dev->bus->self)
		pcie_aspm_pm_state_change(dev->bus->self);
	return 0;
}

}  // namespace

extern "C" {

// Every hook is required because the wrappers test only the table pointer before calling through
// it. Only the pointer is kept, so the table must stay valid after the call.
int pci_set_platform_pm(pci_platform_pm_ops *ops)
{
	if (!ops || !ops->is_manageable || !ops->set_state || !ops->choose_state || !ops->can_wakeup ||
	    !ops->sleep_wake)
		return -EINVAL;
	pci_platform_pm = ops;
	return 0;
}

// The control register wins over the argument: if state is D3hot but the register reads 0, D0 is
// recorded.
void pci_update_current_state(pci_dev *dev, pci_power_t state)
{
	if (dev->pm_cap) {
		u16 pmcsr;
		pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
		dev->current_state = pmcsr & PCI_PM_CTRL_STATE_MASK;
	} else {
		dev->current_state = state;
	}
}

// Out-of-range requests are clamped, so D3cold becomes D3hot. A D1 or D2 request that the device
// or its bridge rules out returns 0 with no move, as does D3hot on a device flagged against it.
int pci_set_power_state(pci_dev *dev, pci_power_t state)
{
	if (state > PCI_D3hot)
		state = PCI_D3hot;
	else if (state < PCI_D0)
		state = PCI_D0;
	else if ((state == PCI_D1 || state == PCI_D2) && no_d1d2(dev))
		return 0;

	// For D0 the platform goes first, since the function may need its power back before the
	// control register answers. Going down, the register is written first and the platform
	// follows.
	if (state == PCI_D0)
		(void)platform_power_transition(dev, PCI_D0);
	if (state == PCI_D3hot && (dev->dev_flags & PCI_DEV_FLAGS_NO_D3))
		return 0;

	int error = 0;
	if (dev->current_state != state)
		error = raw_set_power_state(dev, state);
	// Success by the platform overrides a failure through the register; -ENODEV from an unmanaged
	// device leaves the register's result standing.
	if (!platform_power_transition(dev, state))
		error = 0;
	return error;
}
EXPORT_SYMBOL(pci_set_power_state);

// Without the capability the answer is D0. Otherwise the platform's choice comes first, and the
// event decides only when it has none.
pci_power_t pci_choose_state(pci_dev *dev, pm_message_t state)
{
	if (!pci_find_capability(dev, PCI_CAP_ID_PM))
		return PCI_D0;
	pci_power_t ret = platform_pci_choose_state(dev);
	if (ret != PCI_POWER_ERROR)
		return ret;
	switch (state.event) {
	case PM_EVENT_ON:
		return PCI_D0;
	case PM_EVENT_FREEZE:
	case PM_EVENT_SUSPEND:
	case PM_EVENT_HIBERNATE:
	case PM_EVENT_QUIESCE:
		return PCI_D3hot;
	default:
		dev_info(&dev->dev, "unrecognized suspend event %d\n", state.event);
		BUG();
	}
	return PCI_D0;
}
EXPORT_SYMBOL(pci_choose_state);

// pme_support has one bit per state number: 0x19 has bits 0, 3 and 4, so PME# works from D0, D3hot
// and D3cold but not from D2. The range test comes before the shift because a negative state must
// not reach it.
bool pci_pme_capable(pci_dev *dev, pci_power_t state)
{
	return dev->pm_cap && state >= PCI_D0 && state <= PCI_D3cold && (dev->pme_support & (1u << state));
}

// A pending PME# status is cleared whether the signal is being turned on or off, so an old event
// does not linger.
void pci_pme_active(pci_dev *dev, bool enable)
{
	if (!dev->pm_cap)
		return;
	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	// The status bit clears when written with 1.
	pmcsr |= PCI_PM_CTRL_PME_STATUS | PCI_PM_CTRL_PME_ENABLE;
	if (!enable)
		pmcsr &= ~PCI_PM_CTRL_PME_ENABLE;
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);
	dev_printk(KERN_INFO, &dev->dev, "PME# %s\n", enable ? "enabled" : "disabled");
}

int pci_enable_wake(pci_dev *dev, pci_power_t state, bool enable)
{
	// Arming needs both the ability to wake and the policy to do so; disarming is not held to
	// either.
	if (enable && !(dev->dev.power.can_wakeup && dev->dev.power.should_wakeup))
		return -EINVAL;
	// Already as asked: the hardware is not touched again.
	if (enable == (bool)dev->wakeup_prepared)
		return 0;
	if (!enable) {
		(void)platform_pci_sleep_wake(dev, false);
		pci_pme_active(dev, false);
		dev->wakeup_prepared = 0;
		return 0;
	}
	// With PME# usable from the target state, a missing platform (-ENODEV) still gives 0. Without
	// it, that error is returned and wakeup_prepared stays 0, so a later call tries again.
	bool pme = pci_pme_capable(dev, state);
	if (pme)
		pci_pme_active(dev, true);
	int error = platform_pci_sleep_wake(dev, true);
	// The platform's refusal matters only when PME# does not wake the system by itself.
	int ret = pme ? 0 : error;
	if (!ret)
		dev->wakeup_prepared = 1;
	return ret;
}

int pci_wake_from_d3(pci_dev *dev, bool enable)
{
	return pci_pme_capable(dev, PCI_D3cold) ? pci_enable_wake(dev, PCI_D3cold, enable)
						 : pci_enable_wake(dev, PCI_D3hot, enable);
}

pci_power_t pci_target_state(pci_dev *dev)
{
	// The platform's choice is used where it manages the device, with D3hot in place of an answer
	// that names no state or a D1 or D2 that is ruled out.
	if (platform_pci_power_manageable(dev)) {
		pci_power_t state = platform_pci_choose_state(dev);
		switch (state) {
		case PCI_POWER_ERROR:
		case PCI_UNKNOWN:
			return PCI_D3hot;
		case PCI_D1:
		case PCI_D2:
			return no_d1d2(dev) ? PCI_D3hot : state;
		default:
			return state;
		}
	}
	if (!dev->pm_cap)
		return PCI_D0;
	// With pme_support 0x07 the loop skips D3hot and settles on D2. If only the D0 bit fits, the
	// device stays in D0 so that it can still signal.
	if (dev->dev.power.should_wakeup && dev->pme_support) {
		// The deepest state PME# still works from.
		for (pci_power_t state = PCI_D3hot; state > PCI_D0; state--)
			if (dev->pme_support & (1u << state))
				return state;
		return PCI_D0;
	}
	return PCI_D3hot;
}

// Wake-up is armed before the move, while the function is still in its present state, and disarmed
// again if the move fails. A failure to arm does not stop the device from going to sleep.
int pci_prepare_to_sleep(pci_dev *dev)
{
	pci_power_t state = pci_target_state(dev);
	if (state == PCI_POWER_ERROR)
		return -EIO;
	pci_enable_wake(dev, state, dev->dev.power.can_wakeup && dev->dev.power.should_wakeup);
	int error = pci_set_power_state(dev, state);
	if (error)
		pci_enable_wake(dev, state, false);
	return error;
}

int pci_back_from_sleep(pci_dev *dev)
{
	pci_enable_wake(dev, PCI_D0, false);
	return pci_set_power_state(dev, PCI_D0);
}

void pci_pm_init(pci_dev *dev)
{
	dev->wakeup_prepared = 0;
	// Cleared first so that both early returns leave the device as one without the capability; the
	// register accesses in this unit test pm_cap.
	dev->pm_cap = 0;
	int pm = pci_find_capability(dev, PCI_CAP_ID_PM);
	if (!pm)
		return;
	u16 pmc;
	pci_read_config_word(dev, pm + PCI_PM_PMC, &pmc);
	if ((pmc & PCI_PM_CAP_VER_MASK) > 3) {
		dev_err(&dev->dev, "unsupported PM cap regs version (%u)\n", pmc & PCI_PM_CAP_VER_MASK);
		return;
	}
	dev->pm_cap = pm;
	dev->d1_support = 0;
	dev->d2_support = 0;
	if (!no_d1d2(dev)) {
		dev->d1_support = !!(pmc & PCI_PM_CAP_D1);
		dev->d2_support = !!(pmc & PCI_PM_CAP_D2);
		if (dev->d1_support || dev->d2_support)
			dev_printk(KERN_DEBUG, &dev->dev, "supports%s%s\n", dev->d1_support ? " D1" : "",
				dev->d2_support ? " D2" : "");
	}
	pmc &= PCI_PM_CAP_PME_MASK;
	if (pmc) {
		dev_printk(KERN_INFO, &dev->dev, "PME# supported from%s%s%s%s%s\n",
			(pmc & 0x0800) ? " D0" : "", (pmc & 0x1000) ? " D1" : "", (pmc & 0x2000) ? " D2" : "",
			(pmc & 0x4000) ? " D3hot" : "", (pmc & 0x8000) ? " D3cold" : "");
		// Moves the five PME# bits down so that bit n stands for state n: 0xC800 >> 11 is 0x19.
		dev->pme_support = pmc >> PCI_PM_CAP_PME_SHIFT;
		dev->dev.power.can_wakeup = 1;
		// The device can wake the system, but does not until should_wakeup is turned on; the call
		// below also clears any status left over from before.
		dev->dev.power.should_wakeup = 0;
		pci_pme_active(dev, false);
	} else {
		dev->pme_support = 0;
	}
}

// Covers devices that the platform can wake even without PME#. Like pci_pm_init, it leaves wake-up
// possible but off.
void platform_pci_wakeup_init(pci_dev *dev)
{
	if (!platform_pci_can_wakeup(dev))
		return;
	dev->dev.power.can_wakeup = 1;
	dev->dev.power.should_wakeup = 0;
	platform_pci_sleep_wake(dev, false);
}

// The driver's method runs first, while its MSI or MSI-X interrupts are still set up.
void pci_device_shutdown(device *dev)
{
	pci_dev *pci_dev = to_pci_dev(dev);
	pci_driver *drv = pci_dev->driver;
	if (drv && drv->shutdown)
		drv->shutdown(pci_dev);
	pci_msi_shutdown(pci_dev);
	pci_msix_shutdown(pci_dev);
}

}  // extern "C"
