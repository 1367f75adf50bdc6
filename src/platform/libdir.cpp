/*
 * Finds the absolute folder of the loaded module holding an address by asking the dynamic loader
 * through dladdr.
 */
#include "libdir.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace plotara {

QString library_dir(const void* symbol) {
    Dl_info info{};
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

}  // namespace plotara
