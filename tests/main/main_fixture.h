#pragma once
// The application handle of the top's tests, with the program's whole routing table.

#include "main/commands.h"
#include "support/app_fixture.h"

namespace zx::test {

struct MainFixture : AppFixture {
    MainFixture() { table = build_command_table(); }
};

}  // namespace zx::test
