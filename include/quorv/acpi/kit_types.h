// Basic types of the ACPI kit substitute, shared by its table manager, its interpreter and the
// kernel code that calls either: status codes, handles, address types, the common table
// header and the generic address structure.
#pragma once

#include <quorv/types.h>

#define ACPI_CA_VERSION 0x20090903

typedef u32 acpi_status;
typedef void *acpi_handle;
typedef u32 acpi_size;
typedef u64 acpi_physical_address;
typedef u32 acpi_io_address;
typedef u64 acpi_integer;
typedef char *acpi_string;
typedef u32 acpi_object_type;

// Status classes: the high nibble of the code.
#define AE_CODE_ENVIRONMENTAL 0x0000
#define AE_CODE_PROGRAMMER 0x1000
#define AE_CODE_ACPI_TABLES 0x2000
#define AE_CODE_AML 0x3000
#define AE_CODE_CONTROL 0x4000
#define AE_CODE_MASK 0xf000

#define AE_OK 0
#define AE_ERROR 1
#define AE_NO_ACPI_TABLES 2
#define AE_NO_NAMESPACE 3
#define AE_NO_MEMORY 4
#define AE_NOT_FOUND 5
#define AE_NOT_EXIST 6
#define AE_ALREADY_EXISTS 7
#define AE_TYPE 8
#define AE_NULL_OBJECT 9
#define AE_NULL_ENTRY 10
#define AE_BUFFER_OVERFLOW 11
#define AE_STACK_OVERFLOW 12
#define AE_STACK_UNDERFLOW 13
#define AE_NOT_IMPLEMENTED 14
#define AE_SUPPORT 15
#define AE_LIMIT 16
#define AE_TIME 17
#define AE_ACQUIRE_DEADLOCK 18
#define AE_RELEASE_DEADLOCK 19
#define AE_NOT_ACQUIRED 20
#define AE_ALREADY_ACQUIRED 21
#define AE_NO_HARDWARE_RESPONSE 22
#define AE_NO_GLOBAL_LOCK 23
#define AE_ABORT_METHOD 24
#define AE_SAME_HANDLER 25
#define AE_WAKE_ONLY_GPE 26
#define AE_OWNER_ID_LIMIT 27

#define AE_BAD_PARAMETER 0x1001
#define AE_BAD_CHARACTER 0x1002
#define AE_BAD_PATHNAME 0x1003
#define AE_BAD_DATA 0x1004
#define AE_BAD_ADDRESS 0x1005
#define AE_ALIGNMENT 0x1006

#define AE_BAD_SIGNATURE 0x2001
#define AE_BAD_HEADER 0x2002
#define AE_BAD_CHECKSUM 0x2003
#define AE_BAD_VALUE 0x2004
#define AE_INVALID_TABLE_LENGTH 0x2005

#define AE_CTRL_RETURN_VALUE 0x4001
#define AE_CTRL_PENDING 0x4002
#define AE_CTRL_TERMINATE 0x4003
#define AE_CTRL_TRUE 0x4004
#define AE_CTRL_FALSE 0x4005
#define AE_CTRL_DEPTH 0x4006
#define AE_CTRL_END 0x4007
#define AE_CTRL_TRANSFER 0x4008
#define AE_CTRL_BREAK 0x4009
#define AE_CTRL_CONTINUE 0x400a

#define ACPI_SUCCESS(s) ((s) == AE_OK)
#define ACPI_FAILURE(s) ((s) != AE_OK)

#define ACPI_NAME_SIZE 4
#define ACPI_OEM_ID_SIZE 6
#define ACPI_OEM_TABLE_ID_SIZE 8

extern "C" {

// The 36-byte header every ACPI table but the RSDP and FACS starts with.
struct __attribute__((packed)) acpi_table_header {
	char signature[ACPI_NAME_SIZE];
	u32 length;  // of the whole table, header included
	u8 revision;
	u8 checksum;  // all bytes of the table sum to 0
	char oem_id[ACPI_OEM_ID_SIZE];
	char oem_table_id[ACPI_OEM_TABLE_ID_SIZE];
	u32 oem_revision;
	char asl_compiler_id[ACPI_NAME_SIZE];
	u32 asl_compiler_revision;
};
static_assert(sizeof(acpi_table_header) == 36);

// Address spaces a generic address or an operation region may name.
#define ACPI_ADR_SPACE_SYSTEM_MEMORY 0
#define ACPI_ADR_SPACE_SYSTEM_IO 1
#define ACPI_ADR_SPACE_PCI_CONFIG 2
#define ACPI_ADR_SPACE_EC 3
#define ACPI_ADR_SPACE_SMBUS 4
#define ACPI_ADR_SPACE_CMOS 5
#define ACPI_ADR_SPACE_PCI_BAR_TARGET 6
#define ACPI_ADR_SPACE_FIXED_HARDWARE 0x7f

// A register anywhere: 12 bytes in the FADT, the HPET table and resource descriptors.
struct __attribute__((packed)) acpi_generic_address {
	u8 space_id;
	u8 bit_width;
	u8 bit_offset;
	u8 access_width;
	u64 address;
};
static_assert(sizeof(acpi_generic_address) == 12);

}  // extern "C"
