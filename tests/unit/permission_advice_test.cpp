// The advice on a port the user may not open: join the device's group only
// when that group may read and write it and is not root's; otherwise who
// may open it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "link/serial_backend.h"

namespace {

struct AdviceCase {
  const char* name;
  DeviceAccess access;
  std::string group;   // the group to join, or empty
  std::string whoMay;  // or who may open it
};

void PrintTo(const AdviceCase& row, std::ostream* out) { *out << row.name; }

class PermissionAdviceTable : public testing::TestWithParam<AdviceCase> {};

TEST_P(PermissionAdviceTable, AdvisesAGroupOnlyWhenJoiningItOpensTheDevice) {
  const AdviceCase& row = GetParam();
  const PermissionAdvice advice = permissionAdviceFor(row.access);
  EXPECT_EQ(advice.group, row.group);
  EXPECT_EQ(advice.whoMay, row.whoMay);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PermissionAdviceTable,
    testing::Values(
        AdviceCase{"DialoutPort", {0660, true, false, "root", "dialout"}, "dialout", ""},
        AdviceCase{
            "RootOnly", {0600, true, true, "root", "root"}, "", "only its owner root may open it"},
        AdviceCase{"RootsGroup",
                   {0660, true, true, "root", "root"},
                   "",
                   "only its owner root and the group root may open it"},
        AdviceCase{"GroupMayOnlyRead",
                   {0640, true, false, "root", "dialout"},
                   "",
                   "only its owner root may open it"},
        AdviceCase{"AnotherUsersPort",
                   {0600, false, false, "pi", "dialout"},
                   "",
                   "only its owner pi may open it, and root"},
        AdviceCase{"OpenToAll", {0666, true, true, "root", "root"}, "", ""}),
    [](const testing::TestParamInfo<AdviceCase>& each) { return std::string(each.param.name); });

}  // namespace
