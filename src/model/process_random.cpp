/*
 * Creates the shared generator on first use, at position zero.
 */
#include "model/process_random.h"

namespace lumora {

ProcessRandom& ProcessRandom::instance() {
    static ProcessRandom generator;
    return generator;
}

}  // namespace lumora
