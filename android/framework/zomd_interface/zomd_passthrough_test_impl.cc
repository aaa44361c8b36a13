// The passthrough implementation library of the tests.
#include "fake_zomd.h"

extern "C" vendor::tolvek::hardware::zomd::V1_0::IZomd* HIDL_FETCH_IZomd(const char*) {
  return new qv_zomd_test::FakeZomd;
}
