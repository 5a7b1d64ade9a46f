// libFuzzer target for lumora-fx's option parser: the input is split at NUL bytes into
// arguments; every list of arguments parses or gives a reason.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "cli/fx_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QStringList arguments;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == 0) {
            arguments << QString::fromUtf8(reinterpret_cast<const char*>(data + start),
                                           static_cast<qsizetype>(i - start));
            start = i + 1;
        }
    const lumora::FxParse parsed = lumora::parseFxArguments(arguments);
    if (parsed.options.has_value() != parsed.error.isEmpty()) std::abort();
    return 0;
}
