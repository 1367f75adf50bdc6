#pragma once
// The application's path for a failure that no code handles: the error line
// "Unhandled exception" in the log and a critical "Unexpected Error" box with
// the details; the program then goes on. Slots catch what they must not let
// cross the event loop and hand it here.

#include <QString>

#include <exception>

namespace plotara {

// Logs "Unhandled exception" at error level, then shows the box with
// `details` (through dialogs::critical, so tests answer it with the dialogs
// runner) and waits until it is closed. A failure to show the box is
// dropped.
void report_unexpected_error(const QString& details);

// The same for a caught exception: the details are its type and message.
void report_unexpected_error(const std::exception& error);

// The details text for an exception: "<type>: <message>".
QString describe_exception(const std::exception& error);

// The exception's dynamic type, demangled ("std::runtime_error").
QString exception_type_name(const std::exception& error);

}  // namespace plotara
