// Framebuffer memory is device memory: every access is made once, in the width asked for.
#pragma once

#include <quorv/types.h>

inline u32 fb_readl(const void *addr) { return *(const volatile u32 *)addr; }
inline u16 fb_readw(const void *addr) { return *(const volatile u16 *)addr; }
inline u8 fb_readb(const void *addr) { return *(const volatile u8 *)addr; }
inline void fb_writel(u32 v, void *addr) { *(volatile u32 *)addr = v; }
inline void fb_writew(u16 v, void *addr) { *(volatile u16 *)addr = v; }
inline void fb_writeb(u8 v, void *addr) { *(volatile u8 *)addr = v; }
