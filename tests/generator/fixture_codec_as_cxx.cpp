// The fixture's golden codec compiled as C++, for the C++ run of the codec tests.
#include "fixture.c"
