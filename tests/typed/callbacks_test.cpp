// The receive callbacks: one object per process, empty at start, called by receive with copies.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "can1_typed.hpp"
#include "scripted_transceiver.hpp"

namespace decoded = canlib::frame::decoded::can1;

namespace {

// The application module, loaded as a plugin would be.
class CallbackModule {
public:
    CallbackModule() : handle_(dlopen(CALLBACK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr) {
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        }
    }
    ~CallbackModule() { dlclose(handle_); }
    CallbackModule(const CallbackModule&) = delete;
    CallbackModule& operator=(const CallbackModule&) = delete;

    template <typename Function>
    Function* function(const char* name) const
    {
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("dlsym: ") + name);
        }
        return reinterpret_cast<Function*>(symbol);
    }

private:
    void* handle_;
};

class Callbacks : public ::testing::Test {
protected:
    void TearDown() override
    {
        canlib::callback::can1::ams_in = nullptr;
        canlib::callback::can1::stw_param_set = nullptr;
        canlib::callback::can1::inverter_velocity = nullptr;
    }
    ScriptedTransceiver bus_;
};

}  // namespace

TEST_F(Callbacks, StartEmptyAndReceiveStillSucceeds)
{
    EXPECT_FALSE(canlib::callback::can1::inverter_velocity);
    EXPECT_FALSE(canlib::callback::can1::ams_in);
    EXPECT_FALSE(canlib::callback::can1::epsc_config_in);
    EXPECT_FALSE(canlib::callback::can1::vxcu_brake_t);
    bus_.queue(CAN1_AMS_IN_FRAME_ID, {0xFF});
    EXPECT_TRUE(bus_.receive(0));
}

TEST_F(Callbacks, HaveTheRawAndDecodedRecordsByValue)
{
    static_assert(std::is_same_v<decltype(canlib::callback::can1::inverter_velocity),
                                 std::function<void(can1_inverter_velocity_t, decoded::inverter_velocity_t)>>);
    static_assert(std::is_same_v<decltype(canlib::callback::can1::vxcu_brake_t),
                                 std::function<void(can1_vxcu_brake_t_t, decoded::vxcu_brake_t_t)>>);
    SUCCEED();
}

TEST_F(Callbacks, AreOneObjectSharedWithASeparatelyBuiltModule)
{
    CallbackModule module;
    EXPECT_EQ(module.function<const void*()>("module_ams_in_callback_address")(), &canlib::callback::can1::ams_in);

    // Assigned in the module: seen here and called by the library's receive.
    int calls = 0;
    double lap_number = -1.0;
    module.function<void(int*, double*)>("module_set_ams_in_callback")(&calls, &lap_number);
    EXPECT_TRUE(canlib::callback::can1::ams_in);
    bus_.queue(CAN1_AMS_IN_FRAME_ID, {0xFD});  // lap number 63
    EXPECT_TRUE(bus_.receive(0));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lap_number, 63.0);

    // Replaced here: the module sees the new one, and receive calls it instead.
    int replacement_calls = 0;
    canlib::callback::can1::ams_in = [&](can1_ams_in_t, decoded::ams_in_t) { ++replacement_calls; };
    EXPECT_TRUE(module.function<bool()>("module_ams_in_callback_is_set")());
    bus_.queue(CAN1_AMS_IN_FRAME_ID, {0x01});
    EXPECT_TRUE(bus_.receive(0));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(replacement_calls, 1);

    // Cleared by the module with nullptr: cleared for everyone from the next receive on.
    module.function<void()>("module_clear_ams_in_callback")();
    EXPECT_FALSE(canlib::callback::can1::ams_in);
    bus_.queue(CAN1_AMS_IN_FRAME_ID, {0x01});
    EXPECT_TRUE(bus_.receive(0));
    EXPECT_EQ(replacement_calls, 1);
}

TEST_F(Callbacks, LoadingAModuleLeavesExistingCallbacksAlone)
{
    // The module's own initialisation of the variables finds them made and must not reset them.
    int calls = 0;
    canlib::callback::can1::ams_in = [&](can1_ams_in_t, decoded::ams_in_t) { ++calls; };
    CallbackModule module;
    EXPECT_TRUE(module.function<bool()>("module_ams_in_callback_is_set")());
    bus_.queue(CAN1_AMS_IN_FRAME_ID, {0x00});
    EXPECT_TRUE(bus_.receive(0));
    EXPECT_EQ(calls, 1);
}

TEST_F(Callbacks, AreDestroyedOnceAtProcessExit)
{
    // Callbacks set from the executable and from a loaded module, holding heap objects, when the
    // process exits: each variable is destroyed exactly once (a second destruction would crash or
    // be reported by the sanitizers).
    EXPECT_EXIT(
        {
            auto owned = std::make_shared<std::string>("kept alive by the callback");
            canlib::callback::can1::stw_param_set = [owned](can1_stw_param_set_t, decoded::stw_param_set_t) {};
            owned.reset();
            static int calls = 0;
            static double lap = 0.0;
            void* module = dlopen(CALLBACK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                std::exit(2);
            }
            // The module stays loaded: its callback's code must outlive the variable.
            reinterpret_cast<void (*)(int*, double*)>(dlsym(module, "module_set_ams_in_callback"))(&calls, &lap);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Callbacks, ReceiveCopiesAndCallbackChangesDoNotLeak)
{
    int calls = 0;
    canlib::callback::can1::inverter_velocity = [&](can1_inverter_velocity_t raw, decoded::inverter_velocity_t record) {
        ++calls;
        EXPECT_EQ(raw.inverter_1_velocity, 1500);
        EXPECT_EQ(record.inverter_2_velocity, -2.5);
        raw.inverter_1_velocity = 0;  // changes only the callback's own copies
        record.inverter_2_velocity = 0.0;
    };
    for (int i = 0; i < 2; ++i) {
        bus_.queue(CAN1_INVERTER_VELOCITY_FRAME_ID, {0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF});
        EXPECT_TRUE(bus_.receive(0));
    }
    EXPECT_EQ(calls, 2);
}

TEST_F(Callbacks, UnwrittenFieldsReachTheCallbackAsZero)
{
    can1_stw_param_set_t seen{};
    int calls = 0;
    canlib::callback::can1::stw_param_set = [&](can1_stw_param_set_t raw, decoded::stw_param_set_t) {
        ++calls;
        seen = raw;
    };
    // Multiplexer 2 selects stw_param_plim; the other ten values are not in the frame.
    bus_.queue(CAN1_STW_PARAM_SET_FRAME_ID, {0x02, 0x00, 0x80, 0x38, 0x01, 0x00});
    EXPECT_TRUE(bus_.receive(0));
    EXPECT_EQ(seen.stw_param_set, 2u);
    EXPECT_EQ(seen.stw_param_plim, 80000u);
    EXPECT_EQ(seen.stw_param_slim, 0u);
    EXPECT_EQ(seen.stw_param_tc_slipref, 0u);

    // Shorter than the message: still delivered, with nothing unpacked.
    bus_.queue(CAN1_STW_PARAM_SET_FRAME_ID, {0x02, 0x00, 0x80});
    EXPECT_TRUE(bus_.receive(0));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seen.stw_param_set, 0u);
    EXPECT_EQ(seen.stw_param_plim, 0u);
}

TEST_F(Callbacks, ExceptionFromCallbackPassesOutOfReceive)
{
    canlib::callback::can1::ams_in = [](can1_ams_in_t, decoded::ams_in_t) { throw std::runtime_error("from callback"); };
    bus_.queue(CAN1_AMS_IN_FRAME_ID, {0x00});
    EXPECT_THROW(bus_.receive(0), std::runtime_error);
}
