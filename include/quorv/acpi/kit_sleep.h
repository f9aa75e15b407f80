// The ACPI kit substitute's sleep and reset hardware: the \_Sx_ sleep types, the methods run
// around a sleep (_PTS, _SST, _GTS, _BFS, _WAK), the PM1 control registers, the FACS waking
// vector, the FADT reset register, and the wake/run types of general-purpose events.
#pragma once

#include <quorv/acpi/kit_types.h>

#define ACPI_STATE_S0 0
#define ACPI_STATE_S1 1
#define ACPI_STATE_S2 2
#define ACPI_STATE_S3 3
#define ACPI_STATE_S4 4
#define ACPI_STATE_S5 5
#define ACPI_S_STATE_COUNT 6

// GPE types: wake only, run-time only, or both.
#define ACPI_GPE_TYPE_WAKE 0x02
#define ACPI_GPE_TYPE_RUNTIME 0x04
#define ACPI_GPE_TYPE_WAKE_RUN 0x06

// Registers acpi_write_bit_register reaches.
#define ACPI_BITREG_SCI_ENABLE 0x0d

// System indicator values for \_SI._SST.
#define ACPI_SST_WORKING 1
#define ACPI_SST_WAKING 2
#define ACPI_SST_SLEEPING 3
#define ACPI_SST_SLEEP_CONTEXT 4

extern "C" {
// The kit parameters acpi.gts and acpi.bfs: run _GTS before sleeping and _BFS on waking.
extern bool acpi_gbl_gts;
extern bool acpi_gbl_bfs;

// The SLP_TYP values of \_Sx_ for PM1a and PM1b; AE_NOT_FOUND when the state is not offered.
acpi_status acpi_get_sleep_type_data(u8 sleep_state, u8 *slp_typ_a, u8 *slp_typ_b);
acpi_status acpi_enter_sleep_state_prep(u8 sleep_state);
acpi_status acpi_enter_sleep_state(u8 sleep_state);
acpi_status acpi_leave_sleep_state_prep(u8 sleep_state);
acpi_status acpi_leave_sleep_state(u8 sleep_state);
acpi_status acpi_write_bit_register(u32 register_id, u32 value);
acpi_status acpi_set_firmware_waking_vector(u32 physical_address);
// Writes the FADT's reset value to its reset register (SystemIO or SystemMemory).
acpi_status acpi_reset(void);

acpi_status acpi_set_gpe_type(acpi_handle gpe_device, u32 gpe_number, u8 type);
acpi_status acpi_disable_all_gpes(void);
acpi_status acpi_enable_all_runtime_gpes(void);
acpi_status acpi_enable_all_wakeup_gpes(void);
}
