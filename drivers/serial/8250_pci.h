// Shared by the PCI serial board driver: the board layouts, the per-vendor quirks and the
// record of one bound card.
#pragma once

#include <quorv/pci.h>
#include <quorv/serial_core.h>

// Describes how a PCI serial card is laid out and what is remembered once it is bound. A row of
// serial_pci_tbl carries a pci_board_num_t, which indexes pci_boards to give a pciserial_board; a
// pci_serial_quirk can override the port count and the placement of single ports. The outcome is a
// serial_private, created by pciserial_init_ports, passed to the suspend and resume calls and
// freed by pciserial_remove_ports. This mask takes the first BAR number out of a board's flags;
// the flag bits lie above it.
#define BOARD_BASE_BAR_MASK 7
// Port n has BAR first + n to itself; without this flag the ports share one BAR, uart_offset bytes
// apart.
#define BOARD_BAR_PER_PORT 0x08
// The ports are registered with irq 0 instead of the card's interrupt.
#define BOARD_NO_IRQ 0x80
// The length of the BAR limits the number of ports, and num_ports is only the most there can be.
#define BOARD_CAP_BY_REGION 0x100

extern "C" {

struct pciserial_board {
	u32 flags;
	// A positive result from the quirk's init takes the place of this count.
	u32 num_ports;
	// The highest rate, reached with divisor 1; the UART clock is 16 times this.
	u32 base_baud;
	// Bytes from one port to the next in a shared BAR; not used with BOARD_BAR_PER_PORT.
	u32 uart_offset;
	// Spacing of the registers as a power of two: with 2 they lie 4 bytes apart and a port spans
	// 32 bytes. setup_port applies it to memory BARs only.
	u32 reg_shift;
	// Bytes from the start of the BAR to the first port; with BOARD_BAR_PER_PORT it applies in
	// each BAR.
	u32 first_offset;
};

// These values index pci_boards, so a new one needs its row at the same position in that table.
enum pci_board_num_t {
	// Stands for a layout still to be guessed; its row supplies the starting values for the guess.
	pbn_default,
	pbn_b0_1_115200,
	pbn_b0_2_115200,
	pbn_b0_4_115200,
	pbn_b0_5_115200,
	pbn_b0_8_115200,
	pbn_b0_1_921600,
	pbn_b0_2_921600,
	pbn_b0_4_921600,
	pbn_b0_2_1130000,
	pbn_b0_4_1152000,
	pbn_b0_2_1843200,
	pbn_b0_4_1843200,
	pbn_b0_2_1843200_200,
	pbn_b0_4_1843200_200,
	pbn_b0_8_1843200_200,
	pbn_b0_1_4000000,
	pbn_b0_bt_1_115200,
	pbn_b0_bt_2_115200,
	pbn_b0_bt_8_115200,
	pbn_b0_bt_1_460800,
	pbn_b0_bt_2_460800,
	pbn_b0_bt_4_460800,
	pbn_b0_bt_1_921600,
	pbn_b0_bt_2_921600,
	pbn_b0_bt_4_921600,
	pbn_b0_bt_8_921600,
	pbn_b1_1_115200,
	pbn_b1_2_115200,
	pbn_b1_4_115200,
	pbn_b1_8_115200,
	pbn_b1_16_115200,
	pbn_b1_1_921600,
	pbn_b1_2_921600,
	pbn_b1_4_921600,
	pbn_b1_8_921600,
	pbn_b1_2_1250000,
	pbn_b1_bt_1_115200,
	pbn_b1_bt_2_115200,
	pbn_b1_bt_4_115200,
	pbn_b1_bt_2_921600,
	pbn_b1_1_1382400,
	pbn_b1_2_1382400,
	pbn_b1_4_1382400,
	pbn_b1_8_1382400,
	pbn_b2_1_115200,
	pbn_b2_2_115200,
	pbn_b2_4_115200,
	pbn_b2_8_115200,
	pbn_b2_1_460800,
	pbn_b2_4_460800,
	pbn_b2_8_460800,
	pbn_b2_16_460800,
	pbn_b2_1_921600,
	pbn_b2_4_921600,
	pbn_b2_8_921600,
	pbn_b2_bt_1_115200,
	pbn_b2_bt_2_115200,
	pbn_b2_bt_4_115200,
	pbn_b2_bt_2_921600,
	pbn_b2_bt_4_921600,
	pbn_b3_2_115200,
	pbn_b3_4_115200,
	pbn_b3_8_115200,
	pbn_panacom,
	pbn_panacom2,
	pbn_panacom4,
	pbn_exsys_4055,
	pbn_plx_romulus,
	pbn_oxsemi,
	pbn_oxsemi_1_4000000,
	pbn_oxsemi_2_4000000,
	pbn_oxsemi_4_4000000,
	pbn_oxsemi_8_4000000,
	pbn_intel_i960,
	pbn_sgi_ioc3,
	pbn_computone_4,
	pbn_computone_6,
	pbn_computone_8,
	pbn_sbsxrsio,
	pbn_exar_XR17C152,
	pbn_exar_XR17C154,
	pbn_exar_XR17C158,
	pbn_exar_ibm_saturn,
	pbn_pasemi_1682M,
	pbn_ni8430_2,
	pbn_ni8430_4,
	pbn_ni8430_8,
	pbn_ni8430_16,
	pbn_ADDIDATA_PCIe_1_3906250,
	pbn_ADDIDATA_PCIe_2_3906250,
	pbn_ADDIDATA_PCIe_4_3906250,
	pbn_ADDIDATA_PCIe_8_3906250,
	// Not a board: the size of pci_boards and the limit probe checks driver_data against.
	pbn_count,
};

struct pci_serial_quirk;

// The record of one bound card, allocated in one piece with room for its lines at the end.
struct serial_private {
	pci_dev *dev;
	// Ports registered, which can be fewer than the board has; only line[0] to line[nr - 1] are
	// valid.
	unsigned int nr;
	// One mapping per memory BAR, shared by the ports in it; null while the BAR is not mapped.
	void *remapped_bar[PCI_STD_RESOURCE_END + 1];
	const pci_serial_quirk *quirk;
	int line[];
};

// What a card needs beyond its layout. init and exit may be null and are tested before use, but
// setup is called without a test, so each quirk must have one.
struct pci_serial_quirk {
	u32 vendor, device, subvendor, subdevice;
	// Negative refuses the card, 0 keeps the board's port count, positive is the port count. It
	// runs again on resume, so it must bear being repeated.
	int (*init)(pci_dev *dev);
	// Places port idx in *port; a nonzero result means no further ports are added.
	int (*setup)(serial_private *priv, const pciserial_board *board, uart_port *port, int idx);
	void (*exit)(pci_dev *dev);
};

extern const pciserial_board pci_boards[pbn_count];
extern const pci_device_id serial_pci_tbl[];
extern const pci_serial_quirk pci_serial_quirks[];

// The first quirk whose identifiers match (the last matches every card).
const pci_serial_quirk *find_quirk(pci_dev *dev);
// Places one port: an I/O BAR by port number, a memory BAR through one mapping per BAR.
int setup_port(serial_private *priv, uart_port *port, int bar, int offset, int regshift);
int pci_default_setup(serial_private *priv, const pciserial_board *board, uart_port *port, int idx);
// The layout of an unknown card from its class and BARs; 0 or -ENODEV.
int serial_pci_guess_board(pci_dev *dev, pciserial_board *board);
void moan_device(const char *str, pci_dev *dev);

// Gives a record to be released with pciserial_remove_ports, or an ERR_PTR; never null.
serial_private *pciserial_init_ports(pci_dev *dev, const pciserial_board *board);
void pciserial_remove_ports(serial_private *priv);
void pciserial_suspend_ports(serial_private *priv);
void pciserial_resume_ports(serial_private *priv);
}
