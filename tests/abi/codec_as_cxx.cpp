// Compiles the generated C codec as C++ as well, as firmware projects in C++ would use it.
#include "can1.c"
