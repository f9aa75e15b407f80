// The parts of the 32-bit EFI boot interfaces the loader calls: the system table, boot
// services, the loaded-image and simple file system protocols and the text console. Every
// call is cdecl; pointers and UINTN are 32 bits.
#pragma once

#include <asm/efi.h>

namespace efi_loader {

typedef void *handle;
typedef unsigned long uintn;

#define EFI_BUFFER_TOO_SMALL (EFI_ERROR_BIT | 5)
#define EFI_ALLOCATE_ANY_PAGES 0
#define EFI_ALLOCATE_MAX_ADDRESS 1
#define EFI_ALLOCATE_ADDRESS 2
#define EFI_FILE_MODE_READ 1ULL

struct text_output {
	efi_status_t (*reset)(text_output *, u8);
	efi_status_t (*output_string)(text_output *, const char16_t *);
};

struct boot_services {
	efi_table_hdr_t hdr;
	void *raise_tpl;
	void *restore_tpl;
	efi_status_t (*allocate_pages)(int type, int memory_type, uintn pages, u64 *addr);
	efi_status_t (*free_pages)(u64 addr, uintn pages);
	efi_status_t (*get_memory_map)(uintn *size, void *map, uintn *key, uintn *desc_size, u32 *desc_version);
	void *allocate_pool;
	void *free_pool;
	void *create_event;
	void *set_timer;
	void *wait_for_event;
	void *signal_event;
	void *close_event;
	void *check_event;
	void *install_protocol_interface;
	void *reinstall_protocol_interface;
	void *uninstall_protocol_interface;
	efi_status_t (*handle_protocol)(handle h, const efi_guid_t *protocol, void **interface);
	void *reserved;
	void *register_protocol_notify;
	void *locate_handle;
	void *locate_device_path;
	void *install_configuration_table;
	void *load_image;
	void *start_image;
	void *exit;
	void *unload_image;
	efi_status_t (*exit_boot_services)(handle image, uintn key);
};

struct system_table {
	efi_table_hdr_t hdr;
	char16_t *fw_vendor;
	u32 fw_revision;
	handle con_in_handle;
	void *con_in;
	handle con_out_handle;
	text_output *con_out;
	handle stderr_handle;
	void *stderr_out;
	void *runtime;
	boot_services *boot;
	uintn nr_tables;
	void *tables;
};

struct loaded_image {
	u32 revision;
	handle parent;
	system_table *systab;
	handle device;
	void *file_path;
	void *reserved;
	u32 load_options_size;
	void *load_options;
	void *image_base;
	u64 image_size;
	int image_code_type;
	int image_data_type;
	void *unload;
};

struct file_handle {
	u64 revision;
	efi_status_t (*open)(file_handle *self, file_handle **out, const char16_t *name, u64 mode, u64 attributes);
	efi_status_t (*close)(file_handle *self);
	void *del;
	efi_status_t (*read)(file_handle *self, uintn *size, void *buffer);
	void *write;
	efi_status_t (*get_position)(file_handle *self, u64 *position);
	efi_status_t (*set_position)(file_handle *self, u64 position);
};

struct simple_file_system {
	u64 revision;
	efi_status_t (*open_volume)(simple_file_system *self, file_handle **root);
};

}  // namespace efi_loader
