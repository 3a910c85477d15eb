/* Records shared by the kernel programs and the service; plain C, fixed layout. */
#pragma once

#ifndef __VMLINUX_H__
#include <linux/types.h>
#endif

#define LORVANTA_PATH_MAX 256

/* An executable as the kernel names it: superblock device (major << 20 | minor) and inode. */
struct lv_exe {
    __u64 dev;
    __u64 ino;
};

/* Bytes of one process (thread group), cumulative since counting began. */
struct lv_proc {
    __u64 sent;
    __u64 received;
    struct lv_exe exe;
};

/* Bytes of one socket, cumulative, with its owner and endpoints (ports in host order). */
struct lv_conn {
    __u64 sent;
    __u64 received;
    struct lv_exe exe;
    __u32 tgid;
    __u16 family;
    __u8 protocol;
    __u8 closed;
    __u8 saddr[16];
    __u8 daddr[16];
    __u16 sport;
    __u16 dport;
    __u8 ignored; /* loopback: kept only so later calls stop early; never reported */
    __u8 pad[3];
};

/* What exec loaded, kept until the service has read it. */
struct lv_exec {
    struct lv_exe exe;
    __u32 uid;
    __u32 ppid;
    char filename[LORVANTA_PATH_MAX];
};
