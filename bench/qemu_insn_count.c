/* An instruction counter for QEMU's user-mode emulators (qemu-aarch64), as
 * a TCG plugin: counts the guest instructions executed between the first
 * two calls of a marker function of the program (bench_call_mark in
 * bench_call, called just before and just after the module's call), and in
 * the whole run. Built for the build machine (scripts/bench-instructions-arm64.sh):
 *
 *   cc -shared -fPIC -O2 -o qemu_insn_count.so bench/qemu_insn_count.c
 *   qemu-aarch64 -L /usr/aarch64-linux-gnu -plugin ./qemu_insn_count.so,mark=bench_call_mark PROGRAM ...
 *
 * prints "qemu-insn-count: marked N total M" on standard error at exit.
 * Instructions are counted per translated block, as the block starts.
 *
 * Debian's qemu-user exports the plugin API from its binaries but ships
 * no header for it: the few declarations below are those of QEMU's plugin
 * API, version 1 (QEMU 4.2 to 8.x), that this counter uses. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
struct qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
const char* qemu_plugin_insn_symbol(const struct qemu_plugin_insn* insn);

EXPORT int qemu_plugin_version = 1;

static uint64_t executed;  /* one guest thread: bench_call starts none */
static uint64_t marks[2];
static int markCount;
static const char* marker = "bench_call_mark";

static void atMark(unsigned int vcpu, void* userdata)
{
    (void)vcpu;
    (void)userdata;
    if (markCount < 2) marks[markCount] = executed;
    ++markCount;
}

static void translated(qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
    const char* symbol = n > 0 ? qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0)) : NULL;
    if (symbol && strcmp(symbol, marker) == 0)
        qemu_plugin_register_vcpu_tb_exec_cb(tb, atMark, QEMU_PLUGIN_CB_NO_REGS, NULL);
}

static void atExit(qemu_plugin_id_t id, void* userdata)
{
    (void)id;
    (void)userdata;
    if (markCount >= 2)
        fprintf(stderr, "qemu-insn-count: marked %llu total %llu\n",
                (unsigned long long)(marks[1] - marks[0]), (unsigned long long)executed);
    else
        fprintf(stderr, "qemu-insn-count: marker %s called %d times; total %llu\n", marker, markCount,
                (unsigned long long)executed);
}

EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t* info, int argc,
                               char** argv)
{
    (void)info;
    for (int a = 0; a < argc; ++a) {
        if (strncmp(argv[a], "mark=", 5) == 0) {
            marker = strdup(argv[a] + 5);
        } else {
            fprintf(stderr, "qemu-insn-count: unknown argument %s (mark=SYMBOL)\n", argv[a]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
    qemu_plugin_register_atexit_cb(id, atExit, NULL);
    return 0;
}
