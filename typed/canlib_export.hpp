// Marks the C++ names that the shared library exports; the library is built with hidden visibility.
#pragma once

#if defined(__GNUC__)
#define CANLIB_EXPORT __attribute__((visibility("default")))
#else
#define CANLIB_EXPORT
#endif
