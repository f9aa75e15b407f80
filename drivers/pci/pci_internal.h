// What the files of the PCI core share and nothing else uses.
#pragma once

#include <quorv/pci.h>

extern "C" {
// The per-device sysfs files and /proc/bus/pci entries; each is a no-op before its tree is set
// up at boot (the set-up adds the files of the devices found by then).
int pci_create_sysfs_dev_files(pci_dev *dev);
void pci_remove_sysfs_dev_files(pci_dev *dev);
int pci_proc_attach_device(pci_dev *dev);
int pci_proc_detach_device(pci_dev *dev);
int pci_proc_detach_bus(pci_bus *bus);
extern bus_attribute pci_bus_attrs[];
extern device_attribute pci_dev_attrs[];
extern int sysfs_initialized;
// The late initcall that makes the files of every device present.
int pci_sysfs_init(void);
struct vm_area_struct;
// Configuration-space bytes for a user file: clipped to size, in the access widths the span
// allows; the count moved.
ssize_t pci_config_read_bytes(pci_dev *dev, char *buf, loff_t off, size_t count, size_t size);
ssize_t pci_config_write_bytes(pci_dev *dev, const char *buf, loff_t off, size_t count, size_t size);
bool pci_mmap_fits(pci_dev *pdev, int resno, vm_area_struct *vma, bool sysfs);
// The "rom" file, for a device with a ROM; removing is a no-op without one.
int pci_create_rom_file(pci_dev *pdev);
void pci_remove_rom_file(pci_dev *pdev);
}

#include <quorv/mutex.h>
#include <quorv/workqueue.h>

// SR-IOV capability registers, from the capability's start.
#define PCI_SRIOV_CAP 0x04
#define PCI_SRIOV_CAP_VFM 0x01
#define PCI_SRIOV_CTRL 0x08
#define PCI_SRIOV_CTRL_VFE 0x01
#define PCI_SRIOV_CTRL_VFM 0x02
#define PCI_SRIOV_CTRL_INTR 0x04
#define PCI_SRIOV_CTRL_MSE 0x08
#define PCI_SRIOV_CTRL_ARI 0x10
#define PCI_SRIOV_STATUS 0x0a
#define PCI_SRIOV_STATUS_VFM 0x01
#define PCI_SRIOV_INITIAL_VF 0x0c
#define PCI_SRIOV_TOTAL_VF 0x0e
#define PCI_SRIOV_NUM_VF 0x10
#define PCI_SRIOV_FUNC_LINK 0x12
#define PCI_SRIOV_VF_OFFSET 0x14
#define PCI_SRIOV_VF_STRIDE 0x16
#define PCI_SRIOV_VF_DID 0x1a
#define PCI_SRIOV_SUP_PGSIZE 0x1c
#define PCI_SRIOV_SYS_PGSIZE 0x20
#define PCI_SRIOV_BAR 0x24
#define PCI_SRIOV_NUM_BARS 6
#define PCI_SRIOV_VFM 0x3c
#define PCI_SRIOV_VFM_UA 0x0
#define PCI_SRIOV_VFM_MI 0x1
#define PCI_SRIOV_VFM_MO 0x2
#define PCI_SRIOV_VFM_AV 0x3
// ATS capability registers.
#define PCI_ATS_CAP 0x04
#define PCI_ATS_CTRL 0x06
#define PCI_ATS_CTRL_ENABLE 0x8000
#define PCI_ATS_MAX_QDEP 32
#define PCI_ATS_MIN_STU 12

extern "C" {
struct pci_sriov {
	int pos;
	int nres;  // VF BARs that exist
	u32 cap;
	u16 ctrl;  // the control value last written
	u16 total;
	u16 initial;
	u16 nr_virtfn;  // 0: off
	u16 offset;
	u16 stride;
	u32 pgsz;
	u8 link;  // function dependency link
	pci_dev *dev;  // the first PF of the device: its lock is shared
	pci_dev *self;
	mutex lock;
	work_struct mtask;
	u8 *mstate;  // the migration state array, mapped
};

struct pci_ats {
	int pos;
	int stu;
	int qdep;
	int ref_cnt;  // on a PF's record: enables of the PF and its VFs
	unsigned int is_enabled : 1;
};

// The routing id of a PF's virtual function id: bus number and devfn.
int virtfn_bus(pci_dev *dev, int id);
int virtfn_devfn(pci_dev *dev, int id);
}
