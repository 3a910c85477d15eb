// Byte counting per process and per socket, aggregated in kernel maps that the service drains in batches.
// Counted by the send/receive length tracepoints (exact per call) where the kernel has them; else TCP from the
// sockets' own acknowledged/received totals and UDP from the datagrams' payloads at the cgroup skb hooks.
#include "vmlinux.h"
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "shared.h"

#define AF_INET 2
#define AF_INET6 10
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define TCP_CLOSE 7
#define MSG_PEEK 2

char LICENSE[] SEC("license") = "GPL";

// Bytes a process moved over a socket another process owns (inherited or passed); what owners move is summed
// from their sockets' records by the service.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 65536);
    __type(key, __u32);
    __type(value, struct lv_proc);
} procs SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 65536);
    __type(key, __u64);
    __type(value, struct lv_conn);
} conns SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, 16384);
    __type(key, __u32);
    __type(value, struct lv_exec);
} execs SEC(".maps");

// The owner of a socket, recorded when it is created (accepted sockets inherit the listener's), and the
// totals already counted.
struct owner {
    __u32 tgid;
    __u32 ready;
    struct lv_exe exe;
    __u64 acked;
    __u64 received;
    // Unconnected datagram sockets: whether the datagram being sent / received now has a loopback peer.
    __u8 send_loopback;
    __u8 recv_loopback;
    __u8 pad[6];
};

struct {
    __uint(type, BPF_MAP_TYPE_SK_STORAGE);
    __uint(map_flags, BPF_F_NO_PREALLOC | BPF_F_CLONE);
    __type(key, int);
    __type(value, struct owner);
} owners SEC(".maps");

static __always_inline int current_exe(struct lv_exe* exe)
{
    struct task_struct* task = bpf_get_current_task_btf();
    struct mm_struct* mm = task->mm;
    if (!mm)
        return -1;
    struct file* file = mm->exe_file;
    if (!file)
        return -1;
    struct inode* inode = file->f_inode;
    exe->dev = inode->i_sb->s_dev;
    exe->ino = inode->i_ino;
    return 0;
}

static __always_inline int is_loopback4(__u32 addr)
{
    return (addr & 0xff) == 127; /* network order: first octet */
}

static __always_inline int is_loopback6(const __u32* a)
{
    if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == bpf_htonl(1))
        return 1;
    return a[0] == 0 && a[1] == 0 && a[2] == bpf_htonl(0xffff) && is_loopback4(a[3]);
}

static __always_inline void add_proc(__u32 tgid, const struct lv_exe* exe, __u64 sent, __u64 received)
{
    struct lv_proc* p = bpf_map_lookup_elem(&procs, &tgid);
    if (!p) {
        struct lv_proc fresh = {.exe = *exe};
        bpf_map_update_elem(&procs, &tgid, &fresh, BPF_NOEXIST);
        p = bpf_map_lookup_elem(&procs, &tgid);
        if (!p)
            return;
    }
    if (sent)
        __sync_fetch_and_add(&p->sent, sent);
    if (received)
        __sync_fetch_and_add(&p->received, received);
}

static __always_inline void add_to(struct lv_conn* c, __u64 sent, __u64 received)
{
    if (sent)
        __sync_fetch_and_add(&c->sent, sent);
    if (received)
        __sync_fetch_and_add(&c->received, received);
}

static __always_inline struct lv_conn* insert_conn(__u64 cookie, const struct lv_conn* init)
{
    bpf_map_update_elem(&conns, &cookie, init, BPF_NOEXIST);
    return bpf_map_lookup_elem(&conns, &cookie);
}

// Endpoints of a kernel socket into a connection record; false for loopback or a family not counted.
static __always_inline int fill_from_sock(struct sock* sk, struct lv_conn* c)
{
    __u16 family = sk->__sk_common.skc_family;
    c->family = family;
    c->protocol = sk->sk_protocol;
    c->sport = sk->__sk_common.skc_num;
    c->dport = bpf_ntohs(sk->__sk_common.skc_dport);
    if (family == AF_INET) {
        __u32 s = sk->__sk_common.skc_rcv_saddr, d = sk->__sk_common.skc_daddr;
        if (is_loopback4(d) || is_loopback4(s))
            return 0;
        __builtin_memcpy(c->saddr, &s, 4);
        __builtin_memcpy(c->daddr, &d, 4);
        return 1;
    }
    if (family == AF_INET6) {
        __u32 s[4], d[4];
        BPF_CORE_READ_INTO(&s, sk, __sk_common.skc_v6_rcv_saddr.in6_u.u6_addr32);
        BPF_CORE_READ_INTO(&d, sk, __sk_common.skc_v6_daddr.in6_u.u6_addr32);
        if (is_loopback6(d) || is_loopback6(s))
            return 0;
        __builtin_memcpy(c->saddr, s, 16);
        __builtin_memcpy(c->daddr, d, 16);
        return 1;
    }
    return 0;
}

// One send or receive call. The socket's record is looked up first; its endpoints, owner and executable are
// read only when it is new, so a busy socket costs one lookup and one add per call.
static __always_inline int count_call(struct sock* sk, int ret, int flags, int sending)
{
    if (ret <= 0 || !sk || (!sending && (flags & MSG_PEEK)))
        return 0;
    __u8 protocol = sk->sk_protocol;
    if (protocol == IPPROTO_UDP && sk->__sk_common.skc_dport == 0) {
        // Not connected: the sendmsg/recvmsg hooks have just seen this datagram's peer.
        struct owner* o = bpf_sk_storage_get(&owners, sk, 0, 0);
        if (o && (sending ? o->send_loopback : o->recv_loopback))
            return 0;
    }
    __u64 cookie = bpf_get_socket_cookie(sk);
    struct lv_conn* c = bpf_map_lookup_elem(&conns, &cookie);
    if (!c) {
        if (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP)
            return 0;
        struct lv_conn init = {};
        if (!fill_from_sock(sk, &init))
            init.ignored = 1;
        else if (current_exe(&init.exe))
            return 0;
        init.tgid = bpf_get_current_pid_tgid() >> 32;
        c = insert_conn(cookie, &init);
        if (!c)
            return 0;
    }
    if (c->ignored)
        return 0;
    __u32 tgid = bpf_get_current_pid_tgid() >> 32;
    __u64 sent = sending ? (__u64)ret : 0, received = sending ? 0 : (__u64)ret;
    if (tgid == c->tgid) {
        add_to(c, sent, received);
    } else {
        // Another process uses the socket (inherited or passed): its bytes count for it.
        struct lv_exe exe;
        if (current_exe(&exe) == 0)
            add_proc(tgid, &exe, sent, received);
    }
    return 0;
}

SEC("tp_btf/sock_send_length")
int BPF_PROG(on_send_length, struct sock* sk, int ret, int flags)
{
    return count_call(sk, ret, flags, 1);
}

SEC("tp_btf/sock_recv_length")
int BPF_PROG(on_recv_length, struct sock* sk, int ret, int flags)
{
    return count_call(sk, ret, flags, 0);
}

// Peers of unconnected datagram sockets, per call: whether the datagram is a loopback one. (A receive that does
// not ask for the sender's address runs no hook: such datagrams are counted whatever their peer.)
static __always_inline int note_peer(struct bpf_sock_addr* ctx, int sending, int loopback)
{
    if (!ctx->sk)
        return 1;
    struct owner* o = bpf_sk_storage_get(&owners, ctx->sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
    if (!o)
        return 1;
    if (sending)
        o->send_loopback = loopback;
    else
        o->recv_loopback = loopback;
    return 1;
}

SEC("cgroup/sendmsg4")
int on_udp_send4(struct bpf_sock_addr* ctx)
{
    return note_peer(ctx, 1, is_loopback4(ctx->user_ip4));
}

SEC("cgroup/recvmsg4")
int on_udp_recv4(struct bpf_sock_addr* ctx)
{
    return note_peer(ctx, 0, is_loopback4(ctx->user_ip4));
}

static __always_inline int loopback6_of(struct bpf_sock_addr* ctx)
{
    __u32 a[4] = {ctx->user_ip6[0], ctx->user_ip6[1], ctx->user_ip6[2], ctx->user_ip6[3]};
    return is_loopback6(a);
}

SEC("cgroup/sendmsg6")
int on_udp_send6(struct bpf_sock_addr* ctx)
{
    return note_peer(ctx, 1, loopback6_of(ctx));
}

SEC("cgroup/recvmsg6")
int on_udp_recv6(struct bpf_sock_addr* ctx)
{
    return note_peer(ctx, 0, loopback6_of(ctx));
}

// The executable a process now runs, read before the process connector announces the exec.
SEC("tp_btf/sched_process_exec")
int BPF_PROG(on_exec, struct task_struct* p, pid_t old_pid, struct linux_binprm* bprm)
{
    struct lv_exec info = {};
    struct inode* inode = bprm->file->f_inode;
    info.exe.dev = inode->i_sb->s_dev;
    info.exe.ino = inode->i_ino;
    info.uid = p->cred->uid.val;
    info.ppid = p->real_parent->tgid;
    bpf_probe_read_kernel_str(info.filename, sizeof(info.filename), bprm->filename);
    __u32 tgid = p->tgid;
    bpf_map_update_elem(&execs, &tgid, &info, BPF_ANY);
    return 0;
}

static __always_inline void mark_closed(__u64 cookie)
{
    struct lv_conn* c = bpf_map_lookup_elem(&conns, &cookie);
    if (c)
        c->closed = 1;
}

SEC("tp_btf/inet_sock_set_state")
int BPF_PROG(on_set_state, struct sock* sk, int oldstate, int newstate)
{
    if (newstate == TCP_CLOSE)
        mark_closed(bpf_get_socket_cookie(sk));
    return 0;
}

// Datagram sockets have no closing state: their release ends them.
SEC("cgroup/sock_release")
int on_release(struct bpf_sock* sk)
{
    if (sk->protocol == IPPROTO_UDP)
        mark_closed(bpf_get_socket_cookie(sk));
    return 1;
}

/* ---- Counting from the sockets' own totals, where the length tracepoints do not exist ---- */

SEC("cgroup/sock_create")
int on_sock_create(struct bpf_sock* sk)
{
    if (sk->family != AF_INET && sk->family != AF_INET6)
        return 1;
    if (sk->protocol != IPPROTO_UDP && sk->protocol != IPPROTO_TCP)
        return 1;
    struct owner* o = bpf_sk_storage_get(&owners, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
    if (!o)
        return 1;
    if (current_exe(&o->exe) == 0) {
        o->tgid = bpf_get_current_pid_tgid() >> 32;
        o->ready = 1;
    }
    return 1;
}

static __always_inline int fill_from_bpf_sock(struct bpf_sock* sk, struct lv_conn* c)
{
    c->family = sk->family;
    c->protocol = sk->protocol;
    c->sport = sk->src_port;
    c->dport = bpf_ntohs(sk->dst_port);
    if (sk->family == AF_INET) {
        __u32 s = sk->src_ip4, d = sk->dst_ip4;
        if (is_loopback4(d) || is_loopback4(s))
            return 0;
        __builtin_memcpy(c->saddr, &s, 4);
        __builtin_memcpy(c->daddr, &d, 4);
        return 1;
    }
    __u32 s[4] = {sk->src_ip6[0], sk->src_ip6[1], sk->src_ip6[2], sk->src_ip6[3]};
    __u32 d[4] = {sk->dst_ip6[0], sk->dst_ip6[1], sk->dst_ip6[2], sk->dst_ip6[3]};
    if (is_loopback6(d) || is_loopback6(s))
        return 0;
    __builtin_memcpy(c->saddr, s, 16);
    __builtin_memcpy(c->daddr, d, 16);
    return 1;
}

// Takes the part of the socket's totals not counted yet; the compare-and-swap lets the ingress (softirq)
// and egress (process) paths race on one socket without counting a byte twice.
static __always_inline __u64 take(__u64* counted, __u64 total)
{
    __u64 old = *counted;
    if (total <= old)
        return 0;
    if (__sync_val_compare_and_swap(counted, old, total) != old)
        return 0; // the other path took it; what remains is taken next time
    return total - old;
}

static __always_inline void init_conn(struct owner* o, struct lv_conn* c)
{
    c->exe = o->exe;
    c->tgid = o->tgid;
}

// The socket's record, created with its endpoints and owner when it is new; null for loopback.
static __always_inline struct lv_conn* conn_of(__u64 cookie, struct bpf_sock* sk, struct owner* o)
{
    struct lv_conn* c = bpf_map_lookup_elem(&conns, &cookie);
    if (!c) {
        struct lv_conn init = {};
        if (!fill_from_bpf_sock(sk, &init))
            init.ignored = 1;
        init_conn(o, &init);
        c = insert_conn(cookie, &init);
        if (!c)
            return 0;
    }
    return c->ignored ? 0 : c;
}

static __always_inline void flush_tcp(struct owner* o, struct bpf_sock* sk, __u64 cookie, __u64 acked,
                                      __u64 received)
{
    __u64 sent = take(&o->acked, acked);
    __u64 got = take(&o->received, received);
    if (!sent && !got)
        return;
    struct lv_conn* c = conn_of(cookie, sk, o);
    if (!c)
        return;
    add_to(c, sent, got);
}

static __always_inline int on_skb(struct __sk_buff* skb, int egress)
{
    struct bpf_sock* sk = skb->sk;
    if (!sk)
        return 1;
    sk = bpf_sk_fullsock(sk);
    if (!sk)
        return 1;
    struct owner* o = bpf_sk_storage_get(&owners, sk, 0, 0);
    if (!o || !o->ready)
        return 1;
    if (sk->protocol == IPPROTO_TCP) {
        if (o->ready != 2) // not established yet: the totals start at the handshake
            return 1;
        struct bpf_tcp_sock* tp = bpf_tcp_sock(sk);
        if (!tp)
            return 1;
        flush_tcp(o, sk, bpf_get_socket_cookie(skb), tp->bytes_acked, tp->bytes_received);
        return 1;
    }
    if (sk->protocol != IPPROTO_UDP)
        return 1;
    // A datagram: the payload is what the IP packet carries past its headers.
    __u32 headers = 8;
    if (skb->protocol == bpf_htons(0x0800)) {
        __u8 vihl = 0;
        if (bpf_skb_load_bytes(skb, 0, &vihl, 1))
            return 1;
        headers += (vihl & 0x0f) * 4;
        __u32 addr[2];
        if (bpf_skb_load_bytes(skb, 12, addr, 8))
            return 1;
        if (is_loopback4(addr[0]) || is_loopback4(addr[1]))
            return 1;
    } else if (skb->protocol == bpf_htons(0x86DD)) {
        headers += 40;
        __u32 addr[8];
        if (bpf_skb_load_bytes(skb, 8, addr, 32))
            return 1;
        if (is_loopback6(addr) || is_loopback6(addr + 4))
            return 1;
    } else {
        return 1;
    }
    if (skb->len <= headers)
        return 1;
    __u64 payload = skb->len - headers;
    struct lv_conn* c = conn_of(bpf_get_socket_cookie(skb), sk, o);
    if (!c)
        return 1;
    add_to(c, egress ? payload : 0, egress ? 0 : payload);
    return 1;
}

SEC("cgroup_skb/egress")
int on_egress(struct __sk_buff* skb)
{
    return on_skb(skb, 1);
}

SEC("cgroup_skb/ingress")
int on_ingress(struct __sk_buff* skb)
{
    return on_skb(skb, 0);
}

// Established: the totals start here (the handshake is not payload). Closed: what was acknowledged after
// the application let go is taken before the socket goes.
SEC("sockops")
int on_sockops(struct bpf_sock_ops* skops)
{
    __u32 op = skops->op;
    if (op == BPF_SOCK_OPS_ACTIVE_ESTABLISHED_CB || op == BPF_SOCK_OPS_PASSIVE_ESTABLISHED_CB) {
        struct bpf_sock* sk = skops->sk;
        if (!sk)
            return 1;
        struct owner* o = bpf_sk_storage_get(&owners, sk, 0, 0);
        if (!o || !o->ready)
            return 1;
        o->acked = skops->bytes_acked;
        o->received = skops->bytes_received;
        o->ready = 2;
        bpf_sock_ops_cb_flags_set(skops, skops->bpf_sock_ops_cb_flags | BPF_SOCK_OPS_STATE_CB_FLAG);
        return 1;
    }
    if (op == BPF_SOCK_OPS_STATE_CB && skops->args[1] == TCP_CLOSE) {
        struct bpf_sock* sk = skops->sk;
        if (!sk)
            return 1;
        struct owner* o = bpf_sk_storage_get(&owners, sk, 0, 0);
        if (!o || o->ready != 2)
            return 1;
        __u64 cookie = bpf_get_socket_cookie(skops);
        flush_tcp(o, sk, cookie, skops->bytes_acked, skops->bytes_received);
        mark_closed(cookie);
    }
    return 1;
}
