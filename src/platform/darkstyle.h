#pragma once
// The application's dark look: one style sheet for every widget the
// application shows, built into this library as a Qt resource.

#include <QString>

namespace plotara {

// The text of the dark style sheet. Throws std::runtime_error when the
// resource cannot be read.
QString dark_style_sheet();

// Sets the dark style sheet on the whole application (windows opened later
// included). The sheet is read before anything changes, so a failure leaves
// the application's look as it was.
void apply_dark_style();

// Removes any application-wide style sheet: the platform's default look.
void clear_app_style();

}  // namespace plotara
