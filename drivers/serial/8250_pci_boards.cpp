// The PCI serial boards: each layout by board number, and the known cards with the board
// each one has (the class rows at the end send an unknown card to the layout guess). The layouts
// are listed in the order of their numbers.
#include "8250_pci.h"

// Each layout row names its board number, so the table cannot drift from the enumeration.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wc99-designator"
#endif

extern "C" {

// Holds the data that drives the PCI serial probe: an identifier table leading to board numbers,
// and this table turning a board number into a layout. A row gives flags with the first BAR, port
// count, base baud, bytes between ports, register shift and first offset. Rows are found by
// position alone, so one inserted or moved out of step with pci_board_num_t gives the boards after
// it the wrong layout. In the pbn_oxsemi_4_4000000 row, port 3 lies in BAR 0 at 0x1000 + 3 * 0x200
// = 0x1600.
const pciserial_board pci_boards[] = {
	{0, 1, 115200, 8, 0, 0},  // pbn_default
	{0, 1, 115200, 8, 0, 0},  // pbn_b0_1_115200
	{0, 2, 115200, 8, 0, 0},  // pbn_b0_2_115200
	{0, 4, 115200, 8, 0, 0},  // pbn_b0_4_115200
	{0, 5, 115200, 8, 0, 0},  // pbn_b0_5_115200
	{0, 8, 115200, 8, 0, 0},  // pbn_b0_8_115200
	{0, 1, 921600, 8, 0, 0},  // pbn_b0_1_921600
	{0, 2, 921600, 8, 0, 0},  // pbn_b0_2_921600
	{0, 4, 921600, 8, 0, 0},  // pbn_b0_4_921600
	{0, 2, 1130000, 8, 0, 0},  // pbn_b0_2_1130000
	{0, 4, 1152000, 8, 0, 0},  // pbn_b0_4_1152000
	{0, 2, 1843200, 8, 0, 0},  // pbn_b0_2_1843200
	{0, 4, 1843200, 8, 0, 0},  // pbn_b0_4_1843200
	{0, 2, 1843200, 0x200, 0, 0},  // pbn_b0_2_1843200_200
	{0, 4, 1843200, 0x200, 0, 0},  // pbn_b0_4_1843200_200
	{0, 8, 1843200, 0x200, 0, 0},  // pbn_b0_8_1843200_200
	{0, 1, 4000000, 8, 0, 0},  // pbn_b0_1_4000000
	{0 | BOARD_BAR_PER_PORT, 1, 115200, 8, 0, 0},  // pbn_b0_bt_1_115200
	{0 | BOARD_BAR_PER_PORT, 2, 115200, 8, 0, 0},  // pbn_b0_bt_2_115200
	{0 | BOARD_BAR_PER_PORT, 8, 115200, 8, 0, 0},  // pbn_b0_bt_8_115200
	{0 | BOARD_BAR_PER_PORT, 1, 460800, 8, 0, 0},  // pbn_b0_bt_1_460800
	{0 | BOARD_BAR_PER_PORT, 2, 460800, 8, 0, 0},  // pbn_b0_bt_2_460800
	{0 | BOARD_BAR_PER_PORT, 4, 460800, 8, 0, 0},  // pbn_b0_bt_4_460800
	{0 | BOARD_BAR_PER_PORT, 1, 921600, 8, 0, 0},  // pbn_b0_bt_1_921600
	{0 | BOARD_BAR_PER_PORT, 2, 921600, 8, 0, 0},  // pbn_b0_bt_2_921600
	{0 | BOARD_BAR_PER_PORT, 4, 921600, 8, 0, 0},  // pbn_b0_bt_4_921600
	{0 | BOARD_BAR_PER_PORT, 8, 921600, 8, 0, 0},  // pbn_b0_bt_8_921600
	{1, 1, 115200, 8, 0, 0},  // pbn_b1_1_115200
	{1, 2, 115200, 8, 0, 0},  // pbn_b1_2_115200
	{1, 4, 115200, 8, 0, 0},  // pbn_b1_4_115200
	{1, 8, 115200, 8, 0, 0},  // pbn_b1_8_115200
	{1, 16, 115200, 8, 0, 0},  // pbn_b1_16_115200
	{1, 1, 921600, 8, 0, 0},  // pbn_b1_1_921600
	{1, 2, 921600, 8, 0, 0},  // pbn_b1_2_921600
	{1, 4, 921600, 8, 0, 0},  // pbn_b1_4_921600
	{1, 8, 921600, 8, 0, 0},  // pbn_b1_8_921600
	{1, 2, 1250000, 8, 0, 0},  // pbn_b1_2_1250000
	{1 | BOARD_BAR_PER_PORT, 1, 115200, 8, 0, 0},  // pbn_b1_bt_1_115200
	{1 | BOARD_BAR_PER_PORT, 2, 115200, 8, 0, 0},  // pbn_b1_bt_2_115200
	{1 | BOARD_BAR_PER_PORT, 4, 115200, 8, 0, 0},  // pbn_b1_bt_4_115200
	{1 | BOARD_BAR_PER_PORT, 2, 921600, 8, 0, 0},  // pbn_b1_bt_2_921600
	{1, 1, 1382400, 8, 0, 0},  // pbn_b1_1_1382400
	{1, 2, 1382400, 8, 0, 0},  // pbn_b1_2_1382400
	{1, 4, 1382400, 8, 0, 0},  // pbn_b1_4_1382400
	{1, 8, 1382400, 8, 0, 0},  // pbn_b1_8_1382400
	{2, 1, 115200, 8, 0, 0},  // pbn_b2_1_115200
	{2, 2, 115200, 8, 0, 0},  // pbn_b2_2_115200
	{2, 4, 115200, 8, 0, 0},  // pbn_b2_4_115200
	{2, 8, 115200, 8, 0, 0},  // pbn_b2_8_115200
	{2, 1, 460800, 8, 0, 0},  // pbn_b2_1_460800
	{2, 4, 460800, 8, 0, 0},  // pbn_b2_4_460800
	{2, 8, 460800, 8, 0, 0},  // pbn_b2_8_460800
	{2, 16, 460800, 8, 0, 0},  // pbn_b2_16_460800
	{2, 1, 921600, 8, 0, 0},  // pbn_b2_1_921600
	{2, 4, 921600, 8, 0, 0},  // pbn_b2_4_921600
	{2, 8, 921600, 8, 0, 0},  // pbn_b2_8_921600
	{2 | BOARD_BAR_PER_PORT, 1, 115200, 8, 0, 0},  // pbn_b2_bt_1_115200
	{2 | BOARD_BAR_PER_PORT, 2, 115200, 8, 0, 0},  // pbn_b2_bt_2_115200
	{2 | BOARD_BAR_PER_PORT, 4, 115200, 8, 0, 0},  // pbn_b2_bt_4_115200
	{2 | BOARD_BAR_PER_PORT, 2, 921600, 8, 0, 0},  // pbn_b2_bt_2_921600
	{2 | BOARD_BAR_PER_PORT, 4, 921600, 8, 0, 0},  // pbn_b2_bt_4_921600
	{3, 2, 115200, 8, 0, 0},  // pbn_b3_2_115200
	{3, 4, 115200, 8, 0, 0},  // pbn_b3_4_115200
	{3, 8, 115200, 8, 0, 0},  // pbn_b3_8_115200
	{2, 2, 921600, 0x400, 7, 0},  // pbn_panacom
	{2 | BOARD_BAR_PER_PORT, 2, 921600, 0x400, 7, 0},  // pbn_panacom2
	{2 | BOARD_BAR_PER_PORT, 4, 921600, 0x400, 7, 0},  // pbn_panacom4
	{2, 4, 115200, 8, 0, 0},  // pbn_exsys_4055
	{2, 4, 921600, 0x20, 2, 3},  // pbn_plx_romulus
	{0 | BOARD_CAP_BY_REGION, 32, 115200, 8, 0, 0},  // pbn_oxsemi
	{0, 1, 4000000, 0x200, 0, 0x1000},  // pbn_oxsemi_1_4000000
	{0, 2, 4000000, 0x200, 0, 0x1000},  // pbn_oxsemi_2_4000000
	{0, 4, 4000000, 0x200, 0, 0x1000},  // pbn_oxsemi_4_4000000
	{0, 8, 4000000, 0x200, 0, 0x1000},  // pbn_oxsemi_8_4000000
	{0, 32, 921600, 0x20, 2, 0x10000},  // pbn_intel_i960
	{0 | BOARD_NO_IRQ, 1, 458333, 8, 0, 0x20178},  // pbn_sgi_ioc3
	{0, 4, 921600, 0x40, 2, 0x200},  // pbn_computone_4
	{0, 6, 921600, 0x40, 2, 0x200},  // pbn_computone_6
	{0, 8, 921600, 0x40, 2, 0x200},  // pbn_computone_8
	{0, 8, 460800, 0x100, 4, 0},  // pbn_sbsxrsio
	{0, 2, 921600, 0x200, 0, 0},  // pbn_exar_XR17C152
	{0, 4, 921600, 0x200, 0, 0},  // pbn_exar_XR17C154
	{0, 8, 921600, 0x200, 0, 0},  // pbn_exar_XR17C158
	{0, 1, 921600, 0x200, 0, 0},  // pbn_exar_ibm_saturn
	{0, 1, 8333333, 0, 0, 0},  // pbn_pasemi_1682M
	{0, 2, 3686400, 0x10, 0, 0x800},  // pbn_ni8430_2
	{0, 4, 3686400, 0x10, 0, 0x800},  // pbn_ni8430_4
	{0, 8, 3686400, 0x10, 0, 0x800},  // pbn_ni8430_8
	{0, 16, 3686400, 0x10, 0, 0x800},  // pbn_ni8430_16
	{0, 1, 3906250, 0x200, 0, 0x1000},  // pbn_ADDIDATA_PCIe_1_3906250
	{0, 2, 3906250, 0x200, 0, 0x1000},  // pbn_ADDIDATA_PCIe_2_3906250
	{0, 4, 3906250, 0x200, 0, 0x1000},  // pbn_ADDIDATA_PCIe_4_3906250
	{0, 8, 3906250, 0x200, 0, 0x1000},  // pbn_ADDIDATA_PCIe_8_3906250
};

// Columns are vendor, device, subsystem vendor, subsystem device, class, class mask and board
// number. The first matching row wins, so a row naming a subsystem must precede the PCI_ANY_ID row
// for the same device: 0x1415/0x950a with subsystem 0x131f/0x2530 gets 115200 baud, while its
// other cards fall through to 1130000. The class rows match whatever the vendor and so must stay
// behind the specific ones. Their mask drops the programming interface: 0x070002 & 0xffff00 is
// 0x070000. The all-zero row ends the table and must stay last.
const pci_device_id serial_pci_tbl[] = {
	{0x13fe, 0x3620, 0x3620, 0x0001, 0, 0, pbn_b2_8_921600},
	{0x11b0, 0x0001, 0x12c4, 0x0001, 0, 0, pbn_b1_8_1382400},
	{0x11b0, 0x0001, 0x12c4, 0x0002, 0, 0, pbn_b1_4_1382400},
	{0x11b0, 0x0001, 0x12c4, 0x0003, 0, 0, pbn_b1_2_1382400},
	{0x11b0, 0x0002, 0x12c4, 0x0001, 0, 0, pbn_b1_8_1382400},
	{0x11b0, 0x0002, 0x12c4, 0x0002, 0, 0, pbn_b1_4_1382400},
	{0x11b0, 0x0002, 0x12c4, 0x0003, 0, 0, pbn_b1_2_1382400},
	{0x11b0, 0x0002, 0x12c4, 0x0004, 0, 0, pbn_b1_8_921600},
	{0x11b0, 0x0002, 0x12c4, 0x0005, 0, 0, pbn_b1_8_921600},
	{0x11b0, 0x0002, 0x12c4, 0x0006, 0, 0, pbn_b1_4_921600},
	{0x11b0, 0x0002, 0x12c4, 0x0007, 0, 0, pbn_b1_4_921600},
	{0x11b0, 0x0002, 0x12c4, 0x0008, 0, 0, pbn_b1_2_921600},
	{0x11b0, 0x0002, 0x12c4, 0x0009, 0, 0, pbn_b1_8_921600},
	{0x11b0, 0x0002, 0x12c4, 0x000a, 0, 0, pbn_b1_8_921600},
	{0x11b0, 0x0002, 0x12c4, 0x000b, 0, 0, pbn_b1_4_921600},
	{0x11b0, 0x0002, 0x12c4, 0x000c, 0, 0, pbn_b1_2_1250000},
	{0x1415, 0x9501, 0x12c4, 0x0201, 0, 0, pbn_b0_2_1843200},
	{0x1415, 0x9501, 0x12c4, 0x0202, 0, 0, pbn_b0_4_1843200},
	{0x1415, 0x9501, 0x14db, 0x2150, 0, 0, pbn_b0_4_1152000},
	{0x13a8, 0x0152, 0x12c4, 0x0300, 0, 0, pbn_b0_2_1843200_200},
	{0x13a8, 0x0154, 0x12c4, 0x0301, 0, 0, pbn_b0_4_1843200_200},
	{0x13a8, 0x0158, 0x12c4, 0x0302, 0, 0, pbn_b0_8_1843200_200},
	{0x13a8, 0x0152, 0x12c4, 0x0310, 0, 0, pbn_b0_2_1843200_200},
	{0x13a8, 0x0154, 0x12c4, 0x0311, 0, 0, pbn_b0_4_1843200_200},
	{0x13a8, 0x0158, 0x12c4, 0x0312, 0, 0, pbn_b0_8_1843200_200},
	{0x13a8, 0x0152, 0x12c4, 0x0320, 0, 0, pbn_b0_2_1843200_200},
	{0x13a8, 0x0154, 0x12c4, 0x0321, 0, 0, pbn_b0_4_1843200_200},
	{0x13a8, 0x0158, 0x12c4, 0x0322, 0, 0, pbn_b0_8_1843200_200},
	{0x13a8, 0x0152, 0x12c4, 0x0330, 0, 0, pbn_b0_2_1843200_200},
	{0x13a8, 0x0154, 0x12c4, 0x0331, 0, 0, pbn_b0_4_1843200_200},
	{0x13a8, 0x0158, 0x12c4, 0x0332, 0, 0, pbn_b0_8_1843200_200},
	{0x13a8, 0x0152, 0x1014, 0x03d4, 0, 0, pbn_exar_ibm_saturn},
	{0x135e, 0x7101, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_1_115200},
	{0x135e, 0x7201, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_2_115200},
	{0x135e, 0x7402, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_4_115200},
	{0x135e, 0x7202, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_2_115200},
	{0x135e, 0x7401, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_4_115200},
	{0x135e, 0x7801, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_8_115200},
	{0x135e, 0x7803, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_8_460800},
	{0x135e, 0x7804, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_8_115200},
	{0x10b5, 0xa001, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_2_115200},
	{0x10b5, 0x1103, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_2_921600},
	{0x10b5, 0x1076, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_8_921600},
	{0x10b5, 0x1077, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_4_921600},
	{0x10b5, 0x9050, 0x10b5, 0x1584, 0, 0, pbn_b0_4_115200},
	{0x10b5, 0x9050, 0x11a9, 0x5334, 0, 0, pbn_panacom},
	{0x14d4, 0x0400, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_panacom4},
	{0x14d4, 0x0402, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_panacom2},
	{0x10b5, 0x9030, 0x12fe, 0x0111, 0, 0, pbn_b2_4_115200},
	{0x10b5, 0x9050, 0x12e0, 0x0031, 0, 0, pbn_b2_4_460800},
	{0x10b5, 0x9050, 0x12e0, 0x0021, 0, 0, pbn_b2_8_460800},
	{0x10b5, 0x9050, 0x12e0, 0x0011, 0, 0, pbn_b2_16_460800},
	{0x10b5, 0x9050, 0x12e0, 0x0041, 0, 0, pbn_b2_16_460800},
	{0x10b5, 0x9050, 0x124d, 0xf001, 0, 0, pbn_b2_4_460800},
	{0x10b5, 0x9050, 0x124d, 0xf010, 0, 0, pbn_b2_8_460800},
	{0x10b5, 0x9050, 0xd84d, 0x4055, 0, 0, pbn_exsys_4055},
	{0x10b5, 0x106a, 0x10b5, 0x106a, 0, 0, pbn_plx_romulus},
	{0x135c, 0x0010, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_4_115200},
	{0x135c, 0x0020, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_2_115200},
	{0x135c, 0x0050, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_8_115200},
	{0x135c, 0x0060, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_8_115200},
	{0x11cb, 0x9501, 0x11cb, 0xa004, 0, 0, pbn_b0_4_921600},
	{0x1415, 0x9501, 0x131f, 0x2050, 0, 0, pbn_b0_4_1152000},
	{0x1415, 0x950a, 0x131f, 0x2530, 0, 0, pbn_b0_2_115200},
	{0x1415, 0x950a, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_2_1130000},
	{0x1415, 0x950b, 0x1415, 0x0001, 0, 0, pbn_b0_1_921600},
	{0x1415, 0x9501, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_4_115200},
	{0x1415, 0x9521, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_921600},
	{0x1415, 0xc101, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_4000000},
	{0x1415, 0xc105, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_4000000},
	{0x1415, 0xc11b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc11f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc120, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_4000000},
	{0x1415, 0xc124, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_4000000},
	{0x1415, 0xc138, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc13d, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc140, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_4000000},
	{0x1415, 0xc141, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_4000000},
	{0x1415, 0xc144, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_4000000},
	{0x1415, 0xc145, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_4000000},
	{0x1415, 0xc158, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_2_4000000},
	{0x1415, 0xc15d, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_2_4000000},
	{0x1415, 0xc208, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_4_4000000},
	{0x1415, 0xc20d, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_4_4000000},
	{0x1415, 0xc308, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_8_4000000},
	{0x1415, 0xc30d, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_8_4000000},
	{0x1415, 0xc40b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc40f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc41b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc41f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc42b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc42f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc43b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc43f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc44b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc44f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc45b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc45f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc46b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc46f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc47b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc47f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc48b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc48f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc49b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc49f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc4ab, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc4af, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc4bb, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc4bf, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc4cb, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1415, 0xc4cf, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi_1_4000000},
	{0x1522, 0x4000, 0x1522, 0x4001, 0, 0, pbn_oxsemi_1_4000000},
	{0x1522, 0x4000, 0x1522, 0x4002, 0, 0, pbn_oxsemi_2_4000000},
	{0x1522, 0x4000, 0x1522, 0x4004, 0, 0, pbn_oxsemi_4_4000000},
	{0x1522, 0x4000, 0x1522, 0x4008, 0, 0, pbn_oxsemi_8_4000000},
	{0x124b, 0x0001, 0x124b, 0x0108, 0, 0, pbn_sbsxrsio},
	{0x124b, 0x0001, 0x124b, 0x0208, 0, 0, pbn_sbsxrsio},
	{0x124b, 0x0001, 0x124b, 0x0308, 0, 0, pbn_sbsxrsio},
	{0x124b, 0x0001, 0x124b, 0x0408, 0, 0, pbn_sbsxrsio},
	{0x11c1, 0x0480, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_1_115200},
	{0x14d2, 0xa001, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_921600},
	{0x14d2, 0xa005, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_2_921600},
	{0x14d2, 0xa003, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_4_921600},
	{0x14d2, 0xa004, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_4_921600},
	{0x14d2, 0x8010, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_1_921600},
	{0x14d2, 0x8020, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_bt_2_921600},
	{0x14d2, 0x8040, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_4_921600},
	{0x14d2, 0x8080, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_8_921600},
	{0x131f, 0x1000, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_1_460800},
	{0x131f, 0x1001, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_1_460800},
	{0x131f, 0x1002, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_1_460800},
	{0x131f, 0x1030, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_2_921600},
	{0x131f, 0x1031, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_2_921600},
	{0x131f, 0x1032, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_2_921600},
	{0x131f, 0x1050, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_4_921600},
	{0x131f, 0x1051, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_4_921600},
	{0x131f, 0x1052, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_4_921600},
	{0x131f, 0x2000, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_921600},
	{0x131f, 0x2001, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_921600},
	{0x131f, 0x2002, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_921600},
	{0x131f, 0x2030, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_921600},
	{0x131f, 0x2031, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_921600},
	{0x131f, 0x2032, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_921600},
	{0x131f, 0x2050, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_4_921600},
	{0x131f, 0x2051, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_4_921600},
	{0x131f, 0x2052, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_4_921600},
	{0x131f, 0x2080, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_8_921600},
	{0x131f, 0x2081, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_8_921600},
	{0x131f, 0x2082, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_8_921600},
	{0x8e0e, 0x0302, 0x8e0e, 0x0001, 0, 0, pbn_computone_4},
	{0x8e0e, 0x0302, 0x8e0e, 0x0002, 0, 0, pbn_computone_8},
	{0x8e0e, 0x0302, 0x8e0e, 0x0003, 0, 0, pbn_computone_6},
	{0x1415, 0x9511, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_oxsemi},
	{0x1409, 0x7168, 0x1409, PCI_ANY_ID, 0, 0, pbn_b0_bt_1_921600},
	{0x14db, 0x2180, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_8_115200},
	{0x14db, 0x2182, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_8_115200},
	{0x1407, 0x0100, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_115200},
	{0x1407, 0x0101, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_115200},
	{0x1407, 0x0102, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_115200},
	{0x1407, 0x0120, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_115200},
	{0x1407, 0x0121, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_115200},
	{0x1407, 0x0180, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_4_460800},
	{0x1407, 0x0181, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_4_460800},
	{0x1407, 0x0200, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_460800},
	{0x1407, 0x0201, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_460800},
	{0x1407, 0x0202, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_2_460800},
	{0x1407, 0x0500, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_1_115200},
	{0x1407, 0x0600, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_1_460800},
	{0x1982, 0x1600, 0x1204, 0x0004, 0, 0, pbn_b0_4_921600},
	{0x1982, 0x1600, 0x1208, 0x0004, 0, 0, pbn_b0_4_921600},
	{0x1982, 0x16ff, 0x1208, 0x0004, 0, 0, pbn_b0_4_921600},
	{0x1028, 0x0012, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_1_1382400},
	{0x1028, 0x0008, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_1_1382400},
	{0x15aa, 0x2000, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_bt_2_115200},
	{0x8086, 0x1960, 0xe4bf, PCI_ANY_ID, 0, 0, pbn_intel_i960},
	{0x115d, 0x0103, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_115200},
	{0x115d, 0x0101, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_115200},
	{0x127a, 0x1004, 0x1048, 0x1500, 0, 0, pbn_b1_1_115200},
	{0x10a9, 0x0003, 0xff00, 0x0000, 0, 0, pbn_sgi_ioc3},
	{0x103c, 0x1048, 0x103c, 0x1301, 0, 0, pbn_b1_1_115200},
	{0x103c, 0x1048, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_5_115200},
	{0x103c, 0x1290, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_1_115200},
	{0x6666, 0x0004, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b3_2_115200},
	{0x6666, 0x0001, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b3_4_115200},
	{0x6666, 0x0002, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b3_8_115200},
	{0x13a8, 0x0152, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_exar_XR17C152},
	{0x13a8, 0x0154, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_exar_XR17C154},
	{0x13a8, 0x0158, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_exar_XR17C158},
	{0x151f, 0x0000, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_115200},
	{0x1283, 0x8872, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_bt_1_115200},
	{0x135a, 0x0d80, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_2_115200},
	{0x135a, 0x0dc0, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_4_115200},
	{0x10b5, 0x9030, 0x155f, 0xf001, 0, 0, pbn_b2_4_921600},
	{0x10b5, 0x9030, 0x155f, 0xf010, 0, 0, pbn_b2_8_921600},
	{0x1522, 0x0100, 0x1522, 0x0200, 0, 0, pbn_b0_2_115200},
	{0x1522, 0x0100, 0x1522, 0x0300, 0, 0, pbn_b0_4_115200},
	{0x1522, 0x0100, 0x1522, 0x0400, 0, 0, pbn_b0_2_115200},
	{0x1522, 0x0100, 0x1522, 0x0500, 0, 0, pbn_b0_4_115200},
	{0x1522, 0x0100, 0x1522, 0x0600, 0, 0, pbn_b0_2_115200},
	{0x1522, 0x0100, 0x1522, 0x0700, 0, 0, pbn_b0_4_115200},
	{0x1522, 0x0100, 0x1522, 0x0800, 0, 0, pbn_b0_8_115200},
	{0x1522, 0x0100, 0x1522, 0x0c00, 0, 0, pbn_b0_2_115200},
	{0x1522, 0x0100, 0x1522, 0x0d00, 0, 0, pbn_b0_4_115200},
	{0x1522, 0x0100, 0x1522, 0x1d00, 0, 0, pbn_b0_8_115200},
	{0x1522, 0x0100, 0x1522, 0x2000, 0, 0, pbn_b0_1_115200},
	{0x1522, 0x0100, 0x1522, 0x2100, 0, 0, pbn_b0_1_115200},
	{0x1522, 0x0100, 0x1522, 0x2200, 0, 0, pbn_b0_2_115200},
	{0x1522, 0x0100, 0x1522, 0x2300, 0, 0, pbn_b0_2_115200},
	{0x1522, 0x0100, 0x1522, 0x2400, 0, 0, pbn_b0_4_115200},
	{0x1522, 0x0100, 0x1522, 0x2500, 0, 0, pbn_b0_4_115200},
	{0x1522, 0x0100, 0x1522, 0x2600, 0, 0, pbn_b0_8_115200},
	{0x1522, 0x0100, 0x1522, 0x2700, 0, 0, pbn_b0_8_115200},
	{0x1522, 0x0100, 0x1522, 0x3000, 0, 0, pbn_b0_1_115200},
	{0x1522, 0x0100, 0x1522, 0x3100, 0, 0, pbn_b0_1_115200},
	{0x1522, 0x0100, 0x1522, 0x3200, 0, 0, pbn_b0_2_115200},
	{0x1522, 0x0100, 0x1522, 0x3300, 0, 0, pbn_b0_2_115200},
	{0x1522, 0x0100, 0x1522, 0x3400, 0, 0, pbn_b0_4_115200},
	{0x1522, 0x0100, 0x1522, 0x3500, 0, 0, pbn_b0_4_115200},
	{0x1522, 0x0100, 0x1522, 0x3c00, 0, 0, pbn_b0_8_115200},
	{0x1522, 0x0100, 0x1522, 0x3d00, 0, 0, pbn_b0_8_115200},
	{0x1959, 0xa004, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_pasemi_1682M},
	{0x1093, 0xd2b0, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_16_115200},
	{0x1093, 0xd150, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_8_115200},
	{0x1093, 0xd140, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_bt_4_115200},
	{0x1093, 0xd130, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_bt_2_115200},
	{0x1093, 0xd270, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_bt_4_115200},
	{0x1093, 0xd250, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_bt_2_115200},
	{0x1093, 0xd1f1, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_16_115200},
	{0x1093, 0xd1f0, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_8_115200},
	{0x1093, 0xd1e0, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_bt_4_115200},
	{0x1093, 0xd1d0, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_bt_2_115200},
	{0x1093, 0xd1a0, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_bt_4_115200},
	{0x1093, 0xd190, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_bt_2_115200},
	{0x1093, 0x7080, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_2},
	{0x1093, 0x70db, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_2},
	{0x1093, 0x70dd, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_4},
	{0x1093, 0x70df, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_4},
	{0x1093, 0x70e2, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_8},
	{0x1093, 0x70e4, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_8},
	{0x1093, 0x70e6, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_16},
	{0x1093, 0x70e7, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_16},
	{0x1093, 0x70e8, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_2},
	{0x1093, 0x70ea, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_2},
	{0x1093, 0x70ec, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_4},
	{0x1093, 0x70ee, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ni8430_4},
	{0x15b8, 0x7000, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_4_115200},
	{0x15b8, 0x7001, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_2_115200},
	{0x15b8, 0x7002, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_115200},
	{0x10e8, 0x818e, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b1_8_115200},
	{0x15b8, 0x7009, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_4_115200},
	{0x15b8, 0x700a, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_2_115200},
	{0x15b8, 0x700b, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_115200},
	{0x15b8, 0x700c, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_4_115200},
	{0x15b8, 0x700d, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_2_115200},
	{0x15b8, 0x700e, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_115200},
	{0x15b8, 0x700f, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_8_115200},
	{0x15b8, 0x7012, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ADDIDATA_PCIe_4_3906250},
	{0x15b8, 0x7011, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ADDIDATA_PCIe_2_3906250},
	{0x15b8, 0x7010, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ADDIDATA_PCIe_1_3906250},
	{0x15b8, 0x7013, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_ADDIDATA_PCIe_8_3906250},
	{0x9710, 0x9835, 0x1014, 0x0299, 0, 0, pbn_b0_bt_2_115200},
	{0x9710, 0x9901, 0xa000, 0x1000, 0, 0, pbn_b0_1_115200},
	{PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0x070000, 0xffff00, pbn_default},
	{PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0x070300, 0xffff00, pbn_default},
	{PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0x070200, 0xffff00, pbn_default},
	{0, 0, 0, 0, 0, 0, 0},
};

}  // extern "C"
