// A host that does not link the library loads it with RTLD_LOCAL (as Python's ctypes does) and then
// a plugin that links it (as Python loads an extension module): the callbacks the plugin assigns
// must be the objects the library calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

TEST(PluginLoadedByAHostWithoutTheLibrary, SharesTheCallbacksWithTheLibraryLoadedBeforeIt)
{
    // The library comes first and alone, so its references to the callback variables bind to its
    // own definitions; the plugin's copies of the inline variables must then resolve to those too.
    void* library = dlopen(LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    void* module = dlopen(CALLBACK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto set_callback = reinterpret_cast<void (*)(int*, double*)>(dlsym(module, "module_set_ams_in_callback"));
    const auto receive = reinterpret_cast<bool (*)(unsigned char)>(dlsym(module, "module_receive_ams_in"));
    const auto clear_callback = reinterpret_cast<void (*)()>(dlsym(module, "module_clear_ams_in_callback"));
    ASSERT_TRUE(set_callback != nullptr && receive != nullptr && clear_callback != nullptr);

    int calls = 0;
    double lap_number = -1.0;
    set_callback(&calls, &lap_number);
    EXPECT_TRUE(receive(0xFD));  // lap number 63
    EXPECT_EQ(calls, 1) << "the library called another object than the plugin assigned";
    EXPECT_EQ(lap_number, 63.0);
    clear_callback();
    dlclose(module);
    dlclose(library);
}
