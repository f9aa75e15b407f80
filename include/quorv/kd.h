// The console ioctls' numbers and records: keyboard, display mode and console switching.
#pragma once

#include <quorv/keyboard.h>
#include <quorv/types.h>

#define KD_IOC_SOUND 0x4b2f
#define KD_IOC_TONE 0x4b30
#define KD_IOC_GET_LEDS 0x4b31
#define KD_IOC_SET_LEDS 0x4b32
#define KD_IOC_KBD_TYPE 0x4b33
#define KD_IOC_ADD_IO 0x4b34
#define KD_IOC_DEL_IO 0x4b35
#define KD_IOC_ENABLE_IO 0x4b36
#define KD_IOC_DISABLE_IO 0x4b37
#define KD_IOC_SET_MODE 0x4b3a
#define KD_IOC_GET_MODE 0x4b3b
#define KD_IOC_MAP_DISPLAY 0x4b3c
#define KD_IOC_UNMAP_DISPLAY 0x4b3d
#define KD_IOC_GET_SCREEN_MAP 0x4b40
#define KD_IOC_PUT_SCREEN_MAP 0x4b41
#define KD_IOC_GET_KBD_MODE 0x4b44
#define KD_IOC_SET_KBD_MODE 0x4b45
#define KD_IOC_GET_KEY_ENTRY 0x4b46
#define KD_IOC_SET_KEY_ENTRY 0x4b47
#define KD_IOC_GET_KEY_STRING 0x4b48
#define KD_IOC_SET_KEY_STRING 0x4b49
#define KD_IOC_GET_ACCENTS 0x4b4a
#define KD_IOC_SET_ACCENTS 0x4b4b
#define KD_IOC_GET_KEYCODE 0x4b4c
#define KD_IOC_SET_KEYCODE 0x4b4d
#define KD_IOC_SPAWN_SIGNAL 0x4b4e
#define KD_IOC_KBD_REPEAT 0x4b52
#define KD_IOC_GET_FONT 0x4b60
#define KD_IOC_PUT_FONT 0x4b61
#define KD_IOC_GET_META 0x4b62
#define KD_IOC_SET_META 0x4b63
#define KD_IOC_GET_LOCK_FLAGS 0x4b64
#define KD_IOC_SET_LOCK_FLAGS 0x4b65
#define KD_IOC_GET_UNIMAP 0x4b66
#define KD_IOC_PUT_UNIMAP 0x4b67
#define KD_IOC_CLEAR_UNIMAP 0x4b68
#define KD_IOC_GET_UNI_SCREEN_MAP 0x4b69
#define KD_IOC_PUT_UNI_SCREEN_MAP 0x4b6a
#define KD_IOC_GET_FONTX 0x4b6b
#define KD_IOC_PUT_FONTX 0x4b6c
#define KD_IOC_RESET_FONT 0x4b6d
#define KD_IOC_GET_COLORMAP 0x4b70
#define KD_IOC_PUT_COLORMAP 0x4b71
#define KD_IOC_FONT_OP 0x4b72
#define KD_IOC_GET_ACCENTS_UNI 0x4bfa
#define KD_IOC_SET_ACCENTS_UNI 0x4bfb
#define VT_IOC_FIRST_FREE 0x5600
#define VT_IOC_GET_MODE 0x5601
#define VT_IOC_SET_MODE 0x5602
#define VT_IOC_GET_STATE 0x5603
#define VT_IOC_RELEASE_DISPLAY 0x5605
#define VT_IOC_ACTIVATE 0x5606
#define VT_IOC_WAIT_ACTIVE 0x5607
#define VT_IOC_DEALLOCATE 0x5608
#define VT_IOC_RESIZE 0x5609
#define VT_IOC_RESIZE_EX 0x560a
#define VT_IOC_LOCK_SWITCH 0x560b
#define VT_IOC_UNLOCK_SWITCH 0x560c
#define VT_IOC_GET_HIGH_FONT_MASK 0x560d
#define VT_IOC_WAIT_EVENT 0x560e
#define VT_IOC_SET_ACTIVATE 0x560f
// VT_IOC_RELEASE_DISPLAY's answer that the console was acquired.
#define VT_ACKACQ 2

#define KB_101 0x02
// Keyboard modes as the ioctls number them.
#define K_RAW 0x00
#define K_XLATE 0x01
#define K_MEDIUMRAW 0x02
#define K_UNICODE 0x03
#define K_METABIT 0x03
#define K_ESCPREFIX 0x04
// Key-entry values with a meaning of their own.
#define K_HOLE 0x200
#define K_NOSUCHMAP 0x27f
#define K_ALLOCATED 0xf27e
#define K_SAK 0x20f

struct kbentry {
	unsigned char kb_table;
	unsigned char kb_index;
	unsigned short kb_value;
};

struct kbdiacr {
	unsigned char diacr, base, result;
};

struct kbdiacrs {
	unsigned int kb_cnt;
	struct kbdiacr kbdiacr[256];
};

struct kbdiacrsuc {
	unsigned int kb_cnt;
	struct kbdiacruc kbdiacruc[256];
};

struct vt_stat {
	unsigned short v_active;
	unsigned short v_signal;
	unsigned short v_state;
};
