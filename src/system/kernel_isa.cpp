#include "system/kernel_isa.h"

#include <atomic>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace lumora {
namespace {

std::atomic<int> forcedIsa{-1};

#if defined(__x86_64__)
// What the processor says of itself, asked here when first needed: the compiler's own
// __builtin_cpu_supports brings its runtime's probe of every feature, run at every start of
// every program (each cpuid a trip to the hypervisor in a virtual machine).
bool processorHasAvx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // The system must save the 256-bit registers too: XMM and YMM state in XCR0.
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned xcr0 = 0, high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    if ((xcr0 & 6) != 6 || __get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}
#endif

}  // namespace

bool avx2Available() {
#if defined(__x86_64__)
    static const bool available = processorHasAvx2();
    return available;
#else
    return false;
#endif
}

KernelIsa kernelIsa() {
    const int forced = forcedIsa.load(std::memory_order_relaxed);
    if (forced >= 0) return KernelIsa(forced);
    return avx2Available() ? KernelIsa::Avx2 : KernelIsa::Portable;
}

void forceKernelIsa(std::optional<KernelIsa> isa) {
    if (isa == KernelIsa::Avx2 && !avx2Available()) isa = KernelIsa::Portable;
    forcedIsa.store(isa ? int(*isa) : -1, std::memory_order_relaxed);
}

}  // namespace lumora
