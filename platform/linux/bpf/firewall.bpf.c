// Refuses connections and datagrams of denied executables and control groups, at the cgroup v2 root.
// Returning 0 from connect makes connect() fail with EPERM; from sendmsg, the send fails; from post_bind, a TCP
// socket cannot be bound for incoming connections. Loopback passes.
#include "vmlinux.h"
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "shared.h"

#define MAX_CGROUP_DEPTH 16

char LICENSE[] SEC("license") = "GPL";

struct
{
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, struct lv_exe);
    __type(value, __u8);
} deny_exe SEC(".maps");

struct
{
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, __u64);
    __type(value, __u8);
} deny_cgroup SEC(".maps");

static __always_inline int denied(void)
{
    struct task_struct* task = bpf_get_current_task_btf();
    struct mm_struct* mm = task->mm;
    if (mm && mm->exe_file) {
        struct inode* inode = mm->exe_file->f_inode;
        struct lv_exe key = {.dev = inode->i_sb->s_dev, .ino = inode->i_ino};
        if (bpf_map_lookup_elem(&deny_exe, &key))
            return 1;
    }
    for (int level = 1; level < MAX_CGROUP_DEPTH; ++level) {
        __u64 id = bpf_get_current_ancestor_cgroup_id(level);
        if (!id)
            break;
        if (bpf_map_lookup_elem(&deny_cgroup, &id))
            return 1;
    }
    return 0;
}

static __always_inline int loopback4(__u32 addr)
{
    return (addr & 0xff) == 127;
}

static __always_inline int verdict4(struct bpf_sock_addr* ctx)
{
    if (loopback4(ctx->user_ip4))
        return 1;
    return denied() ? 0 : 1;
}

// ::1, or an IPv4 loopback address mapped into IPv6 (::ffff:127.x.y.z); the words in network order.
static __always_inline int loopback6(__u32 a0, __u32 a1, __u32 a2, __u32 a3)
{
    if (a0 != 0 || a1 != 0)
        return 0;
    return (a2 == 0 && a3 == bpf_htonl(1)) || (a2 == bpf_htonl(0xffff) && loopback4(a3));
}

static __always_inline int verdict6(struct bpf_sock_addr* ctx)
{
    if (loopback6(ctx->user_ip6[0], ctx->user_ip6[1], ctx->user_ip6[2], ctx->user_ip6[3]))
        return 1;
    return denied() ? 0 : 1;
}

SEC("cgroup/connect4")
int deny_connect4(struct bpf_sock_addr* ctx)
{
    return verdict4(ctx);
}

SEC("cgroup/connect6")
int deny_connect6(struct bpf_sock_addr* ctx)
{
    return verdict6(ctx);
}

SEC("cgroup/sendmsg4")
int deny_sendmsg4(struct bpf_sock_addr* ctx)
{
    return verdict4(ctx);
}

SEC("cgroup/sendmsg6")
int deny_sendmsg6(struct bpf_sock_addr* ctx)
{
    return verdict6(ctx);
}

// Incoming connections: a refused program may not open a TCP socket for them on any address but loopback (the
// wildcard included), so nothing reaches it from outside. Datagram sockets may bind: the send hooks refuse their
// replies. A listener opened before the refusal is cut with the program's connections.
static __always_inline int bindVerdict4(struct bpf_sock* sk)
{
    if (sk->type != SOCK_STREAM || loopback4(sk->src_ip4))
        return 1;
    return denied() ? 0 : 1;
}

static __always_inline int bindVerdict6(struct bpf_sock* sk)
{
    if (sk->type != SOCK_STREAM || loopback6(sk->src_ip6[0], sk->src_ip6[1], sk->src_ip6[2], sk->src_ip6[3]))
        return 1;
    return denied() ? 0 : 1;
}

SEC("cgroup/post_bind4")
int deny_bind4(struct bpf_sock* sk)
{
    return bindVerdict4(sk);
}

SEC("cgroup/post_bind6")
int deny_bind6(struct bpf_sock* sk)
{
    return bindVerdict6(sk);
}
