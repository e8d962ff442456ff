// Result codes in words.
#include <gtest/gtest.h>

#include <set>

#include "platform/com/com.h"
#include "platform/com/typelib.h"

namespace {

// Checks how result codes are put into words: hexadecimal value, symbolic name and meaning, or a
// generic phrase when the code has no name. The generic phrase depends on the top bit, so
// 0x80001234 is an unknown failure and 7 an unknown success.
TEST(Hresult, DescribedAfterTheCodeAsHostsPrintIt) {
  struct Case {
    HRESULT hr;
    const char* text;
  } cases[] = {
      {DISP_E_UNKNOWNNAME, "0x80020006 DISP_E_UNKNOWNNAME: no property of that name"},
      {CO_E_CLASSSTRING, "0x800401F3 CO_E_CLASSSTRING: no class of that name"},
      {S_OK, "0x00000000 S_OK: success"},
      // Registration and connection points share values; a host meets the first.
      {SELFREG_E_TYPELIB, "0x80040200 SELFREG_E_TYPELIB: the type library could not be registered"},
      {KIV_HR(0x80001234), "0x80001234 (unknown failure code)"},
      {HRESULT(7), "0x00000007 (unknown success code)"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeHresult(c.hr), c.text);
}

TEST(Hresult, EveryNamedCodeHasAMeaning) {
  for (HRESULT hr : {E_OUTOFMEMORY, E_INVALIDARG, REGDB_E_CLASSNOTREG, CO_E_DLLNOTFOUND, DISP_E_TYPEMISMATCH,
                     DISP_E_OVERFLOW, STG_E_READFAULT, STG_E_INVALIDHEADER, CTL_E_GETNOTSUPPORTED,
                     HRESULT_ERROR_INVALID_DATA, TYPE_E_LIBNOTREGISTERED}) {
    ASSERT_NE(HresultName(hr), nullptr) << std::hex << hr;
    // These two stop the test on null, because building a std::string from a null pointer on the
    // next line would be undefined.
    ASSERT_NE(HresultMeaning(hr), nullptr);
    EXPECT_GT(std::string(HresultMeaning(hr)).size(), 5u);
  }
  // An unknown code has a null name, so callers must test for it before printing.
  EXPECT_EQ(HresultName(KIV_HR(0x80001234)), nullptr);
}

}  // namespace
