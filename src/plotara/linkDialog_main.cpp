// The connection dialog's stand-alone program: a small window whose one
// button opens the dialog.
#include "linkDialog.h"

int main(int argc, char** argv) { return plotara::run_dialog_test_program(argc, argv); }
