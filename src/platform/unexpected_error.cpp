/*
 * Reports failures that no code handled. The error is logged first, so it is recorded even when
 * the dialog cannot be shown. Exceptions are turned into "<demangled type>: <message>" details.
 */
#include "unexpected_error.h"

#include <platform/dialogs.h>
#include <platform/log.h>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace plotara {

void report_unexpected_error(const QString& details) {
    log().error("Unhandled exception");
    try {
        dialogs::critical(nullptr, QStringLiteral("Unexpected Error"), details);
    } catch (...) {
        // Nothing is left to report a failure of the report itself to.
    }
}

void report_unexpected_error(const std::exception& error) { report_unexpected_error(describe_exception(error)); }

QString describe_exception(const std::exception& error) {
    return exception_type_name(error) + QStringLiteral(": ") + QString::fromUtf8(error.what());
}

QString exception_type_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, which std::free releases through the unique_ptr.
    // When demangling fails (status other than 0 or a null result), the raw mangled name is used
    // instead.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

}  // namespace plotara
