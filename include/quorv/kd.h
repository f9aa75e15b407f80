// The console ioctls' numbers and records: keyboard, display mode and console switching.
#pragma once

#include <quorv/keyboard.h>
#include <quorv/types.h>

#define KD_IOC_GET_LEDS 0x4b31
#define KD_IOC_SET_LEDS 0x4b32
#define KD_IOC_KBD_TYPE 0x4b33
#define KD_IOC_SET_MODE 0x4b3a
#define KD_IOC_GET_MODE 0x4b3b
#define KD_IOC_GET_KBD_MODE 0x4b44
#define KD_IOC_SET_KBD_MODE 0x4b45
#define KD_IOC_GET_KEY_ENTRY 0x4b46
#define KD_IOC_SET_KEY_ENTRY 0x4b47
#define KD_IOC_GET_KEY_STRING 0x4b48
#define KD_IOC_SET_KEY_STRING 0x4b49
#define KD_IOC_GET_ACCENTS 0x4b4a
#define KD_IOC_SET_ACCENTS 0x4b4b
#define KD_IOC_GET_META 0x4b62
#define KD_IOC_SET_META 0x4b63
#define KD_IOC_GET_ACCENTS_UNI 0x4bfa
#define KD_IOC_SET_ACCENTS_UNI 0x4bfb
#define VT_IOC_FIRST_FREE 0x5600
#define VT_IOC_GET_STATE 0x5603
#define VT_IOC_ACTIVATE 0x5606
#define VT_IOC_WAIT_ACTIVE 0x5607
#define VT_IOC_DEALLOCATE 0x5608
#define VT_IOC_GET_HIGH_FONT_MASK 0x560d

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
