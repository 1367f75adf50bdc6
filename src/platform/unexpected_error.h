#pragma once
// The application's path for a failure that no code handles: the error line
// "Unhandled exception" in the log and a critical "Unexpected Error" box with
// the details; the program then goes on. Slots catch what they must not let
// cross the event loop and hand it here.

#include <QString>

#include <exception>
#include <functional>

namespace plotara {

// Logs "Unhandled exception" at error level, then shows the box with
// `details` and waits until it is closed. A failure to show the box is
// dropped.
void report_unexpected_error(const QString& details);

// The same for a caught exception: the details are its type and message.
void report_unexpected_error(const std::exception& error);

// The details text for an exception: "<type>: <message>".
QString describe_exception(const std::exception& error);

// Test seam: a non-empty function is called in place of the message box.
// Passing an empty function restores the box.
using ErrorBoxRunner = std::function<void(const QString& details)>;
void set_error_box_runner(ErrorBoxRunner runner);

}  // namespace plotara
