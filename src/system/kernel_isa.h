#pragma once
// Which build of the hot row kernels runs (the effects' lit and tint rows, the PNG writer's
// filter): the baseline x86-64 one, or the AVX2 one where the processor has it (the default
// there). Each kernel is built twice in its own file, as [[gnu::target("avx2")]] wrappers over
// always-inline bodies, and asks kernelIsa() which to call. Tests force each in turn; forcing
// AVX2 on a processor without it gives the baseline.
#include <optional>

namespace lumora {

enum class KernelIsa { Portable, Avx2 };
bool avx2Available();
KernelIsa kernelIsa();
void forceKernelIsa(std::optional<KernelIsa> isa);  // nullopt: back to the processor's choice

}  // namespace lumora
