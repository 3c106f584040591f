// The fixture every host test of the system-facing code uses: a fresh simulated machine, and at
// the end the check that nothing the code obtained from it is still held.
#pragma once

#include "sim/FakeOs.h"

#include <gtest/gtest.h>

class SimTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(os.OpenHandleCount(), 0) << "a handle was left open";
        EXPECT_EQ(os.OutstandingAllocations(), 0) << "a system allocation was not freed";
        EXPECT_EQ(os.OpenDeviceInfoSetCount(), 0) << "a device information set was not destroyed";
    }

    FakeOs os;
};
