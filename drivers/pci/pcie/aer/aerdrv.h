// What the error-reporting service's files share: the root port's record, its queue of error
// sources, and one error as it is processed.
#pragma once

#include <quorv/aer.h>
#include <quorv/mutex.h>
#include <quorv/pcieport_if.h>
#include <quorv/spinlock.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

#define AER_NONFATAL 0
#define AER_FATAL 1
#define AER_CORRECTABLE 2

// Root error status bits.
#define PCI_ERR_ROOT_COR_RCV 0x00000001
#define PCI_ERR_ROOT_MULTI_COR_RCV 0x00000002
#define PCI_ERR_ROOT_UNCOR_RCV 0x00000004
#define PCI_ERR_ROOT_MULTI_UNCOR_RCV 0x00000008
#define PCI_ERR_ROOT_FATAL_RCV 0x00000040
#define ROOT_PORT_INTR_ON_MESG_MASK 0x0000000f
#define AER_ERROR_SOURCES_MAX 100
#define AER_ERR_DEVICE_LIMIT 5
#define AER_LOG_TLP_MASKS 0x001d9000  // statuses whose header log is kept
#define ROOT_PORT_ENABLE_ALL 7

// The recovery's steps are logged at debug level, in the ring but not on the console.
#define aer_dbg(dev, fmt, ...) dev_printk(KERN_DEBUG, dev, fmt, ##__VA_ARGS__)

extern "C" {

struct aer_err_source {
	u32 status;
	u32 id;
};

struct aer_rpc {
	pcie_device *rpd;
	work_struct dpc_handler;
	aer_err_source e_sources[AER_ERROR_SOURCES_MAX];
	u16 prod_idx;
	u16 cons_idx;
	int isr;
	spinlock_t e_lock;
	mutex rpc_mutex;
	wait_queue_head_t wait_release;
};

struct header_log_regs {
	u32 dw0, dw1, dw2, dw3;
};

struct aer_err_info {
	pci_dev *dev[AER_ERR_DEVICE_LIMIT];
	int error_dev_num;
	unsigned int id : 16;
	unsigned int severity : 2;
	unsigned int multi_error_valid : 1;
	unsigned int first_error : 5;
	unsigned int tlp_header_valid : 1;
	u32 status;
	u32 mask;
	header_log_regs tlp;
};

struct aer_broadcast_data {
	pci_channel_state_t state;
	pci_ers_result_t result;
};

extern pcie_port_service_driver aerdriver;
extern bool forceload;
extern bool nosourceid;

// Queues a source the root port latched; false when the queue is full and it is dropped.
bool aer_queue_source(aer_rpc *rpc, u32 status, u32 id);
// Takes the oldest queued source; false when there is none.
bool get_e_source(aer_rpc *rpc, aer_err_source *e_src);
void aer_isr(work_struct *work);
int aer_init(pcie_device *dev);
pci_ers_result_t aer_root_reset(pci_dev *dev);
void aer_print_error(pci_dev *dev, aer_err_info *info);
void aer_print_port_info(pci_dev *dev, aer_err_info *info);
int aer_osc_setup(pcie_device *pciedev);
int aer_service_init(void);
void aer_service_exit(void);
int get_device_error_info(pci_dev *dev, aer_err_info *info);
// Whether dev is where the error came from; adds it to info when it is.
int find_device_iter(pci_dev *dev, void *data);
}
