#pragma once
// Where a loaded module lies, for files installed next to it (icons in ./pics).

#include <QString>

namespace plotara {

// The absolute folder of the shared library (or executable) that holds
// `symbol`, the address of any function or object of that module; an empty
// text when the address belongs to no loaded module.
QString library_dir(const void* symbol);

}  // namespace plotara
