// Fixture for tests that need the library initialised (optionally over a recording callback).
#pragma once

#include <gtest/gtest.h>

#include "common/interface.h"

namespace ZelmTest {

class LibraryTest : public testing::Test
{
protected:
    void SetUp() override { ZELM::Common::Interface::initLibrary(); }
    void TearDown() override { ZELM::Common::Interface::closeLibrary(); }
};

} // namespace ZelmTest
