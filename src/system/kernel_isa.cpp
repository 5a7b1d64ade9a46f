#include "system/kernel_isa.h"

#include <atomic>

namespace lumora {
namespace {

std::atomic<int> forcedIsa{-1};

}  // namespace

bool avx2Available() {
#if defined(__x86_64__)
    static const bool available = __builtin_cpu_supports("avx2");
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
