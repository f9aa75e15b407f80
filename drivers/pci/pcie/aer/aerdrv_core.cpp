// Processing the error sources a root port queued: finding the functions that reported,
// printing what they hold, clearing correctable errors and driving recovery of uncorrectable
// ones through the drivers below the port.
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include <quorv/moduleparam.h>

#include "aerdrv.h"

#undef MODULE_PARAM_PREFIX
// Turns each queued error source into printed reports and recovery. The interrupt side fills a
// ring through aer_queue_source; aer_isr empties it and runs aer_isr_one_error for each kind of
// error a source carries. That finds the reporting functions below the port, prints them all, then
// handles each one. Correctable errors just have their status cleared, while uncorrectable ones go
// through do_recovery, which polls the drivers step by step and merges their votes. One
// aer_err_info is reused for all functions of an error, so its register fields describe only the
// function read last.
#define MODULE_PARAM_PREFIX "aerdriver."

extern "C" {

// Never trust the source id: search by the functions' status registers alone.
bool nosourceid;
module_param(nosourceid, bool, 0);

// One slot always stays empty, so that equal indexes can only mean an empty ring: 100 slots hold
// 99 sources. With prod_idx 4 and cons_idx 5 the ring is full, and after slot 99 the index wraps
// to 0.
bool aer_queue_source(aer_rpc *rpc, u32 status, u32 id)
{
	unsigned long flags;
	// Interrupts are turned off because the port's interrupt handler also takes this lock.
	spin_lock_irqsave(&rpc->e_lock, flags);
	u16 next = (u16)(rpc->prod_idx + 1);
	if (next == AER_ERROR_SOURCES_MAX)
		next = 0;
	bool queued = next != rpc->cons_idx;
	if (queued) {
		rpc->e_sources[rpc->prod_idx].status = status;
		rpc->e_sources[rpc->prod_idx].id = id;
		rpc->prod_idx = next;
	}
	spin_unlock_irqrestore(&rpc->e_lock, flags);
	return queued;
}

// Copies the entry out under the lock before advancing, since the producer may refill the slot
// once cons_idx has moved.
bool get_e_source(aer_rpc *rpc, aer_err_source *e_src)
{
	unsigned long flags;
	spin_lock_irqsave(&rpc->e_lock, flags);
	bool found = rpc->prod_idx != rpc->cons_idx;
	if (found) {
		*e_src = rpc->e_sources[rpc->cons_idx];
		u16 next = (u16)(rpc->cons_idx + 1);
		rpc->cons_idx = next == AER_ERROR_SOURCES_MAX ? 0 : next;
	}
	spin_unlock_irqrestore(&rpc->e_lock, flags);
	return found;
}

static void add_error_device(aer_err_info *info, pci_dev *dev)
{
	// Functions beyond the limit of five are dropped silently, so they are neither printed nor
	// recovered in this pass.
	if (info->error_dev_num < AER_ERR_DEVICE_LIMIT)
		info->dev[info->error_dev_num++] = dev;
}

static bool reports_errors(pci_dev *dev)
{
	// A device that nobody has enabled is left out of the search.
	if (!__atomic_load_n(&dev->enable_cnt.counter, __ATOMIC_SEQ_CST))
		return false;
	int pos = pci_find_capability(dev, PCI_CAP_ID_EXP);
	if (!pos)
		return false;
	u16 reg16 = 0;
	pci_read_config_word(dev, pos + PCI_EXP_DEVCTL, &reg16);
	// Any one of the four reporting enables is enough, but the error registers must exist as well.
	return (reg16 & 0xf) && pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ERR);
}

// Serves both as a direct call and as a pci_walk_bus callback, where a nonzero result ends the
// walk.
int find_device_iter(pci_dev *dev, void *data)
{
	auto *e_info = static_cast<aer_err_info *>(data);
	// The id is used only if its bus number is not 0. Otherwise, or with nosourceid set, the
	// status registers decide.
	if (!nosourceid && ((e_info->id >> 8) & 0xff) != 0) {
		// The id holds the bus in its high byte and devfn in its low one: bus 2, devfn 8 is
		// 0x0208.
		bool match = e_info->id == ((dev->bus->number << 8) | dev->devfn);
		if (match)
			add_error_device(e_info, dev);
		// With a single error the id settles the matter. With several, it names only one source,
		// so the rest are sought by status, and a function already added must not be added twice.
		if (!e_info->multi_error_valid)
			return match;
		if (match)
			return 0;
	}
	if (!reports_errors(dev))
		return 0;
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ERR);
	u32 status = 0, mask = 0;
	if (e_info->severity == AER_CORRECTABLE) {
		pci_read_config_dword(dev, pos + PCI_ERR_COR_STATUS, &status);
		pci_read_config_dword(dev, pos + PCI_ERR_COR_MASK, &mask);
	} else {
		pci_read_config_dword(dev, pos + PCI_ERR_UNCOR_STATUS, &status);
		pci_read_config_dword(dev, pos + PCI_ERR_UNCOR_MASK, &mask);
	}
	// Masked errors do not count: status 0x41 with mask 0x40 leaves 0x01, a hit, while status 0x40
	// leaves nothing.
	if (!(status & ~mask))
		return 0;
	add_error_device(e_info, dev);
	return e_info->multi_error_valid ? 0 : 1;
}

static void find_source_device(pci_dev *parent, aer_err_info *e_info)
{
	// The port itself is tried first; the bus below is walked only if that did not end the search.
	if (!find_device_iter(parent, e_info) && parent->subordinate)
		pci_walk_bus(parent->subordinate, find_device_iter, e_info);
	if (!e_info->error_dev_num)
		aer_dbg(&parent->dev, "can't find device of ID%04x\n", e_info->id);
}

// Fills info for one function and returns 1 when there is something to report, 0 when no unmasked
// error is set. Status and header flag are reset first, because info may still describe the
// previous function.
int get_device_error_info(pci_dev *dev, aer_err_info *info)
{
	info->status = 0;
	info->tlp_header_valid = 0;
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ERR);
	if (!pos)
		return 1;  // reported as inaccessible
	if (info->severity == AER_CORRECTABLE) {
		pci_read_config_dword(dev, pos + PCI_ERR_COR_STATUS, &info->status);
		pci_read_config_dword(dev, pos + PCI_ERR_COR_MASK, &info->mask);
		return (info->status & ~info->mask) ? 1 : 0;
	}
	// A fatal error may have taken the link down: an endpoint's registers are not read.
	if (!(dev->hdr_type & 1) && info->severity == AER_FATAL)
		return 1;
	pci_read_config_dword(dev, pos + PCI_ERR_UNCOR_STATUS, &info->status);
	pci_read_config_dword(dev, pos + PCI_ERR_UNCOR_MASK, &info->mask);
	if (!(info->status & ~info->mask))
		return 0;
	u32 cap = 0;
	pci_read_config_dword(dev, pos + PCI_ERR_CAP, &cap);
	// The low five bits give the number of the status bit that was set first.
	info->first_error = cap & 0x1f;
	if (info->status & AER_LOG_TLP_MASKS) {
		info->tlp_header_valid = 1;
		pci_read_config_dword(dev, pos + PCI_ERR_HEADER_LOG, &info->tlp.dw0);
		pci_read_config_dword(dev, pos + PCI_ERR_HEADER_LOG + 4, &info->tlp.dw1);
		pci_read_config_dword(dev, pos + PCI_ERR_HEADER_LOG + 8, &info->tlp.dw2);
		pci_read_config_dword(dev, pos + PCI_ERR_HEADER_LOG + 12, &info->tlp.dw3);
	}
	return 1;
}

static const pci_error_handlers *handlers_of(pci_dev *dev)
{
	// An unbound device and a driver without error handlers both come back as null, so callers
	// need a single test.
	return dev->driver ? dev->driver->err_handler : nullptr;
}

static int report_error_detected(pci_dev *dev, void *data)
{
	auto *result_data = static_cast<aer_broadcast_data *>(data);
	// Set before the handler runs, and also for devices without one, so the state is right for
	// whoever looks at it.
	dev->error_state = result_data->state;
	const pci_error_handlers *h = handlers_of(dev);
	if (!h || !h->error_detected) {
		if (result_data->state == pci_channel_io_frozen && !(dev->hdr_type & 1))
			aer_dbg(&dev->dev, "device has %s\n", dev->driver ? "no AER-aware driver" : "no driver");
		// A device without a handler casts no vote and leaves the merged result as it was.
		return 0;
	}
	result_data->result = pcie_port_merge_result(result_data->result, h->error_detected(dev, result_data->state));
	return 0;
}

// The vote of a driver for one step that takes only its device.
static int report_step(pci_dev *dev, aer_broadcast_data *result_data,
	pci_ers_result_t (*pci_error_handlers::*step)(pci_dev *dev))
{
	const pci_error_handlers *h = handlers_of(dev);
	if (h && h->*step)
		result_data->result = pcie_port_merge_result(result_data->result, (h->*step)(dev));
	return 0;
}

static int report_mmio_enabled(pci_dev *dev, void *data)
{
	return report_step(dev, static_cast<aer_broadcast_data *>(data), &pci_error_handlers::mmio_enabled);
}

static int report_slot_reset(pci_dev *dev, void *data)
{
	return report_step(dev, static_cast<aer_broadcast_data *>(data), &pci_error_handlers::slot_reset);
}

static int report_resume(pci_dev *dev, void *data)
{
	// The channel is marked normal before the driver resumes, so its handler already sees a
	// working device.
	dev->error_state = pci_channel_io_normal;
	const pci_error_handlers *h = handlers_of(dev);
	if (h && h->resume)
		h->resume(dev);
	return 0;
}

static pci_ers_result_t broadcast_error_message(pci_dev *dev, pci_channel_state_t state, const char *error_mesg,
	int (*cb)(pci_dev *, void *))
{
	aer_dbg(&dev->dev, "broadcast %s message\n", error_mesg);
	aer_broadcast_data result_data;
	result_data.state = state;
	// This is the result when no driver votes: recovery may proceed after detection, and every
	// later step counts as recovered.
	result_data.result = cb == report_error_detected ? PCI_ERS_RESULT_CAN_RECOVER : PCI_ERS_RESULT_RECOVERED;
	// For a bridge the error concerns the bus below it. For an endpoint, everything on its own bus
	// is told, since it shares the link above.
	if (dev->hdr_type & 1) {
		if (cb == report_error_detected)
			dev->error_state = state;
		if (dev->subordinate)
			pci_walk_bus(dev->subordinate, cb, &result_data);
		// The walk below a bridge does not visit the bridge itself, so its status and state are
		// put right here.
		if (cb == report_resume) {
			pci_cleanup_aer_uncorrect_error_status(dev);
			dev->error_state = pci_channel_io_normal;
		}
	} else {
		pci_walk_bus(dev->bus, cb, &result_data);
	}
	return result_data.result;
}

struct find_aer_service_data {
	pcie_port_service_driver *aer_driver;
	int is_downstream;
};

static int find_aer_service_iter(device *device, void *data)
{
	auto *result = static_cast<find_aer_service_data *>(data);
	// A port's children include its service devices and other kinds; the cast below is valid only
	// for the former.
	if (device->bus != &pcie_port_bus_type)
		return 0;
	pcie_device *pcie = to_pcie_device(device);
	auto *port_data = static_cast<pcie_port_data *>(dev_get_drvdata(&pcie->port->dev));
	// Recorded before the driver is looked at, so it is known even when no error-reporting driver
	// is bound. Returning 1 then ends the search at the first one found.
	if (port_data && port_data->port_type == PCIE_SW_DOWNSTREAM_PORT)
		result->is_downstream = 1;
	if (device->driver) {
		pcie_port_service_driver *drv = to_service_driver(device->driver);
		if (drv->service == PCIE_PORT_SERVICE_AER) {
			result->aer_driver = drv;
			return 1;
		}
	}
	return 0;
}

static pci_ers_result_t reset_link(pcie_device *aerdev, pci_dev *dev)
{
	// An endpoint cannot reset its own link, so the bridge above it is used; a bridge resets the
	// link below itself.
	pci_dev *udev = (dev->hdr_type & 1) ? dev : dev->bus->self;
	if (!udev) {
		aer_dbg(&dev->dev, "no link-reset support\n");
		return PCI_ERS_RESULT_DISCONNECT;
	}
	find_aer_service_data data = {nullptr, 0};
	device_for_each_child(&udev->dev, &data, find_aer_service_iter);
	pcie_port_service_driver *driver = data.aer_driver;
	// A switch's downstream port may have no such driver of its own; the driver of the root port
	// that took the error then stands in.
	if ((!driver || !driver->reset_link) && data.is_downstream && aerdev->device.driver)
		driver = to_service_driver(aerdev->device.driver);
	if (!driver || !driver->reset_link) {
		aer_dbg(&dev->dev, "no link-reset support\n");
		return PCI_ERS_RESULT_DISCONNECT;
	}
	pci_ers_result_t status = driver->reset_link(udev);
	// Any result other than recovered is reduced to a disconnect, so the caller has a single
	// failure to test.
	if (status != PCI_ERS_RESULT_RECOVERED) {
		aer_dbg(&dev->dev, "link reset at upstream device %s failed\n", pci_name(udev));
		return PCI_ERS_RESULT_DISCONNECT;
	}
	return status;
}

static void do_recovery(pcie_device *aerdev, pci_dev *dev, int severity)
{
	// Only a fatal error freezes the channel. A non-fatal one leaves the link usable, so the link
	// reset is skipped for it.
	pci_channel_state_t state = severity == AER_FATAL ? pci_channel_io_frozen : pci_channel_io_normal;
	pci_ers_result_t status = broadcast_error_message(dev, state, "error_detected", report_error_detected);
	if (severity == AER_FATAL) {
		pci_ers_result_t result = reset_link(aerdev, dev);
		if (result != PCI_ERS_RESULT_RECOVERED) {
			aer_dbg(&dev->dev, "AER driver didn't recover\n");
			// With the link still down the later steps would reach nothing, so drivers get no
			// resume call.
			return;
		}
	}
	// Each step's merged vote picks the next one: CAN_RECOVER leads to mmio_enabled, which may
	// itself ask for NEED_RESET and so lead to slot_reset. Only RECOVERED at the end lets the
	// drivers resume.
	if (status == PCI_ERS_RESULT_CAN_RECOVER)
		status = broadcast_error_message(dev, state, "mmio_enabled", report_mmio_enabled);
	if (status == PCI_ERS_RESULT_NEED_RESET)
		status = broadcast_error_message(dev, state, "slot_reset", report_slot_reset);
	if (status == PCI_ERS_RESULT_RECOVERED) {
		broadcast_error_message(dev, state, "resume", report_resume);
		aer_dbg(&dev->dev, "AER driver successfully recovered\n");
	} else {
		aer_dbg(&dev->dev, "AER driver didn't recover\n");
	}
}

static void handle_error_source(pcie_device *aerdev, pci_dev *dev, aer_err_info *info)
{
	if (info->severity == AER_CORRECTABLE) {
		int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ERR);
		// Writes back the bits read by get_device_error_info just before, which clears those and
		// no others.
		if (pos)
			pci_write_config_dword(dev, pos + PCI_ERR_COR_STATUS, info->status);
	} else {
		do_recovery(aerdev, dev, info->severity);
	}
}

static void aer_isr_one_error(pcie_device *p_device, aer_err_info *e_info, const aer_err_source *e_src,
	u32 kind)
{
	memset(e_info, 0, sizeof(*e_info));
	// The two kinds have separate halves of the id: 0x02080100 means 0x0100 for a correctable
	// error and 0x0208 for an uncorrectable one.
	if (kind == PCI_ERR_ROOT_COR_RCV) {
		e_info->id = e_src->id & 0xffff;
		e_info->severity = AER_CORRECTABLE;
	} else {
		e_info->id = e_src->id >> 16;
		e_info->severity = (e_src->status & PCI_ERR_ROOT_FATAL_RCV) ? AER_FATAL : AER_NONFATAL;
	}
	if (e_src->status & (PCI_ERR_ROOT_MULTI_COR_RCV | PCI_ERR_ROOT_MULTI_UNCOR_RCV))
		e_info->multi_error_valid = 1;
	aer_print_port_info(p_device->port, e_info);
	find_source_device(p_device->port, e_info);
	for (int i = 0; i < e_info->error_dev_num && e_info->dev[i]; i++)
		if (get_device_error_info(e_info->dev[i], e_info) == 1)
			aer_print_error(e_info->dev[i], e_info);
	// The registers are read again because info was overwritten by each function in the first
	// loop. Everything is printed before recovery starts, as recovery may reset the link and clear
	// status.
	for (int i = 0; i < e_info->error_dev_num && e_info->dev[i]; i++)
		if (get_device_error_info(e_info->dev[i], e_info) == 1)
			handle_error_source(p_device, e_info->dev[i], e_info);
}

void aer_isr(work_struct *work)
{
	aer_rpc *rpc = container_of(work, aer_rpc, dpc_handler);
	pcie_device *p_device = rpc->rpd;
	// Held for the whole drain, so a port's errors are handled one at a time.
	mutex_lock(&rpc->rpc_mutex);
	aer_err_source e_src;
	while (get_e_source(rpc, &e_src)) {
		auto *e_info = static_cast<aer_err_info *>(kmalloc(sizeof(aer_err_info), GFP_KERNEL));
		if (!e_info) {
			aer_dbg(&p_device->port->dev, "Can't allocate mem when processing AER errors\n");
			// The source has already left the queue, so it is lost; the loop goes on with the
			// next.
			continue;
		}
		// One source can carry both kinds, so these are two separate tests, each starting from a
		// cleared e_info.
		if (e_src.status & PCI_ERR_ROOT_COR_RCV)
			aer_isr_one_error(p_device, e_info, &e_src, PCI_ERR_ROOT_COR_RCV);
		if (e_src.status & PCI_ERR_ROOT_UNCOR_RCV)
			aer_isr_one_error(p_device, e_info, &e_src, PCI_ERR_ROOT_UNCOR_RCV);
		kfree(e_info);
	}
	wake_up(&rpc->wait_release);
	mutex_unlock(&rpc->rpc_mutex);
}

}  // extern "C"
