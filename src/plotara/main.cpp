// The plotara program; also appWindow's own stand-alone start.
#include <plotara/appWindow.h>

int main(int argc, char** argv) { return plotara::main(argc, argv); }
